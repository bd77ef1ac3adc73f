// The one progress window of the program's workers (file transform, packing,
// extraction): the job's message, a large percentage, a bar, "x of y", the
// speed and the time left, and a Cancel button (Escape does the same).
//
// The window only reads the worker's counters on its timer and asks the
// worker to cancel; it never touches files. It closes when the worker has
// ended, whatever the end, so the caller can then take the worker's result.
// Constructing one does not show it: ShowModal() starts the timer and runs
// the modal loop until the worker has ended; RunModal() builds the window
// that fits a kind of work and does both.
//
// The three kinds keep the names the rest of the program knows them by
// (Myprgdlg, MyprgdlgZip, MyprgdlgUnZip); they differ only in their timer id
// and window style.
#pragma once

#include "base/Progress.h"
#include "jobs/UserServices.h"
#include "ui/platform/DesktopSession.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <optional>

class wxButton;
class wxGauge;
class wxStaticText;

namespace zel {

class Worker;

class ProgressDialog : public wxDialog {
public:
    // One tick rate for every progress window. A 0 ms timer on GTK would keep
    // the UI thread busy and take a core from the worker.
    static constexpr int kTickMs = 25;
    // A job that ran this long and ends while none of the program's windows
    // has the focus is announced by a desktop notification.
    static constexpr std::chrono::milliseconds kLongJob{5000};

    // The percentage's first text, and the form of every later one.
    static wxString InitialPercentLabel() { return "0 %  "; }
    static wxString PercentLabel(int percent);

    ProgressDialog(wxWindow* parent, const wxString& title, const wxString& message, Worker& worker, long style,
                   int timerId);
    ~ProgressDialog() override;

    // Shows the window modally until the worker has ended, whatever the end;
    // wxID_CANCEL when the user asked to stop, wxID_OK otherwise.
    int ShowModal() override;

    // Shows the progress window of `kind` above `parent` and returns once
    // the worker has ended.
    static int RunModal(wxWindow* parent, const wxString& title, const wxString& message, Worker& worker,
                        WorkKind kind);

    const wxStaticText* MessageText() const { return m_message; }
    const wxStaticText* PercentText() const { return m_percentText; }
    wxStaticText* AmountText() const { return m_amountText; }
    wxStaticText* RateText() const { return m_rateText; }
    wxButton* CancelButton() const { return m_cancelButton; }
    Worker& Work() const { return m_worker; }
    // Tests announce every job, however short.
    void SetLongJob(std::chrono::milliseconds duration) { m_longJob = duration; }

private:
    // What Cancel, Escape and a close request do: ask the worker to stop;
    // the window closes when it has.
    void RequestCancel();
    void OnClose(wxCloseEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnCancelButton(wxCommandEvent& event);
    void ShowFigures(const ProgressFigures& figures);
    void End();
    // The notification for a long job that ended out of the user's sight.
    void AnnounceEnd();

    wxStaticText* m_message;
    wxStaticText* m_percentText;
    wxTimer m_timer;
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
    // While the window is shown: the session's inhibitor and the launcher.
    std::optional<DesktopActivity> m_desktop;
    ProgressClock::Clock::time_point m_shownAt;
    std::chrono::milliseconds m_longJob = kLongJob;
};

} // namespace zel

// Encryption and decryption of a file. No close box; a window manager may
// still send a close request, which counts as Cancel, and the transform then
// leaves nothing under the final name.
class Myprgdlg : public zel::ProgressDialog {
public:
    static constexpr int kTimerId = 350;
    static constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU;

    Myprgdlg(const wxString& title, const wxString& message, zel::Worker& worker, wxWindow* parent = nullptr)
        : ProgressDialog(parent, title, message, worker, kStyle, kTimerId)
    {
    }
};

// Packing a folder into an archive; the close box asks the worker to stop.
class MyprgdlgZip : public zel::ProgressDialog {
public:
    static constexpr int kTimerId = 351;
    static constexpr long kStyle = wxDEFAULT_DIALOG_STYLE;

    MyprgdlgZip(const wxString& title, const wxString& message, zel::Worker& worker, wxWindow* parent = nullptr)
        : ProgressDialog(parent, title, message, worker, kStyle, kTimerId)
    {
    }
};

// Extracting an archive; the close box asks the worker to stop.
class MyprgdlgUnZip : public zel::ProgressDialog {
public:
    static constexpr int kTimerId = 352;
    static constexpr long kStyle = wxDEFAULT_DIALOG_STYLE;

    MyprgdlgUnZip(const wxString& title, const wxString& message, zel::Worker& worker, wxWindow* parent = nullptr)
        : ProgressDialog(parent, title, message, worker, kStyle, kTimerId)
    {
    }
};
