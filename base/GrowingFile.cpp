/*
 * Lets a reader thread block until a writer thread has written far enough; one mutex guards the
 * state both share, and each change by the writer wakes the waiters.
 */
#include "base/GrowingFile.h"

#include <fcntl.h>

namespace zel {

void GrowingFile::Start(int fd)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_fd.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        m_started = true;
    }
    m_changed.notify_all();
}

void GrowingFile::Advance(uint64_t written)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_written = written;
    }
    m_changed.notify_all();
}

void GrowingFile::End(bool complete)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_complete = complete;
    }
    m_changed.notify_all();
}

uint64_t GrowingFile::Wait(uint64_t offset, uint64_t wanted, bool& failed)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Ending also releases the wait, so fewer than `wanted` bytes may come back: with 100 written,
    // offset 80 and wanted 50, the result is 20.
    m_changed.wait(lock, [&] { return m_ended || (m_started && m_written >= offset + wanted); });
    failed = m_ended && (!m_complete || !m_fd.Valid());
    return m_written > offset ? m_written - offset : 0;
}

int GrowingFile::Fd() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd.Get();
}

} // namespace zel
