#include "base/Failure.h"
#include "base/Progress.h"

#include <wx/intl.h>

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

wxString Quoted(const wxString& name)
{
    return "'" + name + "'";
}

wxString Number(uint64_t n)
{
    return wxString::Format("%llu", static_cast<unsigned long long>(n));
}

// The reason as a clause, or nothing.
wxString ReasonText(const Failure& f)
{
    switch (f.why) {
    case Reason::None: return wxString();
    case Reason::Text: return f.detail;
    case Reason::Zip64EndMissing: return "its zip64 end record is missing";
    case Reason::DirectoryMisplaced: return "its directory is not where its end record says";
    case Reason::DirectoryCutShort: return "its directory is cut short";
    case Reason::ExtraFieldsCutShort: return "the extra fields of " + Quoted(f.entry) + " are cut short";
    case Reason::EntrySizesCutShort: return "the sizes of " + Quoted(f.entry) + " are cut short";
    case Reason::EntryWithoutName: return "one of its entries has no name";
    case Reason::EntryMisplaced: return "the entry " + Quoted(f.entry) + " is not where its directory says";
    case Reason::EntryCutShort: return "the entry " + Quoted(f.entry) + " is cut short";
    case Reason::HeadersDisagree: return "the two headers of " + Quoted(f.entry) + " disagree";
    case Reason::DataReachesDirectory: return "the data of " + Quoted(f.entry) + " reaches into its directory";
    case Reason::EntryCountDiffers: return "its directory does not list the entries its end record counts";
    case Reason::EntriesOverlap: return "its entries overlap";
    case Reason::EntriesExceedFreeSpace:
        return "its entries hold " + Number(f.size) + " bytes and " + Number(f.limit) + " bytes are free";
    case Reason::LengthNotAsAnnounced: return "its length differs from the one announced";
    case Reason::StateFileTooLarge: return "it is larger than " + Number(f.limit / 1024) + " KiB";
    case Reason::NoValidPassword: return "it holds no valid password";
    case Reason::SwitchNotUnderstood: return "the value of " + Quoted(f.entry) + " is neither on nor off";
    case Reason::NoTrash: return "the trash is not available";
    case Reason::AgeHeader: return "its header is not valid";
    case Reason::AgeHeaderMac: return "its header does not match its check value";
    case Reason::AgeArmor: return "its text armor is not valid";
    case Reason::AgeChunk: return "part of its content fails its check";
    case Reason::AgeTruncated: return "it is cut short";
    case Reason::AgeTrailingData: return "data follows its end";
    case Reason::NotAFolder: return f.path + " is not a folder";
    case Reason::OtherUsersFolder: return f.path + " belongs to another user";
    case Reason::OpenToOthers: return f.path + " is open to other users";
    case Reason::NotASocket: return f.path + " is in the way and is not a socket";
    }
    return wxString();
}

// ": <reason>" when there is one.
wxString Because(const Failure& f)
{
    const wxString reason = ReasonText(f);
    return reason.empty() ? wxString() : ": " + reason;
}

// "Could not <verb> '<path>': <reason>."
wxString CouldNot(const char* verb, const Failure& f)
{
    wxString text;
    text << "Could not " << verb << " '" << f.path << "'";
    if (f.err != 0)
        text << ": " << ErrnoText(f.err);
    else
        text << Because(f);
    text << ".";
    return text;
}

// "The key 'age1...'", with the file and line it came from when there is one.
wxString TheKey(const Failure& f)
{
    wxString text = "The key '" + f.entry + "'";
    if (!f.path.empty()) {
        text << " in '" << f.path << "'";
        if (f.size != 0)
            text << " (line " << Number(f.size) << ")";
    }
    return text;
}

// A hand-over clause: "<lead> <path>: <errno text>", or the reason alone.
wxString ChannelClause(const char* lead, const Failure& f)
{
    if (f.why != Reason::None)
        return ReasonText(f);
    return wxString(lead) + " " + f.path + ": " + ErrnoText(f.err);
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
        return "The archive '" + path + "' is damaged" + Because(*this) + ".";
    case Action::NoSpaceToExtract:
        return "There is not enough free space in '" + path + "' to extract the archive" + Because(*this) + ".";
    case Action::ExtractOpen: return "Can not open file '" + path + "'.";
    case Action::ExtractCreate: return "Can not create file '" + path + "'.";
    case Action::ExtractReadEntry: return "Can not read zip entry '" + path + "'.";
    case Action::DeriveKey: return "Could not derive the key.";
    case Action::NotAge: return "The file '" + path + "' is not in the age format.";
    case Action::AgeVersion:
        return "The file '" + path + "' is in a version of the age format this program cannot read (it reads v1).";
    case Action::AgeKeysOnly: return "The file '" + path + "' was encrypted for age keys, not with a password.";
    case Action::WorkFactorTooHigh:
        return "The file '" + path + "' asks for a key derivation too costly to run (scrypt work factor above 22).";
    case Action::KeyNeedsMoreMemory:
        return "The file '" + path + "' needs " + wxString::FromUTF8(HumanBytes(size)) +
               " of memory to check its password, but this computer has only " +
               wxString::FromUTF8(HumanBytes(limit)) + " available.";
    case Action::WrongPassword: return "Incorrect password: this file was encrypted with another password.";
    case Action::NotForYourKeys: return "This file was encrypted for other keys; none of yours opens it.";
    case Action::InvalidKey:
        return TheKey(*this) + " is not a valid age public key (age1...) or ssh-ed25519 public key.";
    case Action::RsaKey:
        return TheKey(*this) + " is an ssh-rsa key, which cannot be used; use an age key (age1...) or an "
                               "ssh-ed25519 key.";
    case Action::PostQuantumKey:
        return TheKey(*this) + " is a post-quantum age key, which cannot be used: there is no library for ML-KEM "
                               "on this platform yet.";
    case Action::NoRecipients: return "The file '" + path + "' holds no recipient.";
    case Action::InvalidIdentity:
        if (size != 0)
            return "The identity file '" + path + "' is not valid: line " + Number(size) +
                   " is not an age secret key.";
        return "The file '" + path + "' is not a valid identity file.";
    case Action::EncryptedSshKey:
        return "The SSH key '" + path + "' is protected by a passphrase, which this program cannot open; "
                                        "use an unencrypted ssh-ed25519 key or an age identity.";
    case Action::OtherSshKey:
        return "The SSH key '" + path + "' is not an ssh-ed25519 key; only ssh-ed25519 SSH keys can be used.";
    case Action::OwnKeyDamaged:
        return wxString::Format(_("Your key file '%s' is damaged, so files encrypted for your key cannot be opened "
                                  "with it; restore it from a backup. No new key was made."),
                                path);
    case Action::OwnKeyMissing:
        return wxString::Format(_("Your key file '%s' is missing, so files encrypted for your key cannot be opened; "
                                  "restore it from a backup. No new key was made."),
                                path);
    case Action::OwnKeyPassword:
        return wxString::Format(_("Your key file '%s' does not open with the master password, so files encrypted "
                                  "for your key cannot be opened; restore it from a backup."),
                                path);
    case Action::ContactExists: return wxString::Format(_("A contact named '%s' already exists."), entry);
    case Action::NoSuchContact: return wxString::Format(_("There is no contact named '%s'."), entry);
    case Action::ContactName:
        return _("A contact's name must be one line of text, and not empty.");
    case Action::Damaged:
        return "The file '" + path + "' is damaged or was modified" + Because(*this) + ".";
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
        return "The file '" + path + "' is damaged" + Because(*this) + ".";
    case Action::LinkedStateFile:
        return "'" + path + "' is a symbolic link. The program keeps its state only in regular files and "
               "does not read or write through links; put the file itself in place of the link.";
    case Action::LinkedStateFolder:
        return "'" + path + "' is a symbolic link. The program keeps its notes of unfinished files only in a "
               "folder of its own and does not follow links to it; put a folder in place of the link.";
    case Action::NoDataFolder:
        return "There is no folder to keep the program's data in: HOME is not an absolute path and the "
               "account has no home folder.";
    case Action::PasswordAlreadySet: return "A master password is already set.";
    case Action::WriteOutput:
        return "Could not write to standard output" + (err ? ": " + ErrnoText(err) : wxString()) + ".";
    case Action::CreateChannelFolder: return ChannelClause("cannot create", *this);
    case Action::ChannelFolder: return ChannelClause("cannot use", *this);
    case Action::SocketPathTooLong: return "the socket path is too long: " + path;
    case Action::ReplaceSocket: return ChannelClause("cannot remove the old socket", *this);
    case Action::OpenSocket: return "no socket: " + ErrnoText(err);
    case Action::Listen: return ChannelClause("cannot listen at", *this);
    case Action::ReachInstance: return ChannelClause("cannot reach", *this);
    case Action::NoInstance: return "no instance listens at " + path;
    case Action::ListenerOfAnotherUser: return "the listener at " + path + " runs as another user";
    case Action::SendHandOver: return "the running instance did not take the message: " + ErrnoText(err);
    case Action::HandOverAnswer: return "the running instance gave no valid answer";
    }
    return wxString();
}

} // namespace zel
