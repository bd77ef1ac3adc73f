// The age v1 header as the format defines it for every recipient type: the
// version line, stanzas ("-> " type and arguments, then a base64 body),
// and the MAC line. Parsing here is grammar only; what a stanza must hold
// and which stanzas may meet in one header is the recipients' business
// (engine/age/Recipients.h).
#pragma once

#include "engine/age/Keys.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel::age {

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1\n";
constexpr size_t kMacBytes = 32;
// A header longer than this is refused; ours is 150 bytes.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// How a file starts, for telling age files from the legacy format. Whatever
// could be age is age: it is then read as age and refused if broken, since
// the legacy format would "decrypt" it into noise that nobody can tell
// from a wrong password.
enum class AgeLook {
    NotAge,
    Binary,     // "age-encryption.org/", whatever version and line end follow
    Armored,    // the armor's begin line after white space (or nothing but white space yet)
};
struct AgeStart {
    AgeLook look = AgeLook::NotAge;
    size_t bom = 0;   // bytes of a UTF-8 byte order mark before it, which an editor may add
};
// Bytes to read for DetectAge: more than any editor's leading blank lines.
constexpr size_t kDetectBytes = 4096;
// `data` is the file's first bytes; `whole` when they are all of it (a
// probe that came back short), else the file goes on past them.
AgeStart DetectAge(const uint8_t* data, size_t size, bool whole);
// Whether the bytes start with the version line of another version than v1,
// whatever ends the line (a header of such a version is not a damaged v1 one).
bool IsOtherVersion(const uint8_t* data, size_t size);

struct Stanza {
    std::string type;                 // the first argument
    std::vector<std::string> args;    // the arguments after it
    std::vector<uint8_t> body;
};

struct Header {
    std::vector<Stanza> stanzas;      // at least one
    std::array<uint8_t, kMacBytes> mac{};
    size_t macInputBytes = 0;         // header bytes the MAC covers: through "---"
    size_t headerBytes = 0;           // the whole header, through the newline after the MAC
};

enum class HeaderStatus {
    Ok,
    Incomplete,   // the bytes end inside the header: give more
    NotAge,       // no age v1 version line
    Malformed,    // breaks the format's grammar
};

struct HeaderParse {
    HeaderStatus status = HeaderStatus::Malformed;
    Header header;                    // meaningful when status is Ok
};

// Parses a binary header from the start of `data` (payload bytes may
// follow): canonical unpadded base64 only, arguments of visible characters
// split by single spaces, bodies in full 64-column lines ended by a shorter
// one, and the "---" MAC line.
HeaderParse ParseHeader(const uint8_t* data, size_t size);

// The binary header for `stanzas`, MAC included. Arguments must be
// non-empty visible ASCII without spaces, as the stanzas' own writers make them.
std::string WriteHeader(const std::vector<Stanza>& stanzas, const uint8_t macKey[kKeyBytes]);

void HeaderMacKey(const uint8_t fileKey[kFileKeyBytes], uint8_t macKey[kKeyBytes]);
void HeaderMac(const uint8_t macKey[kKeyBytes], const uint8_t* header, size_t macInputBytes,
               uint8_t mac[kMacBytes]);
// Constant-time check of a parsed header's MAC against the header bytes.
bool HeaderMacMatches(const uint8_t fileKey[kFileKeyBytes], const Header& header, const uint8_t* headerBytes);

// Base64 as the header uses it: standard alphabet, no padding, and only the
// canonical spelling (unused bits zero) is decoded.
std::string EncodeBase64(const uint8_t* data, size_t size);
// Decoding into exactly `size` bytes; false otherwise.
bool DecodeBase64(std::string_view text, uint8_t* out, size_t size);
// Decoding of any length into `out` (replaced).
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out);

} // namespace zel::age
