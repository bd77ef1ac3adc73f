/*
 * Shows the window where a first password and its hint are chosen, and has them stored. The
 * constructor builds the controls on one panel and binds the buttons and the check box to their
 * handlers. Start hands the field values to AcceptNewPassword and then to
 * StateStore::FirstRunSetup. The dialog ends with wxID_OK only when both succeed, so the result of
 * ShowModal tells a finished setup from a cancelled one.
 */
#include "ui/FirstRunDialog.h"

#include "base/Today.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/PasswordLayout.h"
#include "ui/PasswordMessages.h"
#include "ui/UiServices.h"
#include "ui/platform/NativeCalls.h"
#include "ui/platform/WindowFit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/translation.h>

using namespace zel;

// There is no wxRESIZE_BORDER in the style, so the user cannot change the size that FitToContent
// settles at the end.
startapp::startapp(const wxString& title)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(400, 230),
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLIP_CHILDREN)
{
    SetIcon(ApplicationIcon());

    // The handlers are bound on the dialog by id. Command events climb from a control to its
    // parents, so the buttons on mainPanel reach them, and the controls need not exist yet.
    Bind(wxEVT_BUTTON, &startapp::OnStart, this, kStartId);
    Bind(wxEVT_BUTTON, &startapp::OnCancel, this, kCancelId);
    Bind(wxEVT_CHECKBOX, &startapp::OnShowPassword, this, kShowPasswordId);

    mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    const wxFont labelFont(12, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    passwordLabel = new wxStaticText(mainPanel, wxID_ANY, _("Enter A Password"));
    confirmLabel = new wxStaticText(mainPanel, wxID_ANY, _("Confirm Password"));
    hintLabel = new wxStaticText(mainPanel, wxID_ANY, _("A Password Hint "));
    for (wxStaticText* label : {passwordLabel, confirmLabel, hintLabel})
        label->SetFont(labelFont);
    showPasswordBox = new wxCheckBox(mainPanel, kShowPasswordId, _("Show Password"));
    startButton = new wxButton(mainPanel, kStartId, _("Start"));
    cancelButton = new wxButton(mainPanel, kCancelId, _("Cancel"));
    passwordField = new wxTextCtrl(mainPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    confirmField = new wxTextCtrl(mainPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    hintField = new wxTextCtrl(mainPanel, wxID_ANY, "");
    // The control can cap the length but cannot demand a minimum. The hint is handed to
    // AcceptNewPassword when Start is pressed.
    hintField->SetMaxLength(kMaxHintLength);
    SetPlaceholder(hintField, _("Min 2 and Max 5 Characters"));

    // Both helpers are given the fields, so they are made after them and before the sizer code
    // that takes their rows and buttons.
    meter = std::make_unique<StrengthMeter>(mainPanel, passwordField);
    passphrase = std::make_unique<PassphraseButtons>(mainPanel, passwordField, confirmField, showPasswordBox);

    SetAccessibleName(passwordField, _("Enter A Password"));
    SetAccessibleName(confirmField, _("Confirm Password"));
    SetAccessibleName(hintField, _("A Password Hint"));
    // Enter in any field presses Start; Escape presses Cancel.
    startButton->SetDefault();
    SetEscapeId(kCancelId);

    AlignFieldRows({{passwordLabel, 5}, {confirmLabel, 5}, {hintLabel, 5}});
    layout = new wxBoxSizer(wxVERTICAL);
    layout->AddStretchSpacer();
    layout->Add(FieldRow(passwordLabel, 5, passwordField), 1, wxEXPAND | wxALL, 5);
    layout->Add(meter->Rows(), 0, wxEXPAND | wxLEFT | wxRIGHT, 7);
    layout->Add(FieldRow(confirmLabel, 5, confirmField), 1, wxEXPAND | wxALL, 5);
    layout->Add(FieldRow(hintLabel, 5, hintField), 1, wxEXPAND | wxALL, 5);
    layout->AddStretchSpacer();
    layout->Add(CheckRow(showPasswordBox, {passphrase->generate, passphrase->copy}), 1, wxEXPAND);
    layout->AddStretchSpacer();
    layout->Add(DialogButtonRow(startButton, cancelButton), 1, wxALIGN_RIGHT, 20);
    layout->AddStretchSpacer();
    mainPanel->SetSizer(WithStandardMargin(layout));

    FitToContent(*this, wxSize(400, 230), mainPanel);
    Centre(wxBOTH);
    passwordField->SetFocus();
}

void startapp::OnStart(wxCommandEvent&)
{
    const wxString password = passwordField->GetValue();
    const wxString hint = hintField->GetValue();
    if (!AcceptNewPassword(password, confirmField->GetValue(), hint, HintWording::FirstRun, this))
        return;

    // FirstRunSetup may fill this with a file name. Left empty, the success message has two lines;
    // with a name it has three, the middle one telling where the damaged file went.
    wxString keptAs;
    // A Failure tests true when something went wrong, so this branch is the error path.
    if (const Failure failed = StateStore(statePaths).FirstRunSetup(password, hint, LocalToday(), &keptAs)) {
        // Stay open: the user may fix the folder and press Start again, or cancel.
        ShowMessage(_("The password could not be set.") + "\n" + failed.Describe(), wxICON_ERROR, this);
        return;
    }
    // TRANSLATORS: %s is a file name.
    const wxString kept = keptAs.empty() ? wxString()
                                         : wxString::Format(_("The damaged password file was kept as '%s'."), keptAs) +
                                               "\n";
    ShowMessage(_("Password has been set.") + "\n" + kept + _("Please restart the application."), wxICON_INFORMATION,
                this);
    EndModal(wxID_OK);
}

void startapp::OnCancel(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}

void startapp::OnShowPassword(wxCommandEvent& event)
{
    // Ticked means readable, so the mask is the opposite of the tick. Both fields change together,
    // which lets the two entries be compared by eye.
    const bool masked = !event.IsChecked();
    SetPasswordMasked(passwordField, masked);
    SetPasswordMasked(confirmField, masked);
}
