// A file that one thread is still writing while another reads it: the
// writer says how far it has written after each block, the reader waits
// for that (or for the end) instead of polling the file's size.
#pragma once

#include "base/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/types.h>
#include <unistd.h>

namespace zel {

class GrowingFile {
public:
    enum class End { Open, Complete, Abandoned };

    // Writer: the file being written, open for reading too (a copy of the
    // descriptor is kept, so a rename or a removal of the file does not
    // matter to the reader).
    void Begin(int fd)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_end == End::Open && !m_fd.Valid())
            m_fd.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        m_changed.notify_all();
    }
    // Writer: the first `size` bytes are written.
    void Grew(uint64_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_end == End::Open && size > m_size) {
            m_size = size;
            m_changed.notify_all();
        }
    }
    // Either side: no more will come; `complete` when the file is whole.
    // The first call decides.
    void Finish(bool complete)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_end != End::Open)
            return;
        m_end = complete && m_fd.Valid() ? End::Complete : End::Abandoned;
        m_changed.notify_all();
    }

    // Reader: up to `length` bytes at `offset`, once there. 0 at the end of
    // a complete file; -1 when it was abandoned or cannot be read.
    ssize_t ReadAt(void* buffer, size_t length, uint64_t offset)
    {
        int fd = -1;
        size_t count = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_end != End::Open || (m_fd.Valid() && m_size > offset); });
            if (m_end == End::Abandoned)
                return -1;
            if (m_size <= offset)
                return 0;
            fd = m_fd.Get();
            count = static_cast<size_t>(std::min<uint64_t>(length, m_size - offset));
        }
        // The descriptor stays open until this object goes, and the bytes
        // below m_size are written: no lock needed for the read itself.
        ssize_t n;
        do
            n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
        while (n < 0 && errno == EINTR);
        return n <= 0 ? -1 : n;
    }
    // Reader: waits for the end; true when the file is whole.
    bool WaitForEnd()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_end != End::Open; });
        return m_end == End::Complete;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    UniqueFd m_fd;
    uint64_t m_size = 0;
    End m_end = End::Open;
};

} // namespace zel
