// Replaces the master password and its hint.
#pragma once

#include "ui/PasswordTools.h"

#include <wx/dialog.h>

#include <memory>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

class setpswrd : public wxDialog {
public:
    enum { kChangeId = 340, kCancelId = 341, kShowPasswordId = 342 };

    // Builds the dialog above `parent`; ShowModal() runs it.
    explicit setpswrd(const wxString& title, wxWindow* parent = nullptr);

    wxPanel* mainPanel = nullptr;
    wxStaticText* newPasswordLabel = nullptr;
    wxStaticText* confirmLabel = nullptr;
    wxStaticText* hintLabel = nullptr;
    wxStaticText* note = nullptr;
    wxCheckBox* showPasswordBox = nullptr;
    wxButton* changeButton = nullptr;
    wxButton* cancelButton = nullptr;
    wxTextCtrl* newPasswordField = nullptr;
    wxTextCtrl* confirmField = nullptr;
    wxTextCtrl* hintField = nullptr;
    wxBoxSizer* layout = nullptr;
    // Advice and help for the new password; the rules above stay what decides.
    std::unique_ptr<zel::StrengthMeter> meter;
    std::unique_ptr<zel::PassphraseButtons> passphrase;

private:
    void OnChange(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnShowPassword(wxCommandEvent& event);
};
