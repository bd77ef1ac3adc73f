#include "ui/FirstRunDialog.h"

#include "app/AppState.h"
#include "store/StateStore.h"
#include "ui/PasswordMessages.h"
#include "ui/UiServices.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <stdexcept>

using namespace zel;

namespace {

wxBoxSizer* FieldRow(wxWindow* label, wxWindow* field)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(label, 1, wxALL, 1);
    row->AddSpacer(5);
    row->Add(field, 2, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    return row;
}

} // namespace

startapp::startapp(const wxString& title)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(400, 230),
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLIP_CHILDREN)
{
    SetIcon(ApplicationIcon());

    Bind(wxEVT_BUTTON, &startapp::OnStart, this, kStartId);
    Bind(wxEVT_BUTTON, &startapp::OnCancel, this, kCancelId);
    Bind(wxEVT_CHECKBOX, &startapp::OnShowPassword, this, kShowPasswordId);

    mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    const wxFont labelFont(12, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    passwordLabel = new wxStaticText(mainPanel, wxID_ANY, "Enter A Password");
    confirmLabel = new wxStaticText(mainPanel, wxID_ANY, "Confirm Password");
    hintLabel = new wxStaticText(mainPanel, wxID_ANY, "A Password Hint ");
    for (wxStaticText* label : {passwordLabel, confirmLabel, hintLabel})
        label->SetFont(labelFont);
    showPasswordBox = new wxCheckBox(mainPanel, kShowPasswordId, "Show Password");
    startButton = new wxButton(mainPanel, kStartId, "Start");
    cancelButton = new wxButton(mainPanel, kCancelId, "Cancel");
    passwordField = new wxTextCtrl(mainPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    confirmField = new wxTextCtrl(mainPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    hintField = new wxTextCtrl(mainPanel, wxID_ANY, "");
    hintField->SetMaxLength(kMaxHintLength);
    hintField->SetHint("Min 2 and Max 5 Characters");

    layout = new wxBoxSizer(wxVERTICAL);
    layout->AddStretchSpacer();
    layout->Add(FieldRow(passwordLabel, passwordField), 1, wxEXPAND | wxALL, 5);
    layout->Add(FieldRow(confirmLabel, confirmField), 1, wxEXPAND | wxALL, 5);
    layout->Add(FieldRow(hintLabel, hintField), 1, wxEXPAND | wxALL, 5);
    layout->AddStretchSpacer();
    auto* checkRow = new wxBoxSizer(wxHORIZONTAL);
    checkRow->AddSpacer(5);
    checkRow->Add(showPasswordBox, 1, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    layout->Add(checkRow, 1);
    layout->AddStretchSpacer();
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->AddStretchSpacer();
    buttonRow->Add(startButton, 0);
    buttonRow->AddSpacer(10);
    buttonRow->AddStretchSpacer();
    buttonRow->AddSpacer(10);
    buttonRow->Add(cancelButton, 0);
    buttonRow->AddSpacer(20);
    buttonRow->AddStretchSpacer();
    layout->Add(buttonRow, 1, wxALIGN_RIGHT, 20);
    layout->AddStretchSpacer();
    mainPanel->SetSizer(layout);

    Centre(wxBOTH);
    passwordField->SetFocus();
    ShowModal();
}

void startapp::OnStart(wxCommandEvent&)
{
    const wxString password = passwordField->GetValue();
    const wxString hint = hintField->GetValue();
    if (!AcceptNewPassword(password, confirmField->GetValue(), hint,
                           "Please enter a minimum two or maximum five character hint for your password."))
        return;

    StateStore store(statePaths);
    FileStatus written;
    try {
        written = store.FirstRunSetup(password, hint, LocalToday());
    } catch (const std::exception& e) {
        ShowMessage(wxString::Format("The password could not be set: %s", e.what()), wxICON_ERROR);
        return;
    }
    if (!written.ok) {
        // Stay open: the user may fix the folder and press Start again, or cancel.
        ShowMessage("The password could not be set.\n" + written.Describe(), wxICON_ERROR);
        return;
    }
    ShowMessage("Password has been set.\nPlease restart the application.", wxICON_INFORMATION);
    EndModal(wxID_OK);
}

void startapp::OnCancel(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}

void startapp::OnShowPassword(wxCommandEvent& event)
{
    const bool masked = !event.IsChecked();
    SetPasswordMasked(passwordField, masked);
    SetPasswordMasked(confirmField, masked);
}
