// The working window: path field, file/folder mode, Encrypt and Decrypt,
// menus and the four picture buttons.
#pragma once

#include "jobs/Jobs.h"

#include <wx/aboutdlg.h>
#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/frame.h>

#include <functional>
#include <vector>

class wxBitmapButton;
class wxBoxSizer;
class wxButton;
class wxDropFilesEvent;
class wxIdleEvent;
class wxMenu;
class wxMenuBar;
class wxPanel;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

// Where a file or folder chooser opens: a folder, and a file in it to select.
struct ChooserStart {
    wxString folder;
    wxString file;
};

class EDcrypt : public wxFrame {
public:
    enum {
        kSelectId = 100, kEncryptId = 101, kDecryptId = 102, kExitButtonId = 103,
        kSeeLicenseId = 104, kProductHelpId = 105, kGiveFeedbackId = 106, kVisitWebsiteId = 107,
        kCheckForUpdatesId = 108, kFacebookId = 109, kTwitterId = 110, kGoogleId = 111, kDonateId = 112,
        kSettingsId = 120, kDecryptOtherId = 121, kEncryptForId = 122, kMyKeyId = 123, kFileModeId = 140, kFolderModeId = 141,
    };

    // Builds the window hidden and loads the mode and options from "dbqor3".
    explicit EDcrypt(const wxString& title);

    // Paths from outside the window (the command line, a later start): one
    // is taken as a single dropped item is; several are run as one batch,
    // once the caller has returned.
    void OpenPaths(const wxArrayString& paths);

    wxMenuBar* menuBar = nullptr;
    wxMenu* optionsMenu = nullptr;
    wxMenu* helpMenu = nullptr;
    wxPanel* rootPanel = nullptr;
    wxPanel* titlePanel = nullptr;
    wxPanel* modePanel = nullptr;
    wxPanel* actionPanel = nullptr;
    wxPanel* linkPanel = nullptr;
    wxBoxSizer* rootSizer = nullptr;
    wxBoxSizer* titleSizer = nullptr;
    wxBoxSizer* modeSizer = nullptr;
    wxBoxSizer* actionSizer = nullptr;
    wxBoxSizer* linkSizer = nullptr;
    wxStaticText* brandLabel = nullptr;
    wxStaticText* fileLabel = nullptr;
    wxStaticText* encryptionLabel = nullptr;
    wxButton* selectButton = nullptr;
    wxButton* encryptButton = nullptr;
    wxButton* decryptButton = nullptr;
    wxButton* exitButton = nullptr;
    wxBitmapButton* facebookButton = nullptr;
    wxBitmapButton* twitterButton = nullptr;
    wxBitmapButton* googleButton = nullptr;
    wxBitmapButton* donateButton = nullptr;
    wxBitmap facebookBitmap;
    wxBitmap twitterBitmap;
    wxBitmap googleBitmap;
    wxBitmap donateBitmap;
    wxTextCtrl* pathText = nullptr;
    wxRadioButton* fileRadio = nullptr;
    wxRadioButton* folderRadio = nullptr;
    wxStaticText* selectionLabel = nullptr;
    // Given to every job the window starts (tests hold a job mid-way with it).
    zel::TransformTuning jobTuning;

private:
    enum class JobKind { Encrypt, Decrypt, DecryptOther };
    // Runs the job once the event that asked for it has been handled;
    // `adjust` sets what a menu's dialog chose (keys, armor).
    void StartJob(JobKind kind, std::function<void(zel::JobContext&)> adjust = {});
    // After a file for keys none of the user's opens: offers to choose
    // identity files and tries again with them.
    void OfferIdentityFiles(zel::UserServices& ui, zel::JobContext& ctx, bool& notForYourKeys);
    bool jobQueued = false;

    void BuildMenus();
    void BindHandlers();
    void BuildControls();
    void BuildLayout();
    void LoadFlags();
    // The job's context from the path field and the run's values.
    zel::JobContext JobFromWindow(zel::UserServices& ui, zel::StateStore& store);
    void TakePath(const wxString& path);
    // Runs several paths as one batch (see RunBatchInWindow).
    void RunBatchOf(const wxArrayString& paths);
    // One batch at a time, and none over another job's window: paths handed
    // over meanwhile wait until the window takes input again.
    void RunWaitingBatches();
    void OnIdleWhileBatchesWait(wxIdleEvent& event);
    std::vector<wxArrayString> m_waitingBatches;
    bool m_inBatch = false;
    bool m_watchingIdle = false;
    void SwitchMode(bool toFileMode);
    // The browse button's label follows the mode in use.
    void ShowModeOnSelectButton();
    // The same when a job switched the mode on the user's say-so.
    void SwitchModeFromJob(bool toFileMode);
    // The folder of the path in the field, else the last folder used.
    ChooserStart StartOfChooser() const;
    // Keeps the folder of a chosen path in the preferences file.
    void RememberFolderOf(const wxString& chosen);
    void OpenPage(const wxString& url);

    void OnSettings(wxCommandEvent& event);
    void OnExitCommand(wxCommandEvent& event);
    void OnSeeLicense(wxCommandEvent& event);
    void OnProductHelp(wxCommandEvent& event);
    void OnGiveFeedback(wxCommandEvent& event);
    void OnVisitWebsite(wxCommandEvent& event);
    void OnCheckForUpdates(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnSelect(wxCommandEvent& event);
    void OnEncrypt(wxCommandEvent& event);
    void OnDecrypt(wxCommandEvent& event);
    void OnDecryptWithOtherPassword(wxCommandEvent& event);
    void OnEncryptFor(wxCommandEvent& event);
    void OnMyKey(wxCommandEvent& event);
    void OnFacebook(wxCommandEvent& event);
    void OnTwitter(wxCommandEvent& event);
    void OnGoogle(wxCommandEvent& event);
    void OnDonate(wxCommandEvent& event);
    void OnFileMode(wxCommandEvent& event);
    void OnFolderMode(wxCommandEvent& event);
    void OnDropFiles(wxDropFilesEvent& event);
};

namespace zel {

// The about record: icon, web site, name, version, description, copyright, developer.
void FillAboutInfo(wxAboutDialogInfo& info);
// The maker's pages opened from the help menu.
wxString SiteAddress(const wxString& page = wxString());

} // namespace zel
