// The three options of the jobs, their defaults, and the way to the
// change-password dialog. The boxes take effect on Ok or Apply only.
#pragma once

#include <wx/dialog.h>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxPanel;

class appSettings : public wxDialog {
public:
    enum {
        kDeleteOriginalId = 280, kDeleteEncryptedId = 281, kEncryptNameId = 282, kStrongFormatId = 283,
        kOkId = 320, kCancelId = 321, kApplyId = 322, kDefaultsId = 323, kChangePasswordId = 324,
    };

    // Loads the options from "dbqor3" and builds the dialog above `parent`;
    // ShowModal() runs it.
    explicit appSettings(const wxString& title, wxWindow* parent = nullptr);

    wxButton* m_okButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxButton* m_applyButton = nullptr;
    wxButton* m_defaultsButton = nullptr;
    wxButton* m_changePasswordButton = nullptr;
    wxCheckBox* m_deleteOriginalBox = nullptr;
    wxCheckBox* m_deleteEncryptedBox = nullptr;
    wxCheckBox* m_encryptNameBox = nullptr;
    // Kept in the preferences file, not in "dbqor3".
    wxCheckBox* m_strongFormatBox = nullptr;
    wxPanel* m_mainPanel = nullptr;
    wxPanel* m_optionsPanel = nullptr;
    wxPanel* m_toolsPanel = nullptr;
    wxPanel* m_buttonsPanel = nullptr;
    wxBoxSizer* m_mainSizer = nullptr;
    wxBoxSizer* m_optionsSizer = nullptr;
    wxBoxSizer* m_toolsSizer = nullptr;
    wxBoxSizer* m_buttonsSizer = nullptr;

private:
    // Writes the three options to "dbqor3" and the strong format to the
    // preferences file; a failure is shown in a box of this dialog.
    // On success the process-wide options follow the boxes.
    bool WriteOptions();
    void MarkChanged();
    // "Default Settings" was pressed since the last write.
    bool m_defaultsChosen = false;

    void OnBoxToggled(wxCommandEvent& event);
    void OnOk(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnApply(wxCommandEvent& event);
    void OnDefaults(wxCommandEvent& event);
    void OnChangePassword(wxCommandEvent& event);
};
