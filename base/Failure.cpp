#include "base/Failure.h"

#include <cstring>

namespace zel {

wxString ErrnoText(int err)
{
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return wxString::FromUTF8(text);
}

namespace {

// "Could not <verb> '<path>': <reason>."
wxString CouldNot(const char* verb, const Failure& f)
{
    wxString text;
    text << "Could not " << verb << " '" << f.path << "'";
    if (f.err != 0)
        text << ": " << ErrnoText(f.err);
    else if (!f.detail.empty())
        text << ": " << f.detail;
    text << ".";
    return text;
}

} // namespace

wxString Failure::Describe() const
{
    switch (what) {
    case Action::None: return wxString();
    case Action::Open: return CouldNot("open", *this);
    case Action::Create: return CouldNot("create", *this);
    case Action::Read: return CouldNot("read", *this);
    case Action::Write: return CouldNot("write", *this);
    case Action::Save: return CouldNot("save", *this);
    case Action::Remove: return CouldNot("remove", *this);
    case Action::FindFolder: return CouldNot("find the folder", *this);
    case Action::OpenFolder: return CouldNot("open the folder", *this);
    case Action::ReadFolder: return CouldNot("read the folder", *this);
    case Action::CreateFolder: return CouldNot("create the folder", *this);
    case Action::NoFolderGiven: return "No folder was given.";
    case Action::RootFolder:
        return "The folder '" + path + "' is the root of the file system; choose a folder inside it.";
    case Action::NothingToPack: return "The folder '" + path + "' holds no file to pack.";
    case Action::CreateArchive: return CouldNot("create the archive", *this);
    case Action::WriteArchive: return CouldNot("write the archive", *this);
    case Action::NameArchive: return CouldNot("name the archive", *this);
    case Action::AddToArchive: return CouldNot("add to the archive", *this);
    case Action::NotAnArchive: return "The file '" + path + "' is not a zip archive or is damaged.";
    case Action::DamagedArchive:
        return "The archive '" + path + "' is damaged" + (detail.empty() ? wxString() : ": " + detail) + ".";
    case Action::NoSpaceToExtract:
        return "There is not enough free space in '" + path + "' to extract the archive: " + detail + ".";
    case Action::ExtractOpen: return "Can not open file '" + path + "'.";
    case Action::ExtractCreate: return "Can not create file '" + path + "'.";
    case Action::ExtractReadEntry: return "Can not read zip entry '" + path + "'.";
    case Action::DeriveKey: return "Could not derive the key.";
    case Action::NotAge: return "The file '" + path + "' is not in the age format.";
    case Action::AgeKeysOnly: return "The file '" + path + "' was encrypted for age keys, not with a password.";
    case Action::WorkFactorTooHigh:
        return "The file '" + path + "' asks for a key derivation too costly to run (scrypt work factor above 22).";
    case Action::WrongPassword: return "Incorrect password: this file was encrypted with another password.";
    case Action::Damaged:
        return "The file '" + path + "' is damaged or was modified" + (detail.empty() ? wxString() : ": " + detail) +
               ".";
    case Action::Trash: return CouldNot("move to the trash", *this);
    case Action::StartThread:
        return "Could not start a worker thread" + (err ? ": " + ErrnoText(err) : wxString()) + ".";
    case Action::OutOfMemory: return "There is not enough memory for this.";
    case Action::FolderIsLink:
        return "The folder '" + path + "' is a symbolic link; select the folder it points to.";
    case Action::ChangedWhilePacked:
        return "'" + path + "' changed while it was packed, so nothing was encrypted; try again.";
    case Action::TooDeepToPack:
        return "The folder '" + path + "' is nested too deep to pack: a name in it would be longer than "
               "a zip archive holds (65535 bytes).";
    case Action::SourceChanged:
        return "The file '" + path + "' changed while it was read, so nothing was written. "
               "Try again once no other program is writing to it.";
    case Action::DamagedStateFile:
        return "The file '" + path + "' is damaged" + (detail.empty() ? wxString() : ": " + detail) + ".";
    case Action::LinkedStateFile:
        return "'" + path + "' is a symbolic link. The program keeps its state only in regular files and "
               "does not read or write through links; put the file itself in place of the link.";
    case Action::NoDataFolder:
        return "There is no folder to keep the program's data in: HOME is not an absolute path and the "
               "account has no home folder.";
    case Action::PasswordAlreadySet: return "A master password is already set.";
    case Action::WriteOutput:
        return "Could not write to standard output" + (err ? ": " + ErrnoText(err) : wxString()) + ".";
    }
    return wxString();
}

} // namespace zel
