/*
 * Runs the main window: a path field, a choice of file or folder mode, and the commands that
 * encrypt and decrypt what the path names. The commands go through StartJob, which queues the
 * work, reads the window through JobFromWindow and calls RunEncryption or RunDecryption. Several
 * paths dropped at once take another way: they wait in m_waitingBatches, and RunWaitingBatches
 * works off one batch at a time. The mode in fileMode is shared by the radio buttons, the select
 * button's label and the jobs, so code that changes it must refresh the controls too.
 */
#include "ui/MainWindow.h"

#include "base/FileSystem.h"
#include "base/Text.h"
#include "jobs/Jobs.h"
#include "jobs/Keys.h"
#include "store/Preferences.h"
#include "store/ScrambleCodec.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/BatchWindows.h"
#include "ui/HelpWindows.h"
#include "ui/KeyDialogs.h"
#include "ui/SettingsDialog.h"
#include "ui/SiteConfig.h"
#include "ui/Startup.h"
#include "ui/UiServices.h"
#include "ui/WindowServices.h"
#include "ui/platform/NativeCalls.h"
#include "ui/platform/WindowFit.h"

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
#include <wx/translation.h>
#include <wx/utils.h>

#include <algorithm>
#include <utility>

using namespace zel;

// The order of the steps matters. The layout places controls that must already exist, the fit
// measures a panel that must have its sizer, and LoadFlags sets radio buttons and a label, so it
// comes last. Handlers can be bound before the controls are made because they are bound by id.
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
    FitToContent(*this, wxSize(450, 400), rootPanel);
    Centre(wxBOTH);
    LoadFlags();
}

// The items carry only ids, and BindHandlers ties those to methods, so a new item needs a line in
// both places. SetMenuBar hands the bar and its menus to the frame, which deletes them.
void EDcrypt::BuildMenus()
{
    menuBar = new wxMenuBar;
    optionsMenu = new wxMenu;
    helpMenu = new wxMenu;
    optionsMenu->Append(kSettingsId, _("&Settings"));
    // For files made before a change of the master password.
    optionsMenu->Append(kDecryptOtherId, TranslatedUtf8(wxTRANSLATE("&Decrypt with Another Password\u2026")));
    // Files for others' keys, and the key others encrypt for.
    optionsMenu->Append(kEncryptForId, TranslatedUtf8(wxTRANSLATE("Encrypt &for\u2026")));
    optionsMenu->Append(kMyKeyId, TranslatedUtf8(wxTRANSLATE("My &Key\u2026")));
    optionsMenu->Append(wxID_EXIT, _("&Exit"));
    helpMenu->Append(kSeeLicenseId, _("See &License"));
    helpMenu->Append(kProductHelpId, _("&Product Help"));
    helpMenu->Append(kGiveFeedbackId, _("&Give Feedback"));
    helpMenu->Append(kVisitWebsiteId, _("&Visit Website"));
    helpMenu->Append(kCheckForUpdatesId, _("&Check For Updates"));
    helpMenu->Append(wxID_ABOUT, _("&About"));
    menuBar->Append(optionsMenu, _("&OPTIONS"));
    menuBar->Append(helpMenu, _("&HELP"));
    SetMenuBar(menuBar);
}

// Everything is bound on the frame, since menu, button and radio events climb to it from the
// panels. Exit has two ids, one for the menu item and one for the button, that lead to the same
// handler.
void EDcrypt::BindHandlers()
{
    Bind(wxEVT_MENU, &EDcrypt::OnSettings, this, kSettingsId);
    Bind(wxEVT_MENU, &EDcrypt::OnDecryptWithOtherPassword, this, kDecryptOtherId);
    Bind(wxEVT_MENU, &EDcrypt::OnEncryptFor, this, kEncryptForId);
    Bind(wxEVT_MENU, &EDcrypt::OnMyKey, this, kMyKeyId);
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

// Each control is created on the panel whose sizer will hold it in BuildLayout. The toolkit
// expects a sizer to manage children of its own window, so moving a control to another row means
// changing its parent here as well.
void EDcrypt::BuildControls()
{
    rootPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    titlePanel = new wxPanel(rootPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    modePanel = new wxPanel(rootPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    actionPanel = new wxPanel(rootPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    linkPanel = new wxPanel(rootPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");

    selectButton = new wxButton(titlePanel, kSelectId, _("Select File"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    encryptButton = new wxButton(actionPanel, kEncryptId, _("Encrypt"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    decryptButton = new wxButton(actionPanel, kDecryptId, _("Decrypt"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    exitButton = new wxButton(actionPanel, kExitButtonId, _("Exit"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");

    // Loading a PNG needs its image handler registered, so this comes before the first LoadFile.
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
    // Pictures say nothing to a screen reader, and little to everyone else.
    const std::pair<wxBitmapButton*, wxString> pictureNames[] = {
        {facebookButton, _("Visit us on Facebook")},
        {twitterButton, _("Follow us on Twitter")},
        {googleButton, _("Visit us on Google+")},
        {donateButton, _("Donate to support the product")},
    };
    for (const auto& [button, name] : pictureNames) {
        button->SetToolTip(name);
        SetAccessibleName(button, name);
    }

    const wxFont logoFont(24, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    brandLabel = new wxStaticText(titlePanel, wxID_ANY, "Zelmora", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    fileLabel = new wxStaticText(titlePanel, wxID_ANY, "File", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    encryptionLabel = new wxStaticText(titlePanel, wxID_ANY, "Encryption", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    // The font is set first, because the size of the label is then worked out for that font.
    for (wxStaticText* label : {brandLabel, fileLabel, encryptionLabel}) {
        label->SetFont(logoFont);
        SizeLabelForFont(label);
    }

    pathText = new wxTextCtrl(titlePanel, wxID_ANY, "", wxDefaultPosition, wxSize(410, 24), 0, wxDefaultValidator, "text");
    // 410 wide at least, and as tall as its text and the theme need.
    pathText->SetMinSize(wxSize(410, -1));
    SetAccessibleName(pathText, _("Path of the file or folder"));
    // A text field takes drops only when it accepts files itself.
    pathText->DragAcceptFiles(true);
    pathText->Bind(wxEVT_DROP_FILES, &EDcrypt::OnDropFiles, this);

    fileRadio = new wxRadioButton(modePanel, kFileModeId, _("File  "), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "radioButton");
    folderRadio = new wxRadioButton(modePanel, kFolderModeId, _("Folder"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "radioButton");
    selectionLabel = new wxStaticText(modePanel, wxID_ANY, _("Make A Selection"));
    selectionLabel->SetFont(wxFont(10, wxFONTFAMILY_ROMAN, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL));
    SizeLabelForFont(selectionLabel);
}

// Works on two levels: rootSizer stacks the four panels, and each panel has a sizer for its own
// controls. The panels own these sizers once SetSizer has been called.
void EDcrypt::BuildLayout()
{
    rootSizer = new wxBoxSizer(wxVERTICAL);
    rootSizer->AddStretchSpacer(1);
    rootSizer->Add(titlePanel, wxSizerFlags(1).Expand().Border());
    rootSizer->Add(modePanel, wxSizerFlags(1).Expand().Border());
    rootSizer->AddSpacer(5);
    rootSizer->AddStretchSpacer(1);
    rootSizer->Add(actionPanel, wxSizerFlags(1).Expand().Border());
    rootSizer->AddSpacer(5);
    rootSizer->Add(linkPanel, wxSizerFlags(1).Expand().Border());
    rootSizer->AddStretchSpacer(1);

    titleSizer = new wxBoxSizer(wxVERTICAL);
    auto* logoSizer = new wxBoxSizer(wxVERTICAL);
    logoSizer->Add(brandLabel, 0, wxALIGN_CENTER);
    logoSizer->Add(fileLabel, 0, wxALIGN_CENTER);
    logoSizer->Add(encryptionLabel, 0, wxALIGN_CENTER);
    titleSizer->AddStretchSpacer(1);
    titleSizer->Add(logoSizer, 0, wxALIGN_CENTER);
    titleSizer->AddStretchSpacer(1);
    // The field follows the window's width, 20 pixels from each side (with
    // the panel's standard border): 410 wide in a window of the first size.
    titleSizer->Add(pathText, 0, wxEXPAND | wxLEFT | wxRIGHT, 20 - wxSizerFlags::GetDefaultBorder());
    titleSizer->Add(selectButton, 0, wxALIGN_CENTER);
    titleSizer->AddStretchSpacer(1);

    modeSizer = new wxBoxSizer(wxVERTICAL);
    modeSizer->Add(selectionLabel, 0);
    auto* radioSizer = new wxBoxSizer(wxHORIZONTAL);
    radioSizer->Add(fileRadio, 0);
    radioSizer->Add(folderRadio, 0);
    modeSizer->Add(radioSizer, 0);

    actionSizer = new wxBoxSizer(wxHORIZONTAL);
    // Four spacers and three buttons all have proportion 1, so the row is cut into seven equal
    // parts as long as the buttons fit: at 700 pixels each gets 100.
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

    // Tab goes as the eye reads: the path, its button, the mode, the three
    // actions, then the pictures from left to right.
    pathText->MoveBeforeInTabOrder(selectButton);
    donateButton->MoveBeforeInTabOrder(facebookButton);
}

void EDcrypt::LoadFlags()
{
    LoadStrongFormatSetting();
    StoredFlags stored;
    // Unread options are reported, not taken as all off; the first-run
    // defaults stand in meanwhile.
    ReportStateFailure(StateStore(statePaths).LoadFlags(stored));
    ApplyFlags(stored);
    // SetValue sends no radio event, so nothing is written back here.
    fileRadio->SetValue(fileMode);
    folderRadio->SetValue(!fileMode);
    selectButton->SetLabel(fileMode ? _("Select File") : _("Select Folder"));
}

// The radio buttons are left alone, since a click has already set them. The mode changes in memory
// first, and a failed write is only logged, so the choice holds even when it could not be stored.
void EDcrypt::SwitchMode(bool toFileMode)
{
    fileMode = toFileMode;
    if (const Failure failed = StateStore(statePaths).WriteSelectionMode(toFileMode))
        wxLogError("%s", failed.Describe());
    ShowModeOnSelectButton();
}

void EDcrypt::ShowModeOnSelectButton()
{
    selectButton->SetLabel(fileMode ? _("Select File") : _("Select Folder"));
    // The label changes length: give the button its room.
    selectButton->InvalidateBestSize();
    // Laying out the panel that holds the button is enough; the other panels are not affected by
    // its width.
    titlePanel->Layout();
}

// Handed to jobs as ctx.switchMode, for a job that needs the other mode. Setting a radio button
// from code sends no event, so SwitchMode has to be called explicitly.
void EDcrypt::SwitchModeFromJob(bool toFileMode)
{
    fileRadio->SetValue(toFileMode);
    folderRadio->SetValue(!toFileMode);
    SwitchMode(toFileMode);
}

void EDcrypt::OnFileMode(wxCommandEvent&) { SwitchMode(true); }
void EDcrypt::OnFolderMode(wxCommandEvent&) { SwitchMode(false); }

void EDcrypt::OnDropFiles(wxDropFilesEvent& event)
{
    // The names are copied out because the event's array belongs to the event, while a batch may
    // run after the event is gone.
    wxArrayString paths;
    for (int i = 0; i < event.GetNumberOfFiles(); ++i)
        paths.Add(event.GetFiles()[i]);
    OpenPaths(paths);
}

// A single path only fills the field and starts nothing. Two or more become a batch, for which the
// queued call carries its own copy of the list. An empty list does nothing.
void EDcrypt::OpenPaths(const wxArrayString& paths)
{
    if (paths.size() == 1)
        TakePath(paths[0]);
    // A drop or a hand-over ends first: its source is not held while the
    // batch asks and works.
    else if (paths.size() > 1)
        CallAfter([this, paths] { RunBatchOf(paths); });
}

// Queues first and then tries to run. If a batch arrives while another is being worked on, the
// second call returns at the m_inBatch test, and the new batch is picked up when the first one
// ends.
void EDcrypt::RunBatchOf(const wxArrayString& paths)
{
    m_waitingBatches.push_back(paths);
    RunWaitingBatches();
}

// Takes at most one batch per call. It returns when a batch is already running or none waits, and
// puts the work off while the window is disabled.
void EDcrypt::RunWaitingBatches()
{
    if (m_inBatch || m_waitingBatches.empty())
        return;
    if (!IsEnabled()) {
        // A modal window is up; idle time after its events tells when it is gone.
        if (!m_watchingIdle) {
            // The flag keeps the idle handler from being bound twice when more batches arrive
            // during the same wait.
            m_watchingIdle = true;
            Bind(wxEVT_IDLE, &EDcrypt::OnIdleWhileBatchesWait, this);
        }
        return;
    }
    // Copied and taken off the queue before the work begins. The batch shows windows, and events
    // handled meanwhile may add to the vector, which could leave a reference to its first element
    // dangling.
    const wxArrayString paths = m_waitingBatches.front();
    m_waitingBatches.erase(m_waitingBatches.begin());
    m_inBatch = true;
    {
        // The block ends the store and the services before m_inBatch is cleared, so the next batch
        // starts with its own.
        StateStore store(statePaths);
        WindowServices ui(this);
        JobContext base = JobFromWindow(ui, store);
        // The batch gets its paths as a separate argument; the text of the path field is not part
        // of it.
        base.selection.clear();
        RunBatchInWindow(this, std::vector<wxString>(paths.begin(), paths.end()), base);
    }
    m_inBatch = false;
    // A queued call, not a loop: this call returns to the event loop first, and the next batch
    // goes through the tests at the top again.
    if (!m_waitingBatches.empty())
        CallAfter([this] { RunWaitingBatches(); });
}

// Bound only while a batch waits for a modal window to go. Each idle event checks whether the
// frame is enabled again; the first time it is, the handler removes itself and queues the next
// attempt.
void EDcrypt::OnIdleWhileBatchesWait(wxIdleEvent& event)
{
    // Skipping lets the toolkit's own idle work go on as usual.
    event.Skip();
    if (!IsEnabled())
        return;
    m_watchingIdle = false;
    Unbind(wxEVT_IDLE, &EDcrypt::OnIdleWhileBatchesWait, this);
    CallAfter([this] { RunWaitingBatches(); });
}

// Chooses the mode from the path: an existing directory means folder mode, and anything else, even
// a name that does not exist, means file mode. For a directory "/srv/docs" the folder button is
// set and the label reads "Select Folder". SwitchMode is not used, so this change of mode is not
// written to the store.
void EDcrypt::TakePath(const wxString& path)
{
    const bool folder = wxDirExists(path);
    fileMode = !folder;
    fileRadio->SetValue(!folder);
    folderRadio->SetValue(folder);
    ShowModeOnSelectButton();
    pathText->SetValue(path);
}

namespace {

// Gives a new object on each call; both callers run Load on it before they use a value.
Preferences PreferencesOfThisUser()
{
    return Preferences(Preferences::PathIn(statePaths.dataFolder));
}

} // namespace

// Finds where a chooser should open, trying the typed folder, then the folder around the typed
// path, then the last folder used. With "/srv/a.txt" typed it gives "/srv", and also "a.txt" if
// that is a regular file. When nothing fits, both parts stay empty.
ChooserStart EDcrypt::StartOfChooser() const
{
    ChooserStart start;
    const wxString typed = pathText->GetValue().Strip(wxString::both);
    if (!typed.empty()) {
        const wxString path = NormalizeSelection(typed);
        if (IsDirectory(path)) {
            start.folder = path;
            return start;
        }
        const wxString parent = path.BeforeLast('/');
        // BeforeLast leaves nothing for a path directly under the root: "/a.txt" gives an empty
        // parent, which stands for "/".
        if (IsDirectory(parent.empty() ? wxString("/") : parent)) {
            start.folder = parent.empty() ? wxString("/") : parent;
            if (IsRegularFile(path))
                start.file = path.AfterLast('/');
            return start;
        }
    }
    Preferences preferences = PreferencesOfThisUser();
    // Load returns a Failure, so the negation means that it succeeded. The remembered folder is
    // used only if it is still a directory.
    if (!preferences.Load()) {
        const wxString last = preferences.Get(kPrefLastFolder);
        if (!last.empty() && IsDirectory(last))
            start.folder = last;
    }
    return start;
}

// Keeps the folder that contains the choice, in folder mode too: picking "/srv/docs" stores
// "/srv", so the next chooser can open beside it. A choice directly under the root is stored as
// "/".
void EDcrypt::RememberFolderOf(const wxString& chosen)
{
    const wxString folder = chosen.BeforeLast('/');
    Preferences preferences = PreferencesOfThisUser();
    // A preferences file that cannot be read is not overwritten: it may hold
    // more than this one value.
    Failure failed = preferences.Load();
    if (!failed) {
        preferences.Set(kPrefLastFolder, folder.empty() ? wxString("/") : folder);
        failed = preferences.Save();
    }
    // Only a convenience is lost; no need to interrupt the user for it.
    if (failed)
        wxLogVerbose("%s", failed.Describe());
}

void EDcrypt::OnSelect(wxCommandEvent&)
{
    const ChooserStart start = StartOfChooser();
    // Stays empty when the chooser is cancelled; then neither the field nor the remembered folder
    // changes.
    wxString chosen;
    if (fileMode) {
        // "*": on GTK "*.*" would hide every name without a dot.
        wxFileDialog dialog(this, _("Select a file"), start.folder, start.file, "*", wxFD_OPEN, wxDefaultPosition,
                            wxDefaultSize, "filedlg");
        if (dialog.ShowModal() == wxID_OK)
            chosen = dialog.GetPath();
    } else {
        // A typed folder that exists is opened itself. Otherwise start.folder is used, which is
        // the parent of a typed file or the last folder.
        const wxString typed = NormalizeSelection(pathText->GetValue().Strip(wxString::both));
        const wxString folder = !pathText->GetValue().Strip(wxString::both).empty() && IsDirectory(typed)
                                    ? typed : start.folder;
        wxDirDialog dialog(this, _("Select a directory"), folder, wxDD_DEFAULT_STYLE, wxDefaultPosition,
                           wxDefaultSize, "wxDirCtrl");
        if (dialog.ShowModal() == wxID_OK)
            chosen = dialog.GetPath();
    }
    if (chosen.empty())
        return;
    pathText->SetValue(chosen);
    RememberFolderOf(chosen);
}

// Copies the state of the window into a new context. The context holds plain pointers to the
// services and the store, and a callback into this frame, so it must not outlive them. Both
// callers keep all three in one scope.
JobContext EDcrypt::JobFromWindow(UserServices& ui, StateStore& store)
{
    currentSelectionPath = pathText->GetValue();
    JobContext ctx;
    ctx.selection = currentSelectionPath;
    ctx.fileMode = fileMode;
    ctx.options = CurrentOptions();
    // One setting with three states becomes two flags. On gives strongFormat without a question,
    // Unknown gives askForFormat alone, and any other value leaves both false.
    ctx.strongFormat = strongFormat == StrongSetting::On;
    ctx.askForFormat = strongFormat == StrongSetting::Unknown;
    ctx.masterPassword = masterPassword;
    ctx.store = &store;
    ctx.ui = &ui;
    ctx.switchMode = [this](bool toFileMode) { SwitchModeFromJob(toFileMode); };
    ctx.tuning = jobTuning;
    return ctx;
}

// A job's windows are modal and it runs until its last message is answered:
// it starts after the click has been handled, so whoever pressed the button
// (a screen reader's "activate" too) gets its answer at once.
void EDcrypt::StartJob(JobKind kind, std::function<void(JobContext&)> adjust)
{
    if (jobQueued)
        return;   // pressed twice before the first press started its job
    // Set for the time between the press and the start of the job. The queued call clears it
    // first, before any work, so a job that ends early cannot leave the buttons dead.
    jobQueued = true;
    CallAfter([this, kind, adjust = std::move(adjust)] {
        jobQueued = false;
        WindowServices ui(this);
        StateStore store(statePaths);
        // The window is read when the job starts, not when the button was pressed.
        JobContext ctx = JobFromWindow(ui, store);
        // Applied after the values from the window, so a caller can add to them or override them,
        // as OnEncryptFor does with its recipients.
        if (adjust)
            adjust(ctx);
        if (kind == JobKind::Encrypt) {
            RunEncryption(ctx);
            return;
        }
        // Decrypt with another password: as the button does, with a password
        // the job asks for once the selection passed its checks.
        ctx.askOtherPassword = kind == JobKind::DecryptOther;
        // The context carries the address of this local, so the job can raise it and
        // OfferIdentityFiles can test the same variable afterwards. Both stay within this call.
        bool notForYourKeys = false;
        ctx.notForYourKeys = &notForYourKeys;
        RunDecryption(ctx);
        OfferIdentityFiles(ui, ctx, notForYourKeys);
    });
}

// Repeats the decryption with identity files for as long as the flag is raised. It is lowered
// before each round, so only a new refusal brings the question back. If the first file does not
// open the selection and the second does, the question is asked twice and the loop ends. Answering
// No or cancelling the chooser ends it at once.
void EDcrypt::OfferIdentityFiles(UserServices& ui, JobContext& ctx, bool& notForYourKeys)
{
    while (notForYourKeys) {
        notForYourKeys = false;
        if (!ui.AskYesNo(_("Do you have an identity file that opens it? Choose one to try it."), kProductTitle))
            return;
        wxFileDialog chooser(this, _("Choose an identity file"), wxString(), wxString(), "*",
                             wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
        if (chooser.ShowModal() != wxID_OK)
            return;
        // A passphrase-protected file asks through `ui`, as the job's prompts do.
        age::IdentityList identities;
        if (const Failure f = LoadIdentityFile(chooser.GetPath(), ui, identities)) {
            ui.ShowMessage(f.Describe(), MessageKind::Error, kProductTitle);
            notForYourKeys = true;   // offered again: another file may do
            continue;
        }
        // Identities add up over the rounds, so a later try also carries those of the files chosen
        // before.
        ctx.identities.insert(ctx.identities.end(), identities.begin(), identities.end());
        RunDecryption(ctx);
    }
}

void EDcrypt::OnEncrypt(wxCommandEvent&) { StartJob(JobKind::Encrypt); }
void EDcrypt::OnDecrypt(wxCommandEvent&) { StartJob(JobKind::Decrypt); }
void EDcrypt::OnDecryptWithOtherPassword(wxCommandEvent&) { StartJob(JobKind::DecryptOther); }

// Collects everything from the dialog before a job is queued, so a contact's key that does not
// parse stops here with a message and starts nothing.
void EDcrypt::OnEncryptFor(wxCommandEvent&)
{
    EncryptForDialog dialog(this, statePaths);
    if (dialog.ShowModal() != wxID_OK)
        return;
    age::RecipientList recipients;
    if (const Failure f = dialog.Recipients(recipients)) {
        WindowServices(this).ShowMessage(f.Describe(), MessageKind::Error, kProductTitle);
        return;
    }
    const bool toSelf = dialog.ToSelf(), armor = dialog.Armor();
    // The values are captured by copy, because the job starts after this handler has returned and
    // its dialog is gone. forKeys is set even when the list is empty, which happens when only the
    // user's own key was ticked.
    StartJob(JobKind::Encrypt, [recipients, toSelf, armor](JobContext& ctx) {
        ctx.recipients = recipients;
        ctx.forKeys = true;
        ctx.toSelf = toSelf;
        ctx.armor = armor;
    });
}

void EDcrypt::OnMyKey(wxCommandEvent&)
{
    // Made here when there is none, as `zelmora key` does.
    std::shared_ptr<const age::X25519Identity> own;
    // masterPassword is kept in an encoded form, so it is decoded and turned into UTF-8 for the
    // unlocking. A failure returns before own is dereferenced below.
    if (const Failure f = UnlockOwnKey(statePaths, ToUtf8(DecodeText(masterPassword)), true,
                                       AgeTuning().workFactor, own)) {
        WindowServices(this).ShowMessage(f.Describe(), MessageKind::Error, kProductTitle);
        return;
    }
    MyKeyDialog dialog(this, statePaths, FromUtf8Lenient(own->PublicKey().String()));
    dialog.ShowModal();
}

void EDcrypt::OnExitCommand(wxCommandEvent&)
{
    // The argument forces the close: a handler of the close event cannot veto it.
    Close(true);
}

void EDcrypt::OnSettings(wxCommandEvent&)
{
    appSettings settings(_("Settings"), this);
    settings.ShowModal();
}

void EDcrypt::OnSeeLicense(wxCommandEvent&)
{
    // TRANSLATORS: %s is the product's name.
    LicenceQOR viewer(wxString::Format(_("TERMS AND CONDITIONS OF USE - %s"), kProductTitle),
                      applicationFolder + "/TERMS AND CONDITIONS OF USE.htm", this);
    viewer.ShowModal();
}

void EDcrypt::OnProductHelp(wxCommandEvent&)
{
    // TRANSLATORS: %s is the product's name.
    HelpQORA viewer(wxString::Format(_("Product Help - %s"), kProductTitle), applicationFolder + "/QORA1_6HELP.htm",
                    this);
    viewer.ShowModal();
}

void EDcrypt::OnAbout(wxCommandEvent&)
{
    wxAboutDialogInfo info;
    // The texts are filled in apart from the window; this handler only shows them.
    FillAboutInfo(info);
    Services().showAbout(info, this);
}

// The one way from this window to the browser. The handlers below differ only in the address they
// pass.
void EDcrypt::OpenPage(const wxString& url)
{
    Services().openBrowser(url, wxBROWSER_NOBUSYCURSOR);
}

// The argument is the part after the host, with its query. The leading slash must be left out, as
// SiteAddress puts one in.
void EDcrypt::OnCheckForUpdates(wxCommandEvent&) { OpenPage(SiteAddress("OurProduct_Readmore.aspx?id=2")); }
void EDcrypt::OnVisitWebsite(wxCommandEvent&) { OpenPage(SiteAddress()); }
void EDcrypt::OnGiveFeedback(wxCommandEvent&) { OpenPage(SiteAddress("ContactUs.aspx")); }
void EDcrypt::OnDonate(wxCommandEvent&) { OpenPage(SiteAddress("SupportUs.aspx")); }
void EDcrypt::OnFacebook(wxCommandEvent&) { OpenPage(site::kFacebookUrl); }
void EDcrypt::OnTwitter(wxCommandEvent&) { OpenPage(site::kTwitterUrl); }
void EDcrypt::OnGoogle(wxCommandEvent&) { OpenPage(site::kGoogleUrl); }

namespace zel {

// Joins scheme, host, "/" and page as they are. Nothing is put between the first two, so the
// scheme constant has to bring its own separator. With an empty page the address ends in the
// slash.
wxString SiteAddress(const wxString& page)
{
    return wxString(site::kScheme) + site::kHost + "/" + page;
}

// Needs no frame, only the info object to fill, so the texts do not depend on a window being open.
void FillAboutInfo(wxAboutDialogInfo& info)
{
    info.SetIcon(ApplicationIcon());
    info.SetWebSite(site::kHost, site::kHost);
    info.SetName(kProductName);
    info.SetVersion(kProductVersion);
    // The about box centres each line: blanks around the text would push
    // it off the middle, so the lines carry none.
    const wxString rule('_', 50);
    // TRANSLATORS: The about box centres each line; keep the lines short and without blanks at their ends.
    const wxString text = _("Zelmora File Encryption is fast, minimalistic and\n"
                            "simple software to encrypt sensitive data.\n"
                            "The encrypted data can only be decrypted\n"
                            "by a master password that is used on the\n"
                            "time of encryption.");
    // The text stands between two lines of 50 underscores, set off by a blank line above but not
    // below.
    info.SetDescription(rule + "\n\n" + text + "\n" + rule);
    info.SetCopyright(site::kCopyright);
    info.AddDeveloper(site::kDeveloper);
}

} // namespace zel
