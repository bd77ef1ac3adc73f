// Extracting a zip archive into a folder beside it, on a worker thread that
// reports its end, its result and a byte counter.
#pragma once

#include "archive/ArchiveCommon.h"
#include "base/FileSystem.h"
#include "base/GrowingFile.h"

#include <wx/stream.h>
#include <wx/string.h>

#include <cstdint>

namespace zel {

// The folder an archive would be extracted into now: the archive's path
// without its extension and a "/", or, when anything of that name exists
// (a link included), the first free of the same with "(2)", "(3)", ...
// before the "/".
wxString ChooseExtractDir(const wxString& archivePath);

// Creates that folder, owner only. It is always new: a name that is taken
// meanwhile, by anything, moves on to the next, so the extraction never
// writes into an existing folder or through a link. `created` receives the
// folder, ending in "/".
Failure CreateExtractDir(const wxString& archivePath, wxString& created);

// Title and message of the extraction dialog: "Extracting" and
// "Extracting "<file name>"".
wxString UnzipDialogTitle();
wxString UnzipDialogMessage(const wxString& archiveFileName);

enum class ZipCheck {
    Readable,   // its directory reads to its end and passes the checks of extraction
    Damaged,    // it starts as a zip archive does, but cannot be read as one
    NotAZip,    // nothing of it is a zip archive (a wrong password gives such bytes)
};
ZipCheck CheckZip(const wxString& path);

struct ExtractOptions {
    size_t blockBytes = kCopyBlock;
    ProgressHook onProgress;
    // The three failures of an extraction are logged as errors through the
    // toolkit (an error box in the windowed program). A caller that prints
    // the result itself turns this off; the result holds them either way.
    bool logErrors = true;
    // Folder in which the hidden folder of an extraction under way is noted
    // (see TemporaryFolder); none when empty.
    fs::path records;
    // When set, the archive is still being written (decrypted): UnzipWorker
    // extracts each entry as its bytes arrive, then checks everything
    // against the directory at the end (see UnzipWorker). `growingBound`
    // is how large the archive can get, for the free-space check.
    GrowingFile* growing = nullptr;
    uint64_t growingBound = 0;
};

// What gxZipExtract works with and reports.
struct ExtractRun {
    WorkCounters& counters;   // bytes written; the cancel request
    const ExtractOptions& options;
    ArchiveResult& result;    // failure, logged and skipped are filled in
    bool cancelled = false;
};

// Extracts every entry of the archive, read from a seekable stream, into
// `extractDir` (which exists). First the archive's directory is read and
// checked (see ReadZipDirectory) and the sum of the entries' sizes is held
// against the free space of `extractDir`: a failure there writes nothing.
// Entries whose names are absolute, lead out through "..", hold a zero byte
// or name no file are left out and named in run.result.skipped; nothing is
// written outside `extractDir` and no link is followed inside it. No entry
// writes more than its size. A name that is taken gets the run's counter
// before its extension (a0.txt, b1.txt, ...). Entries made on Unix get their
// mode (without set-uid, set-gid and sticky bits) and modification time;
// others are owner only. Folders get theirs after everything in them is
// written, the deepest first. Unix link entries become links, made after
// every file, with their targets as stored. `archivePath` names the archive in failures.
// Returns true when the archive was read to its end or the run was
// cancelled before an entry; false on a failure (see run.result.failure).
bool gxZipExtract(wxInputStream& archive, const wxString& archivePath, const wxString& extractDir,
                  ExtractRun& run);
// The same into the open folder `extractDir`, named `shownDir` in failures.
bool gxZipExtract(wxInputStream& archive, const wxString& archivePath, int extractDir, const wxString& shownDir,
                  ExtractRun& run);
// The same for the archive file at `archivePath`.
bool gxZipExtract(const wxString& archivePath, const wxString& extractDir, ExtractRun& run);

// The extraction worker: starts `unzipThread`, which extracts into a hidden
// folder beside the archive (a TemporaryFolder, noted in options.records)
// and gives it the name ChooseExtractDir would choose only once every entry
// is written. A cancel or a failure removes the hidden folder: nothing is
// left under the final name. Done() counts the bytes written; Total() is
// the sum of the entries' sizes, or the archive's size until they are known.
//
// With options.growing, the archive is read from its start as it is
// written: each entry's data goes, as it arrives, into a second hidden
// folder, by the sizes of its local header. Once the archive is whole, its
// directory is read and checked as without it, and every entry must be the
// one streamed (offset, name, flags, method, sizes, CRC, count); then the
// files are moved into place by the same rules. An archive that cannot be
// read so (not starting with a local header, compressed entries, sizes
// only after the data, too little free space for the archive and a copy,
// any mismatch at the end) is extracted as without it once it is whole, so
// the result is the same. The archive's path is only opened once the
// growing file is complete; a growing file that is abandoned ends the run
// as cancelled.
class UnzipWorker final : public Worker {
public:
    explicit UnzipWorker(const wxString& archivePath, ExtractOptions options = {});
    ~UnzipWorker() override;

    // Waits for the end. The result's path is the target folder, ending in
    // "/": the one named, or after a cancel or a failure the one that would
    // have been (it does not exist then).
    ArchiveResult Wait();

    const wxString& ArchivePath() const { return m_archivePath; }

private:
    void unzipThread();
    // Extracts into the hidden folder and names it; false on a failure or
    // a cancel (see run).
    bool ExtractAndName(ExtractRun& run);
    // The same while the archive grows; `fellBack` is raised when it cannot
    // be read that way (nothing was named then).
    bool StreamAndName(ExtractRun& run, bool& fellBack);

    const wxString m_archivePath;
    const ExtractOptions m_options;
    ArchiveResult m_result;
    WorkerThread m_thread;   // last: cancels and joins before the members above go
};

} // namespace zel
