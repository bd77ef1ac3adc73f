// One value for everything that can fail, and one place that words it.
// Failures travel as values; they become text only where they are shown
// (a message box, a line on standard error).
#pragma once

#include <wx/string.h>

#include <cstdint>

namespace zel {

// What was being done; each has exactly one sentence in Failure::Describe().
enum class Action {
    None,
    Open,            // a file to read
    Create,          // a new file
    Read,
    Write,
    Save,            // give a finished file its final name
    Remove,
    FindFolder,
    OpenFolder,
    ReadFolder,
    CreateFolder,
    NoFolderGiven,
    RootFolder,
    NothingToPack,
    CreateArchive,
    WriteArchive,
    NameArchive,
    AddToArchive,
    NotAnArchive,
    DamagedArchive,        // the reason, when given, says how
    NoSpaceToExtract,      // Reason::EntriesExceedFreeSpace gives the sizes
    // The extraction's own three errors, in the words its error log uses.
    ExtractOpen,
    ExtractCreate,
    ExtractReadEntry,
    DeriveKey,
    // The strong (age) format.
    NotAge,
    AgeVersion,            // an age header of a version other than v1
    AgeKeysOnly,
    WorkFactorTooHigh,
    KeyNeedsMoreMemory,  // Failure::size bytes needed, Failure::limit available
    WrongPassword,
    // Keys (age recipients and identities). For a key: Failure::entry shows
    // its start, Failure::path the file it came from (may be empty) and
    // Failure::size its line there (0: not from a file's line).
    NotForYourKeys,      // no identity held opens the file
    InvalidKey,
    RsaKey,
    PostQuantumKey,
    NoRecipients,        // a recipients file without any recipient
    InvalidIdentity,     // an identity file; Failure::size the bad line, or 0
    EncryptedSshKey,
    OtherSshKey,         // an SSH private key of another type than ed25519
    // The user's own key (Failure::path is its file) and contacts (Failure::entry the name).
    OwnKeyDamaged,       // the key file is there but is no key under a password
    OwnKeyMissing,       // the key file is gone although a key was made
    OwnKeyPassword,      // the key file does not open with the master password
    ContactExists,
    NoSuchContact,
    ContactName,         // a name that cannot be a comment line
    Damaged,
    Trash,
    StartThread,
    OutOfMemory,
    FolderIsLink,        // a selected folder that is a symbolic link
    ChangedWhilePacked,  // a file or folder changed between its listing and its packing
    TooDeepToPack,       // an entry name longer than a zip archive holds
    SourceChanged,       // the source was written to while it was read
    DamagedStateFile,    // a state file that cannot be taken as it is (the reason says why)
    LinkedStateFile,     // a state file, or the lock beside them, is a symbolic link
    LinkedStateFolder,   // the folder of notes beside the state files is a symbolic link
    NoDataFolder,        // no home folder to keep the state in
    PasswordAlreadySet,
    WriteOutput,         // standard output of the command line
    // The hand-over between two starts of the windowed program. These are
    // clauses: standard error shows them after a lead-in of its own.
    CreateChannelFolder,   // the private folder of the socket
    ChannelFolder,         // errno, or NotAFolder, OtherUsersFolder, OpenToOthers
    SocketPathTooLong,
    ReplaceSocket,         // a leftover socket: errno, or NotASocket
    OpenSocket,
    Listen,
    ReachInstance,
    NoInstance,
    ListenerOfAnotherUser,
    SendHandOver,
    HandOverAnswer,        // the running instance gave no valid answer
};

// Why it failed, where no errno says it; each has its words in
// Failure::Describe(), the clause after "damaged: " and the like.
enum class Reason {
    None,
    Text,   // words from a library that gives only text, kept in Failure::detail
    // A zip archive's directory; those naming an entry take Failure::entry.
    Zip64EndMissing,
    DirectoryMisplaced,
    DirectoryCutShort,
    ExtraFieldsCutShort,
    EntrySizesCutShort,
    EntryWithoutName,
    EntryMisplaced,
    EntryCutShort,
    HeadersDisagree,
    DataReachesDirectory,
    EntryCountDiffers,
    EntriesOverlap,
    EntriesExceedFreeSpace,   // Failure::size bytes declared, Failure::limit free
    LengthNotAsAnnounced,     // a packed stream's length
    // A state file.
    StateFileTooLarge,        // Failure::limit is the largest size, in bytes
    NoValidPassword,
    SwitchNotUnderstood,      // the value of Failure::entry is neither on nor off
    // The trash.
    NoTrash,
    // The strong (age) format: how a file is damaged.
    AgeHeader,
    AgeHeaderMac,
    AgeArmor,
    AgeChunk,
    AgeTruncated,
    AgeTrailingData,
    // The hand-over's private folder.
    NotAFolder,
    OtherUsersFolder,
    OpenToOthers,
    // A file in the way of the hand-over's socket.
    NotASocket,
};

struct Failure {
    Action what = Action::None;
    wxString path;
    int err = 0;         // errno of the failed call, 0 when there is none
    Reason why = Reason::None;
    wxString entry;      // the archive entry the reason names
    uint64_t size = 0;   // the numbers the reason gives
    uint64_t limit = 0;
    wxString detail;     // with Reason::Text only: a library's own words

    Failure() = default;
    Failure(Action action, wxString where, int error = 0) : what(action), path(std::move(where)), err(error) {}
    Failure(Action action, wxString where, Reason reason) : what(action), path(std::move(where)), why(reason) {}
    // The one way to free text, for a library that gives nothing else.
    Failure(Action action, wxString where, int error, wxString text)
        : what(action), path(std::move(where)), err(error), why(text.empty() ? Reason::None : Reason::Text),
          detail(std::move(text)) {}

    // True when something failed.
    explicit operator bool() const { return what != Action::None; }
    // One sentence for the user (a clause for the hand-over).
    wxString Describe() const;
};

// The system's text for an errno value.
wxString ErrnoText(int err);

} // namespace zel
