/*
 * Runs a worker's body on its own thread and records the outcome.
 */
#include "base/Worker.h"

#include <system_error>

namespace zel {

void Worker::Finish(WorkResult result)
{
    m_outcome = std::move(result);
    m_finished.store(true, std::memory_order_release);
}

WorkerThread::WorkerThread(Worker& owner, std::function<void()> body) : m_owner(owner)
{
    try {
        m_thread = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        owner.Finish(WorkResult::Failed({Action::StartThread, wxString(), e.code().value()}));
    }
}

WorkerThread::~WorkerThread()
{
    // After Join() the thread is no longer joinable, so a worker already waited for gets no cancel
    // request here.
    if (m_thread.joinable()) {
        m_owner.Cancel();
        m_thread.join();
    }
}

void WorkerThread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace zel
