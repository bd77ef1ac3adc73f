// Packing a folder: the name of its archive, the text of its dialog, and
// (through FolderListing and FolderPacker) the archive itself as a stream
// that goes straight into the encryption, never to disk in the clear.
#pragma once

#include "archive/ArchiveCommon.h"
#include "archive/FolderListing.h"
#include "archive/FolderPacker.h"

#include <wx/string.h>

namespace zel {

struct ArchiveName {
    wxString folderName;    // last component of the folder without its last dot-suffix
    wxString archivePath;   // parent + "/" + folderName + ".zip"
    wxString folderPath;    // the folder to pack, absolute, without trailing separators
};

// Names the archive for a selected folder. Trailing separators are dropped;
// a filesystem root is refused.
Failure NameArchive(const wxString& selectedFolder, ArchiveName& name);

// The archive's name for a given attempt: Name.zip, then Name(2).zip,
// Name(3).zip, ... for attempts 1, 2, ...
wxString ArchivePathFor(const ArchiveName& name, int attempt);

// "Please wait, Creating zip file of "<folderName>""
wxString ZipDialogMessage(const wxString& folderName);

} // namespace zel
