#include "ui/WindowVisits.h"

#include "archive/Packing.h"
#include "archive/gxFunctions.h"
#include "base/FileSystem.h"
#include "jobs/FolderEncryption.h"
#include "store/StateStore.h"
#include "support/StateSupport.h"
#include "support/TestSupport.h"
#include "ui/AppState.h"
#include "ui/ChangePasswordDialog.h"
#include "ui/FirstRunDialog.h"
#include "ui/HelpWindows.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/SettingsDialog.h"
#include "ui/UiServices.h"
#include "ui/UiTestSupport.h"
#include "ui/progress/ProgressDialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/modalhook.h>
#include <wx/radiobut.h>
#include <wx/regex.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <chrono>
#include <dlfcn.h>
#include <thread>

namespace zel::test {

namespace {

// True when GTK has given every text field the width wxWidgets last set for
// it: a layout done now reaches GTK's widgets only at its next layout pass,
// and until then a field's text area has its earlier width.
bool FieldsLaidOut(wxWindow* parent)
{
    using AllocatedWidth = int (*)(void*);
    static const auto allocatedWidth =
        reinterpret_cast<AllocatedWidth>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_width"));
    if (!allocatedWidth)
        return true;
    for (wxWindow* child : parent->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        auto* field = dynamic_cast<wxTextCtrl*>(child);
        if (field && field->IsShownOnScreen() && !field->HasFlag(wxTE_MULTILINE) &&
            allocatedWidth(field->GetHandle()) != field->GetSize().x)
            return false;
        if (!FieldsLaidOut(child))
            return false;
    }
    return true;
}

} // namespace

void LetItSettle(wxTopLevelWindow* window)
{
    if (window)
        WaitUntil([window] { return window->IsShownOnScreen(); });
    // Until a round with the server and the window manager changes its size
    // no more: framed, placed and laid out at its final size.
    for (;;) {
        const wxSize before = window ? window->GetSize() : wxSize();
        Settle();
        SyncWithWindowManager();
        if (!window || window->GetSize() == before)
            break;
    }
    if (window)
        WaitUntil([window] { return FieldsLaidOut(window); });
    if (window)
        window->Update();
    Settle();
}

struct HeldPacking::Run {
    ArchiveName name;
    std::unique_ptr<FolderEncryptWorker> worker;
};

HeldPacking::HeldPacking(const std::filesystem::path& scratch, const wxString& name, double fraction)
    : m_run(std::make_unique<Run>())
{
    const std::filesystem::path folder = scratch / ToFsPath(name);
    std::filesystem::create_directories(folder);
    constexpr int kFiles = 12;
    constexpr size_t kFileBytes = 1 << 20;
    for (int i = 0; i < kFiles; ++i)
        WriteAll(folder / ("photo-" + std::to_string(i) + ".jpg"), RandomBytes(kFileBytes, i));
    NameArchive(FromFsPath(folder), m_run->name);

    PackOptions options;
    const uint64_t holdAt = static_cast<uint64_t>(fraction * kFiles * kFileBytes);
    options.onProgress = [this, holdAt](uint64_t done) {
        // A steady pace of about 25 MB/s, then a stop until released.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (done < holdAt)
            return;
        m_holding = true;
        while (!m_released)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    FolderEncryptArgs args;
    args.folder = m_run->name.folderPath;
    args.password = KeyText("held");
    const wxString qor = m_run->name.archivePath + ".qor";
    args.destinationFor = [qor](int attempt) { return attempt == 0 ? qor : qor + wxString::Format(".%d", attempt); };
    args.tuning.ioBlock = 64 * 1024;   // many small steps to watch
    args.pack = options;
    m_run->worker = std::make_unique<FolderEncryptWorker>(std::move(args));
}

HeldPacking::~HeldPacking()
{
    m_run->worker->Cancel();
    m_released = true;
    m_run->worker->Wait();
}

Worker& HeldPacking::Work()
{
    return *m_run->worker;
}

namespace {

void Check(wxCheckBox* box)
{
    box->SetValue(true);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(1);
    box->HandleWindowEvent(event);
}

// Hands each dialog of a known kind to the visitor as it opens, then closes it.
class Guide : public wxModalDialogHook {
public:
    Guide(const WindowVisitor& visit, int& visited) : m_visit(visit), m_visited(visited) { Register(); }
    ~Guide() override { Unregister(); }

    // The packing run behind the progress dialog being shown, if any.
    HeldPacking* held = nullptr;

protected:
    int Enter(wxDialog* dialog) override
    {
        wxString name;
        std::function<void()> prepare = [] {};
        if (auto* d = dynamic_cast<startapp*>(dialog)) {
            name = "first-run";
            prepare = [d] {
                d->passwordField->SetValue("secret");   // typed: the meter shows it
                d->confirmField->ChangeValue("secret");
                d->hintField->ChangeValue("pet");
            };
        } else if (auto* d = dynamic_cast<Logintoapp*>(dialog)) {
            name = "login";
            prepare = [d] {
                d->passwordField->ChangeValue("secret");
                Check(d->hintBox);
            };
        } else if (dynamic_cast<appSettings*>(dialog)) {
            name = "settings";
        } else if (auto* d = dynamic_cast<setpswrd*>(dialog)) {
            name = "change-password";
            prepare = [d] {
                d->newPasswordField->SetValue("newer");   // typed: the meter shows it
                d->confirmField->ChangeValue("newer");
            };
        } else if (dynamic_cast<HelpQORA*>(dialog)) {
            name = "help";
        } else if (dynamic_cast<LicenceQOR*>(dialog)) {
            name = "terms";
        } else if (dynamic_cast<Myprgdlg*>(dialog)) {
            name = "progress-encryption";
        } else if (dynamic_cast<MyprgdlgZip*>(dialog)) {
            name = "progress-packing";
        } else if (dynamic_cast<MyprgdlgUnZip*>(dialog)) {
            name = "progress-extraction";
        } else {
            return wxID_CANCEL;
        }
        auto* progress = dynamic_cast<ProgressDialog*>(dialog);
        HeldPacking* run = held;
        dialog->CallAfter([this, dialog, name, prepare, progress, run] {
            dialog->Raise();   // drawn as the active window
            prepare();
            if (progress && run) {
                // Mid-way, with a speed and a time left to show. The time
                // (such as 0:12) is written alike in every language; the
                // words around it are not.
                const wxRegEx timeLeft("[0-9]+:[0-9][0-9]");
                WaitUntil([progress, run, &timeLeft] {
                    return run->Holding() && timeLeft.Matches(progress->RateText()->GetLabel());
                });
            }
            LetItSettle(dialog);
            ++m_visited;
            m_visit(name, dialog);
            if (progress && run) {
                // A progress dialog ends only with its worker: cancel it.
                Click(progress->CancelButton());
                run->Release();
                return;
            }
            dialog->EndModal(wxID_CANCEL);
        });
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    const WindowVisitor& m_visit;
    int& m_visited;
};

void SendMenu(wxWindow* frame, int id)
{
    wxCommandEvent command(wxEVT_MENU, id);
    frame->HandleWindowEvent(command);
}

} // namespace

int VisitEveryWindow(const WindowVisitor& visit, const std::filesystem::path& scratch)
{
    int visited = 0;
    Guide guide(visit, visited);
    startapp(wxString(kProductTitle) + " -     Set A Password").ShowModal();

    WriteStateFiles(statePaths, StartState::FirstRun("secret", "pet"));
    const UiServices saved = Services();
    Services().showAbout = [&](const wxAboutDialogInfo& info, wxWindow* parent) {
        // The desktop's about box is modeless and bypasses the hook.
        wxAboutBox(info, parent);
        LetItSettle(nullptr);
        ++visited;
        visit("about", nullptr);
        for (wxWindow* window : wxTopLevelWindows)
            if (window != parent)
                window->Close(true);
    };
    Logintoapp(kProductTitle).ShowModal();
    // The login opened the main window; use it.
    EDcrypt* frame = nullptr;
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* f = dynamic_cast<EDcrypt*>(window))
            frame = f;
    if (!frame) {
        frame = new EDcrypt(kProductTitle);
        frame->Show();
    }
    frame->Raise();
    frame->pathText->SetFocus();
    frame->pathText->ChangeValue("/home/user/Documents/report.odt");
    LetItSettle(frame);
    ++visited;
    visit("main-file-mode", frame);
    frame->folderRadio->SetValue(true);
    wxCommandEvent toFolder(wxEVT_RADIOBUTTON, EDcrypt::kFolderModeId);
    toFolder.SetInt(1);
    frame->HandleWindowEvent(toFolder);
    frame->pathText->ChangeValue("/home/user/Documents");
    LetItSettle(frame);
    ++visited;
    visit("main-folder-mode", frame);

    // The three progress dialogs, each over the main window, mid-way.
    {
        HeldPacking run(scratch, "Holiday photos");
        guide.held = &run;
        Myprgdlg("Encryption", "Encrypting \"Holiday photos.zip\" ...", run.Work(), frame).ShowModal();
    }
    {
        HeldPacking run(scratch, "Reports");
        guide.held = &run;
        MyprgdlgZip(kProductTitle, ZipDialogMessage("Reports"), run.Work(), frame).ShowModal();
    }
    {
        HeldPacking run(scratch, "Archive");
        guide.held = &run;
        MyprgdlgUnZip(UnzipDialogTitle(), UnzipDialogMessage("Archive.zip"), run.Work(), frame).ShowModal();
    }
    guide.held = nullptr;

    SendMenu(frame, EDcrypt::kSettingsId);
    setpswrd("Change Password", frame).ShowModal();
    for (int id : {int(EDcrypt::kProductHelpId), int(EDcrypt::kSeeLicenseId), int(wxID_ABOUT)})
        SendMenu(frame, id);
    Services() = saved;
    return visited;
}

} // namespace zel::test
