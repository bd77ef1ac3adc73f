/*
 * Converts paths between wxString and the file system's bytes, answers simple questions about
 * files, and writes files that appear under their name only when complete. The writer opens an
 * unnamed file where the system allows it, otherwise a hidden sibling of the target. Write fills
 * it, and Commit flushes it and gives it the final name. Abort, which the destructor also runs,
 * discards whatever was not committed. Failures return false and leave the errno value in
 * `m_error`.
 */
#include "engine/FileSystem.h"

#include "store/ScrambleCodec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

fs::path ToFsPath(const wxString& path)
{
    // Not utf8_str(): it caches its result inside the string, which races
    // when a worker and the UI thread convert the same path.
    return fs::path(ToUtf8(path));
}

wxString FromFsPath(const fs::path& path)
{
    // FromUTF8 gives an empty string when the bytes are not valid UTF-8. Latin-1 maps every byte
    // to one character, so the fallback cannot fail that way.
    const std::string& s = path.native();
    wxString out = wxString::FromUTF8(s.data(), s.size());
    if (out.empty() && !s.empty())
        out = wxString(s.data(), wxConvISO8859_1, s.size());   // never lose a name
    return out;
}

wxString ErrnoText(int err)
{
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return wxString::FromUTF8(text);
}

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// gives false.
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

// -1 stands for a missing path or one that is not a regular file, which keeps it apart from 0 for
// an empty file.
int64_t FileSize(const wxString& path)
{
    struct stat st;
    if (::stat(ToFsPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

// For "/a/b.txt" the result looks like "/a/.b.txt.k3x9q0zd.part". Staying in the same folder keeps
// the later rename within one file system. The name is only known to be free at the time of the
// check, so creating it must still be exclusive.
fs::path TempSiblingName(const fs::path& finalPath)
{
    // One generator per thread, so no lock is needed.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (;;) {
        std::string suffix;
        for (int i = 0; i < 8; ++i)
            suffix += digits[rng() % 36];
        fs::path candidate = finalPath.parent_path() /
            ("." + finalPath.filename().string() + "." + suffix + ".part");
        struct stat st;
        // lstat sees a dangling link as a taken name, where stat would report nothing there.
        if (::lstat(candidate.c_str(), &st) != 0)
            return candidate;
    }
}

// O_EXCL fails with EEXIST if anything has the name, even a symbolic link. The umask trims the
// mode.
int CreateExclusive(const fs::path& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

AtomicFileWriter::~AtomicFileWriter()
{
    Abort();
}

bool AtomicFileWriter::Fail(int err)
{
    m_error = err;
    return false;
}

bool AtomicFileWriter::Open(const fs::path& finalPath)
{
    // Lets a writer be reused: an output still open from before is discarded first.
    Abort();
    m_error = 0;
    m_final = finalPath;
    fs::path dir = finalPath.parent_path();
    if (dir.empty())
        dir = ".";
#ifdef O_TMPFILE
    // A file without a name vanishes when its descriptor closes, even if the process is killed.
    m_fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
        m_unnamed = true;
        return true;
    }
    // ENOENT/ENOTDIR/EACCES are final; other errors mean no O_TMPFILE support.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS || errno == ENOSPC)
        return Fail(errno);
#endif
    m_unnamed = false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_temp = TempSiblingName(finalPath);
        m_fd = CreateExclusive(m_temp);
        if (m_fd >= 0)
            return true;
        // Only a name taken since the check is worth another try; a different error would repeat.
        if (errno != EEXIST)
            break;
    }
    // Nothing was created under this name, so Abort must not unlink it.
    m_temp.clear();
    return Fail(errno);
}

bool AtomicFileWriter::Write(const void* data, size_t len)
{
    if (m_fd < 0)
        return Fail(EBADF);
    const char* p = static_cast<const char*>(data);
    // write may accept fewer bytes than asked, so the loop goes on with the rest; an interrupted
    // call is repeated.
    while (len > 0) {
        ssize_t n = ::write(m_fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(errno);
        }
        // Without this, a write that makes no progress would loop forever.
        if (n == 0)
            return Fail(ENOSPC);
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Gives the unnamed file a name through its /proc entry; the flag makes linkat follow that entry
// to the file itself. It fails with EEXIST when the target exists.
bool AtomicFileWriter::LinkUnnamed(const fs::path& target)
{
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", m_fd);
    if (::linkat(AT_FDCWD, procPath, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    return Fail(errno);
}

bool AtomicFileWriter::Commit(bool replace)
{
    if (m_fd < 0)
        return Fail(EBADF);
    // The data must reach the disk before the name does, or a crash could leave a complete-looking
    // name on missing contents. EINVAL means the file does not support syncing and is let through.
    if (::fsync(m_fd) != 0 && errno != EINVAL)
        return Fail(errno);

    bool ok;
    if (m_unnamed) {
        if (replace) {
            // linkat cannot overwrite, so replacing takes two steps: link under a temporary name,
            // then rename over the target in one atomic move.
            const fs::path temp = TempSiblingName(m_final);
            ok = LinkUnnamed(temp);
            if (ok && ::rename(temp.c_str(), m_final.c_str()) != 0) {
                // Saved first, because unlink may change errno.
                const int err = errno;
                ::unlink(temp.c_str());
                ok = Fail(err);
            }
        } else {
            ok = LinkUnnamed(m_final);
        }
    } else if (replace) {
        ok = ::rename(m_temp.c_str(), m_final.c_str()) == 0 || Fail(errno);
    } else {
        // Plain rename() would replace an existing file; these refuse to.
        ok = ::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_final.c_str(), RENAME_NOREPLACE) == 0;
        // The file system or kernel lacks the no-replace rename. A hard link also refuses an
        // existing target, and the temporary name is dropped once the link stands.
        if (!ok && (errno == EINVAL || errno == ENOSYS)) {
            ok = ::link(m_temp.c_str(), m_final.c_str()) == 0;
            if (ok)
                ::unlink(m_temp.c_str());
        }
        if (!ok)
            Fail(errno);
    }
    if (!ok)
        return false;
    // The output already has its final name here. Linux releases the descriptor even when close
    // reports an error, so it is forgotten rather than closed again, which could hit a file
    // another thread has just opened.
    if (::close(m_fd) != 0 && errno != EINTR) {
        m_fd = -1;
        m_temp.clear();
        return Fail(errno);
    }
    m_fd = -1;
    m_temp.clear();
    return true;
}

// Resets both members as it goes, so repeating it, or running it after a successful Commit, does
// nothing.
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
