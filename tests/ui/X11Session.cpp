#include "ui/X11Session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zel::test {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr OpenDisplay()
{
    return DisplayPtr(XOpenDisplay(nullptr));
}

// A property of 32-bit items (windows, cardinals).
std::vector<unsigned long> ListProperty(Display* d, Window window, const char* name, Atom type)
{
    std::vector<unsigned long> out;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 4096, False, type, &actualType, &format,
                           &count, &after, &data) == Success
        && data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);   // Xlib hands 32-bit items as longs
        out.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return out;
}

bool ManagerAnswers(Display* d)
{
    return !ListProperty(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

} // namespace

WindowManager::WindowManager()
{
    DisplayPtr d = OpenDisplay();
    if (!d)
        return;
    if (ManagerAnswers(d.get())) {
        m_running = true;
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::execlp("openbox", "openbox", "--sm-disable", nullptr);
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end && !m_running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_running = ManagerAnswers(d.get());
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
    }
}

WindowManager::~WindowManager()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::vector<unsigned long> WindowsOfProcess(pid_t pid)
{
    std::vector<unsigned long> out;
    DisplayPtr d = OpenDisplay();
    if (!d)
        return out;
    for (unsigned long window : ListProperty(d.get(), DefaultRootWindow(d.get()), "_NET_CLIENT_LIST", XA_WINDOW)) {
        const auto owner = ListProperty(d.get(), window, "_NET_WM_PID", XA_CARDINAL);
        if (!owner.empty() && pid_t(owner[0]) == pid)
            out.push_back(window);
    }
    return out;
}

std::string WindowTitle(unsigned long window)
{
    DisplayPtr d = OpenDisplay();
    if (!d)
        return {};
    std::string title;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d.get(), window, XInternAtom(d.get(), "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d.get(), "UTF8_STRING", False), &actualType, &format, &count, &after,
                           &data) == Success
        && data && format == 8)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return title;
}

void CloseWindow(unsigned long window)
{
    DisplayPtr d = OpenDisplay();
    if (!d)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d.get(), window, False, NoEventMask, &event);
    XFlush(d.get());
}

} // namespace zel::test
