// What the two windows that set a password offer beyond its rules: a
// strength meter under the new-password field, a passphrase generator, and
// a copy to the clipboard that password managers skip and that goes away.
#pragma once

#include "base/PasswordStrength.h"

#include <wx/string.h>
#include <wx/timer.h>

#include <chrono>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxGauge;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

namespace zel {

// A level bar in five steps, its word, and for a weak password one hint.
// The controls belong to `parent`; the meter follows the field it watches.
class StrengthMeter {
public:
    StrengthMeter(wxWindow* parent, wxTextCtrl* field);
    // Bar and word on one line, the hint under them.
    wxBoxSizer* Rows();
    void Show(const wxString& password);

    wxGauge* bar = nullptr;
    wxStaticText* word = nullptr;
    wxStaticText* hint = nullptr;
};

// Puts a secret on the clipboard with the type that tells clipboard
// managers not to keep it, and clears the clipboard after `clearAfter` if
// it still holds the secret; at the latest when this object goes.
class SecretClipboard {
public:
    SecretClipboard();
    ~SecretClipboard();
    SecretClipboard(const SecretClipboard&) = delete;
    SecretClipboard& operator=(const SecretClipboard&) = delete;

    bool Copy(const wxString& secret);

    std::chrono::milliseconds clearAfter{std::chrono::seconds(45)};

private:
    void ClearIfStillOurs();

    wxTimer m_timer;
    wxString m_copied;
};

// The MIME type and value KDE's clipboard (and others) read as "do not keep".
constexpr char kPasswordManagerHintFormat[] = "x-kde-passwordManagerHint";
constexpr char kPasswordManagerHintValue[] = "secret";

// Generate and Copy for a password and its confirmation: Generate fills both
// with a new passphrase and turns the show-password box on so the user sees
// what to write down; Copy puts the password field's text on the clipboard.
class PassphraseButtons {
public:
    PassphraseButtons(wxWindow* parent, wxTextCtrl* password, wxTextCtrl* confirm, wxCheckBox* showPassword);

    wxButton* generate = nullptr;
    wxButton* copy = nullptr;
    SecretClipboard clipboard;

private:
    wxTextCtrl* m_password;
    wxTextCtrl* m_confirm;
    wxCheckBox* m_showPassword;
};

} // namespace zel
