/*
 * Works out a folder's archive path beside the folder itself, numbered variants of that path, and
 * the progress text.
 */
#include "archive/Packing.h"

#include "base/FileSystem.h"

#include <wx/filename.h>
#include <wx/translation.h>

namespace zel {

Failure NameArchive(const wxString& selectedFolder, ArchiveName& name)
{
    if (selectedFolder.empty())
        return {Action::NoFolderGiven, wxString()};
    const wxString folder = NormalizeSelection(selectedFolder);
    // Both refusals come before the first write to `name`, so a failed call leaves it unchanged.
    if (folder == "/")
        return {Action::RootFolder, selectedFolder};
    const wxFileName fn(folder);
    name.folderPath = folder;
    // Drops the last suffix: "/home/v1.2" gives "v1", hence "/home/v1.zip".
    name.folderName = fn.GetName();
    if (name.folderName.empty())
        name.folderName = fn.GetFullName();
    name.archivePath = fn.GetPath(wxPATH_GET_VOLUME) + "/" + name.folderName + ".zip";
    return {};
}

wxString ArchivePathFor(const ArchiveName& name, int attempt)
{
    if (attempt <= 0)
        return name.archivePath;
    // Cuts only the ".zip", keeping earlier dots: attempt 1 turns "a.b.zip" into "a.b(2).zip".
    return name.archivePath.BeforeLast('.') + wxString::Format("(%d).zip", attempt + 1);
}

wxString ZipDialogMessage(const wxString& folderName)
{
    // TRANSLATORS: %s is the name of a folder.
    return wxString::Format(_("Please wait, Creating zip file of \"%s\""), folderName);
}

} // namespace zel
