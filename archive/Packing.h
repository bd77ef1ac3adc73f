// Packing a folder into a stored (uncompressed) zip archive beside it, on a
// worker thread that reports its end, its result and a byte counter.
#pragma once

#include "archive/ArchiveCommon.h"

#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <sys/types.h>
#include <vector>

class wxZipOutputStream;

namespace zel {

struct ArchiveName {
    wxString folderName;    // last component of the folder without its last dot-suffix
    wxString archivePath;   // parent + "/" + folderName + ".zip", or the first free "(N)" form
    wxString folderPath;    // the folder to pack, without trailing separators
};

// Names the archive for a selected folder. Trailing separators are dropped;
// a filesystem root is refused. An existing file is never chosen: when
// Name.zip exists the first free of Name(2).zip, Name(3).zip ... is taken.
Failure NameArchive(const wxString& selectedFolder, ArchiveName& name);

// "Please wait, Creating zip file of "<folderName>""
wxString ZipDialogMessage(const wxString& folderName);

// Sum of the sizes of the regular files under a folder, hidden ones
// included; links are not followed and folders that cannot be read are
// left out. `stop`, when given and raised, ends the count early.
uint64_t FolderTotalSize(const wxString& folder, const std::atomic<bool>* stop = nullptr);

// True when the folder can be listed and no file under it holds a byte
// (links not followed, unreadable subfolders left out). Stops at the first
// file with data.
bool FolderIsEmpty(const wxString& folder);

// Visits a folder the way wxDir::Traverse does: within each folder every
// subfolder first, in listing order, each traversed completely when OnDir
// answers continue, then the folder's files in listing order; a stop ends
// only the loop it is given in. Unlike wxDir it never follows a link (links,
// fifos, sockets and devices are not offered at all), lists each folder
// once and needs no status call per entry. False when `folder` cannot be
// opened.
bool TraverseNoFollow(const wxString& folder, wxDirTraverser& sink);

// Test seams, off by default.
struct PackFaults {
    // Opening a file whose path ends with this text fails with EACCES.
    wxString failOpenOf;
};

struct PackOptions {
    size_t blockBytes = kCopyBlock;
    ProgressHook onProgress;
    PackFaults faults;
};

// The state of one packing run, shared by the worker and its traverser.
struct PackRun {
    WorkCounters& counters;
    Failure failure;
    wxString archivePath;
    size_t entries = 0;
    dev_t skipDevice = 0;   // the archive being written, never packed into itself
    ino_t skipInode = 0;
    std::vector<char> block;
    const PackOptions& options;
    std::function<int()> archiveError;   // the system's reason of a failed archive write

    PackRun(WorkCounters& workCounters, const PackOptions& opts)
        : counters(workCounters), block(opts.blockBytes), options(opts) {}
    bool Cancelled() const { return counters.CancelRequested(); }
    bool ShouldStop() const { return static_cast<bool>(failure) || Cancelled(); }
    // Entries are dated at the moment of packing; the stamp is renewed once
    // a second rather than per entry (zip times have a 2 s resolution).
    wxDateTime Now()
    {
        const time_t second = std::time(nullptr);
        if (second != stampSecond) {
            stampSecond = second;
            stamp = wxDateTime(second);
        }
        return stamp;
    }
    wxDateTime stamp;
    time_t stampSecond = 0;

    int ArchiveError() const { return archiveError ? archiveError() : 0; }
    // The first failure is the one reported.
    void Fail(Failure why)
    {
        if (!failure)
            failure = std::move(why);
    }
};

// The packing worker: starts `zipThread` on construction. Done() counts the
// file bytes copied into the archive; Total() is the sum of the files'
// sizes, 0 until the worker has totalled them.
class ZipWorker final : public Worker {
public:
    ZipWorker(const wxString& folder, const wxString& archivePath, PackOptions options = {});

    // Waits for the end. The archive exists under its final name only when
    // the result is Done; otherwise nothing of the run remains.
    ArchiveResult Wait();

    const wxString& Folder() const { return m_folder; }
    const wxString& ArchivePath() const { return m_archivePath; }

    // Raised when the archive is complete under its final name.
    std::atomic<bool> zipDone{false};
    // Raised to ask the worker to stop (the same request as Cancel()); the
    // run then ends as cancelled.
    std::atomic<bool>& zipCancel;

private:
    void zipThread();
    bool zipFolder();

    const wxString m_folder;
    const wxString m_archivePath;
    const PackOptions m_options;
    PackRun m_run;
    ArchiveResult m_result;
    WorkerThread m_thread;   // last: cancels and joins before the members above go
};

} // namespace zel

// Feeds the zip writer file by file, driven by zel::TraverseNoFollow: within
// a folder the subfolders come first, each traversed completely, then the
// folder's own files. A stop (cancel or failure) ends the run.
class wxDirTraverserZIP : public wxDirTraverser {
public:
    wxDirTraverserZIP(wxZipOutputStream& zip, const wxString& baseFolder, zel::PackRun& run);

    wxDirTraverseResult OnFile(const wxString& filename) override;
    wxDirTraverseResult OnDir(const wxString& dirname) override;
    // A folder that cannot be read ends the run: its files would be missing
    // from an archive that is about to replace the folder.
    wxDirTraverseResult OnOpenError(const wxString& dirname) override;

private:
    wxZipOutputStream& m_zip;
    const wxString m_baseFolder;
    zel::PackRun& m_run;
};
