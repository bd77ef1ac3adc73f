// Opens every window of the program in turn, with the real classes and
// their real modal loops, and saves a PNG of each (scripts/screenshots.sh).
// Usage: zel_window_tour OUTPUT_FOLDER, with HOME and XDG_DATA_HOME pointing
// at a throwaway folder. Needs ImageMagick's import and convert.
#include "base/Today.h"
#include "ui/AppState.h"
#include "store/StateStore.h"
#include "ui/ChangePasswordDialog.h"
#include "ui/FirstRunDialog.h"
#include "ui/HelpWindows.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/SettingsDialog.h"
#include "ui/UiServices.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/modalhook.h>
#include <wx/radiobut.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cstdio>
#include <functional>
#include <map>

namespace {

wxString g_outputFolder;
int g_failures = 0;

// Lets the window paint, then saves the screen trimmed to what is on it.
void Capture(const wxString& name)
{
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(25);
    }
    const wxString raw = g_outputFolder + "/." + name + ".raw.png";
    const wxString out = g_outputFolder + "/" + name + ".png";
    const bool ok = wxExecute(wxString::Format("import -window root \"%s\"", raw), wxEXEC_SYNC) == 0
                    && wxExecute(wxString::Format("convert \"%s\" -trim +repage \"%s\"", raw, out), wxEXEC_SYNC) == 0;
    wxRemoveFile(raw);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", static_cast<const char*>(out.utf8_str()));
    if (!ok)
        ++g_failures;
}

void Check(wxCheckBox* box)
{
    box->SetValue(true);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(1);
    box->HandleWindowEvent(event);
}

// Captures each dialog of a known kind as it opens, then closes it.
class Photographer : public wxModalDialogHook {
public:
    Photographer() { Register(); }
    ~Photographer() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        wxString name;
        std::function<void()> prepare = [] {};
        if (auto* d = dynamic_cast<startapp*>(dialog)) {
            name = "first-run";
            prepare = [d] {
                d->passwordField->ChangeValue("secret");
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
                d->newPasswordField->ChangeValue("newer");
                d->confirmField->ChangeValue("newer");
            };
        } else if (dynamic_cast<HelpQORA*>(dialog)) {
            name = "help";
        } else if (dynamic_cast<LicenceQOR*>(dialog)) {
            name = "terms";
        } else {
            return wxID_CANCEL;
        }
        dialog->CallAfter([dialog, name, prepare] {
            dialog->Raise();   // drawn as the active window
            prepare();
            Capture(name);
            dialog->EndModal(wxID_CANCEL);
        });
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

class TourApp : public wxApp {
public:
    bool OnInit() override
    {
        if (argc < 2) {
            std::fprintf(stderr, "usage: zel_window_tour OUTPUT_FOLDER\n");
            return false;
        }
        g_outputFolder = argv[1];
        const wxString exe = wxStandardPaths::Get().GetExecutablePath();
        zel::ResolveFolders(exe, zel::kApplicationName);
        CallAfter([this] { Tour(); });
        return true;
    }

private:
    void Tour()
    {
        Photographer photographer;
        startapp firstRun(wxString(zel::kProductTitle) + " -     Set A Password");

        zel::StateStore(zel::statePaths).FirstRunSetup("secret", "pet", zel::LocalToday());
        zel::Services().showAbout = [](const wxAboutDialogInfo& info, wxWindow* parent) {
            // The native about box is modeless on GTK and bypasses the hook.
            wxAboutBox(info, parent);
            Capture("about");
            for (wxWindow* window : wxTopLevelWindows)
                if (window != parent)
                    window->Close(true);
        };
        {
            Logintoapp login(zel::kProductTitle);
        }

        auto* frame = new EDcrypt(zel::kProductTitle);
        frame->Show();
        frame->Raise();   // drawn as the active window
        frame->pathText->SetFocus();
        frame->pathText->ChangeValue("/home/user/Documents/report.odt");
        Capture("main-file-mode");
        frame->folderRadio->SetValue(true);
        wxCommandEvent toFolder(wxEVT_RADIOBUTTON, EDcrypt::kFolderModeId);
        toFolder.SetInt(1);
        frame->HandleWindowEvent(toFolder);
        frame->pathText->ChangeValue("/home/user/Documents");
        Capture("main-folder-mode");
        frame->Hide();

        {
            appSettings settings("Settings");
        }
        {
            setpswrd changer("Change Password");
        }
        for (int id : {int(EDcrypt::kProductHelpId), int(EDcrypt::kSeeLicenseId), int(wxID_ABOUT)}) {
            wxCommandEvent command(wxEVT_MENU, id);
            frame->HandleWindowEvent(command);
        }
        for (wxWindow* window : wxTopLevelWindows)
            window->Destroy();
        ExitMainLoop();
    }

public:
    int OnExit() override { return g_failures == 0 ? 0 : 1; }
};

} // namespace

wxIMPLEMENT_APP(TourApp);
