// A window that sets a password, for tests/ui/password_meter_check.py: the
// first-run window, or the change-password window after a login. Prints
// "ready" once it is on the screen and stays until it is terminated.
// Usage: zel_password_subject first-run|change, with HOME and XDG_DATA_HOME
// pointing at a throwaway folder.
#include "store/ScrambleCodec.h"
#include "support/StateSupport.h"
#include "ui/AppState.h"
#include "ui/ChangePasswordDialog.h"
#include "ui/FirstRunDialog.h"

#include <wx/app.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>

#include <cstdio>
#include <memory>

namespace {

class SubjectApp : public wxApp {
public:
    bool OnInit() override
    {
        const wxString kind = argc > 1 ? argv[1] : wxString();
        if (kind != "first-run" && kind != "change") {
            std::fprintf(stderr, "usage: zel_password_subject first-run|change\n");
            return false;
        }
        zel::ResolveFolders(wxStandardPaths::Get().GetExecutablePath(), zel::kApplicationName);
        if (kind == "change") {
            if (zel::test::WriteStateFiles(zel::statePaths, zel::test::StartState::FirstRun("secret", "pet")))
                return false;
            zel::masterPassword = zel::EncodeText("secret");
        }
        CallAfter([this, kind] { Show(kind); });
        return true;
    }

private:
    void Show(const wxString& kind)
    {
        std::unique_ptr<wxDialog> dialog;
        if (kind == "first-run")
            dialog = std::make_unique<startapp>("Set A Password");
        else
            dialog = std::make_unique<setpswrd>("Change Password");
        m_ready.Bind(wxEVT_TIMER, [this, &dialog](wxTimerEvent&) {
            if (m_said || !dialog->IsShownOnScreen())
                return;
            m_said = true;
            std::printf("ready\n");
            std::fflush(stdout);
        });
        m_ready.Start(100);
        dialog->ShowModal();   // until the checker ends this process
        m_ready.Stop();
    }

    wxTimer m_ready;
    bool m_said = false;
};

} // namespace

wxIMPLEMENT_APP(SubjectApp);
