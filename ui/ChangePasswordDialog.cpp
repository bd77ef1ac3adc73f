/*
 * Lets the user replace the master password and its hint. The constructor builds the form, and
 * OnChange checks the entries, has the state store write them and only then updates the shared
 * masterPassword. Rejected entries and a password that could not be changed leave the dialog open
 * for another try. A changed password ends it with wxID_OK even if the hint was not saved, and
 * Cancel ends it with wxID_CANCEL.
 */
#include "ui/ChangePasswordDialog.h"

#include "base/Text.h"
#include "jobs/Keys.h"
#include "store/ScrambleCodec.h"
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

setpswrd::setpswrd(const wxString& title, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(400, 300), wxDEFAULT_DIALOG_STYLE)
{
    // The buttons and the check box sit on mainPanel, but command events travel up through the
    // parents, so binding on the dialog reaches them.
    Bind(wxEVT_BUTTON, &setpswrd::OnChange, this, kChangeId);
    Bind(wxEVT_BUTTON, &setpswrd::OnCancel, this, kCancelId);
    Bind(wxEVT_CHECKBOX, &setpswrd::OnShowPassword, this, kShowPasswordId);

    mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    const wxFont labelFont(12, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    newPasswordLabel = new wxStaticText(mainPanel, wxID_ANY, _("Enter New Password  "));
    confirmLabel = new wxStaticText(mainPanel, wxID_ANY, _("Confirm Password    "));
    hintLabel = new wxStaticText(mainPanel, wxID_ANY, _("Enter Password Hint"));
    for (wxStaticText* label : {newPasswordLabel, confirmLabel, hintLabel})
        label->SetFont(labelFont);
    note = new wxStaticText(mainPanel, wxID_ANY,
                            _("Any file,folder can be decrypted\nwith just that password when it\nwas used in encryption. "));
    note->SetFont(wxFont(12, wxFONTFAMILY_ROMAN, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL));
    SizeLabelForFont(note);
    showPasswordBox = new wxCheckBox(mainPanel, kShowPasswordId, _("Show Password"));
    changeButton = new wxButton(mainPanel, kChangeId, _("Change"));
    cancelButton = new wxButton(mainPanel, kCancelId, _("Cancel"));
    newPasswordField = new wxTextCtrl(mainPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    confirmField = new wxTextCtrl(mainPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    hintField = new wxTextCtrl(mainPanel, wxID_ANY, "");
    hintField->SetMaxLength(kMaxHintLength);
    SetPlaceholder(hintField, _("Min 2 and Max 5 Characters"));

    // Both helpers are given the fields, so they are made after them, and before the layout below
    // takes in their rows and buttons.
    meter = std::make_unique<StrengthMeter>(mainPanel, newPasswordField);
    passphrase = std::make_unique<PassphraseButtons>(mainPanel, newPasswordField, confirmField, showPasswordBox);

    SetAccessibleName(newPasswordField, _("Enter New Password"));
    SetAccessibleName(confirmField, _("Confirm Password"));
    SetAccessibleName(hintField, _("Enter Password Hint"));
    // Enter in any field presses Change; Escape presses Cancel.
    changeButton->SetDefault();
    // Has to be named, because kCancelId is not the wxID_CANCEL that a dialog looks for by itself.
    SetEscapeId(kCancelId);

    // The same pairs of label and number return in the FieldRow calls below; a change to one
    // belongs in the other as well.
    AlignFieldRows({{newPasswordLabel, 5}, {confirmLabel, 14}, {hintLabel, 17}});
    layout = new wxBoxSizer(wxVERTICAL);
    layout->AddStretchSpacer();
    layout->Add(FieldRow(newPasswordLabel, 5, newPasswordField), 1, wxEXPAND | wxALL, 5);
    layout->Add(meter->Rows(), 0, wxEXPAND | wxLEFT | wxRIGHT, 7);
    layout->Add(FieldRow(confirmLabel, 14, confirmField), 1, wxEXPAND | wxALL, 5);
    layout->Add(FieldRow(hintLabel, 17, hintField), 1, wxEXPAND | wxALL, 5);
    layout->AddStretchSpacer();
    auto* noteRow = new wxBoxSizer(wxHORIZONTAL);
    noteRow->Add(note, 1, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    noteRow->AddSpacer(20);
    layout->Add(noteRow, 1, wxALIGN_RIGHT, 5);
    layout->AddStretchSpacer();
    layout->Add(CheckRow(showPasswordBox, {passphrase->generate, passphrase->copy}), 1, wxEXPAND);
    layout->AddStretchSpacer();
    layout->Add(DialogButtonRow(changeButton, cancelButton), 1, wxALIGN_RIGHT, 20);
    layout->AddStretchSpacer();
    mainPanel->SetSizer(WithStandardMargin(layout));

    // Fitting needs the finished sizer, and centring needs the final size, hence this order at the
    // end.
    FitToContent(*this, wxSize(400, 300), mainPanel);
    Centre(wxBOTH);
}

void setpswrd::OnChange(wxCommandEvent&)
{
    const wxString password = newPasswordField->GetValue();
    const wxString hint = hintField->GetValue();
    // On a refusal nothing has been written yet, and the entries stay in their fields to be
    // corrected.
    if (!AcceptNewPassword(password, confirmField->GetValue(), hint, HintWording::ChangePassword, this))
        return;

    const StatePaths& paths = statePaths;
    // Receives the new encoded password while masterPassword still holds the old one. The follower
    // below is built from that old value, decoded to the typed text and converted to UTF-8, so it
    // has to be made before the assignment further down.
    wxString newMaster;
    // The user's key changes with the password, or neither does.
    OwnKeyFollower follower(paths, ToUtf8(DecodeText(masterPassword)), age::kEncryptWorkFactor);
    const Failure failed = StateStore(paths).ChangePassword(password, hint, newMaster, &follower);
    // The path in the failure tells how far the change got. A failure at paths.dbqor5 concerns
    // only the hint and passes on to the code below, with the password already changed. A failure
    // at another path means that the old password still holds, so the method leaves before
    // masterPassword is touched.
    if (failed && failed.path != paths.dbqor5) {
        // The stored password is still the old one; so is the key in memory.
        ShowMessage(_("The password could not be changed.") + "\n" + failed.Describe(), wxICON_ERROR, this);
        return;
    }
    // Comes before both endings, since the stored password is the new one in either case; keeping
    // the old value would leave memory and store at odds.
    masterPassword = newMaster;
    if (failed) {
        ShowMessage(_("The password is changed, but its hint could not be saved.") + "\n" + failed.Describe(),
                    wxICON_ERROR, this);
        // Still wxID_OK, because the caller has to learn that the password itself did change.
        EndModal(wxID_OK);
        return;
    }
    ShowMessage(_("Password is changed successfully"), wxICON_INFORMATION, this);
    EndModal(wxID_OK);
}

void setpswrd::OnCancel(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}

void setpswrd::OnShowPassword(wxCommandEvent& event)
{
    // A ticked box means visible, hence the negation. Both password fields switch together so that
    // they can be compared; the hint is plain text throughout.
    const bool masked = !event.IsChecked();
    SetPasswordMasked(newPasswordField, masked);
    SetPasswordMasked(confirmField, masked);
}
