// What the desktop session hears of a running job, on its session bus: the
// session is asked not to suspend or log out while the job runs, the
// launcher icon shows the job's progress, and a notification says how a
// job ended. Where the desktop offers no such service, or there is no
// session bus (or no GTK, as on Windows), each of these does nothing and
// the job runs the same.
#pragma once

#include <wx/string.h>

#include <memory>

class wxTopLevelWindow;

namespace zel {

// The desktop entry the session knows the program by.
inline constexpr char kDesktopAppId[] = "org.example.ZelmoraFileEncryption";

// While it lives: the inhibitor is held and the launcher shows progress
// (from 0). Its end clears the launcher's progress and releases the
// inhibitor, whether the job finished or was cancelled.
class DesktopActivity {
public:
    // `reason` is what the session shows when it names the inhibitor.
    explicit DesktopActivity(const wxString& reason);
    ~DesktopActivity();
    DesktopActivity(const DesktopActivity&) = delete;
    DesktopActivity& operator=(const DesktopActivity&) = delete;

    // The job's part done, 0 to 1; the launcher hears only of changes of a
    // whole percent.
    void ShowProgress(double fraction);

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// A desktop notification from the program; choosing it brings `window` to
// the front (nothing happens once the window is gone).
void NotifyDesktop(wxTopLevelWindow* window, const wxString& summary, const wxString& body);

} // namespace zel
