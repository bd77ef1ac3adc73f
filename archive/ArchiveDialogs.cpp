#include "archive/ArchiveDialogs.h"

#include <wx/font.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

constexpr int kZipTimerId = 351;
constexpr int kUnzipTimerId = 352;
// The shortest timer period of the desktop these dialogs were first made
// for; a 0 ms timer on GTK would keep the UI thread busy and slow the worker.
constexpr int kTickMs = 16;

// Both dialogs share one look: message on top, a large percentage below.
void BuildLayout(wxDialog* dialog, const wxString& message, wxPanel*& top, wxPanel*& bottom,
                 wxStaticText*& messageText, wxStaticText*& percentText)
{
    top = new wxPanel(dialog);
    bottom = new wxPanel(dialog);
    messageText = new wxStaticText(top, wxID_ANY, message, wxDefaultPosition, wxDefaultSize, 0);
    percentText = new wxStaticText(bottom, wxID_ANY, "0 %  ");
    percentText->SetFont(wxFont(24, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD,
                                false, wxEmptyString, wxFONTENCODING_DEFAULT));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer(1);
    sizer->Add(top, 1, wxALIGN_CENTER_HORIZONTAL, 0);
    sizer->AddStretchSpacer(1);
    sizer->Add(bottom, 1, wxALIGN_CENTER_HORIZONTAL, 0);
    sizer->AddStretchSpacer(1);
    dialog->SetSizer(sizer);
    dialog->Layout();
    dialog->Centre(wxBOTH);
}

// Percentage of done against total, capped at 100.
int Percent(uint64_t done, uint64_t total)
{
    if (total == 0)
        return 0;
    const double value = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    return value >= 100.0 ? 100 : static_cast<int>(value);
}

void ShowPercent(wxStaticText* text, int percent)
{
    wxString label;
    label << percent << " % ";
    if (text->GetLabel() != label)
        text->SetLabel(label);
}

} // namespace

wxBEGIN_EVENT_TABLE(MyprgdlgZip, wxDialog)
    EVT_CLOSE(MyprgdlgZip::OnClose)
wxEND_EVENT_TABLE()

MyprgdlgZip::MyprgdlgZip(const wxString& title, const wxString& message, zel::Worker& worker)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(350, 170),
               wxDEFAULT_DIALOG_STYLE),
      m_timer(this, kZipTimerId),
      m_worker(worker)
{
    m_totalSize = worker.Total();
    Bind(wxEVT_TIMER, &MyprgdlgZip::OnTimer, this, kZipTimerId);
    BuildLayout(this, message, m_panelTop, m_panelBottom, m_message, m_percentText);
    m_timer.Start(kTickMs, wxTIMER_CONTINUOUS);
    ShowModal();
}

void MyprgdlgZip::OnTimer(wxTimerEvent&)
{
    if (m_worker.Finished()) {
        Finish();
        return;
    }
    // The shown value lags one tick behind the counter.
    m_percent = Percent(m_archiveSize, m_totalSize);
    m_archiveSize = m_worker.Done();
    m_totalSize = m_worker.Total();
    ShowPercent(m_percentText, m_percent);
}

void MyprgdlgZip::Finish()
{
    m_timer.Stop();
    Close();
    if (IsModal())
        EndModal(wxID_OK);
}

void MyprgdlgZip::OnClose(wxCloseEvent&)
{
    // A close before the end is the user's request to cancel; the window
    // closes when the worker has ended.
    if (!m_worker.Finished())
        m_worker.Cancel();
}

wxBEGIN_EVENT_TABLE(MyprgdlgUnZip, wxDialog)
    EVT_CLOSE(MyprgdlgUnZip::OnClose)
wxEND_EVENT_TABLE()

MyprgdlgUnZip::MyprgdlgUnZip(const wxString& title, const wxString& message, zel::Worker& worker)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(350, 170),
               wxDEFAULT_DIALOG_STYLE),
      m_timer(this, kUnzipTimerId),
      m_worker(worker)
{
    Bind(wxEVT_TIMER, &MyprgdlgUnZip::OnTimer, this, kUnzipTimerId);
    BuildLayout(this, message, m_panelTop, m_panelBottom, m_message, m_percentText);
    m_timer.Start(kTickMs, wxTIMER_CONTINUOUS);
    ShowModal();
}

void MyprgdlgUnZip::OnTimer(wxTimerEvent&)
{
    if (m_worker.Finished()) {
        Finish();
        return;
    }
    m_percent = Percent(m_extractedSize, m_worker.Total());
    m_extractedSize = m_worker.Done();
    ShowPercent(m_percentText, m_percent);
}

void MyprgdlgUnZip::Finish()
{
    m_timer.Stop();
    Close();
    if (IsModal())
        EndModal(wxID_OK);
}

void MyprgdlgUnZip::OnClose(wxCloseEvent&)
{
    if (!m_worker.Finished())
        m_worker.Cancel();
}
