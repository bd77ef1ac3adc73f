// Packing a folder into a stored (uncompressed) zip archive beside it, on a
// worker thread that reports its end, its result and a byte counter.
#pragma once

#include "archive/ArchiveCommon.h"

#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/string.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <ctime>
#include <sys/types.h>
#include <thread>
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
// On refusal returns false and sets `reason` to a sentence for the user.
bool NameArchive(const wxString& selectedFolder, ArchiveName& name, wxString& reason);

// "Please wait, Creating zip file of "<folderName>""
wxString ZipDialogMessage(const wxString& folderName);

// Sum of the sizes of the regular files under a folder, hidden ones
// included; links are not followed and folders that cannot be read are
// left out.
// `stop`, when given and raised, ends the count early.
uint64_t FolderTotalSize(const wxString& folder, const std::atomic<bool>* stop = nullptr);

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
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<bool>& cancel;
    bool failed = false;
    wxString reason;
    size_t entries = 0;
    dev_t skipDevice = 0;   // the archive being written, never packed into itself
    ino_t skipInode = 0;
    std::vector<char> block;
    const PackOptions& options;
    std::function<int()> archiveError;   // the system's reason of a failed archive write

    PackRun(std::atomic<bool>& cancelFlag, const PackOptions& opts)
        : cancel(cancelFlag), block(opts.blockBytes), options(opts) {}
    bool ShouldStop() const { return failed || cancel.load(std::memory_order_relaxed); }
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
    void Fail(const wxString& why)
    {
        if (!failed)
            reason = why;
        failed = true;
    }
};

// The packing worker: starts `zipThread` on construction; destroying it
// requests a cancel and waits for the thread.
class ZipWorker {
public:
    ZipWorker(const wxString& folder, const wxString& archivePath, PackOptions options = {});
    ~ZipWorker();
    ZipWorker(const ZipWorker&) = delete;
    ZipWorker& operator=(const ZipWorker&) = delete;

    // File bytes copied into the archive so far.
    uint64_t BytesDone() const { return m_run.bytesDone.load(std::memory_order_relaxed); }
    // Sum of the sizes of the files to pack; 0 until the worker has totalled them.
    uint64_t TotalBytes() const { return m_totalBytes.load(std::memory_order_relaxed); }
    void RequestCancel() { zipCancel.store(true); }
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    // Waits for the end. The archive exists under its final name only when
    // the result is Done; otherwise nothing of the run remains.
    ArchiveResult Wait();

    const wxString& Folder() const { return m_folder; }
    const wxString& ArchivePath() const { return m_archivePath; }

    // Raised when the archive is complete under its final name.
    std::atomic<bool> zipDone{false};
    // Raised to ask the worker to stop; the run then ends as cancelled.
    std::atomic<bool> zipCancel{false};

private:
    void zipThread();
    bool zipFolder();

    const wxString m_folder;
    const wxString m_archivePath;
    const PackOptions m_options;
    PackRun m_run;
    std::atomic<uint64_t> m_totalBytes{0};
    std::atomic<bool> m_finished{false};
    ArchiveResult m_result;
    std::thread m_thread;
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
