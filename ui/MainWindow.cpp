#include "ui/MainWindow.h"

#include "ui/AppState.h"
#include "jobs/Jobs.h"
#include "jobs/JobsUi.h"
#include "store/StateStore.h"
#include "ui/Startup.h"
#include "ui/HelpWindows.h"
#include "ui/SettingsDialog.h"
#include "ui/SiteConfig.h"
#include "ui/UiServices.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

using namespace zel;

EDcrypt::EDcrypt(const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(450, 400), wxDEFAULT_FRAME_STYLE, "frame")
{
    Bind(wxEVT_DROP_FILES, &EDcrypt::OnDropFiles, this);
    DragAcceptFiles(true);
    SetIcon(ApplicationIcon());

    BuildMenus();
    BindHandlers();
    BuildControls();
    BuildLayout();
    Centre(wxBOTH);
    LoadFlags();
}

void EDcrypt::BuildMenus()
{
    menuBar = new wxMenuBar;
    optionsMenu = new wxMenu;
    helpMenu = new wxMenu;
    optionsMenu->Append(kSettingsId, "&Settings");
    optionsMenu->Append(wxID_EXIT, "&Exit");
    helpMenu->Append(kSeeLicenseId, "See &License");
    helpMenu->Append(kProductHelpId, "&Product Help");
    helpMenu->Append(kGiveFeedbackId, "&Give Feedback");
    helpMenu->Append(kVisitWebsiteId, "&Visit Website");
    helpMenu->Append(kCheckForUpdatesId, "&Check For Updates");
    helpMenu->Append(wxID_ABOUT, "&About");
    menuBar->Append(optionsMenu, "&OPTIONS");
    menuBar->Append(helpMenu, "&HELP");
    SetMenuBar(menuBar);
}

void EDcrypt::BindHandlers()
{
    Bind(wxEVT_MENU, &EDcrypt::OnSettings, this, kSettingsId);
    Bind(wxEVT_MENU, &EDcrypt::OnExitCommand, this, wxID_EXIT);
    Bind(wxEVT_MENU, &EDcrypt::OnSeeLicense, this, kSeeLicenseId);
    Bind(wxEVT_MENU, &EDcrypt::OnProductHelp, this, kProductHelpId);
    Bind(wxEVT_MENU, &EDcrypt::OnGiveFeedback, this, kGiveFeedbackId);
    Bind(wxEVT_MENU, &EDcrypt::OnVisitWebsite, this, kVisitWebsiteId);
    Bind(wxEVT_MENU, &EDcrypt::OnCheckForUpdates, this, kCheckForUpdatesId);
    Bind(wxEVT_MENU, &EDcrypt::OnAbout, this, wxID_ABOUT);
    Bind(wxEVT_BUTTON, &EDcrypt::OnSelect, this, kSelectId);
    Bind(wxEVT_BUTTON, &EDcrypt::OnEncrypt, this, kEncryptId);
    Bind(wxEVT_BUTTON, &EDcrypt::OnDecrypt, this, kDecryptId);
    Bind(wxEVT_BUTTON, &EDcrypt::OnExitCommand, this, kExitButtonId);
    Bind(wxEVT_BUTTON, &EDcrypt::OnFacebook, this, kFacebookId);
    Bind(wxEVT_BUTTON, &EDcrypt::OnTwitter, this, kTwitterId);
    Bind(wxEVT_BUTTON, &EDcrypt::OnGoogle, this, kGoogleId);
    Bind(wxEVT_BUTTON, &EDcrypt::OnDonate, this, kDonateId);
    Bind(wxEVT_RADIOBUTTON, &EDcrypt::OnFileMode, this, kFileModeId);
    Bind(wxEVT_RADIOBUTTON, &EDcrypt::OnFolderMode, this, kFolderModeId);
}

void EDcrypt::BuildControls()
{
    rootPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    titlePanel = new wxPanel(rootPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    modePanel = new wxPanel(rootPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    actionPanel = new wxPanel(rootPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    linkPanel = new wxPanel(rootPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");

    selectButton = new wxButton(titlePanel, kSelectId, "Select File", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    encryptButton = new wxButton(actionPanel, kEncryptId, "Encrypt", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    decryptButton = new wxButton(actionPanel, kDecryptId, "Decrypt", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    exitButton = new wxButton(actionPanel, kExitButtonId, "Exit", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");

    EnsureImageHandlers();
    facebookBitmap.LoadFile(applicationFolder + "/facebook.png", wxBITMAP_TYPE_PNG);
    twitterBitmap.LoadFile(applicationFolder + "/twitter.png", wxBITMAP_TYPE_PNG);
    googleBitmap.LoadFile(applicationFolder + "/google.png", wxBITMAP_TYPE_PNG);
    donateBitmap.LoadFile(applicationFolder + "/donate.png", wxBITMAP_TYPE_PNG);

    auto pictureButton = [this](int id, const wxBitmap& bitmap, wxSize size) {
        auto* button = new wxBitmapButton(linkPanel, id, bitmap, wxDefaultPosition, size, wxBORDER_NONE,
                                          wxDefaultValidator, "button");
        button->SetCursor(wxCursor(wxCURSOR_HAND));
        return button;
    };
    facebookButton = pictureButton(kFacebookId, facebookBitmap, wxSize(70, 70));
    twitterButton = pictureButton(kTwitterId, twitterBitmap, wxSize(70, 70));
    googleButton = pictureButton(kGoogleId, googleBitmap, wxSize(70, 70));
    donateButton = pictureButton(kDonateId, donateBitmap, wxSize(200, 70));

    const wxFont logoFont(24, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    brandLabel = new wxStaticText(titlePanel, wxID_ANY, "Zelmora", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    fileLabel = new wxStaticText(titlePanel, wxID_ANY, "File", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    encryptionLabel = new wxStaticText(titlePanel, wxID_ANY, "Encryption", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    for (wxStaticText* label : {brandLabel, fileLabel, encryptionLabel})
        label->SetFont(logoFont);

    pathText = new wxTextCtrl(titlePanel, wxID_ANY, "", wxDefaultPosition, wxSize(410, 24), 0, wxDefaultValidator, "text");
    // A text field takes drops only when it accepts files itself.
    pathText->DragAcceptFiles(true);
    pathText->Bind(wxEVT_DROP_FILES, &EDcrypt::OnDropFiles, this);

    fileRadio = new wxRadioButton(modePanel, kFileModeId, "File  ", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "radioButton");
    folderRadio = new wxRadioButton(modePanel, kFolderModeId, "Folder", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "radioButton");
    selectionLabel = new wxStaticText(modePanel, wxID_ANY, "Make A Selection");
    selectionLabel->SetFont(wxFont(10, wxFONTFAMILY_ROMAN, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL));
}

void EDcrypt::BuildLayout()
{
    rootSizer = new wxBoxSizer(wxVERTICAL);
    rootSizer->AddStretchSpacer(1);
    rootSizer->Add(titlePanel, 1, wxEXPAND | wxALL, 5);
    rootSizer->Add(modePanel, 1, wxEXPAND | wxALL, 5);
    rootSizer->AddSpacer(5);
    rootSizer->AddStretchSpacer(1);
    rootSizer->Add(actionPanel, 1, wxEXPAND | wxALL, 5);
    rootSizer->AddSpacer(5);
    rootSizer->Add(linkPanel, 1, wxEXPAND | wxALL, 5);
    rootSizer->AddStretchSpacer(1);

    titleSizer = new wxBoxSizer(wxVERTICAL);
    auto* logoSizer = new wxBoxSizer(wxVERTICAL);
    logoSizer->Add(brandLabel, 0, wxALIGN_CENTER);
    logoSizer->Add(fileLabel, 0, wxALIGN_CENTER);
    logoSizer->Add(encryptionLabel, 0, wxALIGN_CENTER);
    titleSizer->AddStretchSpacer(1);
    titleSizer->Add(logoSizer, 0, wxALIGN_CENTER);
    titleSizer->AddStretchSpacer(1);
    titleSizer->Add(pathText, 0, wxALL | wxALIGN_CENTER, 1);
    titleSizer->Add(selectButton, 0, wxALIGN_CENTER);
    titleSizer->AddStretchSpacer(1);

    modeSizer = new wxBoxSizer(wxVERTICAL);
    modeSizer->Add(selectionLabel, 0);
    auto* radioSizer = new wxBoxSizer(wxHORIZONTAL);
    radioSizer->Add(fileRadio, 0);
    radioSizer->Add(folderRadio, 0);
    modeSizer->Add(radioSizer, 0);

    actionSizer = new wxBoxSizer(wxHORIZONTAL);
    actionSizer->AddStretchSpacer(1);
    actionSizer->Add(encryptButton, 1);
    actionSizer->AddStretchSpacer(1);
    actionSizer->Add(decryptButton, 1);
    actionSizer->AddStretchSpacer(1);
    actionSizer->Add(exitButton, 1);
    actionSizer->AddStretchSpacer(1);

    linkSizer = new wxBoxSizer(wxHORIZONTAL);
    linkSizer->Add(donateButton, 0);
    linkSizer->AddStretchSpacer(1);
    linkSizer->Add(facebookButton, 0, wxALIGN_BOTTOM);
    linkSizer->Add(twitterButton, 0, wxALIGN_BOTTOM);
    linkSizer->Add(googleButton, 0, wxALIGN_BOTTOM);
    linkSizer->AddSpacer(10);

    rootPanel->SetSizer(rootSizer);
    titlePanel->SetSizer(titleSizer);
    modePanel->SetSizer(modeSizer);
    actionPanel->SetSizer(actionSizer);
    linkPanel->SetSizer(linkSizer);
}

void EDcrypt::LoadFlags()
{
    StoredFlags stored;
    // Unread options are reported, not taken as all off; the first-run
    // defaults stand in meanwhile.
    ReportStateFailure(StateStore(statePaths).LoadFlags(stored));
    ApplyFlags(stored);
    // SetValue sends no radio event, so nothing is written back here.
    fileRadio->SetValue(fileMode);
    folderRadio->SetValue(!fileMode);
    selectButton->SetLabel(fileMode ? "Select File" : "Select Folder");
}

void EDcrypt::SwitchMode(bool toFileMode)
{
    fileMode = toFileMode;
    if (const Failure failed = StateStore(statePaths).WriteSelectionMode(toFileMode))
        wxLogError("%s", failed.Describe());
    selectButton->SetLabel(toFileMode ? "Select File" : "Select Folder");
}

void EDcrypt::OnFileMode(wxCommandEvent&) { SwitchMode(true); }
void EDcrypt::OnFolderMode(wxCommandEvent&) { SwitchMode(false); }

void EDcrypt::OnDropFiles(wxDropFilesEvent& event)
{
    const int count = event.GetNumberOfFiles();
    if (count == 0)
        return;
    if (count > 1) {
        ShowMessage("Put all files/folders in a one folder,\n then drag and drop that folder here.",
                    wxICON_INFORMATION);
        return;
    }
    TakePath(event.GetFiles()[0]);
}

void EDcrypt::OpenPaths(const wxArrayString& paths)
{
    if (!paths.empty())
        TakePath(paths[0]);
}

void EDcrypt::TakePath(const wxString& path)
{
    const bool folder = wxDirExists(path);
    fileMode = !folder;
    fileRadio->SetValue(!folder);
    folderRadio->SetValue(folder);
    pathText->SetValue(path);
}

void EDcrypt::OnSelect(wxCommandEvent&)
{
    if (fileMode) {
        wxFileDialog dialog(this, "Select a file", "", "", "*.*", wxFD_OPEN, wxDefaultPosition, wxDefaultSize, "filedlg");
        if (dialog.ShowModal() == wxID_OK)
            pathText->SetValue(dialog.GetPath());
    } else {
        wxDirDialog dialog(this, "Select a directory", "", wxDD_DEFAULT_STYLE, wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
        if (dialog.ShowModal() == wxID_OK)
            pathText->SetValue(dialog.GetPath());
    }
}

JobContext EDcrypt::JobFromWindow(UserServices& ui, StateStore& store)
{
    currentSelectionPath = pathText->GetValue();
    JobContext ctx;
    ctx.selection = currentSelectionPath;
    ctx.fileMode = fileMode;
    ctx.options = CurrentOptions();
    ctx.masterPassword = masterPassword;
    ctx.store = &store;
    ctx.ui = &ui;
    return ctx;
}

void EDcrypt::OnEncrypt(wxCommandEvent&)
{
    WindowServices ui;
    StateStore store(statePaths);
    RunEncryption(JobFromWindow(ui, store));
}

void EDcrypt::OnDecrypt(wxCommandEvent&)
{
    WindowServices ui;
    StateStore store(statePaths);
    RunDecryption(JobFromWindow(ui, store));
}

void EDcrypt::OnExitCommand(wxCommandEvent&)
{
    Close(true);
}

void EDcrypt::OnSettings(wxCommandEvent&)
{
    appSettings settings("Settings");
}

void EDcrypt::OnSeeLicense(wxCommandEvent&)
{
    LicenceQOR viewer(wxString("TERMS AND CONDITIONS OF USE - ") + kProductTitle,
                      applicationFolder + "/TERMS AND CONDITIONS OF USE.htm");
}

void EDcrypt::OnProductHelp(wxCommandEvent&)
{
    HelpQORA viewer(wxString("Product Help - ") + kProductTitle, applicationFolder + "/QORA1_6HELP.htm");
}

void EDcrypt::OnAbout(wxCommandEvent&)
{
    wxAboutDialogInfo info;
    FillAboutInfo(info);
    Services().showAbout(info, this);
}

void EDcrypt::OpenPage(const wxString& url)
{
    Services().openBrowser(url, wxBROWSER_NOBUSYCURSOR);
}

void EDcrypt::OnCheckForUpdates(wxCommandEvent&) { OpenPage(SiteAddress("OurProduct_Readmore.aspx?id=2")); }
void EDcrypt::OnVisitWebsite(wxCommandEvent&) { OpenPage(SiteAddress()); }
void EDcrypt::OnGiveFeedback(wxCommandEvent&) { OpenPage(SiteAddress("ContactUs.aspx")); }
void EDcrypt::OnDonate(wxCommandEvent&) { OpenPage(SiteAddress("SupportUs.aspx")); }
void EDcrypt::OnFacebook(wxCommandEvent&) { OpenPage(site::kFacebookUrl); }
void EDcrypt::OnTwitter(wxCommandEvent&) { OpenPage(site::kTwitterUrl); }
void EDcrypt::OnGoogle(wxCommandEvent&) { OpenPage(site::kGoogleUrl); }

namespace zel {

wxString SiteAddress(const wxString& page)
{
    return wxString(site::kScheme) + site::kHost + "/" + page;
}

namespace {

wxString Padded(int before, const wxString& text, int after)
{
    return wxString(' ', before) + text + wxString(' ', after);
}

} // namespace

void FillAboutInfo(wxAboutDialogInfo& info)
{
    info.SetIcon(ApplicationIcon());
    info.SetWebSite(site::kHost, site::kHost);
    info.SetName(kProductName);
    info.SetVersion(kProductVersion);
    const wxString rule('_', 50);
    const wxString lines[] = {
        rule,
        wxString(' ', 49),
        Padded(3, "Zelmora File Encryption is fast, minimalistic and", 3),
        Padded(3, "simple software to encrypt sensitive data.", 5),
        Padded(3, "The encrypted data can only be decrypted", 7),
        Padded(3, "by a master password that is used on the", 7),
        Padded(3, "time of encryption.", 28),
        rule,
    };
    wxString description;
    for (const wxString& line : lines)
        description += (description.empty() ? "" : "\n") + line;
    info.SetDescription(description);
    info.SetCopyright(site::kCopyright);
    info.AddDeveloper(site::kDeveloper);
}

} // namespace zel
