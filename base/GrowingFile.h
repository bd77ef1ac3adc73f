// A file read while another thread still writes it: the decrypted archive
// that an extraction follows while the decryption runs. The writer
// publishes how far it has written and how it ended; a reader waits for
// the bytes it wants and never waits for more than the writer will write.
//
// Threads: one writer calls Start, Advance and End; any number of readers
// call Wait and Read. Bytes below Written() never change.
#pragma once

#include "base/UniqueFd.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zel {

class GrowingFile {
public:
    // The writer's file; the object keeps its own descriptor of it.
    void Start(int fd);
    void Advance(uint64_t written);
    // The writer is done: `complete` when every byte is written and the
    // file has its name, false when the run failed or was cancelled.
    void End(bool complete);

    // Waits until `offset + wanted` bytes are written or the writer ended;
    // the bytes readable at `offset` then (0 at the end), and whether the
    // end is a failure.
    uint64_t Wait(uint64_t offset, uint64_t wanted, bool& failed);
    // pread() on the file, for bytes Wait() said are there; -1 before Start.
    int Fd() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    UniqueFd m_fd;
    uint64_t m_written = 0;
    bool m_started = false;
    bool m_ended = false;
    bool m_complete = false;
};

} // namespace zel
