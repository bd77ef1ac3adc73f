// Extracting a zip archive into a folder beside it, on a worker thread that
// reports its end, its result and a byte counter.
#pragma once

#include "archive/ArchiveCommon.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>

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
    WorkCounters& counters;   // bytes written; the cancel request
    const ExtractOptions& options;
    ArchiveResult& result;    // failure, logged and skipped are filled in
    bool cancelled = false;
};

// Extracts every entry of the archive into `extractDir` (which exists).
// Entries with absolute names or ".." steps are skipped; nothing is written
// outside `extractDir` and no link is followed inside it. A name that is
// taken gets the run's counter before its extension (a0.txt, b1.txt, ...).
// Returns true when the archive was read to its end or the run was
// cancelled before an entry; false on a failure (see run.result.failure).
bool gxZipExtract(const wxString& archivePath, const wxString& extractDir, ExtractRun& run);

// The extraction worker: chooses the target folder at once (ExtractDir()),
// then starts `unzipThread`, which creates it and runs gxZipExtract. Done()
// counts the bytes written into the target folder; Total() is the sum of
// the entries' sizes, or the archive's size until they are known.
class UnzipWorker final : public Worker {
public:
    explicit UnzipWorker(const wxString& archivePath, ExtractOptions options = {});

    // Waits for the end. Done and Cancelled give the target folder; what was
    // extracted before a cancel stays there.
    ArchiveResult Wait();

    const wxString& ArchivePath() const { return m_archivePath; }
    // The target folder, ending in "/".
    const wxString& ExtractDir() const { return m_extractDir; }

    // Raised when the worker has ended, unless it ended on a cancel.
    std::atomic<bool> unzipDone{false};
    // Raised to stop the worker before its next entry (the same request as Cancel()).
    std::atomic<bool>& unzipCancel;

private:
    void unzipThread();

    const wxString m_archivePath;
    const wxString m_extractDir;
    const ExtractOptions m_options;
    ArchiveResult m_result;
    WorkerThread m_thread;   // last: cancels and joins before the members above go
};

} // namespace zel
