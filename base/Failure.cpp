/*
 * Turns a Failure, which records what was attempted, why it failed and on which path or entry,
 * into translated text for the user. Failure::Describe() picks the wording by `what`: it fills
 * simple sentences itself and hands the others to helpers that choose between whole sentences by
 * what the record holds. The cause comes from `err` by way of ErrnoText or from `why` by way of
 * ReasonText, and the helpers differ in which of the two they use. `path`, `entry`, `size` and
 * `limit` change their meaning with the action, so whoever fills in a Failure has to follow the
 * case that prints it. The constant sentences are stored untranslated and looked up at each call,
 * so the text follows the language in force at that moment.
 */
#include "base/Failure.h"
#include "base/Progress.h"

#include <wx/translation.h>

#include <cstring>

namespace zel {

// Asks the C library for the message of an errno value, for example "No such file or directory"
// for ENOENT. wxString::FromUTF8 gives an empty string for bytes that are not valid UTF-8;
// CouldNot then falls back to its sentence without a reason.
wxString ErrnoText(int err)
{
    // A buffer on the stack of each call lets several threads ask for a text at once, which the
    // shared buffer of plain strerror would not promise.
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    // `text` may point into `buf`, so the message is copied into a wxString before the function
    // returns and the buffer is gone.
    return wxString::FromUTF8(text);
}

namespace {

// Plain decimal digits without grouping. The cast makes the argument match %llu on platforms where
// uint64_t is unsigned long. The number reaches the sentences as text, which is why their formats
// take it with %s and not with a number conversion.
wxString Number(uint64_t n)
{
    return wxString::Format("%llu", static_cast<unsigned long long>(n));
}

// The reason as a clause, or nothing.
wxString ReasonText(const Failure& f)
{
    // Each text is a clause without a capital or a final period, because the sentences around it
    // supply the colon and the period. The switch has no default label, so a compiler that checks
    // switches over enumerations can point out a reason added without a text here.
    switch (f.why) {
    case Reason::None: return wxString();
    // The detail is passed on as it is, untranslated here. An empty detail counts as no reason at
    // all, since the callers that choose between two sentences test the text for being empty.
    case Reason::Text: return f.detail;
    // TRANSLATORS: The reasons below are clauses that follow a colon in a sentence
    // such as "The archive 'x.zip' is damaged: <reason>." "its" is the damaged file.
    case Reason::Zip64EndMissing: return _("its zip64 end record is missing");
    case Reason::DirectoryMisplaced: return _("its directory is not where its end record says");
    case Reason::DirectoryCutShort: return _("its directory is cut short");
    // TRANSLATORS: %s is the name of an entry of a zip archive.
    case Reason::ExtraFieldsCutShort: return wxString::Format(_("the extra fields of '%s' are cut short"), f.entry);
    // In the reasons about a single entry the name comes from `entry`, because `path` already
    // names the archive in the sentence that surrounds the clause.
    case Reason::EntrySizesCutShort: return wxString::Format(_("the sizes of '%s' are cut short"), f.entry);
    case Reason::EntryWithoutName: return _("one of its entries has no name");
    case Reason::EntryMisplaced:
        return wxString::Format(_("the entry '%s' is not where its directory says"), f.entry);
    case Reason::EntryCutShort: return wxString::Format(_("the entry '%s' is cut short"), f.entry);
    case Reason::HeadersDisagree: return wxString::Format(_("the two headers of '%s' disagree"), f.entry);
    case Reason::DataReachesDirectory:
        return wxString::Format(_("the data of '%s' reaches into its directory"), f.entry);
    case Reason::EntryCountDiffers: return _("its directory does not list the entries its end record counts");
    case Reason::EntriesOverlap: return _("its entries overlap");
    // `size` is what the entries need and `limit` what is free, both in bytes. With 5000 and 3000
    // the clause reads "its entries hold 5000 bytes and 3000 bytes are free".
    case Reason::EntriesExceedFreeSpace:
        // TRANSLATORS: %1$s and %2$s are numbers of bytes.
        return wxString::Format(_("its entries hold %1$s bytes and %2$s bytes are free"), Number(f.size),
                                Number(f.limit));
    case Reason::LengthNotAsAnnounced: return _("its length differs from the one announced");
    // TRANSLATORS: %s is a number of kibibytes.
    case Reason::StateFileTooLarge: return wxString::Format(_("it is larger than %s KiB"), Number(f.limit / 1024));
    // Names no file and shows nothing of the record, so the surrounding sentence has to say which
    // file is meant.
    case Reason::NoValidPassword: return _("it holds no valid password");
    // TRANSLATORS: %s is the name of a setting; "on" and "off" are the values the file holds, not translated there.
    case Reason::SwitchNotUnderstood: return wxString::Format(_("the value of '%s' is neither on nor off"), f.entry);
    case Reason::NoTrash: return _("the trash is not available");
    case Reason::AgeHeader: return _("its header is not valid");
    case Reason::AgeHeaderMac: return _("its header does not match its check value");
    case Reason::AgeArmor: return _("its text armor is not valid");
    case Reason::AgeChunk: return _("part of its content fails its check");
    case Reason::AgeTruncated: return _("it is cut short");
    case Reason::AgeTrailingData: return _("data follows its end");
    // TRANSLATORS: %s is the path of a folder.
    case Reason::NotAFolder: return wxString::Format(_("%s is not a folder"), f.path);
    // This clause and the ones beside it name the path themselves, because ChannelClause returns a
    // reason alone, with no sentence around it that would say which folder or socket is meant.
    case Reason::OtherUsersFolder: return wxString::Format(_("%s belongs to another user"), f.path);
    case Reason::OpenToOthers: return wxString::Format(_("%s is open to other users"), f.path);
    case Reason::NotASocket: return wxString::Format(_("%s is in the way and is not a socket"), f.path);
    }
    // Every case above returns, so this is reached only by a value outside the enumeration, which
    // then counts as no reason.
    return wxString();
}

// Why it failed: the system's error text, else the reason; empty when neither.
wxString Why(const Failure& f)
{
    // The system's error wins over the reason: with `err` set to ENOENT and a `why` as well, only
    // the errno text is shown. ChannelClause decides the other way round.
    return f.err != 0 ? ErrnoText(f.err) : ReasonText(f);
}

// One whole sentence for each case: without a reason, and with one after a colon.
struct Sentence {
    // Both texts are message keys in English, not yet translated; wxGetTranslation looks them up
    // when a sentence is built. This one takes a single argument, the path.
    const char* plain;
    // Takes the path first and the reason second. The numbered placeholders let a translation put
    // the reason before the path without any change to the code.
    const char* withReason;
};

// "Could not <verb> '<path>'." and "Could not <verb> '<path>': <reason>."
wxString CouldNot(const Sentence& s, const Failure& f)
{
    // For `path` "/a/x.zip" and `err` ENOENT, kOpen gives "Could not open '/a/x.zip': No such file
    // or directory." With `err` 0 and no reason it gives "Could not open '/a/x.zip'." A separate
    // sentence for each case keeps a dangling colon out of the text.
    const wxString why = Why(f);
    if (why.empty())
        return wxString::Format(wxGetTranslation(s.plain), f.path);
    // The path and the reason are passed as arguments and never become part of the format, so a
    // percent sign in a file name is printed as it stands. The translated text is the format
    // itself, so its placeholders have to match the arguments here.
    return wxString::Format(wxGetTranslation(s.withReason), f.path, why);
}

// wxTRANSLATE only marks the literal for the message catalog and leaves it as it is. These
// constants exist before a language can have been chosen, so a translation made here would be
// fixed too early. A new sentence needs both forms, with the placeholders in the order CouldNot
// passes them.
const Sentence kOpen{wxTRANSLATE("Could not open '%s'."),
                    // TRANSLATORS: In this and the sentences below %1$s is the path of a file or folder and
                    // %2$s the reason, a clause such as "No such file or directory".
                    wxTRANSLATE("Could not open '%1$s': %2$s.")};
const Sentence kCreate{wxTRANSLATE("Could not create '%s'."), wxTRANSLATE("Could not create '%1$s': %2$s.")};
const Sentence kRead{wxTRANSLATE("Could not read '%s'."), wxTRANSLATE("Could not read '%1$s': %2$s.")};
const Sentence kWrite{wxTRANSLATE("Could not write '%s'."), wxTRANSLATE("Could not write '%1$s': %2$s.")};
const Sentence kSave{wxTRANSLATE("Could not save '%s'."), wxTRANSLATE("Could not save '%1$s': %2$s.")};
const Sentence kRemove{wxTRANSLATE("Could not remove '%s'."), wxTRANSLATE("Could not remove '%1$s': %2$s.")};
const Sentence kFindFolder{wxTRANSLATE("Could not find the folder '%s'."),
                           wxTRANSLATE("Could not find the folder '%1$s': %2$s.")};
const Sentence kOpenFolder{wxTRANSLATE("Could not open the folder '%s'."),
                           wxTRANSLATE("Could not open the folder '%1$s': %2$s.")};
const Sentence kReadFolder{wxTRANSLATE("Could not read the folder '%s'."),
                           wxTRANSLATE("Could not read the folder '%1$s': %2$s.")};
const Sentence kCreateFolder{wxTRANSLATE("Could not create the folder '%s'."),
                             wxTRANSLATE("Could not create the folder '%1$s': %2$s.")};
const Sentence kCreateArchive{wxTRANSLATE("Could not create the archive '%s'."),
                              wxTRANSLATE("Could not create the archive '%1$s': %2$s.")};
const Sentence kWriteArchive{wxTRANSLATE("Could not write the archive '%s'."),
                             wxTRANSLATE("Could not write the archive '%1$s': %2$s.")};
const Sentence kNameArchive{wxTRANSLATE("Could not name the archive '%s'."),
                            wxTRANSLATE("Could not name the archive '%1$s': %2$s.")};
const Sentence kAddToArchive{wxTRANSLATE("Could not add to the archive '%s'."),
                             // TRANSLATORS: %1$s is the path of the file that could not be added.
                             wxTRANSLATE("Could not add to the archive '%1$s': %2$s.")};
const Sentence kTrash{wxTRANSLATE("Could not move to the trash '%s'."),
                      wxTRANSLATE("Could not move to the trash '%1$s': %2$s.")};

// "<sentence>" or "<sentence with reason>" for the texts that take only a reason.
wxString WithOptionalReason(const wxString& reason, const char* plain, const char* withReason,
                            const wxString& path)
{
    // Takes the reason as finished text and does not look at `err`. The callers below pass
    // ReasonText, so an errno value in such a Failure is not shown, unlike in CouldNot.
    if (reason.empty())
        return wxString::Format(wxGetTranslation(plain), path);
    return wxString::Format(wxGetTranslation(withReason), path, reason);
}

// "The key 'age1...'", with the file and line it came from when there is one,
// then the rest of the sentence: one whole sentence per case.
wxString KeySentence(const Failure& f, const char* bare, const char* inFile, const char* inFileLine)
{
    // Here `entry` is the key, `path` the file it was read from and `size` the line number. An
    // empty path means the key came without a file, and `size` is then ignored.
    if (f.path.empty())
        return wxString::Format(wxGetTranslation(bare), f.entry);
    if (f.size == 0)
        return wxString::Format(wxGetTranslation(inFile), f.entry, f.path);
    // The three formats take one, two and three arguments, in the order key, file, line. Swapping
    // the texts at a call would leave placeholders without a value.
    return wxString::Format(wxGetTranslation(inFileLine), f.entry, f.path, Number(f.size));
}

// A hand-over clause: "<lead> <path>: <errno text>", or the reason alone.
wxString ChannelClause(const char* lead, const Failure& f)
{
    // A reason takes precedence over `err` and replaces the lead as well: with NotAFolder and the
    // path "/run/x" the result is "/run/x is not a folder". Without a reason the errno text is
    // used unconditionally, so `err` has to hold the system's error then.
    if (f.why != Reason::None)
        return ReasonText(f);
    return wxString::Format(wxGetTranslation(lead), f.path, ErrnoText(f.err));
}

} // namespace

// Gives the whole text for the failure, ready to be shown. What it returns is a full sentence with
// its final period, except for the hand-over cases at the end, which are clauses meant to follow
// other text. It changes nothing in the record, so it can be called again, for instance after a
// change of language.
wxString Failure::Describe() const
{
    // As in ReasonText there is no default label, so a compiler that checks switches can report a
    // new action without a text. A new case also has to settle which fields it reads, because the
    // code that fills in the Failure depends on that.
    switch (what) {
    // A Failure without an action yields empty text, not a sentence about success.
    case Action::None: return wxString();
    case Action::Open: return CouldNot(kOpen, *this);
    case Action::Create: return CouldNot(kCreate, *this);
    case Action::Read: return CouldNot(kRead, *this);
    case Action::Write: return CouldNot(kWrite, *this);
    case Action::Save: return CouldNot(kSave, *this);
    case Action::Remove: return CouldNot(kRemove, *this);
    case Action::FindFolder: return CouldNot(kFindFolder, *this);
    case Action::OpenFolder: return CouldNot(kOpenFolder, *this);
    case Action::ReadFolder: return CouldNot(kReadFolder, *this);
    case Action::CreateFolder: return CouldNot(kCreateFolder, *this);
    case Action::NoFolderGiven: return _("No folder was given.");
    case Action::RootFolder:
        return wxString::Format(_("The folder '%s' is the root of the file system; choose a folder inside it."), path);
    case Action::NothingToPack: return wxString::Format(_("The folder '%s' holds no file to pack."), path);
    case Action::CreateArchive: return CouldNot(kCreateArchive, *this);
    case Action::WriteArchive: return CouldNot(kWriteArchive, *this);
    case Action::NameArchive: return CouldNot(kNameArchive, *this);
    case Action::AddToArchive: return CouldNot(kAddToArchive, *this);
    case Action::NotAnArchive: return wxString::Format(_("The file '%s' is not a zip archive or is damaged."), path);
    // Only `why` feeds the reason here. With EntryCutShort and the entry "a.txt" the sentence ends
    // in ": the entry 'a.txt' is cut short."
    case Action::DamagedArchive:
        return WithOptionalReason(ReasonText(*this), wxTRANSLATE("The archive '%s' is damaged."),
                                  // TRANSLATORS: %1$s is the archive, %2$s the reason.
                                  wxTRANSLATE("The archive '%1$s' is damaged: %2$s."), path);
    // `path` is the target folder, not the archive. The amounts come from `size` and `limit` by
    // way of the reason EntriesExceedFreeSpace; without a reason the short sentence is used and
    // they are not shown.
    case Action::NoSpaceToExtract:
        return WithOptionalReason(ReasonText(*this),
                                  wxTRANSLATE("There is not enough free space in '%s' to extract the archive."),
                                  // TRANSLATORS: %1$s is a folder, %2$s the reason.
                                  wxTRANSLATE("There is not enough free space in '%1$s' to extract the archive: %2$s."),
                                  path);
    // The three extraction texts show `path` alone; an errno value or a reason in the Failure does
    // not appear in them.
    case Action::ExtractOpen: return wxString::Format(_("Can not open file '%s'."), path);
    case Action::ExtractCreate: return wxString::Format(_("Can not create file '%s'."), path);
    // The name of the zip entry is taken from `path` here, not from `entry` as in the reasons
    // above, so a Failure with this action has to carry it there.
    case Action::ExtractReadEntry: return wxString::Format(_("Can not read zip entry '%s'."), path);
    case Action::DeriveKey: return _("Could not derive the key.");
    case Action::NotAge: return wxString::Format(_("The file '%s' is not in the age format."), path);
    case Action::AgeVersion:
        return wxString::Format(
            _("The file '%s' is in a version of the age format this program cannot read (it reads v1)."), path);
    case Action::AgeKeysOnly:
        return wxString::Format(_("The file '%s' was encrypted for age keys, not with a password."), path);
    case Action::WorkFactorTooHigh:
        return wxString::Format(
            _("The file '%s' asks for a key derivation too costly to run (scrypt work factor above 22)."), path);
    // `size` is the memory needed and `limit` the memory available, both in bytes. HumanBytes
    // turns them into short amounts with a unit, whereas the free-space reason prints exact counts
    // through Number.
    case Action::KeyNeedsMoreMemory:
        // TRANSLATORS: %1$s is a file, %2$s and %3$s are amounts of memory such as "1.0 GiB".
        return wxString::Format(_("The file '%1$s' needs %2$s of memory to check its password, but this computer "
                                  "has only %3$s available."),
                                path, wxString::FromUTF8(HumanBytes(size)), wxString::FromUTF8(HumanBytes(limit)));
    case Action::WrongPassword: return _("Incorrect password: this file was encrypted with another password.");
    case Action::NotForYourKeys: return _("This file was encrypted for other keys; none of yours opens it.");
    // For this action and the two key actions after it, KeySentence reads `entry` as the key and
    // `size` as a line number, not as a number of bytes.
    case Action::InvalidKey:
        return KeySentence(*this,
                           wxTRANSLATE("The key '%s' is not a valid age public key (age1...) or ssh-ed25519 public "
                                       "key."),
                           // TRANSLATORS: %1$s is a public key, %2$s the file it was read from.
                           wxTRANSLATE("The key '%1$s' in '%2$s' is not a valid age public key (age1...) or "
                                       "ssh-ed25519 public key."),
                           // TRANSLATORS: %1$s is a public key, %2$s the file it was read from, %3$s a line number.
                           wxTRANSLATE("The key '%1$s' in '%2$s' (line %3$s) is not a valid age public key "
                                       "(age1...) or ssh-ed25519 public key."));
    case Action::RsaKey:
        return KeySentence(*this,
                           wxTRANSLATE("The key '%s' is an ssh-rsa key, which cannot be used; use an age key "
                                       "(age1...) or an ssh-ed25519 key."),
                           wxTRANSLATE("The key '%1$s' in '%2$s' is an ssh-rsa key, which cannot be used; use an "
                                       "age key (age1...) or an ssh-ed25519 key."),
                           wxTRANSLATE("The key '%1$s' in '%2$s' (line %3$s) is an ssh-rsa key, which cannot be "
                                       "used; use an age key (age1...) or an ssh-ed25519 key."));
    case Action::PostQuantumKey:
        return KeySentence(*this,
                           wxTRANSLATE("The key '%s' is a post-quantum age key, which cannot be used: there is no "
                                       "library for ML-KEM on this platform yet."),
                           wxTRANSLATE("The key '%1$s' in '%2$s' is a post-quantum age key, which cannot be used: "
                                       "there is no library for ML-KEM on this platform yet."),
                           wxTRANSLATE("The key '%1$s' in '%2$s' (line %3$s) is a post-quantum age key, which "
                                       "cannot be used: there is no library for ML-KEM on this platform yet."));
    case Action::NoRecipients: return wxString::Format(_("The file '%s' holds no recipient."), path);
    case Action::InvalidIdentity:
        if (size != 0)
            // TRANSLATORS: %1$s is a file, %2$s a line number.
            return wxString::Format(_("The identity file '%1$s' is not valid: line %2$s is not an age secret key."),
                                    path, Number(size));
        return wxString::Format(_("The file '%s' is not a valid identity file."), path);
    case Action::EncryptedSshKey:
        return wxString::Format(_("The SSH key '%s' is protected by a passphrase, which this program cannot open; "
                                  "use an unencrypted ssh-ed25519 key or an age identity."),
                                path);
    case Action::OtherSshKey:
        return wxString::Format(
            _("The SSH key '%s' is not an ssh-ed25519 key; only ssh-ed25519 SSH keys can be used."), path);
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
    // Contacts are named through `entry`, since no file is involved; `path` is not read.
    case Action::ContactExists: return wxString::Format(_("A contact named '%s' already exists."), entry);
    case Action::NoSuchContact: return wxString::Format(_("There is no contact named '%s'."), entry);
    case Action::ContactName:
        return _("A contact's name must be one line of text, and not empty.");
    case Action::Damaged:
        // The reasons about the age format fit in here: AgeTruncated gives "The file 'x' is
        // damaged or was modified: it is cut short."
        return WithOptionalReason(ReasonText(*this), wxTRANSLATE("The file '%s' is damaged or was modified."),
                                  // TRANSLATORS: %1$s is a file, %2$s the reason.
                                  wxTRANSLATE("The file '%1$s' is damaged or was modified: %2$s."), path);
    case Action::Trash: return CouldNot(kTrash, *this);
    case Action::StartThread:
        // An `err` of 0 means the system gave no reason. Passing it to ErrnoText would end the
        // sentence with the C library's text for no error, so the short form is returned.
        if (err == 0)
            return _("Could not start a worker thread.");
        // TRANSLATORS: %s is the system's reason.
        return wxString::Format(_("Could not start a worker thread: %s."), ErrnoText(err));
    case Action::OutOfMemory: return _("There is not enough memory for this.");
    case Action::FolderIsLink:
        return wxString::Format(_("The folder '%s' is a symbolic link; select the folder it points to."), path);
    case Action::ChangedWhilePacked:
        return wxString::Format(_("'%s' changed while it was packed, so nothing was encrypted; try again."), path);
    case Action::TooDeepToPack:
        return wxString::Format(_("The folder '%s' is nested too deep to pack: a name in it would be longer than "
                                  "a zip archive holds (65535 bytes)."),
                                path);
    case Action::SourceChanged:
        return wxString::Format(_("The file '%s' changed while it was read, so nothing was written. "
                                  "Try again once no other program is writing to it."),
                                path);
    case Action::DamagedStateFile:
        return WithOptionalReason(ReasonText(*this), wxTRANSLATE("The file '%s' is damaged."),
                                  // TRANSLATORS: %1$s is a file, %2$s the reason.
                                  wxTRANSLATE("The file '%1$s' is damaged: %2$s."), path);
    case Action::LinkedStateFile:
        return wxString::Format(_("'%s' is a symbolic link. The program keeps its state only in regular files and "
                                  "does not read or write through links; put the file itself in place of the link."),
                                path);
    case Action::LinkedStateFolder:
        return wxString::Format(_("'%s' is a symbolic link. The program keeps its notes of unfinished files only "
                                  "in a folder of its own and does not follow links to it; put a folder in place of "
                                  "the link."),
                                path);
    case Action::NoDataFolder:
        return _("There is no folder to keep the program's data in: HOME is not an absolute path and the "
                 "account has no home folder.");
    case Action::PasswordAlreadySet: return _("A master password is already set.");
    case Action::WriteOutput:
        // The same split as for StartThread: the errno text is added only when there is an error
        // to describe.
        if (err == 0)
            return _("Could not write to standard output.");
        // TRANSLATORS: %s is the system's reason.
        return wxString::Format(_("Could not write to standard output: %s."), ErrnoText(err));
    // TRANSLATORS: The texts below say why a second start could not hand its files to the
    // running program; %1$s is a path and %2$s the system's reason.
    case Action::CreateChannelFolder: return ChannelClause(wxTRANSLATE("cannot create %1$s: %2$s"), *this);
    // Reasons such as OtherUsersFolder or OpenToOthers replace the whole clause here, giving
    // "/run/x is open to other users" without "cannot use" before it. When the system refused the
    // folder, `err` is shown after the lead instead.
    case Action::ChannelFolder: return ChannelClause(wxTRANSLATE("cannot use %1$s: %2$s"), *this);
    case Action::SocketPathTooLong: return wxString::Format(_("the socket path is too long: %s"), path);
    case Action::ReplaceSocket: return ChannelClause(wxTRANSLATE("cannot remove the old socket %1$s: %2$s"), *this);
    // Creating a socket involves no path yet, so the clause consists of the system's error alone
    // and needs `err` to be set.
    case Action::OpenSocket: return wxString::Format(_("no socket: %s"), ErrnoText(err));
    case Action::Listen: return ChannelClause(wxTRANSLATE("cannot listen at %1$s: %2$s"), *this);
    case Action::ReachInstance: return ChannelClause(wxTRANSLATE("cannot reach %1$s: %2$s"), *this);
    case Action::NoInstance: return wxString::Format(_("no instance listens at %s"), path);
    case Action::ListenerOfAnotherUser: return wxString::Format(_("the listener at %s runs as another user"), path);
    case Action::SendHandOver:
        return wxString::Format(_("the running instance did not take the message: %s"), ErrnoText(err));
    case Action::HandOverAnswer: return _("the running instance gave no valid answer");
    }
    // Reached only when `what` holds a value outside the enumeration; the result is then empty, as
    // for Action::None.
    return wxString();
}

} // namespace zel
