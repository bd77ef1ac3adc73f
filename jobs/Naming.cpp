/*
 * Takes paths apart and builds the names that encryption and decryption write to. SplitPath cuts
 * at the last slash and the last dot, and JoinPath puts folder and name together again for
 * EncryptedPathFor and FirstFreeNumberedName. Name lengths are counted in UTF-8 bytes, not
 * characters, because kMaxNameBytes is a limit in bytes.
 */
#include "jobs/Naming.h"

#include "base/FileSystem.h"
#include "base/Text.h"
#include "store/ScrambleCodec.h"

namespace zel {

wxString LastComponent(const wxString& path)
{
    return path.AfterLast('/');
}

wxString Quoted(const wxString& text)
{
    return "\"" + text + "\"";
}

// "/a/b.tar.gz" gives dir "/a", name "b.tar" and ext "gz"; ".profile" is all name.
SplitName SplitPath(const wxString& path)
{
    SplitName s;
    const int slash = path.Find('/', true);
    wxString base = path;
    if (slash != wxNOT_FOUND) {
        s.dir = slash == 0 ? wxString("/") : path.Left(slash);
        base = path.Mid(slash + 1);
    }
    // A leading dot starts a hidden name, not an extension.
    const int dot = base.Find('.', true);
    if (dot > 0) {
        s.name = base.Left(dot);
        s.ext = base.Mid(dot + 1);
        s.hasDot = true;
    } else {
        s.name = base;
    }
    return s;
}

wxString JoinPath(const wxString& dir, const wxString& name)
{
    // A bare name stays relative; adding a slash would move it to the root.
    if (dir.empty())
        return name;
    if (dir.EndsWith("/"))
        return dir + name;
    return dir + "/" + name;
}

wxString EncryptedPathFor(const wxString& source, bool encryptName)
{
    if (!encryptName)
        return source + "." + kEncryptedExtension;
    const SplitName s = SplitPath(source);
    return JoinPath(s.dir, EncodeText(LastComponent(source)) + "." + kEncryptedExtension);
}

bool DisguisedNameTooLong(const wxString& fileName)
{
    // The 4 is for ".qor", so the disguised name itself may take up to 251 bytes.
    return ToUtf8(EncodeText(fileName)).size() + 4 > kMaxNameBytes;
}

bool IsPlainFileName(const wxString& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const wxUniChar c : name)
        if (c == '\\' || c == '/' || c == ':' || c == 0xFFFD || c < 0x20)
            return false;
    return ToUtf8(name).size() <= kMaxNameBytes;
}

wxString FirstFreeNumberedName(const wxString& path)
{
    const SplitName s = SplitPath(path);
    // Counting starts at 2, the existing file being the first: "a.txt" becomes "a(2).txt", then
    // "a(3).txt".
    for (unsigned n = 2;; ++n) {
        // "README" becomes "README(2)": a bare trailing dot helps nobody.
        wxString name = wxString::Format("%s(%u)", s.name, n);
        if (s.hasDot)
            name += "." + s.ext;
        const wxString candidate = JoinPath(s.dir, name);
        if (!PathExists(candidate))
            return candidate;
    }
}

} // namespace zel
