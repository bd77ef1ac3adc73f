// The one shape of the program's workers (the file transform, packing and
// extraction): a thread that publishes counters, can be asked to cancel, and
// reports how it ended.
//
// Threads: Done(), Total(), Finished() and Cancel() may be called from any
// thread at any time; a progress view polls them. The owner (the thread that
// made the worker) waits for the end through the concrete worker's Wait(),
// which joins and then hands out the result. Cancel() is a request: the
// worker stops at its next check and ends as cancelled, and what it was
// writing is dropped. Destroying a worker cancels it, then joins.
#pragma once

#include "base/Failure.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace zel {

enum class WorkStatus { Done, Cancelled, Failed };

// How a piece of work ended.
struct WorkResult {
    WorkStatus status = WorkStatus::Done;
    Failure failure;   // set when status is Failed

    bool ok() const { return status == WorkStatus::Done; }
    static WorkResult Cancelled() { return {WorkStatus::Cancelled, {}}; }
    static WorkResult Failed(Failure f) { return {WorkStatus::Failed, std::move(f)}; }
};

// Counters and the cancel request of a piece of work; also used on their own
// by code that runs on the caller's thread (tests, benchmarks).
struct WorkCounters {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> cancel{false};

    bool CancelRequested() const { return cancel.load(std::memory_order_relaxed); }
};

class Worker {
public:
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    virtual ~Worker() = default;

    uint64_t Done() const { return m_counters.done.load(std::memory_order_relaxed); }
    uint64_t Total() const { return m_counters.total.load(std::memory_order_relaxed); }
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    // How the work ended, for a view that saw Finished(): the outcome is
    // written before Finished() turns true and never changes after.
    WorkStatus EndStatus() const { return Finished() ? m_outcome.status : WorkStatus::Done; }
    void Cancel() { m_counters.cancel.store(true); }
    bool CancelRequested() const { return m_counters.CancelRequested(); }

protected:
    Worker() = default;
    WorkCounters& Counters() { return m_counters; }
    // The worker thread's last step: keeps the outcome and raises Finished().
    void Finish(WorkResult result);
    // The owner's view of the outcome, valid once the thread was joined.
    const WorkResult& Outcome() const { return m_outcome; }

private:
    friend class WorkerThread;
    WorkCounters m_counters;
    std::atomic<bool> m_finished{false};
    WorkResult m_outcome;
};

// The thread of a Worker. A concrete worker declares it as its last member,
// so it is destroyed first: it cancels the work, then joins, before any
// member the work uses goes away. A thread that cannot be started finishes
// the worker at once with a StartThread failure.
class WorkerThread {
public:
    WorkerThread(Worker& owner, std::function<void()> body);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void Join();

private:
    Worker& m_owner;
    std::thread m_thread;
};

} // namespace zel
