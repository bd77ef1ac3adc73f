/*
 * Lets the user edit four stored switches, go back to their defaults and open the password change.
 * The constructor reads the stored values into process-wide variables and from there into the
 * boxes. A click on a box only raises the shared `settingsChanged` flag, which tells Ok whether
 * there is anything to write. Ok and Apply go through the same write step, which updates the
 * process-wide values only after both stores have accepted the new ones.
 */
#include "ui/SettingsDialog.h"

#include "store/Preferences.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/ChangePasswordDialog.h"
#include "ui/Startup.h"
#include "ui/UiServices.h"
#include "ui/platform/WindowFit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/translation.h>

using namespace zel;

appSettings::appSettings(const wxString& title, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(400, 230), wxDEFAULT_DIALOG_STYLE)
{
    Bind(wxEVT_BUTTON, &appSettings::OnOk, this, kOkId);
    Bind(wxEVT_BUTTON, &appSettings::OnCancel, this, kCancelId);
    Bind(wxEVT_BUTTON, &appSettings::OnApply, this, kApplyId);
    Bind(wxEVT_BUTTON, &appSettings::OnDefaults, this, kDefaultsId);
    Bind(wxEVT_BUTTON, &appSettings::OnChangePassword, this, kChangePasswordId);
    // An id range, 280 to 283, catches the clicks of all four boxes. A further box needs an id
    // inside the bound range, or its clicks never enable Apply.
    Bind(wxEVT_CHECKBOX, &appSettings::OnBoxToggled, this, kDeleteOriginalId, kStrongFormatId);

    // Parent windows own their children, so nothing created here is deleted by hand. Each
    // control's parent is the panel whose sizer places it, as the toolkit requires.
    m_mainPanel = new wxPanel(this);
    m_optionsPanel = new wxPanel(m_mainPanel);
    m_toolsPanel = new wxPanel(m_mainPanel);
    m_buttonsPanel = new wxPanel(m_mainPanel);

    m_okButton = new wxButton(m_buttonsPanel, kOkId, _("Ok"));
    m_cancelButton = new wxButton(m_buttonsPanel, kCancelId, _("Cancel"));
    m_applyButton = new wxButton(m_buttonsPanel, kApplyId, _("Apply"));
    m_defaultsButton = new wxButton(m_toolsPanel, kDefaultsId, _("Default Settings"));
    m_changePasswordButton = new wxButton(m_toolsPanel, kChangePasswordId, _("Change Password"));
    // The blank at the end is part of the translation key; without it the lookup finds no
    // translation.
    m_deleteOriginalBox = new wxCheckBox(m_optionsPanel, kDeleteOriginalId, _("Delete Original File After Encryption "));
    m_deleteEncryptedBox = new wxCheckBox(m_optionsPanel, kDeleteEncryptedId, _("Delete Encrypted File After Decryption"));
    m_encryptNameBox = new wxCheckBox(m_optionsPanel, kEncryptNameId, _("Encrypt File Name"));
    m_strongFormatBox = new wxCheckBox(m_optionsPanel, kStrongFormatId, _("Use Strong Encryption (age format)"));

    m_optionsSizer = new wxBoxSizer(wxVERTICAL);
    for (wxCheckBox* box : {m_deleteOriginalBox, m_deleteEncryptedBox, m_encryptNameBox, m_strongFormatBox})
        m_optionsSizer->Add(box, 1, wxEXPAND | wxALL, 5);

    m_toolsSizer = new wxBoxSizer(wxHORIZONTAL);
    // Three spacers and two buttons of proportion 1 split the row into five equal shares, as far
    // as the labels' minimum widths allow. The Ok row differs: its buttons keep their own width
    // and only the spacers grow.
    m_toolsSizer->AddStretchSpacer(1);
    m_toolsSizer->Add(m_defaultsButton, 1);
    m_toolsSizer->AddStretchSpacer(1);
    m_toolsSizer->Add(m_changePasswordButton, 1);
    m_toolsSizer->AddStretchSpacer(1);

    m_buttonsSizer = new wxBoxSizer(wxHORIZONTAL);
    for (wxButton* button : {m_okButton, m_cancelButton, m_applyButton}) {
        m_buttonsSizer->AddStretchSpacer(1);
        m_buttonsSizer->Add(button, 0);
    }
    m_buttonsSizer->AddStretchSpacer(1);

    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    m_mainSizer->AddStretchSpacer(1);
    m_mainSizer->Add(m_optionsPanel, 0, wxEXPAND);
    m_mainSizer->AddStretchSpacer(1);
    m_mainSizer->Add(m_toolsPanel, 1, wxEXPAND | wxALL, 5);
    m_mainSizer->AddStretchSpacer(1);
    m_mainSizer->Add(m_buttonsPanel, 1, wxEXPAND | wxALL, 5);
    m_mainSizer->AddStretchSpacer(1);

    m_optionsPanel->SetSizer(m_optionsSizer);
    m_toolsPanel->SetSizer(m_toolsSizer);
    m_buttonsPanel->SetSizer(m_buttonsSizer);
    m_mainPanel->SetSizer(WithStandardMargin(m_mainSizer));

    StoredFlags stored;
    // A failed read is reported but does not stop the dialog from opening.
    ReportStateFailure(StateStore(statePaths).LoadFlags(stored));
    deleteOriginalAfterEncryption = stored.options.deleteOriginalAfterEncryption;
    deleteEncryptedAfterDecryption = stored.options.deleteEncryptedAfterDecryption;
    encryptFileName = stored.options.encryptFileName;
    m_deleteOriginalBox->SetValue(deleteOriginalAfterEncryption);
    m_deleteEncryptedBox->SetValue(deleteEncryptedAfterDecryption);
    m_encryptNameBox->SetValue(encryptFileName);
    LoadStrongFormatSetting();
    m_strongFormatBox->SetValue(strongFormat == StrongSetting::On);

    // `settingsChanged` outlives the dialog, and Cancel leaves it set. Without this reset,
    // MarkChanged() in the next dialog would take the change as already marked and leave Apply
    // disabled.
    m_applyButton->Disable();
    settingsChanged = false;
    // Escape does what Cancel does.
    SetEscapeId(kCancelId);
    FitToContent(*this, wxSize(400, 230), m_mainPanel);
    // Centred last, because the fit before it may change the size.
    Centre(wxBOTH);
}

void appSettings::MarkChanged()
{
    if (!settingsChanged) {
        m_applyButton->Enable();
        settingsChanged = true;
    }
}

// Stores the boxes in two steps, state file first, and goes on to the preferences only if that
// worked. The first failure ends the chain and is the one shown. The callers keep their changed
// state on false, so the user can try again.
bool appSettings::WriteOptions()
{
    const Options options{m_deleteOriginalBox->GetValue(), m_deleteEncryptedBox->GetValue(),
                          m_encryptNameBox->GetValue()};
    Failure failed = StateStore(statePaths).WriteOptions(options);
    if (!failed) {
        // Loaded before the one key is set; a failed load skips Save(), so a preferences file that
        // could not be read is not written over.
        Preferences prefs(PreferencesPath());
        failed = prefs.Load();
        if (!failed) {
            prefs.SetBool(kPrefStrongFormat, m_strongFormatBox->GetValue());
            failed = prefs.Save();
        }
    }
    // Said in a box of this dialog's own: the toolkit's error log would give
    // its box to whichever window it guesses is active.
    if (failed) {
        ShowMessage(failed.Describe(), wxICON_ERROR, this);
        return false;
    }
    // Only what was stored counts: the jobs see the boxes from here on.
    deleteOriginalAfterEncryption = options.deleteOriginalAfterEncryption;
    deleteEncryptedAfterDecryption = options.deleteEncryptedAfterDecryption;
    encryptFileName = options.encryptFileName;
    strongFormat = m_strongFormatBox->GetValue() ? StrongSetting::On : StrongSetting::Off;
    // Reached only after a successful write, so a failed one keeps the request for the next try.
    // Clearing it afterwards stops a later Apply from resetting the File mode again.
    if (m_defaultsChosen)
        fileMode = true;
    m_defaultsChosen = false;
    return true;
}

// A ticked box is only a change of this window until Ok or Apply; Cancel
// drops it with the window.
void appSettings::OnBoxToggled(wxCommandEvent&)
{
    MarkChanged();
}

void appSettings::OnOk(wxCommandEvent&)
{
    // With nothing changed since opening or the last Apply, Ok closes without touching either
    // file.
    if (settingsChanged) {
        // Stay open on a failed write, so the change is not silently lost.
        if (!WriteOptions())
            return;
        settingsChanged = false;
    }
    EndModal(wxID_OK);
}

void appSettings::OnCancel(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}

void appSettings::OnApply(wxCommandEvent&)
{
    // A failed write leaves Apply enabled and the flag set, so Ok will also try to write.
    if (!WriteOptions())
        return;
    m_applyButton->Disable();
    settingsChanged = false;
}

void appSettings::OnDefaults(wxCommandEvent&)
{
    // Called directly, because SetValue() sends no checkbox event and OnBoxToggled() would not
    // run.
    MarkChanged();
    const Options defaults;
    m_deleteOriginalBox->SetValue(defaults.deleteOriginalAfterEncryption);
    m_deleteEncryptedBox->SetValue(defaults.deleteEncryptedAfterDecryption);
    m_encryptNameBox->SetValue(defaults.encryptFileName);
    m_strongFormatBox->SetValue(false);
    m_defaultsChosen = true;   // the File mode comes back with the rest, on Ok or Apply
}

void appSettings::OnChangePassword(wxCommandEvent&)
{
    // Runs on top of this dialog and leaves the boxes and the changed flag as they are.
    setpswrd changer(_("Change Password"), this);
    changer.ShowModal();
}
