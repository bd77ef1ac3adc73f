// Extracting a zip archive into a folder beside it, on a worker thread that
// reports its end, its result and a byte counter.
#pragma once

#include "archive/ArchiveCommon.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace zel {

// The folder an archive is extracted into: the archive's path without its
// extension and a "/", or, when anything of that name exists, the same with
// "(2)" before the "/" (used even when it exists too: the files then merge).
wxString ChooseExtractDir(const wxString& archivePath);

// Title and message of the extraction dialog: "Extracting" and
// "Extracting "<file name>"".
wxString UnzipDialogTitle();
wxString UnzipDialogMessage(const wxString& archiveFileName);

// True when the file is a zip archive whose directory can be read to its end.
bool IsReadableZip(const wxString& path);

struct ExtractOptions {
    size_t blockBytes = kCopyBlock;
    ProgressHook onProgress;
    // The three failures of an extraction are logged as errors through the
    // toolkit (an error box in the windowed program). A caller that prints
    // the result itself turns this off; the result holds them either way.
    bool logErrors = true;
};

// What gxZipExtract works with and reports.
struct ExtractRun {
    std::atomic<uint64_t>& bytesDone;
    std::atomic<bool>& cancel;
    const ExtractOptions& options;
    ArchiveResult& result;   // reason, logged and skipped are filled in
    bool cancelled = false;
};

// Extracts every entry of the archive into `extractDir` (which exists).
// Entries with absolute names or ".." steps are skipped; nothing is written
// outside `extractDir` and no link is followed inside it. A name that is
// taken gets the run's counter before its extension (a0.txt, b1.txt, ...).
// Returns true when the archive was read to its end or the run was
// cancelled before an entry; false on a failure (see run.result.reason).
bool gxZipExtract(const wxString& archivePath, const wxString& extractDir, ExtractRun& run);

// The extraction worker: chooses the target folder at once (ExtractDir()),
// then starts `unzipThread`, which creates it and runs gxZipExtract.
// Destroying it requests a cancel and waits for the thread.
class UnzipWorker {
public:
    explicit UnzipWorker(const wxString& archivePath, ExtractOptions options = {});
    ~UnzipWorker();
    UnzipWorker(const UnzipWorker&) = delete;
    UnzipWorker& operator=(const UnzipWorker&) = delete;

    // Bytes written into the target folder so far.
    uint64_t BytesDone() const { return m_bytesDone.load(std::memory_order_relaxed); }
    // Sum of the entries' sizes, or the archive's size until they are known.
    uint64_t TotalBytes() const { return m_totalBytes.load(std::memory_order_relaxed); }
    void RequestCancel() { unzipCancel.store(true); }
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    // Waits for the end. Done and Cancelled give the target folder; what was
    // extracted before a cancel stays there.
    ArchiveResult Wait();

    const wxString& ArchivePath() const { return m_archivePath; }
    // The target folder, ending in "/".
    const wxString& ExtractDir() const { return m_extractDir; }

    // Raised when the worker has ended, unless it ended on a cancel.
    std::atomic<bool> unzipDone{false};
    // Raised to stop the worker before its next entry.
    std::atomic<bool> unzipCancel{false};

private:
    void unzipThread();

    const wxString m_archivePath;
    const wxString m_extractDir;
    const ExtractOptions m_options;
    std::atomic<uint64_t> m_bytesDone{0};
    std::atomic<uint64_t> m_totalBytes{0};
    std::atomic<bool> m_finished{false};
    ArchiveResult m_result;
    std::thread m_thread;
};

} // namespace zel
