// Every later start: asks for the master password, opens the main window.
#pragma once

#include <wx/dialog.h>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

class Logintoapp : public wxDialog {
public:
    enum { kEnterId = 240, kCancelId = 241, kShowPasswordId = 260, kHintId = 261 };

    // Keeps the day stamp current and builds the dialog; ShowModal() runs it.
    explicit Logintoapp(const wxString& title);

    wxPanel* mainPanel = nullptr;
    wxStaticText* prompt = nullptr;
    wxButton* enterButton = nullptr;
    wxButton* cancelButton = nullptr;
    wxTextCtrl* passwordField = nullptr;
    wxCheckBox* showPasswordBox = nullptr;
    wxCheckBox* hintBox = nullptr;
    wxStaticText* hintText = nullptr;
    wxBoxSizer* layout = nullptr;

private:
    void OnEnter(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnShowPassword(wxCommandEvent& event);
    void OnHint(wxCommandEvent& event);
};
