// Changes of the state files are serialised across processes (the windowed
// program, any number of zelmora runs): each change reads, edits and writes
// back a file while holding an exclusive advisory lock (flock) on a lock
// file beside the state files. Never nest two locks in one process: flock
// locks taken through different descriptors exclude each other.
#pragma once

#include "base/Failure.h"
#include "base/UniqueFd.h"

#include <wx/string.h>

namespace zel {

inline constexpr char kStateLockFile[] = "state.lock";

class StateLock {
public:
    // Waits until the lock on <folder>/state.lock is held. The lock file is
    // created (owner only) when missing; a link there is refused.
    explicit StateLock(const wxString& folder);
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // Set when the lock could not be taken; nothing may be changed then.
    const Failure& Failed() const { return m_failure; }

    static wxString PathIn(const wxString& folder) { return folder + "/" + kStateLockFile; }

private:
    UniqueFd m_fd;   // the lock goes with the descriptor
    Failure m_failure;
};

} // namespace zel
