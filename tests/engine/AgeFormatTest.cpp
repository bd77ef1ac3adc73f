// The strong (age v1) format: header and armor rules on bytes, the keys,
// round trips through the file transforms, refusals of broken files, and
// interoperability with Debian's `age` driven through a pseudo-terminal.
#include "engine/AgeFormat.h"
#include "engine/AgeTransform.h"
#include "base/Text.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Checks run from pure functions on byte strings up to whole files encrypted and decrypted in
// temporary folders. The small helpers build arguments, pick a cheap key derivation and wrap
// binary data in armor, so each test states only what differs. Most format rules sit in tables: a
// row holds an input or a way to build it, plus the expected verdict, and one loop runs the rows.
// File tests also list the folder afterwards, since a failed or cancelled run must leave no output
// behind. Outputs are not overwritten by default, so tests that reuse a name delete the file
// first.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace age = zel::age;
using zel::AgeDamage;
using zel::Action;
using namespace zel::test;

// The password mixes characters of one to four UTF-8 bytes, so a step that re-encodes or shortens
// it gives another key and the round trips fail. Initialising a std::string from a u8 literal
// needs a language mode where that literal is still plain char, which is before C++20.
const std::string kPassword = u8"Zelmora-pässwörd-密码-🔑";

const uint8_t* Bytes(const std::string& s)
{
    // The pointer borrows the string's buffer, so the string must outlive the call that uses it
    // and must not change meanwhile.
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Runs `age` with `args` in a pseudo-terminal that types `password`; its
// messages show unless a failure is what the caller expects.

zel::AgeArgs Args(const fs::path& from, const fs::path& to, const std::string& password = kPassword,
                  bool replace = false)
{
    zel::AgeArgs a;
    a.source = from;
    a.destination = to;
    a.passphrase = password;
    a.replaceExisting = replace;
    return a;
}

// The work factor is the base-2 logarithm of scrypt's cost: 4 means 16 rounds of N, while the
// default of 18 means 262144. Only the cost changes, not the layout, except that the number takes
// one or two digits in the header.
zel::AgeTuning Fast(int workFactor = 4)
{
    zel::AgeTuning t;
    t.workFactor = workFactor;
    return t;
}

// Each call gets its own counters, so the totals of one run can't hide a wrong count in the next.
// On success the work done must equal the announced total; after a failure the counters may stop
// anywhere and are not compared. The check is an EXPECT because a fatal ASSERT can't be used in a
// function that returns a value.
zel::WorkResult Encrypt(const fs::path& from, const fs::path& to, const zel::AgeTuning& tuning = {},
                       const std::string& password = kPassword)
{
    zel::WorkCounters progress;
    const zel::WorkResult r = zel::EncryptAgeFile(Args(from, to, password), progress, tuning);
    if (r.ok()) {
        EXPECT_EQ(progress.done.load(), progress.total.load());
    }
    return r;
}

// A non-null `unlocked` key is tried in place of deriving one from the password. The destination
// must not exist yet, because the replace flag of Args stays false here.
zel::WorkResult Decrypt(const fs::path& from, const fs::path& to, const std::string& password = kPassword,
                       const zel::AgeTuning& tuning = {}, const zel::AgeFileKey* unlocked = nullptr)
{
    zel::WorkCounters progress;
    const zel::WorkResult r = zel::DecryptAgeFile(Args(from, to, password), progress, tuning, unlocked);
    if (r.ok()) {
        EXPECT_EQ(progress.done.load(), progress.total.load());
    }
    return r;
}

// Base64 is padded here, unlike in the header. 64 characters carry 48 bytes: 200 bytes give 268
// characters, so four full lines and one of 12 that ends in a single '='. Empty input gives the
// begin and end lines with nothing between them.
std::string Armor(const std::string& binary, const char* eol = "\n")
{
    const std::string b64 = age::EncodeBase64(Bytes(binary), binary.size(), true);
    std::string out = std::string(age::kArmorBegin) + eol;
    for (size_t i = 0; i < b64.size(); i += 64)
        out += b64.substr(i, 64) + eol;
    return out + std::string(age::kArmorEnd) + eol;
}

std::string Describe(const zel::WorkResult& r)
{
    // The number of the action is added because it names the enum value that a failing comparison
    // saw, even where two messages read alike.
    return zel::ToUtf8(r.failure.Describe()) + " (action " + std::to_string(static_cast<int>(r.failure.what)) + ")";
}

// --- primitives and encodings ------------------------------------------------

TEST(AgeKeys, HkdfMatchesTheRfc5869Vector)
{
    // RFC 5869, test case 1 (SHA-256); the first 32 bytes of its OKM.
    const std::string ikm(22, '\x0b');
    const std::string salt = FromHex("000102030405060708090a0b0c");
    const std::string info = FromHex("f0f1f2f3f4f5f6f7f8f9");
    uint8_t out[32];
    // 32 bytes are exactly one SHA-256 output, so this covers the extract step and the first
    // expand block. The requested length does not enter HKDF's computation, so the prefix of the
    // longer published output is a valid expectation.
    age::HkdfSha256(Bytes(ikm), ikm.size(), Bytes(salt), salt.size(), info, out);
    EXPECT_EQ(Hex(out, 32), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(AgeKeys, ChunkOpensOnlyWithItsCounterAndFlag)
{
    uint8_t key[32];
    age::RandomBytes(key, sizeof key);
    const std::string plain = RandomBytes(1000, 3);
    // A sealed chunk is the ciphertext, as long as the plain text, followed by the tag, so the
    // buffer needs room for both.
    std::string sealed(plain.size() + age::kTagBytes, '\0');
    age::SealChunk(key, 7, true, Bytes(plain), plain.size(), reinterpret_cast<uint8_t*>(sealed.data()));
    std::string out(plain.size(), '\0');
    // The length handed to OpenChunk is that of the plain text, not of the sealed bytes; the tag
    // is expected right behind it.
    auto open = [&](uint64_t counter, bool last) {
        return age::OpenChunk(key, counter, last, Bytes(sealed), plain.size(), reinterpret_cast<uint8_t*>(out.data()));
    };
    // The wrong flag alone must fail: otherwise a file cut after a full chunk could pass as
    // complete.
    EXPECT_FALSE(open(7, false));
    EXPECT_FALSE(open(6, true));
    // Adding 2^40 leaves the low five bytes of the counter at 7, so an implementation that kept
    // just 32 or 40 bits would build the same nonce and wrongly open the chunk.
    EXPECT_FALSE(open(7 + (uint64_t{1} << 40), true));   // high counter bytes are part of the nonce
    // The right pair comes last and shows that the refusals above came from counter and flag, not
    // from a badly sealed chunk.
    ASSERT_TRUE(open(7, true));
    EXPECT_EQ(out, plain);
}

struct Base64Case {
    const char* text;
    size_t size;
    bool ok;
};

TEST(AgeBase64, DecodesOnlyCanonicalUnpaddedText)
{
    // The size is what the caller expects to get, and the text must match it exactly. One byte
    // needs two characters, 12 bits, so four are unused: "AB" ends in 000001 and is refused, while
    // "/w" is 111111 110000, which is 0xFF with clear spare bits. Accepting stray bits would allow
    // several texts for the same bytes.
    const Base64Case cases[] = {
        {"", 0, true},      {"AA", 1, true},   {"AB", 1, false},     // unused bits must be zero
        {"AAA", 2, true},   {"AAB", 2, false}, {"AAAA", 3, true},
        {"A", 1, false},    {"AA==", 1, false},                      // no padding
        {"AA", 2, false},                                            // wrong length
        {"A-A", 2, false},  {"A A", 2, false}, {"_w", 1, false},     // only the standard alphabet
        {"/w", 1, true},    {"+/+/", 3, true},
    };
    for (const Base64Case& c : cases) {
        uint8_t out[8];
        EXPECT_EQ(age::DecodeBase64(c.text, out, c.size), c.ok) << "'" << c.text << "'";
    }
    // Lengths from 0 to 39 go through the three remainders modulo 3 many times, so final groups of
    // two, three and four characters are covered, as is empty input.
    for (size_t n = 0; n < 40; ++n) {
        const std::string data = RandomBytes(n, static_cast<unsigned>(n));
        const std::string text = age::EncodeBase64(Bytes(data), n, false);
        std::string back(n, '\0');
        ASSERT_TRUE(age::DecodeBase64(text, reinterpret_cast<uint8_t*>(back.data()), n)) << n;
        EXPECT_EQ(back, data);
    }
}

TEST(AgeDetection, KnowsBinaryAndArmoredStarts)
{
    // The binary form must match from its very first byte and include the newline, so a start that
    // is too short counts as no match. The armored form may follow white space and needs no
    // newline yet.
    const std::pair<std::string, bool> cases[] = {
        {"age-encryption.org/v1\n-> scrypt", true},
        {"age-encryption.org/v1", false},                 // the line has not ended
        {"age-encryption.org/v2\n", false},
        {"Age-encryption.org/v1\n", false},
        {"-----BEGIN AGE ENCRYPTED FILE-----\n", true},
        {"\r\n  \t-----BEGIN AGE ENCRYPTED FILE-----", true},
        {"-----BEGIN AGE ENCRYPTED FILE", false},
        {"x-----BEGIN AGE ENCRYPTED FILE-----\n", false},
        {std::string("\x01\x02\x03", 3), false},
        {"", false},
    };
    // The binding named `age` hides the namespace alias only as a plain name. Before `::` the
    // language looks for namespaces and types alone, so `age::LooksLikeAge` still resolves.
    for (const auto& [start, age] : cases)
        EXPECT_EQ(age::LooksLikeAge(Bytes(start), start.size()), age) << "'" << start << "'";
}

// A header of our own, with its parts for editing.
struct HeaderParts {
    // 16 bytes are 128 bits, so the salt takes 22 characters with 4 bits to spare, which must be
    // zero. The body and the MAC hold 32 bytes each: 43 characters with 2 spare bits. The parser
    // gets no key, so these values only need the right shape, not a matching MAC.
    std::string salt = "ajMFur+EJLGaohv/dLRGnw";
    std::string workFactor = "18";
    std::string body = "8SHBz/ldWnjyGFQqfjat6uNBarWqqEMDS7W8X7+Xq5Q";
    std::string mac = "HK2NmOBN9Dpq0Gw6xMCuhFcQlQLvZ/wQUi/2scLG75s";
    // Whole lines, each with its newline, that go in front of the scrypt stanza; empty means that
    // the scrypt stanza is the only one.
    std::string extraStanza;

    std::string Text() const
    {
        // With a two-digit work factor the text is 150 bytes: 22 for the version line, 36 for the
        // stanza line, 44 for the body line and 48 for the MAC line. A one-digit factor makes it
        // 149.
        return "age-encryption.org/v1\n" + extraStanza + "-> scrypt " + salt + " " + workFactor + "\n" + body +
               "\n--- " + mac + "\n";
    }
};

struct HeaderCase {
    const char* name;
    // The text is built when the case runs, so a case can edit the standard parts or assemble a
    // header that HeaderParts can't express.
    std::function<std::string()> text;
    age::HeaderStatus status;
};

TEST(AgeHeader, ParsesOnlyWhatTheFormatAllows)
{
    using S = age::HeaderStatus;
    // Turns an edit into a text builder. The inner lambda copies `edit`, since the parameter is
    // gone once `with` returns, and each call starts from fresh parts, so no edit leaks into
    // another case.
    auto with = [](std::function<void(HeaderParts&)> edit) {
        return [edit] {
            HeaderParts p;
            edit(p);
            return p.Text();
        };
    };
    // A well-formed stanza for a key recipient. Next to a scrypt stanza it makes the header
    // malformed, because a passphrase must be the sole recipient; alone it gives a proper age file
    // that simply needs no passphrase.
    const std::string x25519 = "-> X25519 XEl0dJ6y3C7KZkgmgWUicg63EyXJiwBJW8PdYJ/cYBE\n"
                               "qRS0AMjdjPvZ/WT08U2KL4G+PIooA3hy38SvLpvaC1E\n";
    // The last character of salt, body and MAC is changed to its neighbour in the stray-bit cases:
    // 'w' is 48 and 'x' 49, so one spare bit is set while the decoded bytes stay the same. Work
    // factors 22 and 23 stand on either side of the limit. A number too large for an integer must
    // still report a factor that is too high, which a parser that overflows would miss.
    const HeaderCase cases[] = {
        {"ours", with([](HeaderParts&) {}), S::Ok},
        {"payload after it", [] { return HeaderParts().Text() + "\x01\x02payload"; }, S::Ok},
        {"work factor 1", with([](HeaderParts& p) { p.workFactor = "1"; }), S::Ok},
        {"work factor 22", with([](HeaderParts& p) { p.workFactor = "22"; }), S::Ok},
        {"work factor 23", with([](HeaderParts& p) { p.workFactor = "23"; }), S::WorkFactorTooHigh},
        {"work factor 99999999999999999999", with([](HeaderParts& p) { p.workFactor = "99999999999999999999"; }),
         S::WorkFactorTooHigh},
        {"work factor 0", with([](HeaderParts& p) { p.workFactor = "0"; }), S::Malformed},
        {"work factor 018", with([](HeaderParts& p) { p.workFactor = "018"; }), S::Malformed},
        {"work factor +18", with([](HeaderParts& p) { p.workFactor = "+18"; }), S::Malformed},
        {"work factor 1a", with([](HeaderParts& p) { p.workFactor = "1a"; }), S::Malformed},
        {"salt of 15 bytes", with([](HeaderParts& p) { p.salt = "ajMFur+EJLGaohv/dLRG"; }), S::Malformed},
        {"salt of 17 bytes", with([](HeaderParts& p) { p.salt += "AA"; }), S::Malformed},
        {"salt with stray bits", with([](HeaderParts& p) { p.salt.back() = 'x'; }), S::Malformed},
        {"salt padded", with([](HeaderParts& p) { p.salt += "=="; }), S::Malformed},
        {"body with stray bits", with([](HeaderParts& p) { p.body.back() = 'R'; }), S::Malformed},
        {"body of 31 bytes", with([](HeaderParts& p) { p.body = p.body.substr(0, 42); }), S::Malformed},
        {"body of 33 bytes", with([](HeaderParts& p) { p.body += "AA"; }), S::Malformed},
        {"body padded", with([](HeaderParts& p) { p.body += "="; }), S::Malformed},
        {"body line of 64 with no final line",
         with([](HeaderParts& p) { p.body = std::string(64, 'A'); }), S::Malformed},
        {"body of 48 bytes, full line and empty line",
         with([](HeaderParts& p) { p.body = std::string(64, 'A') + "\n"; }), S::Malformed},
        {"mac with stray bits", with([](HeaderParts& p) { p.mac.back() = 't'; }), S::Malformed},
        {"mac short", with([](HeaderParts& p) { p.mac.pop_back(); }), S::Malformed},
        {"mac long", with([](HeaderParts& p) { p.mac += "A"; }), S::Malformed},
        {"mac padded", with([](HeaderParts& p) { p.mac += "="; }), S::Malformed},
        {"two spaces before the mac", with([](HeaderParts& p) { p.mac = " " + p.mac; }), S::Malformed},
        {"second stanza", with([&](HeaderParts& p) { p.extraStanza = x25519; }), S::Malformed},
        {"two scrypt stanzas", with([](HeaderParts& p) {
             // Both stanzas are valid and equal here, so the refusal can only come from there
             // being two of them.
             p.extraStanza = "-> scrypt " + p.salt + " 18\n" + p.body + "\n";
         }), S::Malformed},
        {"only a key stanza", [&] { return "age-encryption.org/v1\n" + x25519 + "--- " + HeaderParts().mac + "\n"; },
         S::NotPassphrase},
        {"scrypt with a fourth argument", with([](HeaderParts& p) { p.workFactor += " x"; }), S::Malformed},
        {"scrypt with two arguments", [] {
             // Assembled by hand, because Text() puts a space and a work factor after the salt
             // even when the factor is empty.
             HeaderParts p;
             return "age-encryption.org/v1\n-> scrypt " + p.salt + "\n" + p.body + "\n--- " + p.mac + "\n";
         }, S::Malformed},
        {"double space between arguments", with([](HeaderParts& p) { p.salt = " " + p.salt; }), S::Malformed},
        {"trailing space after arguments", with([](HeaderParts& p) { p.workFactor += " "; }), S::Malformed},
        {"tab in arguments", with([](HeaderParts& p) { p.workFactor = "\t18"; }), S::Malformed},
        {"no stanza", [] { return "age-encryption.org/v1\n--- " + HeaderParts().mac + "\n"; }, S::Malformed},
        {"CRLF lines", [] {
             // The carriage return comes before the first newline, so the version line itself no
             // longer matches. That is why the result is NotAge and not Malformed.
             std::string t = HeaderParts().Text(), out;
             for (char c : t)
                 out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         }, S::NotAge},
        {"CR before the mac line's end", [] {
             std::string t = HeaderParts().Text();
             // The position before the final newline puts the carriage return at the end of the
             // MAC line. The version line is intact, so the file counts as age and the header as
             // malformed.
             return t.insert(t.size() - 1, "\r");
         }, S::Malformed},
        {"version v2", [] { return "age-encryption.org/v2\n" + HeaderParts().Text().substr(22); }, S::NotAge},
        {"not age", [] { return std::string("PK\x03\x04 some zip"); }, S::NotAge},
        {"stray line before the mac", [] {
             std::string t = HeaderParts().Text();
             // Searching for three dashes finds the MAC line: stanza lines start with a single
             // dash, and standard Base64 has no dash.
             return t.insert(t.find("---"), "junk\n");
         }, S::Malformed},
    };
    // A mismatch is recorded and the loop goes on, so one run shows the full set of wrong rows by
    // name.
    for (const HeaderCase& c : cases) {
        const std::string text = c.text();
        const age::HeaderParse p = age::ParseHeader(Bytes(text), text.size());
        EXPECT_EQ(p.status, c.status) << c.name;
    }
}

TEST(AgeHeader, EveryCutOfAHeaderAsksForMore)
{
    const std::string text = HeaderParts().Text();
    // A reader that gets a file in pieces relies on this: a prefix, even an empty one, must ask
    // for more bytes and not be judged as foreign or malformed. Only the final newline completes
    // the header.
    for (size_t n = 0; n < text.size(); ++n)
        EXPECT_EQ(age::ParseHeader(Bytes(text), n).status, age::HeaderStatus::Incomplete) << n;
    const age::HeaderParse whole = age::ParseHeader(Bytes(text), text.size());
    ASSERT_EQ(whole.status, age::HeaderStatus::Ok);
    EXPECT_EQ(whole.header.headerBytes, text.size());
    // The MAC covers the text up to and including the three dashes, but not the space behind them.
    // For this header that is 102 + 3 = 105 of the 150 bytes.
    EXPECT_EQ(whole.header.macInputBytes, text.find("---") + 3);
    EXPECT_EQ(whole.header.workFactor, 18);
    // Encoding the parsed salt again must give the same characters, which holds because only
    // canonical Base64 gets through.
    EXPECT_EQ(age::EncodeBase64(whole.header.salt.data(), 16, false), HeaderParts().salt);
    // An endless line is refused once it passes the limit.
    const std::string endless = "age-encryption.org/v1\n-> " + std::string(age::kMaxHeaderBytes, 'a');
    // The version line and the arrow push the text past the limit. Without that limit the answer
    // would stay Incomplete, and a caller would go on reading for as long as the line lasts.
    EXPECT_EQ(age::ParseHeader(Bytes(endless), endless.size()).status, age::HeaderStatus::Malformed);
}

TEST(AgeHeader, WrittenHeaderParsesBackAndHasItsFixedSize)
{
    std::array<uint8_t, age::kSaltBytes> salt;
    std::array<uint8_t, age::kWrappedKeyBytes> wrapped;
    uint8_t fileKey[16], macKey[32];
    age::RandomBytes(salt.data(), salt.size());
    // The wrapped key is plain random data, as neither writing nor parsing opens it. Only the MAC
    // has to fit, and that depends on the header's text and the file key.
    age::RandomBytes(wrapped.data(), wrapped.size());
    age::RandomBytes(fileKey, sizeof fileKey);
    // The MAC key is derived once from the unchanged file key and then used for each work factor
    // below.
    age::HeaderMacKey(fileKey, macKey);
    // The factors lie on both sides of the step from one digit to two, where the header grows from
    // 149 to 150 bytes. A size that ignored the digits would shift the offset of the payload.
    for (int wf : {1, 9, 10, 18, 22}) {
        const std::string h = age::WriteHeader(salt, wf, wrapped, macKey);
        EXPECT_EQ(h.size(), age::HeaderSize(wf));
        const age::HeaderParse p = age::ParseHeader(Bytes(h), h.size());
        ASSERT_EQ(p.status, age::HeaderStatus::Ok) << h;
        EXPECT_EQ(p.header.salt, salt);
        EXPECT_EQ(p.header.wrappedKey, wrapped);
        EXPECT_EQ(p.header.workFactor, wf);
        EXPECT_TRUE(age::HeaderMacMatches(fileKey, p.header, Bytes(h)));
        // One flipped bit of the file key must make the MAC fail. The same flip below restores the
        // key, which the next round needs because macKey still belongs to the original.
        fileKey[0] ^= 1;
        EXPECT_FALSE(age::HeaderMacMatches(fileKey, p.header, Bytes(h)));
        fileKey[0] ^= 1;
    }
}

struct ArmorCase {
    const char* name;
    std::string text;
    bool ok;
};

TEST(AgeArmor, DecodesOnlyStrictArmor)
{
    // 200 bytes are 4 * 48 + 8, and the 8 bytes left make 12 characters with one '=' at the end.
    const std::string data = RandomBytes(200, 5);   // 4 full lines and a padded one
    const std::string good = Armor(data);
    // Works on a copy of the good armor. A length of 0 inserts, an empty `with` deletes, and
    // anything else replaces, so a single helper covers the edits in the table.
    auto edit = [&](size_t at, size_t n, const std::string& with) {
        std::string t = good;
        return t.replace(at, n, with);
    };
    // Index of the first body character. The character 64 places on is that line's newline, which
    // the cases for a lone CR and for a long line use.
    const size_t firstLine = good.find('\n') + 1;
    // Index of the end line's first dash; the character before it is the newline of the last body
    // line.
    const size_t endLine = good.find("-----END");
    // 144 bytes fill three lines of 64 characters with no padding, so the end line follows a full
    // line directly.
    const std::string exact48 = RandomBytes(48 * 3, 6);   // the last line is a full one
    const ArmorCase cases[] = {
        {"canonical", good, true},
        {"CRLF", Armor(data, "\r\n"), true},
        {"white space around", " \n\t\r\n" + good + "\n \n", true},
        {"no newline at the end", good.substr(0, good.size() - 1), true},
        {"last line full", Armor(exact48), true},
        {"one padded line", Armor("ab"), true},
        {"lone CR", edit(firstLine + 64, 1, "\r"), false},
        {"text after the end", good + "x", false},
        {"second block", good + good, false},
        {"text before the begin", "x" + good, false},
        {"lower-case label", edit(0, 5 + 5, "-----begin"), false},
        {"space after the begin line", edit(firstLine - 1, 0, " "), false},
        {"short middle line", edit(firstLine + 60, 4, ""), false},
        {"long middle line", edit(firstLine + 64, 0, "A"), false},
        {"empty line", edit(firstLine, 0, "\n"), false},
        {"no body", std::string(age::kArmorBegin) + "\n" + std::string(age::kArmorEnd) + "\n", false},
        {"no end line", good.substr(0, endLine), false},
        {"end line cut", good.substr(0, endLine + 10), false},
        {"padding in the middle", edit(firstLine + 10, 1, "="), false},
        {"stray bits before padding", [&] {
             std::string t = good;
             const size_t pad = t.find('=');
             // With one '=', the character before it has two spare low bits, so its value is a
             // multiple of 4. Adding one therefore sets a spare bit and stays within the alphabet,
             // for example 'Y' (24) to 'Z' (25). Padding and line length remain right, which
             // leaves the stray bit as the sole reason to refuse.
             t[pad - 1] = t[pad - 1] == 'A' ? 'B' : static_cast<char>(t[pad - 1] + 1);
             return t;
         }(), false},
        {"missing padding", [&] {
             std::string t = good;
             const size_t pad = t.find('=');
             // Erases from the first '=' up to the newline, so that the line break stays and only
             // the padding is lost.
             return t.erase(pad, t.find('\n', pad) - pad);
         }(), false},
        {"unpadded line of odd length", edit(endLine - 1, 0, "A"), false},
        {"unknown character", edit(firstLine + 3, 1, "*"), false},
    };
    for (const ArmorCase& c : cases) {
        // Pieces of one byte, of seven and of the whole text place the splits inside labels, line
        // ends and groups of four. The verdict must not depend on them, so the decoder has to
        // carry its state from one Feed to the next.
        for (size_t step : {size_t{1}, size_t{7}, c.text.size() + 1}) {   // any split of the input
            age::ArmorDecoder dec;
            std::string out;
            // Feeding stops at the first refusal, and Finish is then not asked. A text is good
            // only if each piece was taken and the end was complete, which is how a missing end
            // line is caught.
            bool fed = true;
            for (size_t i = 0; i < c.text.size() && fed; i += step)
                fed = dec.Feed(Bytes(c.text) + i, std::min(step, c.text.size() - i), out);
            EXPECT_EQ(fed && dec.Finish(), c.ok) << c.name << ", pieces of " << step;
        }
    }
    age::ArmorDecoder dec;
    std::string out;
    // The table above compares verdicts alone; this decodes the good text once more to compare the
    // bytes.
    ASSERT_TRUE(dec.Feed(Bytes(good), good.size(), out) && dec.Finish());
    EXPECT_EQ(out, data);
}

// --- our own round trips ---------------------------------------------------

struct RoundTripCase {
    // Plain size in bytes. The other three fields go straight into the tuning, so a row ties a
    // size to a way of splitting the work.
    size_t size;
    size_t chunksPerBlock;
    size_t ringBlocks;
    unsigned threads;
};

TEST(AgeTransform, RoundTripsAcrossChunkAndBlockEdges)
{
    // Sizes one below, at and one above a chunk or block edge are where the final flag, a short
    // last chunk or a chunk too many would go wrong. Small rings with long inputs, such as 33
    // chunks in blocks of 16, make the last block nearly empty.
    const size_t K = age::kChunkBytes;
    const RoundTripCase cases[] = {
        {0, 4, 8, 0},        {1, 4, 8, 0},         {K - 1, 4, 8, 0},     {K, 4, 8, 0},
        {K + 1, 4, 8, 0},    {4 * K, 4, 8, 0},     {4 * K + 1, 4, 8, 0}, {10 * K + 77, 4, 8, 0},
        {K, 1, 3, 1},        {2 * K, 1, 3, 3},     {2 * K + 5, 1, 3, 2}, {3 * K, 2, 3, 4},
        {7 * K - 3, 2, 5, 2}, {33 * K, 16, 3, 1},
    };
    TempDir dir;
    for (const RoundTripCase& c : cases) {
        const std::string plain = RandomBytes(c.size, static_cast<unsigned>(c.size));
        WriteAll(dir / "plain", plain);
        // The lowest factor keeps key derivation negligible, since these cases are about the
        // payload.
        zel::AgeTuning t = Fast(1);
        t.chunksPerBlock = c.chunksPerBlock;
        t.ringBlocks = c.ringBlocks;
        t.cipherThreads = c.threads;
        const std::string what = std::to_string(c.size) + " bytes, blocks of " + std::to_string(c.chunksPerBlock);
        ASSERT_TRUE(Encrypt(dir / "plain", dir / "enc", t).ok()) << what;
        const std::string enc = ReadAll(dir / "enc");
        // The number of chunks is rounded up: 65537 bytes take two. Empty input still takes one,
        // because the format seals an empty final chunk so that its end can be authenticated.
        const size_t chunks = c.size == 0 ? 1 : (c.size + K - 1) / K;
        // Header, nonce, plain bytes and one 16-byte tag per chunk. An empty file gives 149 + 16 +
        // 0 + 16 = 181 bytes, and 65537 bytes give 149 + 16 + 65537 + 32 = 65734.
        EXPECT_EQ(enc.size(), age::HeaderSize(1) + 16 + c.size + 16 * chunks) << what;
        // Decrypt with other block settings than those it was written with.
        zel::AgeTuning other = t;
        // Blocks are only a unit of work in memory and leave no trace in the file. Writing with
        // one size and reading with another would fail if a block edge ever affected counters or
        // flags.
        other.chunksPerBlock = c.chunksPerBlock == 1 ? 4 : 1;
        for (const zel::AgeTuning& d : {t, other}) {
            const zel::WorkResult r = Decrypt(dir / "enc", dir / "dec", kPassword, d);
            ASSERT_TRUE(r.ok()) << what << ": " << Describe(r);
            // Comparing inside EXPECT_TRUE keeps a failure from printing large binary strings, as
            // EXPECT_EQ would.
            EXPECT_TRUE(ReadAll(dir / "dec") == plain) << what;
            // The second pass writes to the same name and would be refused if the file were still
            // there.
            fs::remove(dir / "dec");
        }
        fs::remove(dir / "enc");
    }
}

TEST(AgeTransform, SerialKeyDerivationWritesTheSameFormat)
{
    TempDir dir;
    const std::string plain = RandomBytes(300000, 9);
    WriteAll(dir / "plain", plain);
    zel::AgeTuning t = Fast(5);
    // Turns off the overlap of key derivation with other work. The file is then read with default
    // settings, so the order of the work must not show in the format.
    t.overlapKeyDerivation = false;
    ASSERT_TRUE(Encrypt(dir / "plain", dir / "enc", t).ok());
    ASSERT_TRUE(Decrypt(dir / "enc", dir / "dec").ok());
    EXPECT_TRUE(ReadAll(dir / "dec") == plain);
}

TEST(AgeTransform, EveryFileHasItsOwnKeyAndNonce)
{
    TempDir dir;
    WriteAll(dir / "plain", std::string(1000, 'a'));
    ASSERT_TRUE(Encrypt(dir / "plain", dir / "a", Fast()).ok());
    ASSERT_TRUE(Encrypt(dir / "plain", dir / "b", Fast()).ok());
    const std::string a = ReadAll(dir / "a"), b = ReadAll(dir / "b");
    ASSERT_EQ(a.size(), b.size());
    // Both files have the same factor and so the same header size, which lets the parts be
    // compared at equal offsets.
    const size_t h = age::HeaderSize(4);
    EXPECT_NE(a.substr(0, h), b.substr(0, h));                  // salt, wrapped key, MAC
    EXPECT_NE(a.substr(h, 16), b.substr(h, 16));                // nonce
    // Same text, same password: the payloads can only differ because each file has its own key
    // material.
    EXPECT_NE(a.substr(h + 16), b.substr(h + 16));              // payload
}

TEST(AgeTransform, PasswordCheckWritesNothingAndItsKeySparesTheDerivation)
{
    TempDir dir;
    const std::string plain = RandomBytes(70000, 11);
    WriteAll(dir / "plain", plain);
    ASSERT_TRUE(Encrypt(dir / "plain", dir / "enc", Fast(10)).ok());
    // With the plain file gone, the listing below must show the encrypted file alone, so anything
    // the password check wrote would stand out.
    fs::remove(dir / "plain");

    const zel::AgeUnlock wrong = zel::CheckAgePassword(dir / "enc", "not the password");
    EXPECT_EQ(wrong.result.failure.what, Action::WrongPassword);
    EXPECT_FALSE(wrong.key.valid());
    EXPECT_EQ(wrong.result.failure.Describe(), "Incorrect password: this file was encrypted with another password.");
    const zel::AgeUnlock right = zel::CheckAgePassword(dir / "enc", kPassword);
    ASSERT_TRUE(right.result.ok()) << Describe(right.result);
    ASSERT_TRUE(right.key.valid());
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"enc"});

    // With the checked key, no password is needed any more.
    int derivations = 0;
    zel::AgeTuning counting;
    // The hook counts finished derivations, which makes visible whether the costly step was
    // skipped.
    counting.afterKeyDerivation = [&] { ++derivations; };
    // The empty password could not open this file, so success proves that the key from the check
    // was used.
    ASSERT_TRUE(Decrypt(dir / "enc", dir / "dec", "", counting, &right.key).ok());
    EXPECT_EQ(derivations, 0);
    EXPECT_TRUE(ReadAll(dir / "dec") == plain);
    fs::remove(dir / "dec");

    // A key of another file does not fit: the password decides, as without one.
    WriteAll(dir / "plain2", "other");
    ASSERT_TRUE(Encrypt(dir / "plain2", dir / "enc2", Fast(10)).ok());
    const zel::AgeUnlock other = zel::CheckAgePassword(dir / "enc2", kPassword);
    ASSERT_TRUE(other.key.valid());
    // The unfitting key must neither open the file nor cause an error of its own. The password is
    // derived instead, and as it is wrong, that is the reason reported. The counter goes from 0 to
    // 1.
    EXPECT_EQ(Decrypt(dir / "enc", dir / "dec", "wrong", counting, &other.key).failure.what, Action::WrongPassword);
    EXPECT_EQ(derivations, 1);
    // Success also shows that the failed attempt left no output, since an existing "dec" would be
    // refused. The counter is cumulative, so it now stands at 2.
    ASSERT_TRUE(Decrypt(dir / "enc", dir / "dec", kPassword, counting, &other.key).ok());
    EXPECT_EQ(derivations, 2);
    EXPECT_TRUE(ReadAll(dir / "dec") == plain);
}

TEST(AgeTransform, ExistingOutputIsReplacedOnlyWhenAsked)
{
    TempDir dir;
    WriteAll(dir / "plain", "plain text");
    WriteAll(dir / "enc", "keep me");
    zel::WorkCounters progress;
    // The transform is called directly because the Encrypt helper has no way to ask for
    // replacement.
    zel::WorkResult r = zel::EncryptAgeFile(Args(dir / "plain", dir / "enc"), progress, Fast());
    EXPECT_EQ(r.failure.what, Action::Save);
    EXPECT_EQ(r.failure.err, EEXIST);
    // The refusal must come without touching the old content, so a caller can ask the user and try
    // again.
    EXPECT_EQ(ReadAll(dir / "enc"), "keep me");
    r = zel::EncryptAgeFile(Args(dir / "plain", dir / "enc", kPassword, true), progress, Fast());
    ASSERT_TRUE(r.ok()) << Describe(r);
    ASSERT_TRUE(Decrypt(dir / "enc", dir / "out").ok());
    EXPECT_EQ(ReadAll(dir / "out"), "plain text");
}

TEST(AgeTransform, FailedWriteOrMissingFilesLeaveNothing)
{
    TempDir dir;
    WriteAll(dir / "plain", RandomBytes(1 << 20, 2));
    zel::AgeTuning t = Fast();
    // The limit lies within the output of about 1 MiB, so some data has been written when the
    // simulated full disk strikes. The same tuning serves the decryption below.
    t.failWriteAfter = 300000;
    zel::WorkResult r = Encrypt(dir / "plain", dir / "enc", t);
    EXPECT_EQ(r.failure.what, Action::Write);
    EXPECT_EQ(r.failure.err, ENOSPC);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"plain"});

    ASSERT_TRUE(Encrypt(dir / "plain", dir / "enc", Fast()).ok());
    r = Decrypt(dir / "enc", dir / "dec", kPassword, t);
    EXPECT_EQ(r.failure.what, Action::Write);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"enc", "plain"}));

    r = Encrypt(dir / "missing", dir / "x");
    EXPECT_EQ(r.failure.what, Action::Open);
    EXPECT_EQ(r.failure.err, ENOENT);
    // A folder given as the source must fail while opening, before any output is created.
    r = Decrypt(dir.path(), dir / "x");
    EXPECT_EQ(r.failure.what, Action::Open);
    // Here the source is good and only the target's folder is missing, so the failure has to name
    // the creation and not the opening.
    r = Decrypt(dir / "enc", dir / "no-such-folder" / "x");
    EXPECT_EQ(r.failure.what, Action::Create);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"enc", "plain"}));
}

// Cancels as soon as the first block is out, from another thread.
template <typename Run>
zel::WorkResult CancelMidway(Run run)
{
    zel::WorkCounters progress;
    std::atomic<bool> done{false};
    zel::WorkResult result;
    std::thread worker([&] {
        result = run(progress);
        done = true;
    });
    // Waits for the first counted progress. The `done` flag ends the wait if the run stops before
    // any progress, which would otherwise spin for ever.
    while (!done && progress.done.load() == 0)
        std::this_thread::yield();
    progress.cancel = true;
    // `result` is an ordinary object written by the worker. Joining makes that write visible here,
    // so it must not be read earlier.
    worker.join();
    // A run that finished before the cancel took effect would have done all its work, and the test
    // would then prove nothing about stopping midway.
    EXPECT_LT(progress.done.load(), progress.total.load());
    return result;
}

TEST(AgeTransform, CancelMidwayLeavesNothing)
{
    TempDir dir;
    // 96 MiB leave plenty of work after the first block, so that the cancel has something to
    // interrupt.
    const size_t size = 96u << 20;
    {
        // The inner scope closes the stream, and with it flushes the data, before the file is
        // encrypted.
        std::string block = RandomBytes(1 << 20, 4);
        std::ofstream out(dir / "plain", std::ios::binary);
        for (size_t i = 0; i < size >> 20; ++i) {
            // Changing one byte gives each MiB its own content without generating 96 MiB of random
            // data.
            block[0] = static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // Default work factor: the cancel arrives while scrypt still runs.
    for (const zel::AgeTuning& t : {Fast(), zel::AgeTuning{}}) {
        const zel::WorkResult r = CancelMidway([&](zel::WorkCounters& p) {
            return zel::EncryptAgeFile(Args(dir / "plain", dir / "enc"), p, t);
        });
        EXPECT_EQ(r.status, zel::WorkStatus::Cancelled) << Describe(r);
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"plain"});
    }

    // A complete file is needed for the cancelled decryption, and the cancelled runs above have
    // left none.
    ASSERT_TRUE(Encrypt(dir / "plain", dir / "enc", Fast()).ok());
    const zel::WorkResult r = CancelMidway([&](zel::WorkCounters& p) {
        return zel::DecryptAgeFile(Args(dir / "enc", dir / "dec"), p);
    });
    EXPECT_EQ(r.status, zel::WorkStatus::Cancelled) << Describe(r);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"enc", "plain"}));
}

// --- refusals ---------------------------------------------------------------

// Files for the refusal table, written at a low work factor so each case is quick.
struct Samples {
    static constexpr int kWorkFactor = 4;
    std::string three;     // 150,000 plain bytes: two full chunks and a short one
    std::string twoFull;   // 131,072 plain bytes: the last chunk is full
    size_t header = age::HeaderSize(kWorkFactor);

    // Offset of sealed chunk `i`. With a 149-byte header and a 16-byte nonce, chunk 0 starts at
    // 165, and each further one 65552 bytes on: 65717 and 131269. Chunk(1) - 1 is thus the last
    // byte of the first chunk's tag.
    size_t Chunk(size_t i) const { return header + age::kNonceBytes + i * age::kSealedChunkBytes; }
};

// A payload built chunk by chunk, for layouts our writer never makes.
std::string Compose(const std::vector<std::pair<std::string, bool>>& chunks)
{
    uint8_t fileKey[16], wrapKey[32], macKey[32], payloadKey[32], nonce[16];
    std::array<uint8_t, 16> salt;
    std::array<uint8_t, 32> wrapped;
    age::RandomBytes(fileKey, 16);
    age::RandomBytes(salt.data(), 16);
    age::RandomBytes(nonce, 16);
    // The keys are real and belong to the test password, so header and password check pass and a
    // refusal can only come from the chunk layout.
    EXPECT_TRUE(age::DeriveWrapKey(kPassword, salt.data(), Samples::kWorkFactor, wrapKey));
    age::SealFileKey(wrapKey, fileKey, wrapped.data());
    age::HeaderMacKey(fileKey, macKey);
    age::PayloadKey(fileKey, nonce, payloadKey);
    std::string out = age::WriteHeader(salt, Samples::kWorkFactor, wrapped, macKey);
    out.append(reinterpret_cast<const char*>(nonce), 16);
    uint64_t counter = 0;
    for (const auto& [plain, last] : chunks) {
        std::string sealed(plain.size() + 16, '\0');
        // Counters run on from 0 whatever the flags say, so each chunk is sealed properly for its
        // place.
        age::SealChunk(payloadKey, counter++, last, Bytes(plain), plain.size(),
                       reinterpret_cast<uint8_t*>(sealed.data()));
        out += sealed;
    }
    return out;
}

struct Refusal {
    const char* name;
    std::function<std::string(const Samples&)> file;
    Action failure;
    // Expected detail for damaged files; for the other failures it stays None, and the detail is
    // compared then too.
    AgeDamage damage = AgeDamage::None;
    std::string password = kPassword;
};

char OtherBase64(char c)
{
    // The result differs from `c` and belongs to the alphabet. Used inside a Base64 string, where
    // the six bits all count, it changes the decoded bytes but keeps the text canonical.
    return c == 'A' ? 'B' : 'A';
}

TEST(AgeRefusals, EachBrokenFileIsRefusedWithItsReasonAndLeavesNothing)
{
    TempDir dir;
    Samples s;
    WriteAll(dir / "p3", RandomBytes(150000, 21));
    WriteAll(dir / "p2", RandomBytes(2 * age::kChunkBytes, 22));
    ASSERT_TRUE(Encrypt(dir / "p3", dir / "e3", Fast(Samples::kWorkFactor)).ok());
    ASSERT_TRUE(Encrypt(dir / "p2", dir / "e2", Fast(Samples::kWorkFactor)).ok());
    s.three = ReadAll(dir / "e3");
    s.twoFull = ReadAll(dir / "e2");
    // Confirms the layout that Chunk() assumes: 131269 + 18928 + 16 = 150213 bytes. If this did
    // not hold, the edits below would hit other bytes than their names say.
    ASSERT_EQ(s.three.size(), s.Chunk(2) + (150000 - 2 * age::kChunkBytes) + 16);

    // Gives each case its own copy of the three-chunk sample to change.
    auto edit = [](std::function<void(std::string&, const Samples&)> change) {
        return [change](const Samples& s) {
            std::string f = s.three;
            change(f, s);
            return f;
        };
    };
    auto at = [](const std::string& f, const char* what) { return f.find(what); };
    using F = Action;
    using D = AgeDamage;
    const Refusal cases[] = {
        {"wrong password", [](const Samples& s) { return s.three; }, F::WrongPassword, D::None, "pässwörd"},
        {"empty password", [](const Samples& s) { return s.three; }, F::WrongPassword, D::None, ""},
        // A changed salt, work factor or stanza body gives another wrap key:
        // without the password's key nobody can tell this from a wrong password.
        {"byte of the salt changed", edit([&](std::string& f, const Samples&) {
             // "scrypt " is seven characters long, so this is the fourth character of the salt,
             // away from the last one with its spare bits.
             const size_t i = at(f, "scrypt ") + 10;
             f[i] = OtherBase64(f[i]);
         }), F::WrongPassword},
        {"work factor changed", edit([&](std::string& f, const Samples&) { f[at(f, " 4\n") + 1] = '5'; }),
         F::WrongPassword},
        {"byte of the stanza body changed", edit([&](std::string& f, const Samples&) {
             const size_t i = at(f, " 4\n") + 3 + 5;
             f[i] = OtherBase64(f[i]);
         }), F::WrongPassword},
        {"byte of the MAC changed", edit([&](std::string& f, const Samples&) {
             // The key opens here, since the stanza is unchanged, and only then does the MAC fail.
             // So this counts as damage and not as a wrong password.
             const size_t i = at(f, "--- ") + 4 + 10;
             f[i] = OtherBase64(f[i]);
         }), F::Damaged, D::HeaderMac},
        {"bit flipped in the version line", edit([](std::string& f, const Samples&) { f[3] ^= 0x01; }),
         F::NotAge},
        {"bit flipped in the stanza line", edit([&](std::string& f, const Samples&) { f[at(f, "-> ") + 1] ^= 0x40; }),
         F::Damaged, D::Header},
        {"bit flipped into the MAC line's space", edit([&](std::string& f, const Samples&) { f[at(f, "--- ") + 3] ^= 0x01; }),
         F::Damaged, D::Header},
        {"stanza type changed", edit([&](std::string& f, const Samples&) { f[at(f, "scrypt")] = 'S'; }),
         F::AgeKeysOnly},
        {"work factor 23", edit([&](std::string& f, const Samples&) { f.replace(at(f, " 4\n"), 3, " 23\n"); }),
         F::WorkFactorTooHigh},
        {"work factor with a leading zero", edit([&](std::string& f, const Samples&) { f.replace(at(f, " 4\n"), 3, " 04\n"); }),
         F::Damaged, D::Header},
        {"salt not canonical", edit([&](std::string& f, const Samples&) {
             // 16 bytes leave 4 unused bits in the salt's last character.
             const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
             // Seven characters of "scrypt " and 21 more lead to the last of the salt's 22.
             char& last = f[at(f, "scrypt ") + 7 + 21];
             // With four clear spare bits the character is A, Q, g or w, so the next one exists
             // and sets a single spare bit.
             last = alphabet[alphabet.find(last) + 1];
         }), F::Damaged, D::Header},
        {"salt padded", edit([&](std::string& f, const Samples&) { f.insert(at(f, " 4\n"), "=="); }),
         F::Damaged, D::Header},
        {"second stanza", edit([&](std::string& f, const Samples&) {
             f.insert(at(f, "---"), "-> X25519 XEl0dJ6y3C7KZkgmgWUicg63EyXJiwBJW8PdYJ/cYBE\n"
                                    "qRS0AMjdjPvZ/WT08U2KL4G+PIooA3hy38SvLpvaC1E\n");
         }), F::Damaged, D::Header},
        {"cut inside the header", [](const Samples& s) { return s.three.substr(0, 60); }, F::Damaged, D::Header},
        {"cut inside the nonce", [](const Samples& s) { return s.three.substr(0, s.header + 8); }, F::Damaged,
         D::Truncated},
        {"no chunk at all", [](const Samples& s) { return s.three.substr(0, s.header + 16); }, F::Damaged,
         D::Truncated},
        {"byte of a middle chunk flipped", edit([](std::string& f, const Samples& s) { f[s.Chunk(1) + 1000] ^= 0x01; }),
         F::Damaged, D::Chunk},
        {"byte of the last chunk flipped", edit([](std::string& f, const Samples& s) { f[s.Chunk(2) + 17] ^= 0x80; }),
         F::Damaged, D::Chunk},
        {"tag of the first chunk flipped",
         edit([](std::string& f, const Samples& s) { f[s.Chunk(1) - 1] ^= 0x01; }), F::Damaged, D::Chunk},
        {"nonce flipped", edit([](std::string& f, const Samples& s) { f[s.header + 3] ^= 0x01; }), F::Damaged,
         D::Chunk},
        {"chunks swapped", edit([](std::string& f, const Samples& s) {
             const std::string first = f.substr(s.Chunk(0), age::kSealedChunkBytes);
             // Both chunks are full and of equal length, so the offsets hold after the first
             // replacement. Each chunk is genuine but sealed for the other's counter.
             f.replace(s.Chunk(0), age::kSealedChunkBytes, f.substr(s.Chunk(1), age::kSealedChunkBytes));
             f.replace(s.Chunk(1), age::kSealedChunkBytes, first);
         }), F::Damaged, D::Chunk},
        {"cut after a full chunk", [](const Samples& s) { return s.three.substr(0, s.Chunk(2)); }, F::Damaged,
         D::Truncated},
        {"cut inside a chunk", [](const Samples& s) { return s.three.substr(0, s.Chunk(1) + 500); }, F::Damaged,
         D::Chunk},
        {"cut inside the last tag", [](const Samples& s) { return s.three.substr(0, s.three.size() - 3); },
         F::Damaged, D::Chunk},
        {"bytes after a short last chunk", [](const Samples& s) { return s.three + "xyz"; }, F::Damaged, D::Chunk},
        {"bytes after a full last chunk", [](const Samples& s) { return s.twoFull + "xyz"; }, F::Damaged,
         D::TrailingData},
        {"empty chunk after the last one", [](const Samples&) {
             // A full chunk that carries the final flag ends the payload, so even a properly
             // sealed chunk behind it is trailing data.
             return Compose({{std::string(age::kChunkBytes, 'a'), true}, {"", true}});
         }, F::Damaged, D::TrailingData},
        {"empty last chunk after a full one", [](const Samples&) {
             // Both seals are valid here. The format allows an empty final chunk only when the
             // whole plain text is empty; otherwise the same content would have two encodings.
             return Compose({{std::string(age::kChunkBytes, 'a'), false}, {"", true}});
         }, F::Damaged, D::Chunk},
        {"short chunk that is not the last", [](const Samples&) {
             // A short chunk can only be the last, so the reader takes the remaining 5 + 16 + 3 +
             // 16 = 40 bytes as one chunk, and its tag can't match.
             return Compose({{"short", false}, {"end", true}});
         }, F::Damaged, D::Chunk},
        {"no last chunk at all", [](const Samples&) { return Compose({{std::string(age::kChunkBytes, 'a'), false}}); },
         F::Damaged, D::Truncated},
        {"not an age file", [](const Samples&) { return RandomBytes(5000, 8); }, F::NotAge},
        {"armor with text after its end", [](const Samples& s) { return Armor(s.three) + "more\n"; }, F::Damaged,
         D::Armor},
        {"armor with a short middle line", [](const Samples& s) {
             std::string a = Armor(s.three);
             // Whether this removes a Base64 character or a newline, a line in the middle gets the
             // wrong length.
             return a.erase(a.size() / 2, 1);
         }, F::Damaged, D::Armor},
        {"armor cut short", [](const Samples& s) {
             const std::string a = Armor(s.three);
             // The end line and its newline are 33 characters, so the cut also takes the line
             // break before it and six characters of the body.
             return a.substr(0, a.size() - 40);
         }, F::Damaged, D::Armor},
        {"armor of a changed chunk", [](const Samples& s) {
             std::string f = s.three;
             f[s.Chunk(1) + 9] ^= 0x04;
             // The armor is made after the change and is therefore correct, so the fault must
             // surface as a bad chunk and not as bad armor.
             return Armor(f);
         }, F::Damaged, D::Chunk},
        {"armor with a wrong password", [](const Samples& s) { return Armor(s.three); }, F::WrongPassword,
         D::None, "other"},
    };

    // The untouched samples open, with us and with age: the cases below
    // differ from good files only by what they name.
    for (const std::string* good : {&s.three, &s.twoFull}) {
        const fs::path d = dir / "good";
        fs::create_directory(d);
        WriteAll(d / "in.age", *good);
        WriteAll(d / "in.asc", Armor(*good));
        EXPECT_TRUE(Decrypt(d / "in.age", d / "out").ok());
        EXPECT_TRUE(Decrypt(d / "in.asc", d / "out-armored").ok());
        EXPECT_EQ(RunAge({"-d", "-o", (d / "age-out").string(), (d / "in.age").string()}, kPassword), 0);
        fs::remove_all(d);
    }
    const std::string composed = Compose({{std::string(age::kChunkBytes, 'a'), false}, {"b", true}});
    WriteAll(dir / "composed", composed);
    // Shows that Compose builds a file that opens when its flags are right, so its refused cases
    // fail for their layout alone.
    EXPECT_TRUE(Decrypt(dir / "composed", dir / "composed.out").ok());

    int n = 0;
    for (const Refusal& c : cases) {
        // A folder for each case means that the listing shows just the input and whatever this
        // case left.
        const fs::path d = dir / ("case" + std::to_string(n++));
        fs::create_directory(d);
        WriteAll(d / "in.age", c.file(s));
        const zel::WorkResult r = Decrypt(d / "in.age", d / "out", c.password);
        EXPECT_EQ(r.status, zel::WorkStatus::Failed) << c.name;
        EXPECT_EQ(r.failure.what, c.failure) << c.name << ": " << Describe(r);
        // The detail is compared as well as the action, because different kinds of damage share
        // the Damaged action.
        EXPECT_EQ(r.failure.detail, zel::AgeDamageText(c.damage)) << c.name << ": " << Describe(r);
        if (c.failure == F::Damaged) {
            EXPECT_TRUE(r.failure.Describe().Contains("is damaged or was modified")) << c.name;
        }
        EXPECT_EQ(Listing(d), std::vector<std::string>{"in.age"}) << c.name;

        // The password check refuses what fails before the payload and
        // passes what only the payload shows.
        const bool payload = c.damage == D::Chunk || c.damage == D::Truncated || c.damage == D::TrailingData ||
                             c.damage == D::Armor;
        const zel::AgeUnlock u = zel::CheckAgePassword(d / "in.age", c.password);
        if (payload) {
            // The armor faults count here as well, since they lie far behind the header, which the
            // check has then already read. Success says nothing about the payload.
            EXPECT_TRUE(u.result.ok()) << c.name << ": " << Describe(u.result);
        } else {
            EXPECT_EQ(u.result.failure.what, r.failure.what) << c.name << ": " << Describe(u.result);
            EXPECT_EQ(u.result.failure.detail, r.failure.detail) << c.name << ": " << Describe(u.result);
        }
        EXPECT_EQ(Listing(d), std::vector<std::string>{"in.age"}) << c.name;

        // age refuses every one of them too.
        EXPECT_NE(RunAge({"-d", "-o", (d / "age-out").string(), (d / "in.age").string()}, c.password, true), 0)
            << c.name;
        fs::remove_all(d);
    }
}

// --- interoperability with age ----------------------------------------------

const size_t kInteropSizes[] = {0, 1, 65535, 65536, 65537, (3u << 20) + 12345};

TEST(AgeInterop, OurFilesOpenWithAge)
{
    TempDir dir;
    for (const size_t size : kInteropSizes) {
        const std::string plain = RandomBytes(size, static_cast<unsigned>(size) + 1);
        WriteAll(dir / "plain", plain);
        // The payload's edges need no costly key: one size is written at the
        // work factor we use, the others at a low one, which age accepts too.
        const bool real = size == 65536;
        // The default tuning is used once to show that a file with the normal cost opens in age as
        // well.
        const zel::WorkResult r = Encrypt(dir / "plain", dir / "enc.qor", real ? zel::AgeTuning{} : Fast(10));
        ASSERT_TRUE(r.ok()) << size << ": " << Describe(r);
        const std::string enc = ReadAll(dir / "enc.qor");
        // Searching backwards from position 0 can only match at the very start, so this is a test
        // for the prefix.
        ASSERT_EQ(enc.rfind("age-encryption.org/v1\n-> scrypt ", 0), 0u);
        const age::HeaderParse h = age::ParseHeader(Bytes(enc), enc.size());
        ASSERT_EQ(h.status, age::HeaderStatus::Ok);
        EXPECT_EQ(h.header.workFactor, real ? 18 : 10);
        // Exit code 0 means that age accepted header, password and payload; the comparison below
        // then checks the content.
        ASSERT_EQ(RunAge({"-d", "-o", (dir / "out").string(), (dir / "enc.qor").string()}, kPassword), 0) << size;
        EXPECT_TRUE(ReadAll(dir / "out") == plain) << size;
        fs::remove(dir / "out");
        fs::remove(dir / "enc.qor");
    }
}

// A file age -p writes (armored with -a) of `size` bytes opens with us.
void ExpectAgeFileOpensWithUs(const TempDir& dir, size_t size, bool armored)
{
    const std::string what = std::to_string(size) + (armored ? " bytes, armored" : " bytes");
    const std::string plain = RandomBytes(size, static_cast<unsigned>(size) + 2);
    WriteAll(dir / "plain", plain);
    std::vector<std::string> args = {"-p", "-o", (dir / "in.age").string(), (dir / "plain").string()};
    if (armored)
        args.insert(args.begin(), "-a");
    ASSERT_EQ(RunAge(args, kPassword), 0) << what;
    const std::string enc = ReadAll(dir / "in.age");
    ASSERT_TRUE(age::LooksLikeAge(Bytes(enc), enc.size())) << what;
    ASSERT_EQ(age::LooksLikeArmor(Bytes(enc), enc.size()), armored) << what;

    const zel::AgeUnlock u = zel::CheckAgePassword(dir / "in.age", kPassword);
    ASSERT_TRUE(u.result.ok()) << what << ": " << Describe(u.result);
    // The key from the check is passed on, as a caller would do after asking for the password
    // once.
    const zel::WorkResult r = Decrypt(dir / "in.age", dir / "out", kPassword, {}, &u.key);
    ASSERT_TRUE(r.ok()) << what << ": " << Describe(r);
    EXPECT_TRUE(ReadAll(dir / "out") == plain) << what;

    // The header does not depend on the payload, so one size is enough for these extra checks.
    if (!armored && size == 1) {
        // age writes the very header we would write for its salt and key.
        const age::HeaderParse h = age::ParseHeader(Bytes(enc), enc.size());
        ASSERT_EQ(h.status, age::HeaderStatus::Ok);
        uint8_t macKey[32];
        age::HeaderMacKey(u.key.data(), macKey);
        // Equal to the byte, MAC included: this confirms line layout, Base64 form, MAC key and
        // covered range against another implementation at once.
        EXPECT_EQ(age::WriteHeader(h.header.salt, h.header.workFactor, h.header.wrappedKey, macKey),
                  enc.substr(0, h.header.headerBytes));
        EXPECT_EQ(zel::CheckAgePassword(dir / "in.age", "pässwörd").result.failure.what, Action::WrongPassword);
    }
    fs::remove(dir / "out");
    fs::remove(dir / "in.age");
}

TEST(AgeInterop, AgeFilesOpenWithUs)
{
    TempDir dir;
    for (const size_t size : kInteropSizes) {
        // A fatal assertion in the helper ends only the helper, so the trace tells which size a
        // message belongs to.
        SCOPED_TRACE(size);
        ExpectAgeFileOpensWithUs(dir, size, false);
    }
}

TEST(AgeInterop, ArmoredAgeFilesOpenWithUs)
{
    TempDir dir;
    // An empty payload, exactly one full chunk, and 3158073 bytes, which are 48 full chunks and a
    // short one.
    for (const size_t size : {size_t{0}, size_t{65536}, kInteropSizes[5]}) {
        SCOPED_TRACE(size);
        ExpectAgeFileOpensWithUs(dir, size, true);
    }
}

} // namespace
