#include "jobs/ContentCheck.h"

#include "base/FileSystem.h"
#include "base/UniqueFd.h"
#include "jobs/Naming.h"

#include <magic.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace zel {
namespace {

// Extensions whose formats carry a signature libmagic knows well, with the
// media types that count as a match (a prefix ending in '/' or '.' matches a
// family). Formats without a dependable signature are not listed: a false
// alarm would keep encrypted files for nothing.
struct Kind {
    std::vector<const char*> extensions;
    const char* expected;
    std::vector<const char*> types;
};

const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {{"txt", "text", "log", "csv", "md"}, "a text file", {"text/"}},
        {{"pdf"}, "a PDF document", {"application/pdf"}},
        {{"jpg", "jpeg"}, "a JPEG picture", {"image/jpeg"}},
        {{"png"}, "a PNG picture", {"image/png"}},
        {{"gif"}, "a GIF picture", {"image/gif"}},
        {{"zip"}, "a zip archive", {"application/zip"}},
        {{"docx"}, "a Word document", {"application/vnd.openxmlformats-officedocument.", "application/zip"}},
        {{"xlsx"}, "an Excel workbook", {"application/vnd.openxmlformats-officedocument.", "application/zip"}},
        {{"pptx"}, "a PowerPoint presentation", {"application/vnd.openxmlformats-officedocument.", "application/zip"}},
        {{"odt", "ods", "odp"}, "an OpenDocument file", {"application/vnd.oasis.opendocument.", "application/zip"}},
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

bool TypeMatches(const std::string& type, const Kind& kind)
{
    for (const std::string accepted : kind.types) {
        const bool family = accepted.back() == '/' || accepted.back() == '.';
        if (family ? type.compare(0, accepted.size(), accepted) == 0 : type == accepted)
            return true;
    }
    return false;
}

// Enough for every signature in the table, office files' first entry names included.
constexpr size_t kSniffBytes = 64 * 1024;

struct MagicClose {
    void operator()(magic_set* m) const { magic_close(m); }
};

} // namespace

ContentCheck CheckContentAgainstName(const wxString& path)
{
    ContentCheck check;
    const SplitName split = SplitPath(path);
    const Kind* kind = split.hasDot ? KindFor(split.ext) : nullptr;
    if (!kind)
        return check;
    check.expected = kind->expected;

    const UniqueFd fd(::open(ToFsPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid())
        return check;
    std::vector<char> head(kSniffBytes);
    size_t got = 0;
    if (ReadAll(fd.Get(), head.data(), head.size(), got) != 0)
        return check;
    if (got == 0) {
        // RC4 of nothing is nothing: an empty file is right under any password.
        check.verdict = ContentVerdict::Matches;
        return check;
    }

    const std::unique_ptr<magic_set, MagicClose> magic(magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS));
    if (!magic || magic_load(magic.get(), nullptr) != 0)
        return check;
    const char* type = magic_buffer(magic.get(), head.data(), got);
    if (!type)
        return check;
    check.verdict = TypeMatches(type, *kind) ? ContentVerdict::Matches : ContentVerdict::Mismatch;
    return check;
}

} // namespace zel
