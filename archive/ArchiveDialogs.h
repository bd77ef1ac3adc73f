// Progress dialogs of packing and extraction: a message, a percentage taken
// from the worker's byte counter, and the close box as the way to cancel.
// Each runs modally inside its constructor and closes when its worker has
// ended, whatever the end; the caller keeps the object (on the stack) and
// then asks the worker for its result.
#pragma once

#include "base/Worker.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstdint>

class wxPanel;
class wxStaticText;

class MyprgdlgZip : public wxDialog {
public:
    MyprgdlgZip(const wxString& title, const wxString& message, zel::Worker& worker);

    const wxStaticText* MessageText() const { return m_message; }
    const wxStaticText* PercentText() const { return m_percentText; }

private:
    void OnTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void Finish();

    wxPanel* m_panelTop;
    wxPanel* m_panelBottom;
    wxStaticText* m_message;
    wxStaticText* m_percentText;
    wxTimer m_timer;
    uint64_t m_totalSize = 0;
    uint64_t m_archiveSize = 0;   // bytes packed as seen at the previous tick
    int m_percent = 0;
    zel::Worker& m_worker;

    wxDECLARE_EVENT_TABLE();
};

class MyprgdlgUnZip : public wxDialog {
public:
    MyprgdlgUnZip(const wxString& title, const wxString& message, zel::Worker& worker);

    const wxStaticText* MessageText() const { return m_message; }
    const wxStaticText* PercentText() const { return m_percentText; }

private:
    void OnTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void Finish();

    wxPanel* m_panelTop;
    wxPanel* m_panelBottom;
    wxStaticText* m_message;
    wxStaticText* m_percentText;
    wxTimer m_timer;
    uint64_t m_extractedSize = 0;   // bytes written as seen at the previous tick
    int m_percent = 0;
    zel::Worker& m_worker;

    wxDECLARE_EVENT_TABLE();
};
