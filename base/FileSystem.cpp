#include "base/FileSystem.h"

#include "base/Text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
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

fs::path TempSiblingName(const fs::path& finalPath)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (;;) {
        std::string suffix;
        for (int i = 0; i < 8; ++i)
            suffix += digits[rng() % 36];
        fs::path candidate = finalPath.parent_path() /
            ("." + finalPath.filename().string() + "." + suffix + ".part");
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0)
            return candidate;
    }
}

AtomicFileWriter::~AtomicFileWriter()
{
    Abort();
}

Failure AtomicFileWriter::Open(const fs::path& finalPath, unsigned mode)
{
    Abort();
    m_final = finalPath;
    const wxString where = FromFsPath(finalPath);
    fs::path dir = finalPath.parent_path();
    if (dir.empty())
        dir = ".";
#ifdef O_TMPFILE
    m_fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
    if (m_fd >= 0) {
        m_unnamed = true;
        return {};
    }
    // ENOENT/ENOTDIR/EACCES are final; other errors mean no O_TMPFILE support.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS || errno == ENOSPC)
        return {Action::Create, where, errno};
#endif
    m_unnamed = false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_temp = TempSiblingName(finalPath);
        m_fd = ::open(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (m_fd >= 0)
            return {};
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    m_temp.clear();
    return {Action::Create, where, err};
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

Failure AtomicFileWriter::Close()
{
    const int rc = ::close(m_fd);
    const int err = errno;
    m_fd = -1;
    m_temp.clear();
    if (rc != 0 && err != EINTR)
        return {Action::Save, FromFsPath(m_final), err};
    return {};
}

Failure AtomicFileWriter::Commit(bool replace, bool flush)
{
    const wxString where = FromFsPath(m_final);
    if (m_fd < 0)
        return {Action::Save, where, EBADF};
    if (flush && ::fsync(m_fd) != 0 && errno != EINVAL)
        return {Action::Write, where, errno};

    int err = 0;
    if (!replace) {
        err = LinkNoReplace(m_final);
    } else if (m_unnamed) {
        // Link under a temporary name first: rename() is the only step that
        // replaces, and it replaces in one go.
        const fs::path temp = TempSiblingName(m_final);
        err = LinkNoReplace(temp);
        if (err == 0 && ::rename(temp.c_str(), m_final.c_str()) != 0) {
            err = errno;
            ::unlink(temp.c_str());
        }
    } else if (::rename(m_temp.c_str(), m_final.c_str()) != 0) {
        err = errno;
    }
    if (err != 0)
        return {Action::Save, where, err};
    return Close();
}

Failure AtomicFileWriter::CommitUnderFirstFreeName(const std::function<fs::path(int attempt)>& nameFor,
                                                   fs::path& given)
{
    if (m_fd < 0)
        return {Action::Save, FromFsPath(m_final), EBADF};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path target = nameFor(attempt);
        const int err = LinkNoReplace(target);
        if (err == 0) {
            given = target;
            m_final = target;
            return Close();
        }
        if (err != EEXIST)
            return {Action::Save, FromFsPath(target), err};
    }
    return {Action::Save, FromFsPath(m_final), EEXIST};
}

void AtomicFileWriter::Abort()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

} // namespace zel
