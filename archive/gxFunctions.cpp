#include "archive/gxFunctions.h"

#include "archive/EntryKinds.h"
#include "archive/ZipDirectory.h"
#include "archive/ZipFormat.h"
#include "base/FileSystem.h"
#include "base/UniqueFd.h"

#include <wx/filename.h>
#include <wx/translation.h>
#include <wx/zipstrm.h>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Folders below the target, opened one step at a time without following
// links, so that a link put in the way cannot lead outside. Names are the
// bytes the file system sees.
class TargetTree {
public:
    bool Open(const wxString& dir)
    {
        // Without the trailing "/", which would make the open follow a link.
        wxString path = dir;
        while (path.length() > 1 && path.EndsWith("/"))
            path.RemoveLast();
        m_root.Reset(::open(ToFsPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        return m_root.Valid();
    }

    // The target held by descriptor (a copy is kept).
    bool Adopt(int dir)
    {
        m_root.Reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
        return m_root.Valid();
    }

    int Root() const { return m_root.Get(); }

    // The folder of the first `count` components, created (owner only) when
    // missing; -1 with errno set when it cannot be made or is not a folder.
    int Folder(const std::vector<std::string>& parts, size_t count)
    {
        if (count == 0)
            return m_root.Get();
        if (m_last.Valid() && m_lastParts.size() == count &&
            std::equal(parts.begin(), parts.begin() + count, m_lastParts.begin()))
            return m_last.Get();
        m_last.Reset();
        UniqueFd current;
        int parent = m_root.Get();
        for (size_t i = 0; i < count; ++i) {
            const char* name = parts[i].c_str();
            const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            int fd = ::openat(parent, name, flags);
            if (fd < 0 && errno == ENOENT) {
                if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
                    return -1;
                fd = ::openat(parent, name, flags);
            }
            if (fd < 0)
                return -1;
            current.Reset(fd);
            parent = fd;
        }
        m_lastParts.assign(parts.begin(), parts.begin() + count);
        m_last = std::move(current);
        return m_last.Get();
    }

private:
    UniqueFd m_root;
    UniqueFd m_last;
    std::vector<std::string> m_lastParts;
};

std::string JoinParts(const std::vector<std::string>& parts)
{
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty())
            joined += '/';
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
    wxString candidate = base;
    for (int n = 2; PathExists(candidate); ++n)
        candidate = wxString::Format("%s(%d)", base, n);
    return candidate + "/";
}

Failure CreateExtractDir(const wxString& archivePath, wxString& created)
{
    const wxFileName fn(AbsolutePath(archivePath));
    const wxString parent = fn.GetPath(wxPATH_GET_VOLUME);
    const wxString stem = fn.GetName();
    UniqueFd parentFd(::open(ToFsPath(parent.empty() ? wxString("/") : parent).c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.Valid())
        return {Action::CreateFolder, parent + "/" + stem, errno};
    // mkdir never reuses what exists, a link included: the folder is ours.
    constexpr int kTries = 10000;
    for (int n = 1; n <= kTries; ++n) {
        const wxString name = n == 1 ? stem : wxString::Format("%s(%d)", stem, n);
        if (::mkdirat(parentFd.Get(), ToFsPath(name).c_str(), 0700) == 0) {
            created = parent + "/" + name + "/";
            return {};
        }
        if (errno != EEXIST)
            return {Action::CreateFolder, parent + "/" + name, errno};
    }
    return {Action::CreateFolder, parent + "/" + stem, EEXIST};
}

wxString UnzipDialogTitle()
{
    return _("Extracting");
}

wxString UnzipDialogMessage(const wxString& archiveFileName)
{
    // TRANSLATORS: %s is the name of a zip archive.
    return wxString::Format(_("Extracting \"%s\""), archiveFileName);
}

ZipCheck CheckZip(const wxString& path)
{
    const auto in = OpenForReading(path);
    if (!in)
        return ZipCheck::NotAZip;
    ZipDirectory directory;
    if (!ReadZipDirectory(*in, path, directory))
        return ZipCheck::Readable;
    // A local header or an empty archive's end record at the start: the
    // bytes are an archive's, only damaged. Bytes decrypted with another
    // password start so once in 2^31.
    unsigned char head[4];
    if (::pread(in->Fd(), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && head[0] == 'P' &&
        head[1] == 'K' && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
        return ZipCheck::Damaged;
    return ZipCheck::NotAZip;
}

namespace {

// What to do with one entry, from its directory record.
struct EntryPlan {
    std::vector<std::string> parts;   // below the target folder
    wxString shown;                   // the name as the user sees it
    bool isDir = false;
    bool isLink = false;              // a Unix link entry: its data is the target
    bool skip = false;                // left out, and named in the result
    int mode = -1;                    // permission bits to give it; -1: owner only, as created
    bool hasTime = false;
    time_t mtime = 0;
};

// A DOS date and time (local time) as seconds since the epoch.
bool DosTimeToUnix(uint32_t dos, time_t& out)
{
    const unsigned date = dos >> 16;
    const unsigned time = dos & 0xFFFF;
    struct tm tm {};
    tm.tm_year = 80 + static_cast<int>(date >> 9);
    tm.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
    tm.tm_mday = static_cast<int>(date & 31);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 63);
    tm.tm_sec = static_cast<int>(time & 31) * 2;
    tm.tm_isdst = -1;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return false;
    out = std::mktime(&tm);
    return out != static_cast<time_t>(-1);
}

EntryPlan PlanEntry(const ZipRecord& record)
{
    EntryPlan plan;
    const std::string bytes = EntryNameBytes(record.name, record.Utf8Flag(), record.MadeByUnix());
    plan.shown = DisplayName(bytes);
    const unsigned unixMode = record.MadeByUnix() ? record.externalAttributes >> 16 : 0;
    const unsigned type = unixMode & S_IFMT;
    plan.isDir = (!bytes.empty() && bytes.back() == '/') || (record.externalAttributes & 0x10) != 0 ||
                 type == S_IFDIR;
    plan.isLink = !plan.isDir && type == S_IFLNK;
    if (bytes.empty() || bytes.find('\0') != std::string::npos || bytes.front() == '/' || bytes.front() == '\\') {
        plan.skip = true;
        return plan;
    }
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t slash = bytes.find('/', start);
        if (slash == std::string::npos)
            slash = bytes.size();
        const std::string part = bytes.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            plan.skip = true;
            return plan;
        }
        plan.parts.push_back(part);
    }
    if (plan.parts.empty() && !plan.isDir) {
        plan.skip = true;
        return plan;
    }
    if (!record.MadeByUnix())
        return plan;
    // Permission bits only, of files and folders (a link has none of its
    // own); a mode of 0 means none was stored.
    if (unixMode != 0 && (type == 0 || type == S_IFREG || type == S_IFDIR))
        plan.mode = static_cast<int>(unixMode & 0777);
    if (record.hasUnixTime) {
        plan.hasTime = true;
        plan.mtime = static_cast<time_t>(record.unixTime);
    } else {
        plan.hasTime = DosTimeToUnix(record.dosTime, plan.mtime);
    }
    return plan;
}

// Gives an extracted file or folder its stored mode and time. Best effort:
// what cannot be set stays owner only, with the time of extraction.
void ApplyMetadata(int fd, int mode, bool hasTime, time_t mtime)
{
    if (hasTime) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = mtime;
        times[1].tv_nsec = 0;
        (void)::futimens(fd, times);
    }
    if (mode >= 0)
        (void)::fchmod(fd, static_cast<mode_t>(mode));
}

// Folders get their mode and time once everything is written into them
// (a read-only folder would refuse its files; each file would renew the
// time), the deepest first.
struct PendingFolder {
    std::vector<std::string> parts;
    int mode;
    bool hasTime;
    time_t mtime;
};

void ApplyFolderMetadata(TargetTree& tree, std::vector<PendingFolder>& folders)
{
    std::stable_sort(folders.begin(), folders.end(),
                     [](const PendingFolder& a, const PendingFolder& b) { return a.parts.size() > b.parts.size(); });
    for (const PendingFolder& f : folders) {
        const int fd = tree.Folder(f.parts, f.parts.size());
        if (fd >= 0)
            ApplyMetadata(fd, f.mode, f.hasTime, f.mtime);
    }
}

// The toolkit clears the whole buffer of every read: ask for no more than
// the entry still holds, or tiny entries cost a block each. Once it holds
// no more, one byte is asked for to reach the end (and its checks).
size_t NextReadSize(uint64_t declared, uint64_t written, size_t block)
{
    if (written >= declared)
        return 1;
    return static_cast<size_t>(std::min<uint64_t>(block, declared - written));
}

// Creates the file of an entry in its folder (made on the way). A name that
// is taken gets the run's counter before its extension; `parts.back()` then
// holds the name used. Invalid when the file cannot be created.
UniqueFd CreateEntryFile(TargetTree& tree, std::vector<std::string>& parts, unsigned long& counter, int& folder)
{
    folder = tree.Folder(parts, parts.size() - 1);
    UniqueFd out;
    if (folder >= 0) {
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        parts.back() = CreateUnderFreeName(parts.back(), counter, [&](const std::string& leaf) {
            out.Reset(::openat(folder, leaf.c_str(), flags, 0600));
            return out.Valid();
        });
    }
    return out;
}

// Copies the rest of the entry into `out`, starting with the `got` bytes
// already in the block. Anything that goes wrong removes the file: it would
// be incomplete or hold damaged data. An entry that yields more than its
// size is damaged, and stops there.
bool CopyEntry(wxZipInputStream& zip, uint64_t declared, const EntryPlan& plan, std::vector<char>& block,
               size_t got, UniqueFd out, int folder, const std::string& leaf, const wxString& path, ExtractRun& run)
{
    const auto drop = [&]() {
        out.Reset();
        ::unlinkat(folder, leaf.c_str(), 0);
    };
    uint64_t written = 0;
    for (;;) {
        if (got > 0) {
            if (got > declared - written) {
                drop();
                LogExtractError(run, {Action::ExtractReadEntry, plan.shown});
                return false;
            }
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
            LogExtractError(run, {Action::ExtractReadEntry, plan.shown});
            return false;
        }
    }
    ApplyMetadata(out.Get(), plan.mode, plan.hasTime, plan.mtime);
    if (::close(out.Release()) != 0) {
        const int err = errno;
        ::unlinkat(folder, leaf.c_str(), 0);
        Fail(run, {Action::Write, path, err});
        return false;
    }
    return true;
}

// Extracts one file entry; false on a failure (kept in the run).
bool ExtractFileEntry(wxZipInputStream& zip, const ZipRecord& record, const EntryPlan& plan, TargetTree& tree,
                      const wxString& dir, std::vector<char>& block, unsigned long& counter, ExtractRun& run)
{
    // The first block is read before anything is created, so an entry that
    // cannot be read leaves no file behind.
    zip.Read(block.data(), NextReadSize(record.size, 0, block.size()));
    const size_t got = zip.LastRead();
    if (zip.GetLastError() == wxSTREAM_READ_ERROR) {
        LogExtractError(run, {Action::ExtractReadEntry, plan.shown});
        return false;
    }
    std::vector<std::string> parts = plan.parts;
    int folder = -1;
    UniqueFd out = CreateEntryFile(tree, parts, counter, folder);
    const wxString path = dir + DisplayName(JoinParts(parts));
    if (!out.Valid()) {
        LogExtractError(run, {Action::ExtractCreate, path});
        return false;
    }
    return CopyEntry(zip, record.size, plan, block, got, std::move(out), folder, parts.back(), path, run);
}

// Reads a link entry, to be created once every file is written; false on
// a failure (kept in the run).
bool TakeLinkEntry(wxZipInputStream& zip, const ZipRecord& record, const EntryPlan& plan,
                   std::vector<PendingLink>& links, ExtractRun& run)
{
    PendingLink link{plan.parts, std::string(), plan.hasTime, plan.mtime};
    switch (ReadLinkTarget(zip, record.size, link.target)) {
    case LinkRead::Unreadable:
        LogExtractError(run, {Action::ExtractReadEntry, plan.shown});
        return false;
    case LinkRead::NoTarget:
        run.result.skipped.push_back(plan.shown);
        return true;
    case LinkRead::Ok:
        break;
    }
    const uint64_t done = run.counters.done.fetch_add(record.size) + record.size;
    if (run.options.onProgress)
        run.options.onProgress(done);
    links.push_back(std::move(link));
    return true;
}

// The links, after every file: each where its entry names it, as it stands.
// False when one could not be made (kept in the run).
bool MakeLinks(TargetTree& tree, const std::vector<PendingLink>& links, const wxString& dir, unsigned long& counter,
               ExtractRun& run)
{
    const auto folderOf = [&tree](const std::vector<std::string>& parts, size_t count) {
        return tree.Folder(parts, count);
    };
    bool all = true;
    CreateLinks(links, folderOf, counter, [&](const PendingLink& link, int err) {
        LogExtractError(run, {Action::ExtractCreate, dir + DisplayName(JoinParts(link.parts)), err});
        all = false;
    });
    return all;
}

// A folder entry: the folder now, its mode and time once it is filled.
bool MakeFolderEntry(TargetTree& tree, const EntryPlan& plan, const wxString& dir, std::vector<PendingFolder>& folders,
                     ExtractRun& run)
{
    if (plan.parts.empty())
        return true;   // the target folder itself
    if (tree.Folder(plan.parts, plan.parts.size()) < 0) {
        Fail(run, {Action::CreateFolder, dir + DisplayName(JoinParts(plan.parts)), errno});
        return false;
    }
    if (plan.mode >= 0 || plan.hasTime)
        folders.push_back({plan.parts, plan.mode, plan.hasTime, plan.mtime});
    return true;
}

// The entries one by one, in the order of the directory.
bool ExtractEntries(wxZipInputStream& zip, const ZipDirectory& directory, const wxString& archivePath,
                    TargetTree& tree, const wxString& dir, std::vector<PendingFolder>& folders,
                    std::vector<PendingLink>& links, unsigned long& counter, ExtractRun& run)
{
    std::vector<char> block(run.options.blockBytes);
    for (size_t i = 0;; ++i) {
        if (run.counters.CancelRequested()) {
            run.cancelled = true;
            return true;
        }
        const std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry());
        if (!entry) {
            if (zip.Eof() && i == directory.records.size())
                return true;
            Fail(run, {Action::DamagedArchive, archivePath});
            return false;
        }
        // The toolkit reads the same directory; each of its entries must be
        // the record that was checked.
        if (i >= directory.records.size() ||
            entry->GetOffset() != static_cast<wxFileOffset>(directory.records[i].localOffset)) {
            Fail(run, {Action::DamagedArchive, archivePath});
            return false;
        }
        const ZipRecord& record = directory.records[i];
        const EntryPlan plan = PlanEntry(record);
        if (plan.skip) {
            run.result.skipped.push_back(plan.shown);
            continue;
        }
        if (plan.isDir) {
            if (!MakeFolderEntry(tree, plan, dir, folders, run))
                return false;
            continue;
        }
        if (plan.isLink) {
            if (!TakeLinkEntry(zip, record, plan, links, run))
                return false;
            continue;
        }
        if (!ExtractFileEntry(zip, record, plan, tree, dir, block, counter, run))
            return false;
    }
}

} // namespace

namespace {

// One entry as read from its local header while the archive grew.
struct StreamedEntry {
    uint64_t offset = 0;       // of its local header
    std::string name;          // the name's bytes as stored
    uint16_t flags = 0;
    uint16_t method = 0;
    uint64_t size = 0;
    uint32_t crc = 0;          // of the bytes streamed
};

enum class Streamed {
    Whole,      // every local header up to the directory was read
    FallBack,   // cannot be read so: extract once the archive is whole
    Stopped,    // cancelled, or the archive was abandoned
};

// Reads the archive's bytes in order as they arrive.
class GrowingReader {
public:
    GrowingReader(GrowingFile& file, WorkCounters& counters) : m_file(file), m_counters(counters) {}

    uint64_t Position() const { return m_at; }
    // Exactly `length` bytes, or a reason why not.
    Streamed Read(void* buffer, size_t length)
    {
        auto* out = static_cast<char*>(buffer);
        while (length > 0) {
            if (m_counters.CancelRequested())
                return Streamed::Stopped;
            const ssize_t n = m_file.ReadAt(out, length, m_at);
            if (n < 0)
                return Streamed::Stopped;
            if (n == 0)
                return Streamed::FallBack;   // ends before the directory
            out += n;
            length -= static_cast<size_t>(n);
            m_at += static_cast<uint64_t>(n);
        }
        return Streamed::Whole;
    }

private:
    GrowingFile& m_file;
    WorkCounters& m_counters;
    uint64_t m_at = 0;
};

uint16_t Get16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const unsigned char* p)
{
    return static_cast<uint32_t>(Get16(p)) | (static_cast<uint32_t>(Get16(p + 2)) << 16);
}

uint64_t Get64(const unsigned char* p)
{
    return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

// The sizes of a local header whose 32-bit fields say "see the Zip64
// field"; false when that field is missing or short.
bool Zip64Sizes(const std::string& extra, bool bigSize, bool bigCompressed, uint64_t& size, uint64_t& compressed)
{
    for (size_t at = 0; at + 4 <= extra.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + at);
        const uint16_t id = Get16(p);
        const uint16_t length = Get16(p + 2);
        if (at + 4 + length > extra.size())
            return false;
        if (id == 0x0001) {
            size_t k = 4;
            if (bigSize) {
                if (k + 8 > 4u + length)
                    return false;
                size = Get64(p + k);
                k += 8;
            }
            if (bigCompressed) {
                if (k + 8 > 4u + length)
                    return false;
                compressed = Get64(p + k);
            }
            return true;
        }
        at += 4 + length;
    }
    return false;
}

// True when `size` more bytes fit beside what the archive still needs.
bool RoomFor(int folder, uint64_t size, uint64_t bound, uint64_t at)
{
    struct statvfs space;
    if (::fstatvfs(folder, &space) != 0)
        return false;
    const uint64_t available = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
    const uint64_t archiveLeft = bound > at ? bound - at : 0;
    return size <= available && archiveLeft <= available - size;
}

// Reads local headers and their data up to the directory, each entry's
// data into `staging` under its index. Only stored entries whose sizes
// stand in their local header can be read so.
Streamed StageEntries(GrowingReader& in, int staging, std::vector<StreamedEntry>& entries, ExtractRun& run)
{
    std::vector<char> block(run.options.blockBytes);
    for (;;) {
        StreamedEntry entry;
        entry.offset = in.Position();
        unsigned char head[zip::kLocalSize];
        Streamed s = in.Read(head, 4);
        if (s != Streamed::Whole)
            return s;
        const uint32_t magic = Get32(head);
        if (magic == zip::kCentralMagic || (magic == zip::kEndMagic && entries.empty()))
            return Streamed::Whole;
        if (magic != zip::kLocalMagic)
            return Streamed::FallBack;
        if ((s = in.Read(head + 4, sizeof head - 4)) != Streamed::Whole)
            return s;
        entry.flags = Get16(head + 6);
        entry.method = Get16(head + 8);
        uint64_t compressed = Get32(head + 18);
        entry.size = Get32(head + 22);
        // Encrypted, or sizes only after the data, or compressed.
        if ((entry.flags & 0x0009) != 0 || entry.method != 0)
            return Streamed::FallBack;
        entry.name.resize(Get16(head + 26));
        std::string extra(Get16(head + 28), '\0');
        if ((s = in.Read(entry.name.data(), entry.name.size())) != Streamed::Whole ||
            (s = in.Read(extra.data(), extra.size())) != Streamed::Whole)
            return s;
        const bool bigSize = entry.size == zip::kNo32;
        const bool bigCompressed = compressed == zip::kNo32;
        if ((bigSize || bigCompressed) && !Zip64Sizes(extra, bigSize, bigCompressed, entry.size, compressed))
            return Streamed::FallBack;
        if (compressed != entry.size)
            return Streamed::FallBack;
        uLong crc = crc32(0L, Z_NULL, 0);
        if (entry.size > 0) {
            if (!RoomFor(staging, entry.size, run.options.growingBound, in.Position()))
                return Streamed::FallBack;
            const std::string staged = std::to_string(entries.size());
            UniqueFd out(::openat(staging, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!out.Valid())
                return Streamed::FallBack;
            for (uint64_t left = entry.size; left > 0;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
                if ((s = in.Read(block.data(), n)) != Streamed::Whole)
                    return s;
                if (WriteAll(out.Get(), block.data(), n) != 0)
                    return Streamed::FallBack;
                crc = crc32_z(crc, reinterpret_cast<const Bytef*>(block.data()), n);
                left -= n;
                const uint64_t done = run.counters.done.fetch_add(n) + n;
                if (run.options.onProgress)
                    run.options.onProgress(done);
            }
            if (::close(out.Release()) != 0)
                return Streamed::FallBack;
        }
        entry.crc = static_cast<uint32_t>(crc);
        entries.push_back(std::move(entry));
    }
}

// Every record of the checked directory is the entry streamed at its place.
bool SameEntries(const ZipDirectory& directory, const std::vector<StreamedEntry>& entries)
{
    if (directory.records.size() != entries.size())
        return false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipRecord& r = directory.records[i];
        const StreamedEntry& e = entries[i];
        if (r.localOffset != e.offset || r.name != e.name || r.flags != e.flags || r.method != e.method ||
            r.size != e.size || r.compressedSize != e.size || r.crc != e.crc)
            return false;
    }
    return true;
}

// Puts the streamed entries where the directory names them, by the rules
// of ExtractEntries: files are moved from `staging`, never over anything.
bool PlaceEntries(const ZipDirectory& directory, int staging, TargetTree& tree, const wxString& dir,
                  std::vector<PendingFolder>& folders, std::vector<PendingLink>& links, unsigned long& counter,
                  ExtractRun& run)
{
    for (size_t i = 0; i < directory.records.size(); ++i) {
        if (run.counters.CancelRequested()) {
            run.cancelled = true;
            return true;
        }
        const ZipRecord& record = directory.records[i];
        const EntryPlan plan = PlanEntry(record);
        const std::string staged = std::to_string(i);
        if (plan.skip) {
            run.result.skipped.push_back(plan.shown);
            continue;
        }
        if (plan.isDir) {
            if (!MakeFolderEntry(tree, plan, dir, folders, run))
                return false;
            continue;
        }
        if (plan.isLink) {
            PendingLink link{plan.parts, std::string(), plan.hasTime, plan.mtime};
            if (record.size == 0 || record.size >= PATH_MAX) {
                run.result.skipped.push_back(plan.shown);
                continue;
            }
            const UniqueFd in(::openat(staging, staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            link.target.resize(static_cast<size_t>(record.size));
            size_t got = 0;
            if (!in.Valid() || ReadAll(in.Get(), link.target.data(), link.target.size(), got) != 0 ||
                got != link.target.size()) {
                LogExtractError(run, {Action::ExtractReadEntry, plan.shown});
                return false;
            }
            if (link.target.find('\0') != std::string::npos) {
                run.result.skipped.push_back(plan.shown);
                continue;
            }
            links.push_back(std::move(link));
            continue;
        }
        std::vector<std::string> parts = plan.parts;
        int folder = -1;
        UniqueFd placed;
        if (record.size == 0) {
            placed = CreateEntryFile(tree, parts, counter, folder);
        } else {
            placed.Reset(::openat(staging, staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            folder = tree.Folder(parts, parts.size() - 1);
            if (placed.Valid() && folder >= 0) {
                bool moved = false;
                parts.back() = CreateUnderFreeName(parts.back(), counter, [&](const std::string& leaf) {
                    moved = ::renameat2(staging, staged.c_str(), folder, leaf.c_str(), RENAME_NOREPLACE) == 0;
                    return moved;
                });
                if (!moved)
                    placed.Reset();
            } else {
                placed.Reset();
            }
        }
        if (!placed.Valid()) {
            LogExtractError(run, {Action::ExtractCreate, dir + DisplayName(JoinParts(parts))});
            return false;
        }
        ApplyMetadata(placed.Get(), plan.mode, plan.hasTime, plan.mtime);
    }
    return true;
}

} // namespace

namespace {

// Extracts into the folder `tree` holds; `dir` (ending in "/") names it in
// failures.
bool ExtractInto(wxInputStream& archive, const wxString& archivePath, TargetTree& tree, const wxString& dir,
                 ExtractRun& run)
{
    ZipDirectory directory;
    if (Failure f = ReadZipDirectory(archive, archivePath, directory)) {
        Fail(run, std::move(f));
        return false;
    }
    run.counters.total.store(directory.declaredTotal);
    // Checked before the first byte: an archive of a few kilobytes can
    // declare more than any disk holds.
    struct statvfs space;
    if (::fstatvfs(tree.Root(), &space) == 0) {
        const uint64_t available = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
        if (directory.declaredTotal > available) {
            Failure tooLarge(Action::NoSpaceToExtract, dir.BeforeLast('/'), Reason::EntriesExceedFreeSpace);
            tooLarge.size = directory.declaredTotal;
            tooLarge.limit = available;
            Fail(run, std::move(tooLarge));
            return false;
        }
    }

    // The zip reader starts afresh from the stream's beginning.
    archive.Reset();
    archive.SeekI(0);
    ZipNameConv conv;
    wxZipInputStream zip(archive, conv);
    std::vector<PendingFolder> folders;
    std::vector<PendingLink> links;
    unsigned long counter = 0;   // one counter for the whole run
    const bool ok = ExtractEntries(zip, directory, archivePath, tree, dir, folders, links, counter, run);
    const bool linked = MakeLinks(tree, links, dir, counter, run);
    ApplyFolderMetadata(tree, folders);
    return ok && linked;
}

wxString WithSlash(const wxString& dir)
{
    return dir.EndsWith("/") ? dir : dir + "/";
}

// Gives the complete folder the first free of NAME, NAME(2), ... beside
// the archive; `path` then names it, ending in "/".
bool NameExtractedFolder(TemporaryFolder& folder, const wxString& parent, const std::string& stem, wxString& path,
                         ExtractRun& run)
{
    std::string given;
    const auto nameFor = [&stem](int attempt) {
        return attempt == 0 ? stem : stem + "(" + std::to_string(attempt + 1) + ")";
    };
    if (Failure f = folder.CommitUnderFirstFreeName(nameFor, given)) {
        f.path = path.BeforeLast('/');
        Fail(run, std::move(f));
        return false;
    }
    path = (parent == "/" ? wxString() : parent) + "/" + FromFsPath(given) + "/";
    return true;
}

} // namespace

bool gxZipExtract(wxInputStream& archive, const wxString& archivePath, const wxString& extractDir, ExtractRun& run)
{
    const wxString dir = WithSlash(extractDir);
    TargetTree tree;
    if (!tree.Open(dir)) {
        LogExtractError(run, {Action::ExtractCreate, dir});
        return false;
    }
    return ExtractInto(archive, archivePath, tree, dir, run);
}

bool gxZipExtract(wxInputStream& archive, const wxString& archivePath, int extractDir, const wxString& shownDir,
                  ExtractRun& run)
{
    const wxString dir = WithSlash(shownDir);
    TargetTree tree;
    if (!tree.Adopt(extractDir)) {
        LogExtractError(run, {Action::ExtractCreate, dir});
        return false;
    }
    return ExtractInto(archive, archivePath, tree, dir, run);
}

bool gxZipExtract(const wxString& archivePath, const wxString& extractDir, ExtractRun& run)
{
    const auto in = OpenForReading(archivePath);
    if (!in) {
        LogExtractError(run, {Action::ExtractOpen, archivePath});
        return false;
    }
    return gxZipExtract(*in, archivePath, extractDir, run);
}

UnzipWorker::UnzipWorker(const wxString& archivePath, ExtractOptions options)
    : m_archivePath(AbsolutePath(archivePath).Clone()),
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

bool UnzipWorker::ExtractAndName(ExtractRun& run)
{
    // Until it has its name, the result names the folder it would get.
    m_result.path = ChooseExtractDir(m_archivePath);
    const auto in = OpenForReading(m_archivePath);
    if (!in) {
        LogExtractError(run, {Action::ExtractOpen, m_archivePath});
        return false;
    }
    const wxFileName fn(m_archivePath);
    const wxString parent = fn.GetPath(wxPATH_GET_VOLUME).empty() ? wxString("/") : fn.GetPath(wxPATH_GET_VOLUME);
    const std::string stem = ToFsPath(fn.GetName()).native();
    // Filled under a hidden name and named only once complete: a run that
    // is killed, cancelled or fails leaves nothing under the final name.
    TemporaryFolder folder;
    if (Failure f = folder.Create(ToFsPath(parent), stem, m_result.path.BeforeLast('/'), m_options.records)) {
        Fail(run, std::move(f));
        return false;
    }
    if (!gxZipExtract(*in, m_archivePath, folder.Fd(), m_result.path, run) || run.cancelled)
        return false;
    return NameExtractedFolder(folder, parent, stem, m_result.path, run);
}

UnzipWorker::~UnzipWorker()
{
    // A reader still waiting for bytes that will not come wakes and stops.
    if (m_options.growing)
        m_options.growing->Finish(false);
}

bool UnzipWorker::StreamAndName(ExtractRun& run, bool& fellBack)
{
    m_result.path = ChooseExtractDir(m_archivePath);
    const wxFileName fn(m_archivePath);
    const wxString parent = fn.GetPath(wxPATH_GET_VOLUME).empty() ? wxString("/") : fn.GetPath(wxPATH_GET_VOLUME);
    const std::string stem = ToFsPath(fn.GetName()).native();
    // The entries' data wait in their own hidden folder, so that no name in
    // the archive can meet theirs; both go if the run is killed.
    TemporaryFolder staging;
    TemporaryFolder folder;
    if (staging.Create(ToFsPath(parent), stem, m_result.path.BeforeLast('/'), m_options.records) ||
        folder.Create(ToFsPath(parent), stem, m_result.path.BeforeLast('/'), m_options.records)) {
        fellBack = true;
        return false;
    }
    // Room for the rest of the archive and a copy of it, or the run waits
    // for the whole archive and checks its directory's sizes as before.
    std::vector<StreamedEntry> entries;
    Streamed streamed = Streamed::FallBack;
    if (RoomFor(staging.Fd(), run.options.growingBound, run.options.growingBound, 0)) {
        GrowingReader reader(*m_options.growing, run.counters);
        streamed = StageEntries(reader, staging.Fd(), entries, run);
    }
    const bool whole = m_options.growing->WaitForEnd();
    if (streamed == Streamed::Stopped || !whole || run.counters.CancelRequested()) {
        run.cancelled = true;
        return false;
    }
    const auto in = OpenForReading(m_archivePath);
    ZipDirectory directory;
    if (streamed != Streamed::Whole || !in || ReadZipDirectory(*in, m_archivePath, directory) ||
        !SameEntries(directory, entries)) {
        fellBack = true;
        return false;
    }
    run.counters.total.store(directory.declaredTotal);
    TargetTree tree;
    if (!tree.Adopt(folder.Fd())) {
        LogExtractError(run, {Action::ExtractCreate, m_result.path});
        return false;
    }
    std::vector<PendingFolder> folders;
    std::vector<PendingLink> links;
    unsigned long counter = 0;
    const bool ok = PlaceEntries(directory, staging.Fd(), tree, m_result.path, folders, links, counter, run);
    const bool linked = MakeLinks(tree, links, m_result.path, counter, run);
    ApplyFolderMetadata(tree, folders);
    if (!ok || !linked || run.cancelled)
        return false;
    run.counters.done.store(directory.declaredTotal);
    return NameExtractedFolder(folder, parent, stem, m_result.path, run);
}

void UnzipWorker::unzipThread()
{
    WorkResult outcome;
    {
        ThreadLogCapture capture;
        const int64_t archiveSize = m_options.growing ? static_cast<int64_t>(m_options.growingBound)
                                                      : FileSize(m_archivePath);
        Counters().total.store(archiveSize > 0 ? static_cast<uint64_t>(archiveSize) : 0);

        ExtractRun run{Counters(), m_options, m_result};
        bool fellBack = !m_options.growing;
        bool ok = m_options.growing && StreamAndName(run, fellBack);
        if (fellBack) {
            // Nothing of the streamed run stays: extracted afresh, as a
            // whole archive always is.
            Counters().done.store(0);
            ok = ExtractAndName(run);
        }
        if (run.cancelled)
            outcome = WorkResult::Cancelled();
        else if (!ok)
            outcome = WorkResult::Failed(m_result.failure);
        for (wxString& text : capture.Take())
            m_result.logged.push_back(std::move(text));
    }
    Finish(std::move(outcome));
}

} // namespace zel
