#include "app/OpenRequests.h"

#include "base/FileSystem.h"
#include "ui/MainWindow.h"

#include <wx/arrstr.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

namespace zel {

OpenRequests::OpenRequests(const std::string& socketPath, std::vector<std::string> commandLinePaths, bool keepsPaths)
    : m_waiting(std::move(commandLinePaths)), m_keepsPaths(keepsPaths)
{
    m_listener = std::make_unique<InstanceListener>(socketPath, [this](std::vector<std::string> paths) {
        // The listener's thread only queues; windows are touched on the UI thread.
        CallAfter([this, paths] { Receive(paths); });
        return m_keepsPaths.load();
    });
}

OpenRequests::~OpenRequests()
{
    m_listener.reset();   // no more calls from its thread; queued ones die with this handler
}

const Failure& OpenRequests::ListenerError() const
{
    return m_listener->Error();
}

void OpenRequests::Attach(EDcrypt* window)
{
    m_window = window;
    ShowWaitingPaths();
}

void OpenRequests::Receive(const std::vector<std::string>& paths)
{
    if (!paths.empty() && m_keepsPaths)
        m_waiting = paths;   // the newest start wins
    ShowWaitingPaths();
    BringToFront();
}

void OpenRequests::ShowWaitingPaths()
{
    if (!m_window || m_waiting.empty())
        return;
    wxArrayString paths;
    for (const std::string& path : m_waiting)
        paths.Add(FromFsPath(fs::path(path)));
    m_waiting.clear();
    m_window->OpenPaths(paths);
}

void OpenRequests::BringToFront()
{
    // An open modal dialog stays above its window: it is the one to show.
    wxTopLevelWindow* target = nullptr;
    wxTopLevelWindow* anyShown = nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* topLevel = dynamic_cast<wxTopLevelWindow*>(window);
        if (!topLevel || !topLevel->IsShown() || topLevel->IsBeingDeleted())
            continue;
        if (!anyShown)
            anyShown = topLevel;
        if (auto* dialog = dynamic_cast<wxDialog*>(topLevel); dialog && dialog->IsModal())
            target = dialog;
    }
    if (!target)
        target = m_window && m_window->IsShown() ? m_window.get() : anyShown;
    if (!target)
        return;
    if (target->IsIconized())
        target->Iconize(false);
    target->Raise();
}

EDcrypt* FindMainWindow()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* frame = dynamic_cast<EDcrypt*>(window); frame && !frame->IsBeingDeleted())
            return frame;
    return nullptr;
}

} // namespace zel
