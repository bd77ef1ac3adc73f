// Thin platform layer for files: path conversion, existence checks, and the
// one writer that never leaves partial output under a final name.
#pragma once

#include "base/Failure.h"
#include "base/UniqueFd.h"

#include <wx/string.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zel {

namespace fs = std::filesystem;

// Paths travel through the program as wxString; the file system sees their
// bytes, independent of the C locale. Names that are not valid UTF-8 keep
// their bytes both ways (see FromNameBytes).
fs::path ToFsPath(const wxString& path);
wxString FromFsPath(const fs::path& path);

bool IsRegularFile(const wxString& path);   // follows links, like the toolkit's file test
bool IsDirectory(const wxString& path);
// True when anything (a link included) exists at the path.
bool PathExists(const wxString& path);
// Size of a regular file, or -1 when it cannot be determined.
int64_t FileSize(const wxString& path);

// The path made absolute against the working folder (relative paths from the
// command line), without resolving links; unchanged when already absolute.
wxString AbsolutePath(const wxString& path);
// What a job works on: absolute, without "." and ".." steps and without
// trailing separators (a root stays "/").
wxString NormalizeSelection(const wxString& path);

// Writes all of `length` bytes, retrying short writes; 0 or the errno of the
// failure (ENOSPC when the system writes nothing).
int WriteAll(int fd, const void* data, size_t length);

// The same at a position of the file (pwrite), leaving its offset alone.
int WriteAllAt(int fd, const void* data, size_t length, uint64_t offset);

// Reads until `length` bytes are in or the end of the file, retrying short
// reads; `got` says how many came. 0 or the errno of the failure.
int ReadAll(int fd, void* data, size_t length, size_t& got);

// Writes a new file in the destination's folder and gives it its final name
// only on commit, after everything is written. Until then the data lives in
// an unnamed file (O_TMPFILE) or, where the file system cannot do that, under
// a hidden name ".<name>.<8 random characters>.part" that is removed on
// failure. Such a named temporary is readable by its owner only until it gets
// its final name and mode, is locked (flock) while its writer lives,
// and noted in a records folder when one is given, so that the next start
// of the program removes what a killed run left (CleanLeftTemporaries).
// Every step reports a Failure naming the final path.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // `mode` is the new file's permission bits (the umask still applies).
    // `records`: folder in which a named temporary is noted while it exists.
    // The file is open for reading too, so a writer can fix up what it wrote.
    Failure Open(const fs::path& finalPath, unsigned mode = 0666, const fs::path& records = {});
    // Gives the file exactly these permission bits, whatever the umask; a
    // named temporary takes them only at commit. Where the file system keeps
    // no modes the file keeps those of Open, which never grant more.
    void CopyMode(unsigned mode);
    int Fd() const { return m_fd; }
    Failure Write(const void* data, size_t length);
    // Flushes and gives the file its final name. With replace false an
    // existing file of that name is never touched (the failure is EEXIST).
    // A failure means the final name was not given: whatever was there
    // before is unchanged. With flush false the data is not forced to disk
    // first.
    Failure Commit(bool replace, bool flush = true);
    // Gives the file the first free name of nameFor(0), nameFor(1), ...
    // without flushing it first (for data that is consumed at once), and
    // never replaces anything. `given` receives the name taken.
    Failure CommitUnderFirstFreeName(const std::function<fs::path(int attempt)>& nameFor, fs::path& given);
    // Drops the unfinished file; nothing is left behind.
    void Abort();

    const fs::path& FinalPath() const { return m_final; }

private:
    // Links or renames the finished file to `target` without replacing; errno on failure.
    int LinkNoReplace(const fs::path& target);
    // Closes a duplicate of the descriptor, so that a file system that
    // reports write errors only when a file is closed does so before the
    // file has a name; errno on failure.
    int FlushByClosing();
    // The last close, once the file has its name: the data was flushed
    // before, so what close says then can no longer change the outcome.
    void Finish();
    // Gives a named temporary the mode meant for the final file.
    void TakeFinalMode();

    int m_fd = -1;
    bool m_unnamed = false;
    fs::path m_final;
    fs::path m_temp;     // only for the named fallback
    fs::path m_records;  // folder of the notes
    fs::path m_record;   // its note in the records folder, if any
    // Bits a named temporary takes at commit; -1 while it keeps its own.
    int m_mode = -1;
};

// A new folder that is filled under a hidden name beside its final one and
// gets that name only on commit, so that a run killed midway never leaves
// part of it under a final name. The folder is held by descriptor from its
// creation on; everything is written relative to Fd(). Its hidden name is
// one that TempSiblingName makes; it is owner only, locked (flock) while
// its writer lives and noted in the records folder when one is given, so
// that the next start removes what a killed run left (CleanLeftTemporaries).
// Dropped with all in it unless committed.
class TemporaryFolder {
public:
    TemporaryFolder() = default;
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Creates the hidden folder in `parent` for the final name `finalName`
    // (a plain name, no separator). Failures name `shown`.
    Failure Create(const fs::path& parent, const std::string& finalName, const wxString& shown,
                   const fs::path& records = {});
    int Fd() const { return m_dir.Get(); }
    // Gives the folder the first free name of nameFor(0), nameFor(1), ...
    // (plain names in the same parent), never replacing anything, a link
    // or an empty folder included. `given` receives the name taken.
    Failure CommitUnderFirstFreeName(const std::function<std::string(int attempt)>& nameFor, std::string& given);
    // Removes the unfinished folder and everything in it; links in it are
    // removed, never followed.
    void Abort();

private:
    UniqueFd m_parent;
    UniqueFd m_dir;
    std::string m_temp;   // its hidden name in the parent
    fs::path m_record;    // its note in the records folder, if any
};

// Removes `name` in the open folder `dir` with everything in it, never
// following a link; false when something stayed.
bool RemoveTreeAt(int dir, const std::string& name);

// A name of the form dir/.name.XXXXXXXX.part that does not exist yet; long
// names are shortened so that the temporary name fits where the final one does.
fs::path TempSiblingName(const fs::path& finalPath);
// True for a name that TempSiblingName makes.
bool IsTemporaryName(const std::string& fileName);

// What CleanLeftTemporaries did, for its caller to report.
struct LeftTemporaries {
    int removed = 0;   // files removed
    // Set when the records folder is a symbolic link: nothing in it or where
    // it points was touched.
    Failure failure;
    // Named temporaries whose folder stayed out of reach (an unmounted medium)
    // for kNoteLifetimeDays after they were noted: their notes were dropped,
    // and a file of that name may still be there once the folder is back.
    std::vector<fs::path> givenUp;
};

// How long a note waits for its folder to come back.
inline constexpr int kNoteLifetimeDays = 30;

// Removes the named temporaries that killed runs left behind: those noted in
// `records` (files, or TemporaryFolder's folders with all in them), and
// those in `folder` itself (the data folder, whose own files
// are written without notes). A temporary whose writer still runs is locked
// and stays. A note stays until its folder can be reached and the file is
// gone. `records` is never followed through a link, and only the program's
// own notes are removed from it.
LeftTemporaries CleanLeftTemporaries(const fs::path& records, const fs::path& folder);

} // namespace zel
