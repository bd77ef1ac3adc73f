#include "base/FileSystem.h"

#include "base/Text.h"
#include "base/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

fs::path ToFsPath(const wxString& path)
{
    // Not utf8_str(): it caches its result inside the string, which races
    // when a worker and the UI thread convert the same path.
    return fs::path(ToNameBytes(path));
}

wxString FromFsPath(const fs::path& path)
{
    return FromNameBytes(path.native());
}

bool IsRegularFile(const wxString& path)
{
    struct stat st;
    return ::stat(ToFsPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const wxString& path)
{
    struct stat st;
    return ::stat(ToFsPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const wxString& path)
{
    struct stat st;
    return ::lstat(ToFsPath(path).c_str(), &st) == 0;
}

int64_t FileSize(const wxString& path)
{
    struct stat st;
    if (::stat(ToFsPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

wxString AbsolutePath(const wxString& path)
{
    const fs::path p = ToFsPath(path);
    if (p.is_absolute() || path.empty())
        return path;
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    return ec ? path : FromFsPath(absolute);
}

wxString NormalizeSelection(const wxString& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    const fs::path absolute = fs::absolute(ToFsPath(path), ec);
    wxString out = FromFsPath(ec ? ToFsPath(path) : absolute.lexically_normal());
    while (out.length() > 1 && out.EndsWith("/"))
        out.RemoveLast();
    return out;
}

int WriteAll(int fd, const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

int WriteAllAt(int fd, const void* data, size_t length, uint64_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, p, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        p += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

int ReadAll(int fd, void* data, size_t length, size_t& got)
{
    char* p = static_cast<char*>(data);
    got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, p + got, length - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return 0;
}

namespace {

std::string RandomName(size_t length)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name;
    for (size_t i = 0; i < length; ++i)
        name += digits[rng() % 36];
    return name;
}

constexpr size_t kTempRandom = 8;
constexpr char kTempEnd[] = ".part";
// Room for the dot, the random part and ".part" within a 255-byte name.
constexpr size_t kTempStemMax = 200;
constexpr char kRecordEnd[] = ".rec";

// Notes a named temporary in the records folder; the note's path, or empty
// when none could be made (the temporary is then still removed by its own
// writer, only a killed run would leave it).
fs::path NoteTemporary(const fs::path& records, const fs::path& temp)
{
    if (::mkdir(records.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    std::error_code ec;
    const fs::path absolute = fs::absolute(temp, ec);
    if (ec)
        return {};
    const std::string line = absolute.native() + "\n";
    const std::string name = RandomName(16);
    // Written under a name the cleaner skips, then renamed: a note is whole or absent.
    const fs::path draft = records / ("." + name + ".new");
    const fs::path note = records / (name + kRecordEnd);
    const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    const int err = WriteAll(fd, line.data(), line.size());
    ::close(fd);
    if (err != 0 || ::rename(draft.c_str(), note.c_str()) != 0) {
        ::unlink(draft.c_str());
        return {};
    }
    return note;
}

void DropNote(fs::path& note)
{
    if (!note.empty()) {
        ::unlink(note.c_str());
        note.clear();
    }
}

} // namespace

fs::path TempSiblingName(const fs::path& finalPath)
{
    std::string stem = finalPath.filename().string();
    if (stem.size() > kTempStemMax)
        stem.resize(kTempStemMax);
    for (;;) {
        fs::path candidate = finalPath.parent_path() / ("." + stem + "." + RandomName(kTempRandom) + kTempEnd);
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0)
            return candidate;
    }
}

bool IsTemporaryName(const std::string& name)
{
    const size_t endLength = sizeof kTempEnd - 1;
    const size_t tail = 1 + kTempRandom + endLength;   // ".xxxxxxxx.part"
    if (name.size() < 1 + 1 + tail || name[0] != '.' || name.compare(name.size() - endLength, endLength, kTempEnd) != 0)
        return false;
    const size_t dot = name.size() - tail;
    if (name[dot] != '.')
        return false;
    for (size_t i = dot + 1; i < dot + 1 + kTempRandom; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

int CleanLeftTemporaries(const fs::path& records, const fs::path& folder)
{
    int removed = 0;
    // True when `path` is settled: removed now, or no longer there.
    const auto removeIfAbandoned = [&](const fs::path& path) {
        struct stat named;
        if (::lstat(path.c_str(), &named) != 0)
            return errno == ENOENT;
        if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
            return true;   // not a temporary of ours: the note is stale
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened;
        if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0)
            return errno == ENOENT;
        if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
            return false;   // replaced meanwhile; look again next time
        // Its writer holds this lock for as long as it runs.
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            return false;
        if (::unlink(path.c_str()) == 0)
            ++removed;
        return true;
    };

    std::error_code ec;
    for (auto it = fs::directory_iterator(records, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path note = it->path();
        const std::string name = note.filename().string();
        if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".new") == 0) {
            ::unlink(note.c_str());   // a note its writer never finished
            continue;
        }
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, kRecordEnd) != 0)
            continue;
        const UniqueFd fd(::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.Valid())
            continue;
        char buf[8192];
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n <= 1 || buf[n - 1] != '\n') {
            ::unlink(note.c_str());
            continue;
        }
        const fs::path temp(std::string(buf, static_cast<size_t>(n - 1)));
        if (!temp.is_absolute() || !IsTemporaryName(temp.filename().string()) || removeIfAbandoned(temp))
            ::unlink(note.c_str());
    }

    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (IsTemporaryName(it->path().filename().string()))
            removeIfAbandoned(it->path());
    return removed;
}

AtomicFileWriter::~AtomicFileWriter()
{
    Abort();
}

Failure AtomicFileWriter::Open(const fs::path& finalPath, unsigned mode, const fs::path& records)
{
    Abort();
    m_final = finalPath;
    m_records = records;
    const wxString where = FromFsPath(finalPath);
    fs::path dir = finalPath.parent_path();
    if (dir.empty())
        dir = ".";
#ifdef O_TMPFILE
    m_fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
    if (m_fd >= 0) {
        m_unnamed = true;
        // Held while the file may get a temporary name (see Commit).
        ::flock(m_fd, LOCK_EX | LOCK_NB);
        return {};
    }
    // ENOENT/ENOTDIR/EACCES are final; other errors mean no O_TMPFILE support.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS || errno == ENOSPC)
        return {Action::Create, where, errno};
#endif
    m_unnamed = false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_temp = TempSiblingName(finalPath);
        m_fd = ::open(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
        if (m_fd >= 0)
            break;
        if (errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int err = errno;
        m_temp.clear();
        return {Action::Create, where, err};
    }
    // Tells a later start that the writer of this file still runs.
    ::flock(m_fd, LOCK_EX | LOCK_NB);
    if (!records.empty())
        m_record = NoteTemporary(records, m_temp);
    return {};
}

void AtomicFileWriter::CopyMode(unsigned mode)
{
    if (m_fd >= 0)
        ::fchmod(m_fd, static_cast<mode_t>(mode & 07777));
}

Failure AtomicFileWriter::Write(const void* data, size_t length)
{
    const int err = m_fd < 0 ? EBADF : WriteAll(m_fd, data, length);
    if (err != 0)
        return {Action::Write, FromFsPath(m_final), err};
    return {};
}

int AtomicFileWriter::LinkNoReplace(const fs::path& target)
{
    if (m_unnamed) {
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", m_fd);
        return ::linkat(AT_FDCWD, procPath, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    // Plain rename() would replace an existing file; these refuse to.
    if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(m_temp.c_str(), target.c_str()) != 0)
        return errno;
    ::unlink(m_temp.c_str());
    return 0;
}

int AtomicFileWriter::FlushByClosing()
{
    const int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return errno;
    // EINTR leaves the descriptor closed; the data was synced before.
    if (::close(copy) != 0 && errno != EINTR)
        return errno;
    return 0;
}

void AtomicFileWriter::Finish()
{
    ::close(m_fd);
    m_fd = -1;
    m_temp.clear();   // it has become the final name
    DropNote(m_record);
}

Failure AtomicFileWriter::Commit(bool replace, bool flush)
{
    const wxString where = FromFsPath(m_final);
    if (m_fd < 0)
        return {Action::Save, where, EBADF};
    if (flush && ::fsync(m_fd) != 0 && errno != EINVAL)
        return {Action::Write, where, errno};
    if (const int err = FlushByClosing())
        return {Action::Write, where, err};

    int err = 0;
    if (!replace) {
        err = LinkNoReplace(m_final);
    } else if (m_unnamed) {
        // Link under a temporary name first: rename() is the only step that
        // replaces, and it replaces in one go.
        const fs::path temp = TempSiblingName(m_final);
        fs::path note = m_records.empty() ? fs::path() : NoteTemporary(m_records, temp);
        err = LinkNoReplace(temp);
        if (err == 0 && ::rename(temp.c_str(), m_final.c_str()) != 0) {
            err = errno;
            ::unlink(temp.c_str());
        }
        DropNote(note);
    } else if (::rename(m_temp.c_str(), m_final.c_str()) != 0) {
        err = errno;
    }
    if (err != 0)
        return {Action::Save, where, err};
    Finish();
    return {};
}

Failure AtomicFileWriter::CommitUnderFirstFreeName(const std::function<fs::path(int attempt)>& nameFor,
                                                   fs::path& given)
{
    if (m_fd < 0)
        return {Action::Save, FromFsPath(m_final), EBADF};
    if (const int err = FlushByClosing())
        return {Action::Write, FromFsPath(m_final), err};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path target = nameFor(attempt);
        const int err = LinkNoReplace(target);
        if (err == 0) {
            given = target;
            m_final = target;
            Finish();
            return {};
        }
        if (err != EEXIST)
            return {Action::Save, FromFsPath(target), err};
    }
    return {Action::Save, FromFsPath(m_final), EEXIST};
}

void AtomicFileWriter::Abort()
{
    // The name goes before the lock, so no cleaner takes a live file for a left one.
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    DropNote(m_record);
}

} // namespace zel
