// The modal percentage window shown while a file is encrypted or decrypted.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstdint>

class wxPanel;
class wxStaticText;

namespace zel {
class Worker;
}

class Myprgdlg : public wxDialog {
public:
    // Runs modally until the worker has ended, whatever the end.
    Myprgdlg(const wxString& title, const wxString& message, zel::Worker& worker);
    ~Myprgdlg() override;

    static constexpr int kTimerId = 350;
    // GTK runs a 0 ms timer continuously, which would take a core from the
    // worker; this is fast enough for a percentage.
    static constexpr int kTickMs = 25;

private:
    void OnTimer(wxTimerEvent& event);

    wxPanel* m_panelTop;
    wxPanel* m_panelBottom;
    wxStaticText* m_message;
    wxStaticText* m_percentText;
    wxTimer m_timer;
    int m_percent = 0;
    uint64_t m_destSize = 0;   // bytes written as seen at the previous tick
    zel::Worker& m_worker;
};
