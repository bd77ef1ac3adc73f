#include "jobs/Myprgdlg.h"

#include "base/Worker.h"

#include <wx/font.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

Myprgdlg::Myprgdlg(const wxString& title, const wxString& message, zel::Worker& worker)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(350, 170), wxCAPTION | wxSYSTEM_MENU,
               "dialog"),
      m_timer(this, kTimerId), m_worker(worker)
{
    Bind(wxEVT_TIMER, &Myprgdlg::OnTimer, this, kTimerId);
    // Without a close box the window manager may still send a close request.
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) { e.Veto(); });

    m_panelTop = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    m_panelBottom = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    m_message = new wxStaticText(m_panelTop, wxID_ANY, message, wxDefaultPosition, wxDefaultSize, 0,
                                 "staticText");
    m_percentText = new wxStaticText(m_panelBottom, wxID_ANY, "0 %  ", wxDefaultPosition, wxDefaultSize, 0,
                                     "staticText");
    m_percentText->SetFont(wxFont(24, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer(1);
    sizer->Add(m_panelTop, 1, wxALIGN_CENTER, 5);
    sizer->AddStretchSpacer(1);
    sizer->Add(m_panelBottom, 1, wxALIGN_CENTER, 5);
    sizer->AddStretchSpacer(1);
    SetSizer(sizer);
    Centre(wxBOTH);

    m_timer.Start(kTickMs);
    ShowModal();
}

Myprgdlg::~Myprgdlg()
{
    m_timer.Stop();
}

void Myprgdlg::OnTimer(wxTimerEvent&)
{
    if (m_worker.Finished()) {
        m_timer.Stop();
        if (IsModal())
            EndModal(wxID_OK);
        return;
    }
    // Shows what the previous tick measured, then measures for the next one.
    const uint64_t total = m_worker.Total();
    m_percent = total == 0 ? 0 : static_cast<int>(static_cast<double>(m_destSize) / static_cast<double>(total) * 100.0);
    m_destSize = m_worker.Done();
    m_percentText->SetLabel(wxString::Format("%d", m_percent) + " % ");
}
