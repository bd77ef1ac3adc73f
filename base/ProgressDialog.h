// The one progress window of the program's workers (file transform, packing,
// extraction): the job's message, a large percentage, a bar, "x of y", the
// speed and the time left, and a Cancel button (Escape does the same).
//
// The window only reads the worker's counters on its timer and asks the
// worker to cancel; it never touches files. It closes when the worker has
// ended, whatever the end, so the caller can then take the worker's result.
// A concrete dialog builds through this class and calls Run() as the last
// statement of its constructor, which shows it modally and returns when it
// has closed.
#pragma once

#include "base/Progress.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstdint>

class wxButton;
class wxGauge;
class wxPanel;
class wxStaticText;

namespace zel {

class Worker;

class ProgressDialog : public wxDialog {
public:
    // One tick rate for every progress window. A 0 ms timer on GTK would keep
    // the UI thread busy and take a core from the worker.
    static constexpr int kTickMs = 25;

    // The percentage's first text, and the form of every later one.
    static wxString InitialPercentLabel() { return "0 %  "; }
    static wxString PercentLabel(int percent);

    const wxStaticText* MessageText() const { return m_message; }
    const wxStaticText* PercentText() const { return m_percentText; }
    wxGauge* Bar() const { return m_bar; }
    wxStaticText* AmountText() const { return m_amountText; }
    wxStaticText* RateText() const { return m_rateText; }
    wxButton* CancelButton() const { return m_cancelButton; }
    Worker& Work() const { return m_worker; }
    // True once the user asked to stop.
    bool CancelAsked() const { return m_cancelAsked; }

protected:
    ProgressDialog(wxWindow* parent, const wxString& title, const wxString& message, Worker& worker, long style,
                   int timerId);
    ~ProgressDialog() override;

    // Starts the timer and runs the modal loop until the worker has ended.
    void Run();
    // What Cancel, Escape and a close request do: ask the worker to stop;
    // the window closes when it has.
    void RequestCancel();

    wxPanel* m_panelTop;
    wxPanel* m_panelBottom;
    wxStaticText* m_message;
    wxStaticText* m_percentText;
    wxTimer m_timer;
    int m_percent = 0;

private:
    void OnTimer(wxTimerEvent& event);
    void OnCancelButton(wxCommandEvent& event);
    void ShowFigures(const ProgressFigures& figures);
    void End();

    wxGauge* m_bar;
    wxStaticText* m_amountText;
    wxStaticText* m_rateText;
    wxButton* m_cancelButton;
    Worker& m_worker;
    ProgressClock m_clock;
    bool m_cancelAsked = false;
    // The counters as read at the previous tick: what the window shows lags
    // one tick behind the worker.
    uint64_t m_seenDone = 0;
    uint64_t m_seenTotal = 0;
    ProgressClock::Clock::time_point m_seenAt;
};

} // namespace zel
