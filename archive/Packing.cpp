#include "archive/Packing.h"

#include "base/FileSystem.h"
#include "base/UniqueFd.h"

#include <wx/filename.h>
#include <wx/zipstrm.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zel {

namespace {

// Drops a trailing "(N)" so that a retry after Name(2).zip goes on with
// Name(3).zip rather than Name(2)(2).zip.
wxString StemWithoutCounter(const wxString& stem)
{
    if (!stem.EndsWith(")"))
        return stem;
    const int open = stem.Find('(', true);
    if (open <= 0)
        return stem;
    const wxString digits = stem.Mid(open + 1, stem.length() - open - 2);
    if (digits.empty() || !digits.IsNumber())
        return stem;
    return stem.Left(open);
}

wxString FirstFreeArchivePath(const wxString& parent, const wxString& stem)
{
    wxString candidate = parent + "/" + stem + ".zip";
    for (int n = 2; PathExists(candidate); ++n)
        candidate = wxString::Format("%s/%s(%d).zip", parent, stem, n);
    return candidate;
}

// The archive's file as the zip writer sees it: a seekable stream over a
// descriptor that gathers the small header writes in a buffer and keeps the
// system's reason when a write fails.
class FdOutputStream : public wxOutputStream {
public:
    FdOutputStream(int fd, size_t bufferBytes) : m_fd(fd) { m_buffer.reserve(bufferBytes); }
    ~FdOutputStream() override { Flush(); }
    bool Flush()
    {
        const bool ok = m_buffer.empty() || WriteOut(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return ok;
    }
    int Error() const { return m_errno; }
    bool IsSeekable() const override { return true; }

protected:
    size_t OnSysWrite(const void* data, size_t size) override
    {
        if (size >= m_buffer.capacity() - m_buffer.size()) {
            if (!Flush())
                return 0;
            if (size >= m_buffer.capacity())
                return WriteOut(static_cast<const char*>(data), size) ? size : 0;
        }
        m_buffer.insert(m_buffer.end(), static_cast<const char*>(data),
                        static_cast<const char*>(data) + size);
        return size;
    }
    wxFileOffset OnSysSeek(wxFileOffset pos, wxSeekMode mode) override
    {
        if (!Flush())
            return wxInvalidOffset;
        const int whence = mode == wxFromStart ? SEEK_SET : mode == wxFromCurrent ? SEEK_CUR : SEEK_END;
        const off_t at = ::lseek(m_fd, pos, whence);
        return at < 0 ? wxInvalidOffset : static_cast<wxFileOffset>(at);
    }
    wxFileOffset OnSysTell() const override
    {
        const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
        return at < 0 ? wxInvalidOffset : static_cast<wxFileOffset>(at + m_buffer.size());
    }

private:
    bool WriteOut(const char* data, size_t size)
    {
        const int err = zel::WriteAll(m_fd, data, size);
        if (err == 0)
            return true;
        m_errno = err;
        m_lasterror = wxSTREAM_WRITE_ERROR;
        return false;
    }

    int m_fd;
    std::vector<char> m_buffer;
    int m_errno = 0;
};

} // namespace

Failure NameArchive(const wxString& selectedFolder, ArchiveName& name)
{
    if (selectedFolder.empty())
        return {Action::NoFolderGiven, wxString()};
    const wxString folder = NormalizeSelection(selectedFolder);
    if (folder == "/")
        return {Action::RootFolder, selectedFolder};
    const wxFileName fn(folder);
    name.folderPath = folder;
    name.folderName = fn.GetName();
    if (name.folderName.empty())
        name.folderName = fn.GetFullName();
    name.archivePath = FirstFreeArchivePath(fn.GetPath(wxPATH_GET_VOLUME), name.folderName);
    return {};
}

wxString ZipDialogMessage(const wxString& folderName)
{
    return "Please wait, Creating zip file of \"" + folderName + "\"";
}

uint64_t FolderTotalSize(const wxString& folder, const std::atomic<bool>* stop)
{
    std::error_code ec;
    uint64_t total = 0;
    fs::recursive_directory_iterator it(ToFsPath(folder),
                                        fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        std::error_code sec;
        const fs::file_status st = it->symlink_status(sec);
        if (!sec && fs::is_regular_file(st)) {
            const uintmax_t size = it->file_size(sec);
            if (!sec)
                total += size;
        }
    }
    return total;
}

bool FolderIsEmpty(const wxString& folder)
{
    const fs::path root = ToFsPath(folder);
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return false;   // not even listed: the packing says what is wrong
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        const fs::file_status st = it->symlink_status(sec);
        if (!sec && fs::is_regular_file(st) && it->file_size(sec) > 0 && !sec)
            return false;
    }
    return true;
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

wxDirTraverseResult TraverseOpened(const wxString& path, int fd, wxDirTraverser& sink)
{
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return sink.OnOpenError(path);
    }
    std::vector<std::string> dirs, files;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR)
            dirs.emplace_back(name);
        else if (type == DT_REG)
            files.emplace_back(name);
    }
    if (errno != 0)
        return sink.OnOpenError(path);

    const wxString prefix = path + "/";
    for (const std::string& name : dirs) {
        const wxString full = prefix + FromFsPath(name);
        const wxDirTraverseResult answer = sink.OnDir(full);
        if (answer == wxDIR_STOP)
            break;
        if (answer != wxDIR_CONTINUE)
            continue;
        const int sub = ::openat(::dirfd(dir.get()), name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            if (sink.OnOpenError(full) == wxDIR_STOP)
                return wxDIR_STOP;
            continue;
        }
        if (TraverseOpened(full, sub, sink) == wxDIR_STOP)
            return wxDIR_STOP;
    }
    for (const std::string& name : files) {
        if (sink.OnFile(prefix + FromFsPath(name)) == wxDIR_STOP)
            break;
    }
    return wxDIR_CONTINUE;
}

} // namespace

bool TraverseNoFollow(const wxString& folder, wxDirTraverser& sink)
{
    const int fd = ::open(ToFsPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    TraverseOpened(folder, fd, sink);
    return true;
}

ZipWorker::ZipWorker(const wxString& folder, const wxString& archivePath, PackOptions options)
    : zipCancel(Counters().cancel),
      m_folder(NormalizeSelection(folder).Clone()),
      m_archivePath(AbsolutePath(archivePath).Clone()),
      m_options(std::move(options)),
      m_run(Counters(), m_options),
      m_thread(*this, [this] { zipThread(); })
{
}

ArchiveResult ZipWorker::Wait()
{
    m_thread.Join();
    static_cast<WorkResult&>(m_result) = Outcome();
    return m_result;
}

void ZipWorker::zipThread()
{
    WorkResult outcome;
    {
        ThreadLogCapture capture;
        // Totalled beside the packing: only the percentage waits for it.
        std::atomic<bool> stopCount{false};
        std::thread counter;
        try {
            counter = std::thread([this, &stopCount] {
                Counters().total.store(FolderTotalSize(m_folder, &stopCount), std::memory_order_relaxed);
            });
        } catch (const std::system_error&) {
            // Without a second thread the packing runs on; only its percentage stays at 0.
        }
        m_result.path = m_archivePath;
        if (zipFolder()) {
            zipDone.store(true);
        } else if (!m_run.failure && CancelRequested()) {
            outcome = WorkResult::Cancelled();
        } else {
            outcome = WorkResult::Failed(m_run.failure);
        }
        stopCount = true;
        if (counter.joinable())
            counter.join();
        m_result.logged = capture.Take();
    }
    Finish(std::move(outcome));
}

bool ZipWorker::zipFolder()
{
    if (!IsDirectory(m_folder)) {
        m_run.Fail({Action::OpenFolder, m_folder, errno});
        return false;
    }
    AtomicFileWriter writer;
    if (Failure f = writer.Open(ToFsPath(m_archivePath))) {
        m_run.Fail({Action::CreateArchive, m_archivePath, f.err});
        return false;
    }
    m_run.archivePath = m_archivePath;
    const int fd = writer.Fd();
    struct stat self;
    if (::fstat(fd, &self) == 0) {
        m_run.skipDevice = self.st_dev;
        m_run.skipInode = self.st_ino;
    }
    // Headers of small files gather in the buffer; file data passes in whole blocks.
    FdOutputStream out(fd, 256 * 1024);
    {
        wxZipOutputStream zip(out, 0, wxConvUTF8);
        m_run.archiveError = [&out] { return out.Error(); };
        wxDirTraverserZIP traverser(zip, m_folder, m_run);
        if (!TraverseNoFollow(m_folder, traverser)) {
            m_run.Fail({Action::OpenFolder, m_folder, errno});
            return false;
        }
        if (m_run.ShouldStop())
            return false;
        if (m_run.entries == 0) {
            m_run.Fail({Action::NothingToPack, m_folder});
            return false;
        }
        if (!zip.Close() || !out.Flush()) {
            m_run.Fail({Action::WriteArchive, m_archivePath, out.Error()});
            return false;
        }
    }
    if (CancelRequested())
        return false;
    // The name may have been taken meanwhile: then the next free one is used.
    const wxFileName wanted(m_archivePath);
    const wxString stem = StemWithoutCounter(wanted.GetName());
    fs::path given;
    if (Failure f = writer.CommitUnderFirstFreeName(
            [&](int attempt) {
                return ToFsPath(attempt == 0 ? m_archivePath : FirstFreeArchivePath(wanted.GetPath(), stem));
            },
            given)) {
        m_run.Fail({Action::NameArchive, m_archivePath, f.err});
        return false;
    }
    m_result.path = FromFsPath(given);
    return true;
}

} // namespace zel

using zel::PackRun;

wxDirTraverserZIP::wxDirTraverserZIP(wxZipOutputStream& zip, const wxString& baseFolder,
                                     PackRun& run)
    : m_zip(zip), m_baseFolder(baseFolder), m_run(run)
{
}

wxDirTraverseResult wxDirTraverserZIP::OnDir(const wxString& dirname)
{
    (void)dirname;   // links to folders are never offered (TraverseNoFollow)
    return m_run.ShouldStop() ? wxDIR_STOP : wxDIR_CONTINUE;
}

wxDirTraverseResult wxDirTraverserZIP::OnOpenError(const wxString& dirname)
{
    const int err = errno;
    m_run.Fail({zel::Action::ReadFolder, dirname, err});
    return wxDIR_STOP;
}

wxDirTraverseResult wxDirTraverserZIP::OnFile(const wxString& filename)
{
    if (m_run.ShouldStop())
        return wxDIR_STOP;

    const PackRun& run = m_run;
    zel::UniqueFd fd;
    if (!run.options.faults.failOpenOf.empty() && filename.EndsWith(run.options.faults.failOpenOf)) {
        errno = EACCES;
    } else {
        // O_NONBLOCK: a fifo must not hang the run; it is skipped below.
        // (Reads of regular files ignore the flag.)
        fd.Reset(::open(zel::ToFsPath(filename).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (!fd.Valid()) {
        if (errno == ELOOP)
            return wxDIR_CONTINUE;   // a symbolic link: never followed, never packed
        m_run.Fail({zel::Action::Read, filename, errno});
        return wxDIR_STOP;
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) {
        m_run.Fail({zel::Action::Read, filename, errno});
        return wxDIR_STOP;
    }
    if (!S_ISREG(st.st_mode))
        return wxDIR_CONTINUE;   // fifos, sockets, devices
    if (st.st_dev == m_run.skipDevice && st.st_ino == m_run.skipInode)
        return wxDIR_CONTINUE;   // the archive itself
    if (st.st_size > static_cast<off_t>(m_run.block.size()))
        ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    wxString name = filename;
    if (name.StartsWith(m_baseFolder + "/"))
        name = name.Mid(m_baseFolder.length() + 1);

    if (!m_zip.PutNextEntry(name, m_run.Now(), static_cast<wxFileOffset>(st.st_size))) {
        m_run.Fail({zel::Action::AddToArchive, filename, m_run.ArchiveError()});
        return wxDIR_STOP;
    }
    ++m_run.entries;

    char* const block = m_run.block.data();
    const size_t blockSize = m_run.block.size();
    for (;;) {
        if (m_run.Cancelled())
            return wxDIR_STOP;   // the partial archive is dropped anyway
        const ssize_t n = ::read(fd.Get(), block, blockSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_run.Fail({zel::Action::Read, filename, errno});
            return wxDIR_STOP;
        }
        if (n == 0)
            break;
        m_zip.Write(block, static_cast<size_t>(n));
        if (!m_zip.IsOk()) {
            m_run.Fail({zel::Action::WriteArchive, m_run.archivePath, m_run.ArchiveError()});
            return wxDIR_STOP;
        }
        const uint64_t done = m_run.counters.done.fetch_add(static_cast<uint64_t>(n)) + n;
        if (run.options.onProgress)
            run.options.onProgress(done);
    }
    return m_run.Cancelled() ? wxDIR_STOP : wxDIR_CONTINUE;
}
