/*
 * Offers three dialogs over the contacts and keys found under one StatePaths: adding contacts,
 * picking those to encrypt for, and showing the user's public key beside the contact list. The
 * last two keep m_contacts in the same order as the rows of their list, so a row number indexes
 * both, and LoadContacts rebuilds the pair after a change. The picking dialog opens the adding one
 * and reloads when it ends with wxID_OK. It encrypts nothing itself: its caller reads Recipients,
 * ToSelf and Armor once ShowModal has returned.
 */
#include "ui/KeyDialogs.h"

#include "base/FileSystem.h"
#include "base/Product.h"
#include "base/Text.h"
#include "ui/WindowServices.h"
#include "ui/platform/NativeCalls.h"
#include "ui/platform/WindowFit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/translation.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

namespace zel {

namespace {

// The handlers are bound on the dialogs by these ids, so ids used within one dialog must differ.
constexpr int kAddId = 200, kImportId = 201, kCopyId = 202, kRemoveId = 203;

// Asked of the toolkit at each call instead of being kept in a constant, because the default
// border depends on the platform the program runs on.
int Border() { return wxSizerFlags::GetDefaultBorder() * 2; }

void SayFailure(wxWindow* parent, const Failure& failure)
{
    WindowServices(parent).ShowMessage(failure.Describe(), MessageKind::Error, kProductTitle);
}

// The keys of a field or a recipients file: its lines without the comments
// and the blank ones.
std::vector<std::string> KeyLines(const wxString& text)
{
    std::vector<std::string> keys;
    // wxTOKEN_STRTOK joins runs of separators, so "\r\n" is one break and empty lines give no
    // token. A line of blanks still arrives and is dropped once trimmed. Trimming comes before the
    // "#" test, so an indented comment goes too: "# Office\r\n\r\n  age1abc \n" yields just
    // "age1abc".
    wxStringTokenizer lines(text, "\r\n", wxTOKEN_STRTOK);
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken().Trim(true).Trim(false);
        if (!line.empty() && !line.StartsWith("#"))
            keys.push_back(ToUtf8(line));
    }
    return keys;
}

wxString ContactLabel(const Contact& contact)
{
    // TRANSLATORS: A contact in a list: %1$s is the contact's name, %2$s the start and end of their key.
    return wxString::Format(_("%1$s (%2$s)"), contact.name, ShortKey(contact.key));
}

} // namespace

// Shortens a key for display only. Work on a contact uses the full key or the name kept in its
// Contact, never this text.
wxString ShortKey(const std::string& key)
{
    // The start tells the kind, the end tells keys of one kind apart.
    const wxString whole = FromUtf8Lenient(key);
    // BeforeFirst returns the whole string when there is no space, so equal lengths mean a key of
    // one word. Otherwise the second word is the body, and anything after it, such as a comment,
    // is left out of the short form.
    const wxString first = whole.BeforeFirst(' ');
    const wxString body = first.length() < whole.length() ? whole.AfterFirst(' ').BeforeFirst(' ') : whole;
    // 20 is the 12 and 8 characters that the cut below keeps of a one-word key, so up to that
    // length nothing would be hidden and the key is shown whole.
    if (body.length() <= 20)
        return whole;
    // A one-word key of 62 characters becomes its first 12, the ellipsis and its last 8, 21 in
    // all. For "ssh-ed25519 AAAA..." the kind is kept in full, followed by 6 characters of the
    // body, the ellipsis and the body's last 8.
    const wxString head = first.length() < whole.length() ? first + " " + body.Left(6) : body.Left(12);
    return head + wxString::FromUTF8("\u2026") + body.Right(8);
}

// --- Add… ----------------------------------------------------------------------

AddContactDialog::AddContactDialog(wxWindow* parent, StatePaths paths)
    : wxDialog(parent, wxID_ANY, _("Add a Contact"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "addContact"),
      m_paths(std::move(paths))
{
    auto* nameLabel = new wxStaticText(this, wxID_ANY, _("Contact's name:"));
    nameField = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(360, -1));
    // wxTRANSLATE only marks the text for the message catalogue and leaves it as it is; the work
    // at run time is left to TranslatedUtf8.
    auto* keyLabel = new wxStaticText(this, wxID_ANY, TranslatedUtf8(wxTRANSLATE("Their public key (age1\u2026 or ssh-ed25519):")));
    keyField = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(360, 80), wxTE_MULTILINE);
    importButton = new wxButton(this, kImportId, TranslatedUtf8(wxTRANSLATE("Import from File\u2026")));
    addButton = new wxButton(this, wxID_OK, _("Add"));
    cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    SetAccessibleName(nameField, _("Contact's name"));
    SetAccessibleName(keyField, _("Their public key"));
    // Enter in the one-line name field presses Add. In the key field it starts a new line, since
    // that field is multi-line.
    addButton->SetDefault();
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(importButton);
    buttons->AddStretchSpacer();
    buttons->Add(addButton, 0, wxRIGHT, Border());
    buttons->Add(cancelButton);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(nameLabel, 0, wxLEFT | wxRIGHT | wxTOP, Border());
    sizer->Add(nameField, 0, wxEXPAND | wxLEFT | wxRIGHT, Border());
    sizer->Add(keyLabel, 0, wxLEFT | wxRIGHT | wxTOP, Border());
    sizer->Add(keyField, 1, wxEXPAND | wxLEFT | wxRIGHT, Border());
    sizer->Add(buttons, 0, wxEXPAND | wxALL, Border());
    // The window takes the size its sizer asks for here, so the GetSize below passes on a measured
    // size and not the default one.
    SetSizerAndFit(sizer);
    FitToContent(*this, GetSize());
    CentreOnParent();

    // The handler for wxID_OK does not skip its event, so the toolkit's own handling, which would
    // close the dialog, does not run. OnAdd alone decides when to end. Cancel needs no binding:
    // wxDialog ends itself on the escape id.
    Bind(wxEVT_BUTTON, &AddContactDialog::OnImport, this, kImportId);
    Bind(wxEVT_BUTTON, &AddContactDialog::OnAdd, this, wxID_OK);
}

// Reads the file twice: LoadRecipientsFile decides whether it is acceptable, then the text is read
// again because the field needs the key lines and not the parsed list. The lines replace what the
// field held, and nothing is stored until Add is pressed.
void AddContactDialog::OnImport(wxCommandEvent&)
{
    // Every file shown: keys come as ".pub", ".txt" or with no extension.
    wxFileDialog chooser(this, _("Choose a public key or recipients file"), wxString(), wxString(),
                         "*", wxFD_OPEN | wxFD_FILE_MUST_EXIST,
                         wxDefaultPosition, wxDefaultSize, "filedlg");
    if (chooser.ShowModal() != wxID_OK)
        return;
    const wxString path = chooser.GetPath();
    age::RecipientList parsed;
    if (const Failure f = LoadRecipientsFile(path, parsed)) {
        SayFailure(this, f);
        return;
    }
    std::ifstream in(ToFsPath(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    wxString keys;
    for (const std::string& key : KeyLines(FromUtf8Lenient(text.str())))
        keys << FromUtf8Lenient(key) << "\n";
    keyField->SetValue(keys);
}

void AddContactDialog::OnAdd(wxCommandEvent&)
{
    std::vector<std::string> keys = KeyLines(keyField->GetValue());
    // Without this entry neither loop below would run, and the dialog would end with wxID_OK
    // though nothing had been added.
    if (keys.empty())
        keys.emplace_back();   // refused below with the parser's own sentence
    // Every key first: a refusal leaves the contacts as they were.
    for (const std::string& key : keys) {
        // The parsed list is thrown away. Only the verdict matters here, as AddContact is given
        // the text of the key.
        age::RecipientList parsed;
        if (const Failure f = age::ParseRecipient(key, wxString(), parsed)) {
            SayFailure(this, f);
            return;
        }
    }
    const wxString name = nameField->GetValue();
    // The name "Office" with three keys makes "Office 1", "Office 2" and "Office 3"; with a single
    // key it stays "Office".
    for (size_t i = 0; i < keys.size(); ++i) {
        // Several keys of one file: one contact each, told apart by number.
        const wxString each = keys.size() == 1 ? name : wxString::Format("%s %zu", name, i + 1);
        if (const Failure f = AddContact(m_paths, each, keys[i])) {
            SayFailure(this, f);
            return;
        }
    }
    EndModal(wxID_OK);
}

// --- Encrypt for… --------------------------------------------------------------

EncryptForDialog::EncryptForDialog(wxWindow* parent, StatePaths paths)
    : wxDialog(parent, wxID_ANY, _("Encrypt for"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "encryptFor"),
      m_paths(std::move(paths))
{
    auto* listLabel = new wxStaticText(this, wxID_ANY, _("Encrypt for these contacts:"));
    contactList = new wxCheckListBox(this, wxID_ANY, wxDefaultPosition, wxSize(380, 160));
    addButton = new wxButton(this, kAddId, TranslatedUtf8(wxTRANSLATE("Add\u2026")));
    selfBox = new wxCheckBox(this, wxID_ANY, _("Also for my own key"));
    // Ticked from the start, so Encrypt can be pressed even when there are no contacts.
    selfBox->SetValue(true);
    armorBox = new wxCheckBox(this, wxID_ANY, _("ASCII armor"));
    encryptButton = new wxButton(this, wxID_OK, _("Encrypt"));
    cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    SetAccessibleName(contactList, _("Contacts to encrypt for"));
    encryptButton->SetDefault();
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(encryptButton, 0, wxRIGHT, Border());
    buttons->Add(cancelButton);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(listLabel, 0, wxLEFT | wxRIGHT | wxTOP, Border());
    sizer->Add(contactList, 1, wxEXPAND | wxLEFT | wxRIGHT, Border());
    sizer->Add(addButton, 0, wxLEFT | wxRIGHT | wxTOP, Border());
    sizer->Add(selfBox, 0, wxLEFT | wxRIGHT | wxTOP, Border());
    sizer->Add(armorBox, 0, wxLEFT | wxRIGHT | wxTOP, Border());
    sizer->Add(buttons, 0, wxEXPAND | wxALL, Border());
    SetSizerAndFit(sizer);
    FitToContent(*this, GetSize());
    CentreOnParent();

    Bind(wxEVT_BUTTON, &EncryptForDialog::OnAdd, this, kAddId);
    // These two controls have no id of their own, so their events are bound on the controls
    // themselves.
    contactList->Bind(wxEVT_CHECKLISTBOX, [this](wxCommandEvent&) { UpdateEncryptButton(); });
    selfBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateEncryptButton(); });
    // Comes last because it uses the list, the own-key box and the Encrypt button.
    LoadContacts();
}

void EncryptForDialog::LoadContacts()
{
    // Ticks follow the keys, not the rows: an added contact keeps them in place.
    std::vector<std::string> ticked;
    // Must run before ReadContacts refills m_contacts, since the rows still match the old entries.
    // On the first call both are empty and nothing is collected. If the second of two rows is
    // ticked and a new contact lands above it, the tick is found again by key and set on the third
    // row.
    for (unsigned i = 0; i < contactList->GetCount() && i < m_contacts.size(); ++i)
        if (contactList->IsChecked(i))
            ticked.push_back(m_contacts[i].key);
    if (const Failure f = ReadContacts(m_paths, m_contacts))
        SayFailure(this, f);
    contactList->Clear();
    for (const Contact& contact : m_contacts) {
        // Rows are appended in the order of m_contacts, and Recipients relies on that. A sorted
        // list box would pair ticks with the wrong keys.
        const int row = contactList->Append(ContactLabel(contact));
        if (std::find(ticked.begin(), ticked.end(), contact.key) != ticked.end())
            contactList->Check(row);
    }
    // Ticking a row from code sends no event, so the button has to be brought up to date by hand.
    UpdateEncryptButton();
}

// Encrypt is open only while there is somebody to encrypt for: at least one ticked contact, or the
// user's own key. With no ticks and that box cleared it is greyed.
void EncryptForDialog::UpdateEncryptButton()
{
    wxArrayInt checked;
    encryptButton->Enable(contactList->GetCheckedItems(checked) > 0 || selfBox->GetValue());
}

void EncryptForDialog::OnAdd(wxCommandEvent&)
{
    AddContactDialog add(this, m_paths);
    if (add.ShowModal() == wxID_OK)
        LoadContacts();
}

// Gathers the ticked keys by passing the same list to the parser for each. The first failure
// returns at once, so the list may then be incomplete and should not be used. With no ticks it
// succeeds and leaves the list untouched, as when only the own key was chosen.
Failure EncryptForDialog::Recipients(age::RecipientList& out) const
{
    wxArrayInt checked;
    contactList->GetCheckedItems(checked);
    for (const int row : checked) {
        // at() throws if a row had no entry in m_contacts, where plain indexing would read past
        // the end.
        const Contact& contact = m_contacts.at(static_cast<size_t>(row));
        if (Failure f = age::ParseRecipient(contact.key, ContactsPath(m_paths), out))
            return f;
    }
    return {};
}

// These can be read after the dialog has closed, because the controls live as long as the dialog
// object.
bool EncryptForDialog::ToSelf() const { return selfBox->GetValue(); }
bool EncryptForDialog::Armor() const { return armorBox->GetValue(); }

// --- My Key… -------------------------------------------------------------------

MyKeyDialog::MyKeyDialog(wxWindow* parent, StatePaths paths, const wxString& publicKey)
    : wxDialog(parent, wxID_ANY, _("My Key"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "myKey"),
      m_paths(std::move(paths))
{
    auto* keyLabel = new wxStaticText(this, wxID_ANY, _("Your public key: give it to those who encrypt files for you."));
    keyField = new wxTextCtrl(this, wxID_ANY, publicKey, wxDefaultPosition, wxSize(440, -1), wxTE_READONLY);
    copyButton = new wxButton(this, kCopyId, _("Copy"));
    auto* listLabel = new wxStaticText(this, wxID_ANY, _("Your contacts:"));
    contactList = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(440, 140));
    removeButton = new wxButton(this, kRemoveId, _("Remove"));
    closeButton = new wxButton(this, wxID_CLOSE, _("Close"));
    SetAccessibleName(keyField, _("Your public key"));
    SetAccessibleName(contactList, _("Your contacts"));
    closeButton->SetDefault();
    // Close serves as both the affirmative and the escape id, since this dialog has no choice to
    // report.
    SetAffirmativeId(wxID_CLOSE);
    SetEscapeId(wxID_CLOSE);

    auto* keyRow = new wxBoxSizer(wxHORIZONTAL);
    keyRow->Add(keyField, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, Border());
    keyRow->Add(copyButton);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(removeButton);
    buttons->AddStretchSpacer();
    buttons->Add(closeButton);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(keyLabel, 0, wxLEFT | wxRIGHT | wxTOP, Border());
    sizer->Add(keyRow, 0, wxEXPAND | wxLEFT | wxRIGHT, Border());
    sizer->Add(listLabel, 0, wxLEFT | wxRIGHT | wxTOP, Border());
    sizer->Add(contactList, 1, wxEXPAND | wxLEFT | wxRIGHT, Border());
    sizer->Add(buttons, 0, wxEXPAND | wxALL, Border());
    SetSizerAndFit(sizer);
    FitToContent(*this, GetSize());
    CentreOnParent();

    Bind(wxEVT_BUTTON, &MyKeyDialog::OnCopy, this, kCopyId);
    Bind(wxEVT_BUTTON, &MyKeyDialog::OnRemove, this, kRemoveId);
    LoadContacts();
}

// Run at the start and after a removal, so that the rows, m_contacts and the state of Remove
// change together. Clearing the list also drops the selection.
void MyKeyDialog::LoadContacts()
{
    if (const Failure f = ReadContacts(m_paths, m_contacts))
        SayFailure(this, f);
    contactList->Clear();
    for (const Contact& contact : m_contacts)
        contactList->Append(ContactLabel(contact));
    removeButton->Enable(!m_contacts.empty());
}

void MyKeyDialog::OnCopy(wxCommandEvent&)
{
    // The locker opens the clipboard and closes it when it goes out of scope. It offers only
    // operator!, hence the double negation. If the clipboard cannot be opened, nothing is copied.
    wxClipboardLocker locked(wxTheClipboard);
    if (!!locked)
        wxTheClipboard->SetData(new wxTextDataObject(keyField->GetValue()));   // the clipboard owns it
}

void MyKeyDialog::OnRemove(wxCommandEvent&)
{
    // Remove is enabled as soon as there are contacts, selected or not, so a press without a
    // selection is an ordinary case. wxNOT_FOUND is negative and is tested before the cast to
    // size_t, which would turn it into a huge number.
    const int row = contactList->GetSelection();
    if (row == wxNOT_FOUND || static_cast<size_t>(row) >= m_contacts.size())
        return;
    // Contacts are removed by name, not by row. The copy stays valid when LoadContacts refills
    // m_contacts.
    const wxString name = m_contacts[static_cast<size_t>(row)].name;
    // TRANSLATORS: %s is a contact's name.
    if (!WindowServices(this).AskYesNo(wxString::Format(_("Remove the contact '%s'? Files already encrypted for them stay readable to them."), name),
                                       kProductTitle))
        return;
    if (const Failure f = RemoveContact(m_paths, name))
        SayFailure(this, f);
    // Reloaded after a failure as well, so the list is built from what is stored and not from what
    // was attempted.
    LoadContacts();
}

} // namespace zel
