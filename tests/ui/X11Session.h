// The X display seen from outside the toolkit: a real window manager for
// tests where stacking and focus matter, and the windows of other processes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::test {

// Runs openbox on the display while it lives, unless a window manager
// already runs there.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // True once a window manager answers on the display.
    bool Running() const { return m_running; }

private:
    pid_t m_pid = -1;
    bool m_running = false;
};

// The managed top-level windows of a process, as the window manager lists them.
std::vector<unsigned long> WindowsOfProcess(pid_t pid);
std::string WindowTitle(unsigned long window);
// Asks a window to close, as its title bar's close button does.
void CloseWindow(unsigned long window);

} // namespace zel::test
