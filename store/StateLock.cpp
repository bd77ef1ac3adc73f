/*
 * Takes the lock in the constructor, waiting as long as another holder has it, and keeps it while
 * m_fd stays open, so the object must outlive the edit it guards. Failures are stored for
 * Failed(), which callers have to check.
 */
#include "store/StateLock.h"

#include "base/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace zel {

StateLock::StateLock(const wxString& folder)
{
    if (folder.empty()) {   // no data folder: nothing to lock, nothing to change
        m_failure = {Action::Open, PathIn(folder), ENOENT};
        return;
    }
    const wxString path = PathIn(folder);
    const fs::path file = ToFsPath(path);
    m_fd.Reset(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_fd.Valid() && (errno == EACCES || errno == EROFS))
        m_fd.Reset(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));   // flock needs no write access
    if (!m_fd.Valid()) {
        m_failure = errno == ELOOP ? Failure(Action::LinkedStateFile, path) : Failure(Action::Open, path, errno);
        return;
    }
    // A signal may interrupt the wait; that is no failure, so it starts again.
    while (::flock(m_fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            m_failure = {Action::Open, path, errno};
            m_fd.Reset();
            return;
        }
    }
}

} // namespace zel
