/*
 * Reads a small text file whole into lines and writes it back as UTF-8. Read takes in at most
 * kMaxBytes and passes them to Parse, which picks a decoder and splits the text; Insert and Remove
 * edit m_lines in memory only, and Write sends what Serialize builds through AtomicFileWriter.
 * Read empties m_lines before anything else, so after a failed Read the object holds no lines, and
 * a Write at that point would replace the file with an empty one.
 */
#include "store/LineFile.h"

#include "base/FileSystem.h"
#include "base/Text.h"
#include "base/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {
namespace {

// Decides in DecodeAny between UTF-8 and ISO-8859-1. C0 and C1 could only begin overlong forms and
// F5 upwards would lie beyond U+10FFFF, so none of them is taken as a lead byte.
bool IsValidUtf8(const std::string& s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra;
        if (c < 0x80) { ++i; continue; }
        else if (c >= 0xC2 && c <= 0xDF) extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) extra = 2;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3;
        else return false;
        // i + extra is the index of the sequence's last byte. The two bytes E2 82 alone give 0 + 2
        // >= 2, so a sequence cut off at the end is refused before the loop could read past it.
        if (i + static_cast<size_t>(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += 1 + extra;
    }
    return true;
}

wxString DecodeUtf16(const std::string& s, size_t start, bool bigEndian)
{
    std::u16string units;
    // Takes whole units only; an odd byte at the end is dropped.
    for (size_t i = start; i + 1 < s.size(); i += 2) {
        const unsigned a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        units += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    wxString out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() &&
            units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The extra ++i skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Half a pair on its own is no character, so it turns into the replacement character.
            cp = 0xFFFD;
        }
        out += wxUniChar(cp);
    }
    return out;
}

wxString DecodeUtf32(const std::string& s, size_t start, bool bigEndian)
{
    wxString out;
    for (size_t i = start; i + 3 < s.size(); i += 4) {
        uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
            // Picks the most significant byte first in either order: in little-endian 41 00 00 00
            // the offsets run 3, 2, 1, 0 and cp ends as 0x41.
            const uint32_t byte = static_cast<unsigned char>(s[i + (bigEndian ? k : 3 - k)]);
            cp = cp << 8 | byte;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        out += wxUniChar(cp);
    }
    return out;
}

wxString DecodeAny(const std::string& bytes)
{
    auto starts = [&](const char* bom, size_t n) { return bytes.compare(0, n, bom, n) == 0; };
    // Has to come before the UTF-16 test: FF FE 00 00 also starts with the UTF-16 mark FF FE, and
    // the text would be read with a zero unit after each character.
    if (bytes.size() >= 4 && starts("\xFF\xFE\x00\x00", 4)) return DecodeUtf32(bytes, 4, false);
    if (bytes.size() >= 4 && starts("\x00\x00\xFE\xFF", 4)) return DecodeUtf32(bytes, 4, true);
    if (bytes.size() >= 3 && starts("\xEF\xBB\xBF", 3)) return FromUtf8Lenient(std::string_view(bytes).substr(3), false);
    if (bytes.size() >= 2 && starts("\xFF\xFE", 2)) return DecodeUtf16(bytes, 2, false);
    if (bytes.size() >= 2 && starts("\xFE\xFF", 2)) return DecodeUtf16(bytes, 2, true);
    if (IsValidUtf8(bytes)) return FromUtf8Lenient(bytes, false);
    // ISO-8859-1 has a character for each byte value, so this last resort takes whatever the tests
    // above turned down.
    return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

} // namespace

void LineFile::Parse(const std::string& bytes)
{
    m_lines.clear();
    const wxString text = DecodeAny(bytes);
    wxString current;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const wxUniChar c = *it;
        if (c == '\r') {
            auto next = it;
            ++next;
            // Looks one character ahead so that CR LF counts as one ending; moving `it` onto the
            // LF keeps it from making an empty line of its own. "a\r\nb" gives "a" with CrLf and
            // "b" with None.
            if (next != text.end() && *next == '\n') {
                m_lines.push_back({current, LineEnd::CrLf});
                it = next;
            } else {
                m_lines.push_back({current, LineEnd::Cr});
            }
            current.clear();
        } else if (c == '\n') {
            m_lines.push_back({current, LineEnd::Lf});
            current.clear();
        } else {
            current += c;
        }
    }
    // Text that ends in a line ending leaves nothing here, so "a\n" is one line and not two, and
    // an empty file has none.
    if (!current.empty())
        m_lines.push_back({current, LineEnd::None});
}

std::string LineFile::Serialize() const
{
    std::string out;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const TextLine& line = m_lines[i];
        out += ToUtf8(line.text, false);   // a stray zero byte must not cut the file short
        // A line read without an ending that is no longer last gets one, or
        // it would merge with the next line and shift every line after it.
        const LineEnd end = line.end == LineEnd::None && i + 1 < m_lines.size() ? LineEnd::CrLf : line.end;
        switch (end) {
        case LineEnd::CrLf: out += "\r\n"; break;
        case LineEnd::Lf: out += '\n'; break;
        case LineEnd::Cr: out += '\r'; break;
        case LineEnd::None: break;
        }
    }
    return out;
}

Failure LineFile::Read(const wxString& path)
{
    m_lines.clear();
    // O_NOFOLLOW makes a link at the end of the path fail with ELOOP, which gets its own Action.
    // O_NONBLOCK lets a FIFO open at once, so that the type check below can refuse it instead of
    // waiting for a writer.
    const UniqueFd fd(::open(ToFsPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid())
        return errno == ELOOP ? Failure(Action::LinkedStateFile, path) : Failure(Action::Read, path, errno);
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0)
        return {Action::Read, path, errno};
    if (S_ISDIR(st.st_mode))
        return {Action::Read, path, EISDIR};
    if (!S_ISREG(st.st_mode))
        return {Action::Read, path, EINVAL};
    Failure tooLarge(Action::DamagedStateFile, path, Reason::StateFileTooLarge);
    tooLarge.limit = kMaxBytes;
    if (static_cast<uint64_t>(st.st_size) > kMaxBytes)
        return tooLarge;
    // One byte more than allowed tells a file that grew since fstat.
    std::string bytes(kMaxBytes + 1, '\0');
    size_t got = 0;
    if (const int err = ReadAll(fd.Get(), bytes.data(), bytes.size(), got))
        return {Action::Read, path, err};
    if (got > kMaxBytes)
        return tooLarge;
    bytes.resize(got);
    Parse(bytes);
    return {};
}

Failure LineFile::Write(const wxString& path) const
{
    const fs::path target = ToFsPath(path);
    unsigned mode = 0600;
    struct stat st;
    // lstat describes the link itself, where stat would describe its target and hide the link.
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return {Action::LinkedStateFile, path};
        if (S_ISREG(st.st_mode))
            mode = st.st_mode & 07777;
    }
    const std::string bytes = Serialize();
    AtomicFileWriter writer;
    if (Failure f = writer.Open(target, mode))
        return f;
    writer.CopyMode(mode);
    if (Failure f = writer.Write(bytes.data(), bytes.size()))
        return f;
    return writer.Commit(true);
}

// The new line ends in CR LF whatever endings the file's other lines have.
void LineFile::Insert(size_t index, const wxString& text)
{
    if (index > m_lines.size())
        return;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(index), TextLine{text, LineEnd::CrLf});
}

void LineFile::Remove(size_t index)
{
    if (index < m_lines.size())
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace zel
