// One value for everything that can fail, and one place that words it.
// Failures travel as values; they become text only where they are shown
// (a message box, a line on standard error).
#pragma once

#include <wx/string.h>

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
    DamagedArchive,        // the detail, when given, says how
    NoSpaceToExtract,      // the detail gives the sizes
    // The extraction's own three errors, in the words its error log uses.
    ExtractOpen,
    ExtractCreate,
    ExtractReadEntry,
    DeriveKey,
    // The strong (age) format.
    NotAge,
    AgeKeysOnly,
    WorkFactorTooHigh,
    WrongPassword,
    Damaged,
    Trash,
    StartThread,
    OutOfMemory,
    FolderIsLink,        // a selected folder that is a symbolic link
    ChangedWhilePacked,  // a file or folder changed between its listing and its packing
    TooDeepToPack,       // an entry name longer than a zip archive holds
    SourceChanged,       // the source was written to while it was read
    DamagedStateFile,    // a state file that cannot be taken as it is (detail says why)
    LinkedStateFile,     // a state file, or the lock beside them, is a symbolic link
    NoDataFolder,        // no home folder to keep the state in
    PasswordAlreadySet,
    WriteOutput,         // standard output of the command line
};

struct Failure {
    Action what = Action::None;
    wxString path;
    int err = 0;         // errno of the failed call, 0 when there is none
    wxString detail;     // the reason in words, from a library that gives no errno

    Failure() = default;
    Failure(Action action, wxString where, int error = 0, wxString why = wxString())
        : what(action), path(std::move(where)), err(error), detail(std::move(why)) {}

    // True when something failed.
    explicit operator bool() const { return what != Action::None; }
    // One sentence for the user.
    wxString Describe() const;
};

// The system's text for an errno value.
wxString ErrnoText(int err);

} // namespace zel
