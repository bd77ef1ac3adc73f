/*
 * Asks for the master password and opens the main window when it is accepted. The constructor has
 * the day stamp checked, builds the controls and reads the hint, which stays hidden until its box
 * is ticked. Enter sends the typed text to StateStore::Login. On success the shared masterPassword
 * is set, the main frame is made and shown, and the dialog ends with wxID_OK. The password has to
 * be in place before that frame starts a job, because its jobs read it.
 */
#include "ui/LoginDialog.h"

#include "base/Today.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/MainWindow.h"
#include "ui/Startup.h"
#include "ui/UiServices.h"
#include "ui/platform/NativeCalls.h"
#include "ui/platform/WindowFit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/translation.h>

#include <algorithm>

using namespace zel;

Logintoapp::Logintoapp(const wxString& title)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(350, 200), wxDEFAULT_DIALOG_STYLE)
{
    SetIcon(ApplicationIcon());

    // This store serves the day stamp here and the hint further down; OnEnter makes one of its
    // own.
    StateStore store(statePaths);
    // A stamp that cannot be written changes nothing for the user; one that
    // cannot be read is a damaged file to hear of.
    ReportStateFailure(store.CheckDayStamp(LocalToday()), true);

    Bind(wxEVT_BUTTON, &Logintoapp::OnEnter, this, kEnterId);
    Bind(wxEVT_BUTTON, &Logintoapp::OnCancel, this, kCancelId);
    Bind(wxEVT_CHECKBOX, &Logintoapp::OnShowPassword, this, kShowPasswordId);
    Bind(wxEVT_CHECKBOX, &Logintoapp::OnHint, this, kHintId);

    mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    const wxFont textFont(12, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    prompt = new wxStaticText(mainPanel, wxID_ANY, _("Enter Password"));
    prompt->SetFont(textFont);
    SizeLabelForFont(prompt);
    enterButton = new wxButton(mainPanel, kEnterId, _("Enter"));
    cancelButton = new wxButton(mainPanel, kCancelId, _("Cancel"));
    passwordField = new wxTextCtrl(mainPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    showPasswordBox = new wxCheckBox(mainPanel, kShowPasswordId, _("Show Password"));
    // TRANSLATORS: The blank before the words is part of the label.
    hintBox = new wxCheckBox(mainPanel, kHintId, _(" Hint Password"));
    // With wxST_NO_AUTORESIZE, SetLabel does not resize the control, so its size is worked out by
    // hand once the hint is known.
    hintText = new wxStaticText(mainPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    hintText->SetFont(textFont);

    layout = new wxBoxSizer(wxVERTICAL);
    layout->AddStretchSpacer(1);
    layout->Add(prompt, 1, wxALIGN_CENTER, 20);
    layout->Add(passwordField, 1, wxEXPAND | wxALL, 10);
    layout->AddStretchSpacer(1);
    auto* showRow = new wxBoxSizer(wxHORIZONTAL);
    showRow->Add(showPasswordBox, 1, wxLEFT, 10);
    layout->Add(showRow, 1, 0, 5);
    layout->AddStretchSpacer(1);
    auto* hintRow = new wxBoxSizer(wxHORIZONTAL);
    hintRow->Add(hintBox, 1, wxLEFT, 10);
    hintRow->AddSpacer(100);
    // The hint's room is kept while it is hidden, so showing it moves nothing.
    hintRow->Add(hintText, 1, wxLEFT | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 10);
    layout->Add(hintRow, 1, 0, 5);
    layout->AddStretchSpacer(2);
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->AddStretchSpacer(1);
    buttonRow->Add(enterButton, 0);
    buttonRow->AddSpacer(20);
    buttonRow->AddStretchSpacer(1);
    buttonRow->AddSpacer(20);
    buttonRow->Add(cancelButton, 0);
    buttonRow->AddStretchSpacer(1);
    layout->Add(buttonRow, 1, wxALIGN_CENTER, 20);
    layout->AddStretchSpacer(1);
    mainPanel->SetSizer(WithStandardMargin(layout));

    wxString hint;
    // A hint that cannot be read is reported, and the building of the dialog goes on.
    ReportStateFailure(store.ReadHint(hint));
    hintText->SetLabel(hint);
    // Room for the hint in its font, whatever the text size.
    SizeLabelForFont(hintText);
    const wxSize hintSize = hintText->GetEffectiveMinSize();
    // At least 80 by 20, more when the text needs it: a hint measuring 60 by 24 gets 80 by 24. It
    // is measured before the control is hidden.
    hintText->SetMinSize(wxSize(std::max(80, hintSize.x), std::max(20, hintSize.y)));
    hintText->Hide();

    SetAccessibleName(passwordField, _("Enter Password"));
    // Enter in the field presses Enter; Escape presses Cancel.
    enterButton->SetDefault();
    SetEscapeId(kCancelId);

    FitToContent(*this, wxSize(350, 200), mainPanel);
    Centre(wxBOTH);
    passwordField->SetFocus();
}

void Logintoapp::OnEnter(wxCommandEvent&)
{
    // A refused login returns without EndModal, so the dialog stays open for another try.
    const LoginResult login = StateStore(statePaths).Login(passwordField->GetValue(), LocalToday());
    if (login.problem != LoginProblem::None) {
        ShowNotice(LoginNotice(login), this);
        return;
    }
    // What the store returned is kept, not the typed text; the main window passes it through
    // DecodeText before unlocking the user's key.
    masterPassword = login.master;
    auto* frame = new EDcrypt(kProductTitle);   // owned by the toolkit from here on
    // Shown before the dialog ends, so the program is not left without a window in between.
    frame->Show();
    EndModal(wxID_OK);
}

void Logintoapp::OnCancel(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}

void Logintoapp::OnShowPassword(wxCommandEvent& event)
{
    SetPasswordMasked(passwordField, !event.IsChecked());
}

void Logintoapp::OnHint(wxCommandEvent& event)
{
    // No new layout is needed, as the row reserves the hint's space while it is hidden.
    hintText->Show(event.IsChecked());
}
