// First start: the user sets the master password and its hint.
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

class startapp : public wxDialog {
public:
    enum { kStartId = 180, kCancelId = 181, kShowPasswordId = 200 };

    // Builds the dialog; ShowModal() runs it.
    explicit startapp(const wxString& title);

    wxPanel* mainPanel = nullptr;
    wxStaticText* passwordLabel = nullptr;
    wxStaticText* confirmLabel = nullptr;
    wxStaticText* hintLabel = nullptr;
    wxCheckBox* showPasswordBox = nullptr;
    wxButton* startButton = nullptr;
    wxButton* cancelButton = nullptr;
    wxTextCtrl* passwordField = nullptr;
    wxTextCtrl* confirmField = nullptr;
    wxTextCtrl* hintField = nullptr;
    wxBoxSizer* layout = nullptr;
    // Advice and help for the new password; the rules above stay what decides.
    std::unique_ptr<zel::StrengthMeter> meter;
    std::unique_ptr<zel::PassphraseButtons> passphrase;

private:
    void OnStart(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnShowPassword(wxCommandEvent& event);
};
