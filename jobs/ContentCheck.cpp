#include "jobs/ContentCheck.h"

#include "base/FileSystem.h"
#include "base/UniqueFd.h"
#include "jobs/Naming.h"

#include <wx/translation.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel {
namespace {

// What a name promises. Kinds with a signature are known by it: every file
// of the kind carries it, and the legacy format's output under a wrong
// password (the key stream over the data: noise) carries it by chance only.
enum class Shape { Text, Pdf, Jpeg, Png, Gif, Zip };

struct Kind {
    std::vector<const char*> extensions;
    const char* mismatch;   // the whole sentence said when the content contradicts the name
    Shape shape;
};

const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {{"txt", "text", "log", "csv", "md"},
         // TRANSLATORS: %s is the quoted name of the decrypted file; each kind has a sentence of its own.
         wxTRANSLATE("%s is decrypted, but it does not look like a text file, so the password was probably not "
                     "the one used for encryption. The encrypted file was kept."),
         Shape::Text},
        {{"pdf"},
         wxTRANSLATE("%s is decrypted, but it does not look like a PDF document, so the password was probably not "
                     "the one used for encryption. The encrypted file was kept."),
         Shape::Pdf},
        {{"jpg", "jpeg"},
         wxTRANSLATE("%s is decrypted, but it does not look like a JPEG picture, so the password was probably not "
                     "the one used for encryption. The encrypted file was kept."),
         Shape::Jpeg},
        {{"png"},
         wxTRANSLATE("%s is decrypted, but it does not look like a PNG picture, so the password was probably not "
                     "the one used for encryption. The encrypted file was kept."),
         Shape::Png},
        {{"gif"},
         wxTRANSLATE("%s is decrypted, but it does not look like a GIF picture, so the password was probably not "
                     "the one used for encryption. The encrypted file was kept."),
         Shape::Gif},
        // EPUB, JAR and self-extracting archives are zip archives too.
        {{"zip"},
         wxTRANSLATE("%s is decrypted, but it does not look like a zip archive, so the password was probably not "
                     "the one used for encryption. The encrypted file was kept."),
         Shape::Zip},
        {{"docx"},
         wxTRANSLATE("%s is decrypted, but it does not look like a Word document, so the password was probably not "
                     "the one used for encryption. The encrypted file was kept."),
         Shape::Zip},
        {{"xlsx"},
         wxTRANSLATE("%s is decrypted, but it does not look like an Excel workbook, so the password was probably not "
                     "the one used for encryption. The encrypted file was kept."),
         Shape::Zip},
        {{"pptx"},
         wxTRANSLATE("%s is decrypted, but it does not look like a PowerPoint presentation, so the password was probably not "
                     "the one used for encryption. The encrypted file was kept."),
         Shape::Zip},
        {{"odt", "ods", "odp"},
         wxTRANSLATE("%s is decrypted, but it does not look like an OpenDocument file, so the password was probably not "
                     "the one used for encryption. The encrypted file was kept."),
         Shape::Zip},
    };
    return kinds;
}

const Kind* KindFor(const wxString& extension)
{
    const wxString ext = extension.Lower();
    for (const Kind& kind : Kinds())
        for (const char* e : kind.extensions)
            if (ext == e)
                return &kind;
    return nullptr;
}

// Bytes read from the start, and from the end for a zip's end record
// (22 bytes and a comment of up to 65535).
constexpr size_t kHeadBytes = 64 * 1024;
constexpr size_t kTailBytes = 22 + 65535;

bool Contains(std::string_view bytes, std::string_view what)
{
    return bytes.find(what) != std::string_view::npos;
}

bool HasSignature(Shape shape, std::string_view head, std::string_view tail)
{
    using namespace std::string_view_literals;
    switch (shape) {
    case Shape::Text: return false;
    // Readers look for the header in the first kilobyte.
    case Shape::Pdf: return Contains(head.substr(0, 1024), "%PDF-");
    case Shape::Jpeg: return head.substr(0, 3) == "\xFF\xD8\xFF"sv;
    case Shape::Png: return head.substr(0, 8) == "\x89PNG\r\n\x1A\n"sv;
    case Shape::Gif: return head.substr(0, 6) == "GIF87a" || head.substr(0, 6) == "GIF89a";
    // The end record is where every zip reader starts, whatever precedes
    // the archive (a self-extractor's program).
    case Shape::Zip: return Contains(tail, "PK\x05\x06"sv);
    }
    return false;
}

enum class Noise { Yes, No, CannotTell };

// Whether the bytes are as evenly spread over the 256 values as noise is:
// Pearson's chi-square against the uniform spread. Noise gives 255 on
// average (standard deviation about 23); a bound eight deviations above
// is passed by chance less than once in 10^10, while text, pictures'
// headers or any structured data lie far beyond it. Compressed data is
// noise to this test, so it alone never says what a file is; it tells a
// wrong password's output from anything a person saves.
Noise LooksLikeNoise(std::string_view bytes)
{
    constexpr size_t kLeastBytes = 64;
    constexpr double kBound = 255 + 8 * 22.6;
    if (bytes.size() < kLeastBytes)
        return Noise::CannotTell;
    std::array<size_t, 256> counts{};
    for (const char c : bytes)
        ++counts[static_cast<unsigned char>(c)];
    const double expected = static_cast<double>(bytes.size()) / 256;
    double chiSquare = 0;
    for (const size_t n : counts)
        chiSquare += (static_cast<double>(n) - expected) * (static_cast<double>(n) - expected) / expected;
    return chiSquare < kBound ? Noise::Yes : Noise::No;
}

// A byte no text holds in any 8-bit encoding or UTF-8: controls other than
// tab, line ends, form feed and escape.
bool IsBinaryControl(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1B) || c == 0x7F;
}

// Whether the bytes hold a control no text has, in UTF-8, an 8-bit
// encoding or UTF-16 (no byte order mark needed: there, one byte of each
// pair is the high byte of a letter from U+0000 to U+1FFF, which covers
// the alphabets, and may look like a control).
bool HoldsNonTextBytes(std::string_view bytes)
{
    bool control = false;
    std::array<bool, 2> lowAt{true, true};   // every byte at even / odd positions is below 0x20
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        control = control || IsBinaryControl(c);
        lowAt[i % 2] = lowAt[i % 2] && c < 0x20;
    }
    const bool utf16 = bytes.size() >= 2 && (lowAt[0] || lowAt[1]);
    return control && !utf16;
}

int ReadAt(int fd, uint64_t offset, std::vector<char>& out, size_t size)
{
    out.resize(size);
    size_t got = 0;
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return errno;
    const int err = ReadAll(fd, out.data(), size, got);
    out.resize(got);
    return err;
}

} // namespace

ContentCheck CheckContentAgainstName(const wxString& path)
{
    ContentCheck check;
    const SplitName split = SplitPath(path);
    const Kind* kind = split.hasDot ? KindFor(split.ext) : nullptr;
    if (kind)
        check.mismatch = kind->mismatch;

    const UniqueFd fd(::open(ToFsPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0)
        return check;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    std::vector<char> head, tail;
    if (ReadAt(fd.Get(), 0, head, kHeadBytes) != 0)
        return check;
    const uint64_t tailStart = size > kTailBytes ? size - kTailBytes : 0;
    if (kind && kind->shape == Shape::Zip && ReadAt(fd.Get(), tailStart, tail, kTailBytes) != 0)
        return check;
    const std::string_view headBytes(head.data(), head.size());
    if (headBytes.empty()) {
        // The key stream over nothing is nothing: an empty file is right under any password.
        check.verdict = ContentVerdict::Matches;
        return check;
    }

    const Noise noise = LooksLikeNoise(headBytes);
    if (!kind) {
        // Nothing promised; only what no wrong password yields confirms it.
        check.verdict = noise == Noise::No ? ContentVerdict::Matches : ContentVerdict::Unknown;
        return check;
    }
    if (kind->shape == Shape::Text) {
        // Refused only on both counts: bytes no text holds, and no sign of
        // structure (a short file cannot show any). Some text is spread as
        // evenly as noise over a few bytes (base64, say), but it holds no controls.
        if (noise == Noise::No)
            check.verdict = ContentVerdict::Matches;
        else
            check.verdict = HoldsNonTextBytes(headBytes) ? ContentVerdict::Mismatch : ContentVerdict::Unknown;
        return check;
    }
    // A kind with a signature: without it, noise (or a file too short to
    // be of the kind at all) contradicts the name; structured content of
    // another kind was still decrypted with the right password.
    if (HasSignature(kind->shape, headBytes, std::string_view(tail.data(), tail.size())))
        check.verdict = ContentVerdict::Matches;
    else
        check.verdict = noise == Noise::No ? ContentVerdict::Matches : ContentVerdict::Mismatch;
    return check;
}

} // namespace zel
