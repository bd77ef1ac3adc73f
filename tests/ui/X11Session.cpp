/*
 * Talks to the X server over a connection of its own to find another process's windows, read their
 * titles and ask them to close. Each public function opens the default display, does its work and
 * drops the connection on return. When no display opens, the result is empty or nothing is sent.
 * Window ids belong to the server rather than to a connection, so an id from one call can be
 * handed to the next.
 */
#include "ui/X11Session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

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
    // The length counts 32-bit units, so at most 4096 items come back and a longer list is cut. A
    // missing property or one of another type yields no items and so an empty vector.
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

} // namespace

std::vector<unsigned long> WindowsOfProcess(pid_t pid)
{
    std::vector<unsigned long> out;
    DisplayPtr d = OpenDisplay();
    if (!d)
        return out;
    for (unsigned long window : ListProperty(d.get(), DefaultRootWindow(d.get()), "_NET_CLIENT_LIST", XA_WINDOW)) {
        const auto owner = ListProperty(d.get(), window, "_NET_WM_PID", XA_CARDINAL);
        // A window that does not state its process id is skipped, since it cannot be matched.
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
    // Here 1024 units of four bytes allow a title of up to 4096 bytes; with format 8, count is in
    // bytes.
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
    // With an empty event mask the server delivers the message to the client that created the
    // window, which decides itself whether to close.
    XSendEvent(d.get(), window, False, NoEventMask, &event);
    XFlush(d.get());
}

} // namespace zel::test
