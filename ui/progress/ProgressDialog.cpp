#include "ui/progress/ProgressDialog.h"

#include "base/Worker.h"
#include "ui/platform/NativeCalls.h"
#include "ui/platform/WindowFit.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/translation.h>

#include <algorithm>

namespace zel {
namespace {

// A file name longer than this is shortened in the middle rather than
// widening the window past the screen.
constexpr int kMaxMessageWidth = 560;

// The size a label needs for the widest text it will show, in its own font.
wxSize ExtentOf(wxWindow* label, const wxString& widest)
{
    wxClientDC dc(label);
    dc.SetFont(label->GetFont());
    return dc.GetTextExtent(widest);
}

} // namespace

wxString ProgressDialog::PercentLabel(int percent)
{
    wxString label;
    label << percent << " % ";
    return label;
}

ProgressDialog::ProgressDialog(wxWindow* parent, const wxString& title, const wxString& message, Worker& worker,
                               long style, int timerId)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(350, 170), style, "dialog"),
      m_timer(this, timerId), m_worker(worker), m_seenAt(ProgressClock::Clock::now())
{
    Bind(wxEVT_TIMER, &ProgressDialog::OnTimer, this, timerId);
    Bind(wxEVT_BUTTON, &ProgressDialog::OnCancelButton, this, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &ProgressDialog::OnClose, this);

    m_message = new wxStaticText(this, wxID_ANY, message, wxDefaultPosition, wxDefaultSize,
                                 wxST_ELLIPSIZE_MIDDLE, "staticText");
    m_percentText = new wxStaticText(this, wxID_ANY, InitialPercentLabel(), wxDefaultPosition,
                                     wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE, "staticText");
    m_percentText->SetFont(wxFont(24, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false));
    // Sized for its widest text in its own large font, so no later value is
    // cut (the toolkit would measure it in the font it had before).
    const wxSize widest = ExtentOf(m_percentText, PercentLabel(100) + " ");
    m_percentText->SetMinSize(wxSize(widest.x + widest.y / 2, widest.y));

    m_bar = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(300, -1), wxGA_HORIZONTAL | wxGA_SMOOTH);
    ShowProgressFill(m_bar);
    m_amountText = new wxStaticText(this, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize,
                                    wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    m_rateText = new wxStaticText(this, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    // Room for the longest figures these lines show, in the words of the language in use.
    const wxString longest = wxString::Format(_("%1$s of %2$s"), "999.9 MB", "999.9 MB");
    for (wxStaticText* line : {m_amountText, m_rateText})
        line->SetMinSize(wxSize(ExtentOf(line, longest).x, ExtentOf(line, "Ag").y));
    m_cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    SetEscapeId(wxID_CANCEL);

    if (m_message->GetBestSize().x > kMaxMessageWidth)
        m_message->SetMinSize(wxSize(kMaxMessageWidth, m_message->GetBestSize().y));
    // The texts sit in sizers, not panels: an empty panel would take the
    // keyboard's focus, which belongs to Cancel alone.
    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    topSizer->Add(m_message, 0, wxEXPAND);
    auto* bottomSizer = new wxBoxSizer(wxVERTICAL);
    bottomSizer->Add(m_percentText, 0, wxEXPAND);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer(1);
    sizer->Add(topSizer, 1, wxALIGN_CENTER | wxLEFT | wxRIGHT, 12);
    sizer->AddStretchSpacer(1);
    sizer->Add(bottomSizer, 1, wxALIGN_CENTER, 5);
    sizer->AddStretchSpacer(1);
    sizer->Add(m_bar, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->Add(m_amountText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
    sizer->Add(m_rateText, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    sizer->Add(m_cancelButton, 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizer(WithStandardMargin(sizer));
    FitToContent(*this, wxSize(350, 170));
    Centre(wxBOTH);

    // Screen readers announce the bar with what it measures.
    SetAccessibleName(m_bar, message);
    m_cancelButton->SetFocus();
}

ProgressDialog::~ProgressDialog()
{
    m_timer.Stop();
}

int ProgressDialog::ShowModal()
{
    m_shownAt = ProgressClock::Clock::now();
    m_desktop.emplace(m_message->GetLabel());
    m_timer.Start(kTickMs, wxTIMER_CONTINUOUS);
    return wxDialog::ShowModal();
}

int ProgressDialog::RunModal(wxWindow* parent, const wxString& title, const wxString& message, Worker& worker,
                             WorkKind kind)
{
    switch (kind) {
    case WorkKind::Transform: return Myprgdlg(title, message, worker, parent).ShowModal();
    case WorkKind::Packing: return MyprgdlgZip(title, message, worker, parent).ShowModal();
    case WorkKind::Extraction: return MyprgdlgUnZip(title, message, worker, parent).ShowModal();
    }
    return wxID_CANCEL;
}

void ProgressDialog::RequestCancel()
{
    if (m_worker.Finished() || m_cancelAsked)
        return;
    m_cancelAsked = true;
    m_worker.Cancel();
    m_cancelButton->Disable();
    m_rateText->SetLabel(_("Canceling ..."));
}

void ProgressDialog::OnCancelButton(wxCommandEvent&)
{
    RequestCancel();
}

void ProgressDialog::OnClose(wxCloseEvent& event)
{
    // A close before the end is the user's request to cancel; the window
    // closes when the worker has ended.
    if (event.CanVeto())
        event.Veto();
    RequestCancel();
}

void ProgressDialog::End()
{
    m_timer.Stop();
    AnnounceEnd();
    m_desktop.reset();
    // The close request lets a dialog with a close handler see its own end.
    wxDialog::Close();
    if (IsModal())
        EndModal(m_cancelAsked ? wxID_CANCEL : wxID_OK);
}

void ProgressDialog::AnnounceEnd()
{
    if (!m_desktop || ProgressClock::Clock::now() - m_shownAt < m_longJob)
        return;
    wxTopLevelWindow* owner = wxDynamicCast(wxGetTopLevelParent(GetParent()), wxTopLevelWindow);
    if (IsActive() || (owner && owner->IsActive()))
        return;
    // What the window said it does ("Encrypting "a.txt" ..."), and how it ended.
    wxString what = m_message->GetLabel();
    for (const wxString& dots : {wxString(" ..."), wxString("..."), wxString::FromUTF8("\u2026")})
        if (what.EndsWith(dots, &what))
            break;
    wxString how;
    switch (m_worker.EndStatus()) {
    case WorkStatus::Done: how = _("It has finished."); break;
    case WorkStatus::Cancelled: how = _("It was canceled."); break;
    case WorkStatus::Failed: how = _("It could not be finished. The program's window says why."); break;
    }
    NotifyDesktop(owner ? owner : this, what.Trim(), how);
}

void ProgressDialog::OnTimer(wxTimerEvent&)
{
    if (m_worker.Finished()) {
        End();
        return;
    }
    // Shows what the previous tick measured, then measures for the next one.
    const ProgressFigures figures = m_clock.Figures(m_seenDone, m_seenTotal, m_seenAt);
    m_seenDone = m_worker.Done();
    m_seenTotal = m_worker.Total();
    m_seenAt = ProgressClock::Clock::now();
    ShowFigures(figures);
    if (m_desktop)
        m_desktop->ShowProgress(figures.percent / 100.0);
}

void ProgressDialog::ShowFigures(const ProgressFigures& figures)
{
    const wxString percent = PercentLabel(figures.percent);
    if (m_percentText->GetLabel() != percent)
        m_percentText->SetLabel(percent);
    if (m_bar->GetValue() != figures.percent)
        m_bar->SetValue(figures.percent);
    if (m_cancelAsked)
        return;
    wxString amount = wxString::FromUTF8(figures.amount);
    // Once every byte is counted, the worker is writing out and closing.
    wxString rate = figures.complete ? wxString(_("Finishing ...")) : figures.RateLine();
    if (amount.empty())
        amount = " ";
    if (rate.empty())
        rate = " ";
    if (m_amountText->GetLabel() != amount)
        m_amountText->SetLabel(amount);
    if (m_rateText->GetLabel() != rate)
        m_rateText->SetLabel(rate);
}

} // namespace zel
