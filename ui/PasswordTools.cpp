/*
 * Rates a password while it is typed, fills in a generated one and copies it to the clipboard for
 * a limited time. Text events from the password field drive the meter, and a generated phrase
 * reaches it the same way. A copied secret is remembered until the timer or the destructor takes
 * it off the clipboard. The event handlers capture `this`, so each of these objects must stay at
 * its address while its controls or timer can still send events.
 */
#include "ui/PasswordTools.h"

#include "base/Passphrase.h"
#include "ui/UiServices.h"
#include "ui/platform/NativeCalls.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>

namespace zel {

StrengthMeter::StrengthMeter(wxWindow* parent, wxTextCtrl* field)
{
    bar = new wxGauge(parent, wxID_ANY, kStrengthSteps, wxDefaultPosition, wxSize(-1, 8),
                      wxGA_HORIZONTAL | wxGA_SMOOTH);
    SetAccessibleName(bar, _("Password strength"));
    ShowProgressFill(bar);
    // Fixed widths: the layout must not move while the user types. The
    // longest word differs between languages: room for each of them.
    word = new wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    wxSize widest;
    for (const StrengthLevel level : {StrengthLevel::VeryWeak, StrengthLevel::Weak, StrengthLevel::Fair,
                                      StrengthLevel::Strong, StrengthLevel::VeryStrong}) {
        word->SetLabel(StrengthWord(level));
        word->InvalidateBestSize();   // a label that does not resize keeps its old best size
        widest.IncTo(word->GetBestSize());
    }
    word->SetMinSize(widest);
    hint = new wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                            wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    // Keeps one line of height while the hint is empty, so that its first text doesn't push the
    // rows below it down.
    hint->SetMinSize(wxSize(-1, hint->GetCharHeight()));
    field->Bind(wxEVT_TEXT, [this, field](wxCommandEvent& event) {
        Show(field->GetValue());
        // Without Skip, handlers further along the chain would miss the text event.
        event.Skip();
    });
    // Measuring left the last word in the label; an empty password blanks it.
    Show(wxString());
}

wxBoxSizer* StrengthMeter::Rows()
{
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    line->Add(bar, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    line->Add(word, 0, wxALIGN_CENTER_VERTICAL);
    auto* rows = new wxBoxSizer(wxVERTICAL);
    rows->Add(line, 0, wxEXPAND);
    rows->Add(hint, 0, wxEXPAND | wxTOP, 2);
    return rows;
}

void StrengthMeter::Show(const wxString& password)
{
    if (password.empty()) {
        bar->SetValue(0);
        word->SetLabel(wxString());
        hint->SetLabel(wxString());
        return;
    }
    const PasswordStrength strength = EstimateStrength(password);
    // A level with value 0 still fills one step, so an empty bar is kept for an empty field.
    bar->SetValue(static_cast<int>(strength.level) + 1);
    word->SetLabel(StrengthWord(strength.level));
    hint->SetLabel(WeaknessHintText(strength.hint));
    // The label may be cut short with an ellipsis; the tooltip holds the whole hint.
    hint->SetToolTip(WeaknessHintText(strength.hint));
}

SecretClipboard::SecretClipboard()
{
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ClearIfStillOurs(); });
}

SecretClipboard::~SecretClipboard()
{
    // Clears at once instead of leaving the secret for a timer that ends with this object.
    m_timer.Stop();
    ClearIfStillOurs();
}

bool SecretClipboard::Copy(const wxString& secret)
{
    wxClipboardLocker open;
    if (!open)
        return false;
    // The composite owns the objects added to it, and SetData hands the composite to the
    // clipboard, so nothing is deleted here.
    auto* data = new wxDataObjectComposite;
    data->Add(new wxTextDataObject(secret), true);
    auto* hintType = new wxCustomDataObject(wxDataFormat(kPasswordManagerHintFormat));
    hintType->SetData(std::strlen(kPasswordManagerHintValue), kPasswordManagerHintValue);
    data->Add(hintType);
    if (!wxTheClipboard->SetData(data))
        return false;
    // Set only after the clipboard took the data, so a failed copy leaves the earlier secret and
    // its running timer as they were.
    m_copied = secret;
    // Starting again restarts a running timer: a second copy gets the full delay.
    m_timer.StartOnce(static_cast<int>(clearAfter.count()));
    return true;
}

void SecretClipboard::ClearIfStillOurs()
{
    if (m_copied.empty())
        return;
    // Something the user copied since stays where it is.
    wxClipboardLocker open;
    if (!!open) {
        wxTextDataObject held;
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(held) &&
            held.GetText() == m_copied)
            wxTheClipboard->Clear();
    }
    m_copied.clear();
}

PassphraseButtons::PassphraseButtons(wxWindow* parent, wxTextCtrl* password, wxTextCtrl* confirm,
                                     wxCheckBox* showPassword)
    : m_password(password), m_confirm(confirm), m_showPassword(showPassword)
{
    generate = new wxButton(parent, wxID_ANY, _("Generate"));
    copy = new wxButton(parent, wxID_ANY, _("Copy"));
    generate->SetToolTip(_("Fill both fields with six random words."));
    copy->SetToolTip(_("Copy the password; the clipboard is cleared after 45 seconds."));
    generate->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        const wxString phrase = GeneratePassphrase();
        // ChangeValue sends no text event and SetValue does. With the confirmation filled first,
        // both fields already match when the password's event goes out.
        m_confirm->ChangeValue(phrase);
        m_password->SetValue(phrase);   // tells the meter
        // Setting the box from code sends no check box event, so both fields are unmasked
        // explicitly below.
        m_showPassword->SetValue(true);
        SetPasswordMasked(m_password, false);
        SetPasswordMasked(m_confirm, false);
    });
    copy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // With an empty field, the clipboard keeps what it holds.
        if (!m_password->IsEmpty())
            clipboard.Copy(m_password->GetValue());
    });
}

} // namespace zel
