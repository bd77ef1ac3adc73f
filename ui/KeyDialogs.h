// The windows of the user's keys: encryption for contacts, adding a
// contact, and the user's own public key. Thin over jobs/Keys.h: the
// checks and the files are there.
#pragma once

#include "engine/age/KeyFiles.h"
#include "jobs/Keys.h"
#include "store/StateStore.h"

#include <wx/dialog.h>

#include <string>
#include <vector>

class wxButton;
class wxCheckBox;
class wxCheckListBox;
class wxListBox;
class wxTextCtrl;

namespace zel {

// A contact's key as a list shows it: its start and its end.
wxString ShortKey(const std::string& key);

// A name and one or more keys, typed or pasted, or imported from a ".pub"
// or recipients file. OK adds them (each key checked first; a refusal is
// said and nothing is added).
class AddContactDialog : public wxDialog {
public:
    AddContactDialog(wxWindow* parent, StatePaths paths);

    wxTextCtrl* nameField = nullptr;
    wxTextCtrl* keyField = nullptr;
    wxButton* importButton = nullptr;
    wxButton* addButton = nullptr;
    wxButton* cancelButton = nullptr;

private:
    void OnImport(wxCommandEvent& event);
    void OnAdd(wxCommandEvent& event);
    const StatePaths m_paths;
};

// "Encrypt for…": the contacts to encrypt for, the user's own key, and the
// armor. Ends with wxID_OK when Encrypt was pressed.
class EncryptForDialog : public wxDialog {
public:
    EncryptForDialog(wxWindow* parent, StatePaths paths);

    // The ticked contacts' keys; a key that no longer parses is said as the
    // failure.
    Failure Recipients(age::RecipientList& out) const;
    bool ToSelf() const;
    bool Armor() const;

    wxCheckListBox* contactList = nullptr;
    wxButton* addButton = nullptr;
    wxCheckBox* selfBox = nullptr;
    wxCheckBox* armorBox = nullptr;
    wxButton* encryptButton = nullptr;
    wxButton* cancelButton = nullptr;

private:
    void LoadContacts();
    void UpdateEncryptButton();
    void OnAdd(wxCommandEvent& event);
    const StatePaths m_paths;
    std::vector<Contact> m_contacts;
};

// "My Key…": the user's public key to copy, and the contacts to remove.
class MyKeyDialog : public wxDialog {
public:
    MyKeyDialog(wxWindow* parent, StatePaths paths, const wxString& publicKey);

    wxTextCtrl* keyField = nullptr;
    wxButton* copyButton = nullptr;
    wxListBox* contactList = nullptr;
    wxButton* removeButton = nullptr;
    wxButton* closeButton = nullptr;

private:
    void LoadContacts();
    void OnCopy(wxCommandEvent& event);
    void OnRemove(wxCommandEvent& event);
    const StatePaths m_paths;
    std::vector<Contact> m_contacts;
};

} // namespace zel
