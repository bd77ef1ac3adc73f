// Paths that reach the program from outside its window: those of its own
// command line and those a later start of the same user hands over. They
// wait for the main window and then fill its path field; each later start
// also brings the program's window to the front.
#pragma once

#include "app/InstanceChannel.h"

#include <wx/event.h>
#include <wx/weakref.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class EDcrypt;

namespace zel {

class OpenRequests : public wxEvtHandler {
public:
    // Listens at `socketPath` for later starts. `keepsPaths` is false for a
    // first run, which ends the program without a main window: later starts
    // then only bring it to the front and are told that their paths are not
    // taken.
    OpenRequests(const std::string& socketPath, std::vector<std::string> commandLinePaths, bool keepsPaths);
    ~OpenRequests() override;
    OpenRequests(const OpenRequests&) = delete;
    OpenRequests& operator=(const OpenRequests&) = delete;

    // The main window once the login has opened it (null when it did not):
    // the newest waiting path is shown in it.
    void Attach(EDcrypt* window);

    // Why later starts cannot reach this one; no failure while they can.
    const Failure& ListenerError() const;

private:
    void Receive(const std::vector<std::string>& paths);   // on the UI thread
    void ShowWaitingPaths();
    void BringToFront();

    std::vector<std::string> m_waiting;
    wxWeakRef<EDcrypt> m_window;
    std::atomic<bool> m_keepsPaths;
    std::unique_ptr<InstanceListener> m_listener;   // last: its thread calls into the rest
};

// The open main window, if there is one.
EDcrypt* FindMainWindow();

} // namespace zel
