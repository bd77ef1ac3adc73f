#include "archive/gxFunctions.h"

#include "base/FileSystem.h"
#include "base/UniqueFd.h"

#include <wx/filename.h>
#include <wx/zipstrm.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

// Logs one of the extraction's failures with the routine's context, unless
// the caller takes them from the result only, and keeps it for the result.
void LogExtractError(ExtractRun& run, const Failure& failure)
{
    const wxString text = failure.Describe();
    run.result.logged.push_back(text);
    if (!run.result.failure)
        run.result.failure = failure;
    if (!run.options.logErrors)
        return;
    // Past the worker's capture, so the windowed program shows it.
    wxLog* const capture = wxLog::SetThreadActiveTarget(nullptr);
    wxLogger(wxLOG_Error, "gxFunctions.cpp", __LINE__, "gxZipExtract", wxLOG_COMPONENT)
        .Log("%s", text);
    wxLog::SetThreadActiveTarget(capture);
}

void Fail(ExtractRun& run, Failure failure)
{
    if (!run.result.failure)
        run.result.failure = std::move(failure);
}

// Whether the name in the entry's local header is absolute. The reader drops
// a leading "/" from the names it returns, so the raw bytes are looked at.
bool LocalNameIsAbsolute(int fd, wxFileOffset offset)
{
    unsigned char header[31];   // the fixed part and the name's first byte
    if (offset < 0 || ::pread(fd, header, sizeof header, offset) != static_cast<ssize_t>(sizeof header))
        return false;
    if (header[0] != 'P' || header[1] != 'K' || header[2] != 3 || header[3] != 4)
        return false;
    const unsigned nameLength = header[26] | (header[27] << 8);
    return nameLength > 0 && (header[30] == '/' || header[30] == '\\');
}

// Splits an entry name into its components; false when a ".." step would
// lead out of the target folder.
bool SafeComponents(const wxString& internalName, std::vector<wxString>& parts)
{
    parts.clear();
    for (const wxString& part : wxSplit(internalName, '/', '\0')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return false;
        parts.push_back(part);
    }
    return true;
}

// Folders below the target, opened one step at a time without following
// links, so that a link planted in a merged folder cannot lead outside.
class TargetTree {
public:
    bool Open(const wxString& dir)
    {
        m_root.Reset(::open(ToFsPath(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return m_root.Valid();
    }

    // The folder of the given components, created when missing; -1 with
    // errno set when it cannot be made or is not a folder.
    int Folder(const std::vector<wxString>& parts, size_t count)
    {
        if (count == 0)
            return m_root.Get();
        if (m_last.Valid() && m_lastCount == count &&
            std::equal(parts.begin(), parts.begin() + count, m_lastParts.begin()))
            return m_last.Get();
        m_last.Reset();
        UniqueFd current;
        int parent = m_root.Get();
        for (size_t i = 0; i < count; ++i) {
            const fs::path name = ToFsPath(parts[i]);
            const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            int fd = ::openat(parent, name.c_str(), flags);
            if (fd < 0 && errno == ENOENT) {
                if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
                    return -1;
                fd = ::openat(parent, name.c_str(), flags);
            }
            if (fd < 0)
                return -1;
            current.Reset(fd);
            parent = fd;
        }
        m_lastParts.assign(parts.begin(), parts.begin() + count);
        m_lastCount = count;
        m_last = std::move(current);
        return m_last.Get();
    }

private:
    UniqueFd m_root;
    UniqueFd m_last;
    std::vector<wxString> m_lastParts;
    size_t m_lastCount = 0;
};

wxString JoinParts(const std::vector<wxString>& parts)
{
    wxString joined;
    for (const wxString& part : parts) {
        if (!joined.empty())
            joined += "/";
        joined += part;
    }
    return joined;
}

// The archive as the zip reader sees it. The reader jumps between the
// central directory and each entry's local header; two cached blocks serve
// those small reads without a system call each, large reads go straight to
// pread, and a seek only moves the position.
class FdInputStream : public wxInputStream {
public:
    explicit FdInputStream(UniqueFd fd) : m_fd(std::move(fd))
    {
        struct stat st;
        if (::fstat(m_fd.Get(), &st) == 0)
            m_size = st.st_size;
    }
    wxFileOffset GetLength() const override { return m_size; }
    bool IsSeekable() const override { return true; }
    int Fd() const { return m_fd.Get(); }

protected:
    size_t OnSysRead(void* buffer, size_t size) override
    {
        if (m_size != wxInvalidOffset && m_pos >= m_size) {
            m_lasterror = wxSTREAM_EOF;
            return 0;
        }
        if (size >= kBlock) {
            const ssize_t n = ::pread(m_fd.Get(), buffer, size, m_pos);
            return Advance(n);
        }
        Block* hit = nullptr;
        for (Block& b : m_blocks) {
            if (b.length > 0 && m_pos >= b.start && m_pos < b.start + b.length)
                hit = &b;
        }
        if (!hit) {
            hit = m_blocks[0].used <= m_blocks[1].used ? &m_blocks[0] : &m_blocks[1];
            const ssize_t n = ::pread(m_fd.Get(), hit->data, kBlock, m_pos);
            if (n <= 0)
                return Advance(n);
            hit->start = m_pos;
            hit->length = n;
        }
        hit->used = ++m_clock;
        const size_t count = std::min<size_t>(size, static_cast<size_t>(hit->start + hit->length - m_pos));
        std::memcpy(buffer, hit->data + (m_pos - hit->start), count);
        m_pos += static_cast<wxFileOffset>(count);
        return count;
    }
    wxFileOffset OnSysSeek(wxFileOffset pos, wxSeekMode mode) override
    {
        const wxFileOffset base = mode == wxFromStart ? 0 : mode == wxFromCurrent ? m_pos : m_size;
        if (base == wxInvalidOffset || base + pos < 0)
            return wxInvalidOffset;
        m_pos = base + pos;
        return m_pos;
    }
    wxFileOffset OnSysTell() const override { return m_pos; }

private:
    static constexpr size_t kBlock = 16 * 1024;
    struct Block {
        char data[kBlock];
        wxFileOffset start = 0;
        wxFileOffset length = 0;
        unsigned long used = 0;
    };

    size_t Advance(ssize_t n)
    {
        if (n < 0) {
            m_lasterror = wxSTREAM_READ_ERROR;
            return 0;
        }
        if (n == 0) {
            m_lasterror = wxSTREAM_EOF;
            return 0;
        }
        m_pos += n;
        return static_cast<size_t>(n);
    }

    UniqueFd m_fd;
    wxFileOffset m_size = wxInvalidOffset;
    wxFileOffset m_pos = 0;
    Block m_blocks[2];
    unsigned long m_clock = 0;
};

std::unique_ptr<FdInputStream> OpenForReading(const wxString& path)
{
    UniqueFd fd(::open(ToFsPath(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return nullptr;
    return std::make_unique<FdInputStream>(std::move(fd));
}

} // namespace

wxString ChooseExtractDir(const wxString& archivePath)
{
    const wxFileName fn(AbsolutePath(archivePath));
    const wxString base = fn.GetPath(wxPATH_GET_VOLUME) + "/" + fn.GetName();
    if (PathExists(base))
        return base + "(2)/";
    return base + "/";
}

wxString UnzipDialogTitle()
{
    return "Extracting";
}

wxString UnzipDialogMessage(const wxString& archiveFileName)
{
    return "Extracting \"" + archiveFileName + "\"";
}

bool IsReadableZip(const wxString& path)
{
    const auto in = OpenForReading(path);
    if (!in)
        return false;
    wxLogNull quiet;
    ZipNameConv conv;
    wxZipInputStream zip(*in, conv);
    while (std::unique_ptr<wxZipEntry> entry{zip.GetNextEntry()}) {
    }
    return zip.Eof();
}

namespace {

// The toolkit clears the whole buffer of every read: ask for no more than
// the entry still holds, or tiny entries cost a block each.
size_t NextReadSize(wxFileOffset declared, uint64_t written, size_t block)
{
    if (declared == wxInvalidOffset)
        return block;
    if (written >= static_cast<uint64_t>(declared))
        return 1;
    return static_cast<size_t>(std::min<uint64_t>(block, static_cast<uint64_t>(declared) - written));
}

// Creates the file of an entry in its folder (made on the way). A name that
// is taken gets the run's counter before its extension; `parts.back()` then
// holds the name used. Invalid when the file cannot be created.
UniqueFd CreateEntryFile(TargetTree& tree, std::vector<wxString>& parts, unsigned long& counter, int& folder)
{
    wxString leaf = parts.back();
    folder = tree.Folder(parts, parts.size() - 1);
    UniqueFd out;
    if (folder >= 0) {
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        out.Reset(::openat(folder, ToFsPath(leaf).c_str(), flags, 0666));
        if (!out.Valid() && errno == EEXIST) {
            const wxFileName split(parts.back());
            do {
                leaf = split.GetName() + wxString::Format("%lu", counter++);
                if (!split.GetExt().empty())
                    leaf += "." + split.GetExt();
                out.Reset(::openat(folder, ToFsPath(leaf).c_str(), flags, 0666));
            } while (!out.Valid() && errno == EEXIST);
        }
    }
    parts.back() = leaf;
    return out;
}

// Copies the rest of the entry into `out`, starting with the `got` bytes
// already in the block. Anything that goes wrong removes the file: it would
// be incomplete or hold damaged data.
bool CopyEntry(wxZipInputStream& zip, const wxZipEntry& entry, std::vector<char>& block, size_t got,
               UniqueFd out, int folder, const wxString& leaf, const wxString& path, ExtractRun& run)
{
    const auto drop = [&]() {
        out.Reset();
        ::unlinkat(folder, ToFsPath(leaf).c_str(), 0);
    };
    const wxFileOffset declared = entry.GetSize();
    uint64_t written = 0;
    for (;;) {
        if (got > 0) {
            if (const int err = WriteAll(out.Get(), block.data(), got)) {
                drop();
                Fail(run, {Action::Write, path, err});
                return false;
            }
            written += got;
            const uint64_t done = run.counters.done.fetch_add(got) + got;
            if (run.options.onProgress)
                run.options.onProgress(done);
        }
        if (zip.Eof())
            break;
        zip.Read(block.data(), NextReadSize(declared, written, block.size()));
        got = zip.LastRead();
        // No progress without an end would loop for ever: count it as unreadable.
        if (zip.GetLastError() == wxSTREAM_READ_ERROR || (got == 0 && !zip.Eof())) {
            drop();
            LogExtractError(run, {Action::ExtractReadEntry, entry.GetName()});
            return false;
        }
    }
    if (::close(out.Release()) != 0) {
        const int err = errno;
        ::unlinkat(folder, ToFsPath(leaf).c_str(), 0);
        Fail(run, {Action::Write, path, err});
        return false;
    }
    return true;
}

// Extracts one file entry; false on a failure (kept in the run).
bool ExtractFileEntry(wxZipInputStream& zip, const wxZipEntry& entry, TargetTree& tree, const wxString& dir,
                      std::vector<wxString>& parts, std::vector<char>& block, unsigned long& counter,
                      ExtractRun& run)
{
    // The first block is read before anything is created, so an entry that
    // cannot be read leaves no file behind.
    zip.Read(block.data(), NextReadSize(entry.GetSize(), 0, block.size()));
    const size_t got = zip.LastRead();
    if (zip.GetLastError() == wxSTREAM_READ_ERROR) {
        LogExtractError(run, {Action::ExtractReadEntry, entry.GetName()});
        return false;
    }
    int folder = -1;
    UniqueFd out = CreateEntryFile(tree, parts, counter, folder);
    const wxString path = dir + JoinParts(parts);
    if (!out.Valid()) {
        LogExtractError(run, {Action::ExtractCreate, path});
        return false;
    }
    return CopyEntry(zip, entry, block, got, std::move(out), folder, parts.back(), path, run);
}

} // namespace

bool gxZipExtract(const wxString& archivePath, const wxString& extractDir, ExtractRun& run)
{
    const auto in = OpenForReading(archivePath);
    if (!in) {
        LogExtractError(run, {Action::ExtractOpen, archivePath});
        return false;
    }
    ZipNameConv conv;
    wxZipInputStream zip(*in, conv);

    wxString dir = extractDir;
    if (!dir.EndsWith("/"))
        dir += "/";
    TargetTree tree;
    if (!tree.Open(dir)) {
        LogExtractError(run, {Action::ExtractCreate, dir});
        return false;
    }

    std::vector<char> block(run.options.blockBytes);
    std::vector<wxString> parts;
    unsigned long counter = 0;   // one counter for the whole run
    size_t entries = 0;

    for (;;) {
        if (run.counters.CancelRequested()) {
            run.cancelled = true;
            return true;
        }
        const std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry());
        if (!entry) {
            if (zip.Eof())
                return true;
            Fail(run, {entries == 0 ? Action::NotAnArchive : Action::DamagedArchive, archivePath});
            return false;
        }
        ++entries;
        if (!SafeComponents(entry->GetInternalName(), parts) ||
            LocalNameIsAbsolute(in->Fd(), entry->GetOffset())) {
            run.result.skipped.push_back(entry->GetName());
            continue;
        }
        if (parts.empty())
            continue;
        if (entry->IsDir()) {
            if (tree.Folder(parts, parts.size()) < 0) {
                Fail(run, {Action::CreateFolder, dir + JoinParts(parts), errno});
                return false;
            }
            continue;
        }
        if (!ExtractFileEntry(zip, *entry, tree, dir, parts, block, counter, run))
            return false;
    }
}

UnzipWorker::UnzipWorker(const wxString& archivePath, ExtractOptions options)
    : unzipCancel(Counters().cancel),
      m_archivePath(AbsolutePath(archivePath).Clone()),
      m_extractDir(ChooseExtractDir(m_archivePath)),
      m_options(std::move(options)),
      m_thread(*this, [this] { unzipThread(); })
{
}

ArchiveResult UnzipWorker::Wait()
{
    m_thread.Join();
    static_cast<WorkResult&>(m_result) = Outcome();
    return m_result;
}

namespace {

// Sum of the entries' sizes, or 0 when the directory cannot be read to its end.
uint64_t DeclaredTotal(const wxString& archivePath)
{
    const auto in = OpenForReading(archivePath);
    if (!in)
        return 0;
    wxLogNull quiet;
    ZipNameConv conv;
    wxZipInputStream zip(*in, conv);
    uint64_t sum = 0;
    while (std::unique_ptr<wxZipEntry> entry{zip.GetNextEntry()})
        sum += entry->GetSize() > 0 ? static_cast<uint64_t>(entry->GetSize()) : 0;
    return zip.Eof() ? sum : 0;
}

} // namespace

void UnzipWorker::unzipThread()
{
    WorkResult outcome;
    {
        ThreadLogCapture capture;
        m_result.path = m_extractDir;

        const int64_t archiveSize = FileSize(m_archivePath);
        Counters().total.store(archiveSize > 0 ? static_cast<uint64_t>(archiveSize) : 0);
        if (const uint64_t declared = DeclaredTotal(m_archivePath))
            Counters().total.store(declared);

        ExtractRun run{Counters(), m_options, m_result};
        std::error_code ec;
        fs::create_directories(ToFsPath(m_extractDir.BeforeLast('/')), ec);
        bool ok;
        if (ec) {
            Fail(run, {Action::CreateFolder, m_extractDir, ec.value()});
            ok = false;
        } else {
            ok = gxZipExtract(m_archivePath, m_extractDir, run);
        }
        if (run.cancelled)
            outcome = WorkResult::Cancelled();
        else if (!ok)
            outcome = WorkResult::Failed(m_result.failure);
        for (wxString& text : capture.Take())
            m_result.logged.push_back(std::move(text));
    }
    if (!CancelRequested())
        unzipDone.store(true);
    Finish(std::move(outcome));
}

} // namespace zel
