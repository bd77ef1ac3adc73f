// The naming rules of the jobs: encrypted names, disguised names and the
// "(2)" forms that keep existing files. Pure functions of paths, apart from
// the existence checks of FirstFreeNumberedName.
#pragma once

#include <wx/string.h>

namespace zel {

inline constexpr char kEncryptedExtension[] = "qor";
inline constexpr char kArchiveExtension[] = "zip";
// Longest file name the file systems we run on accept, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

struct SplitName {
    wxString dir;    // without trailing separator ("" for a bare name, "/" stays "/")
    wxString name;   // without extension
    wxString ext;    // after the last dot; empty when none
    bool hasDot = false;
};
SplitName SplitPath(const wxString& path);
wxString JoinPath(const wxString& dir, const wxString& name);
wxString LastComponent(const wxString& path);
wxString Quoted(const wxString& text);

// Destination of an encryption: path + ".qor", or dir + EncodeText(name) + ".qor".
wxString EncryptedPathFor(const wxString& source, bool encryptName);
// True when the disguised form of the name would be too long for a file name.
bool DisguisedNameTooLong(const wxString& fileName);
// True when a decoded disguised name can be used as a file name here.
bool IsPlainFileName(const wxString& name);
// name(2).ext, name(3).ext, ... : the first that does not exist.
wxString FirstFreeNumberedName(const wxString& path);

} // namespace zel
