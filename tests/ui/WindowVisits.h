// Opens every window of the program in turn, with the real classes and
// their real modal loops, and hands each to a visitor while it is on the
// screen: the window tour (pictures for people) and the fit tests (checks at
// several display scales) walk the same windows.
#pragma once

#include "base/Worker.h"

#include <wx/string.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

class wxTopLevelWindow;

namespace zel::test {

// `window` is null for the about box, which is the desktop's own dialog.
using WindowVisitor = std::function<void(const wxString& name, wxTopLevelWindow* window)>;

// Needs the process-wide folders resolved (ResolveFolders) with a throwaway
// data folder, no password set yet, and `scratch`, an empty folder for the
// files the progress dialogs work on. Returns the number of windows visited.
int VisitEveryWindow(const WindowVisitor& visit, const std::filesystem::path& scratch);

// A real packing run held at about `fraction` of its bytes until released,
// so that a progress dialog can be seen mid-way. Packs a few megabytes under
// `scratch` at a steady pace, so the dialog has a speed to show.
class HeldPacking {
public:
    HeldPacking(const std::filesystem::path& scratch, const wxString& name, double fraction = 0.42);
    ~HeldPacking();

    Worker& Work();
    // True once the run has reached its holding point.
    bool Holding() const { return m_holding; }
    void Release() { m_released = true; }

private:
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_released{false};
    struct Run;
    std::unique_ptr<Run> m_run;
};

// Returns once the window is on screen, framed by the window manager, at a
// size that no longer changes, its text fields given their widths by GTK,
// and painted (null: whatever was just shown, such as the desktop's about box).
void LetItSettle(wxTopLevelWindow* window);

} // namespace zel::test
