// Start-up: one instance per user, the folders, then first run or login.
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/FirstRunDialog.h"
#include "ui/LoginDialog.h"
#include "ui/UiServices.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/stdpaths.h>
#include <wx/toplevel.h>
#include <wx/uilocale.h>

#include <cstdio>
#include <memory>

class MyApp : public wxApp {
public:
    MyApp()
    {
        // Assertion dialogs and debug chatter never reach the user.
        wxSetAssertHandler(nullptr);
        wxLog::SetLogLevel(wxLOG_Info);
    }

    bool OnInit() override;
    int OnExit() override;

private:
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
};

wxIMPLEMENT_APP(MyApp);

bool MyApp::OnInit()
{
    // Without the user's locale, non-ASCII text converts to empty strings.
    wxUILocale::UseDefault();
    // The toolkit's error boxes are captioned with this name.
    zel::NameTheApplication();

    // The default checker name is the application name and the user's login.
    m_checker = std::make_unique<wxSingleInstanceChecker>();
    if (m_checker->IsAnotherRunning()) {
        const char* refusal = "Another program instance is already running.";
        std::fprintf(stderr, "%s\n", refusal);   // for a start from a terminal
        wxLogError(refusal);
        m_checker.reset();
        return false;
    }

    // Command-line arguments are ignored on purpose (wxApp::OnInit would parse them).
    const wxString executable = wxStandardPaths::Get().GetExecutablePath();
    zel::ResolveFolders(executable, wxFileName(executable).GetName());

    // Before the first run the data folder does not exist yet; the first-run
    // dialog creates it, so a failure here is no news for the user.
    for (const wxString& path : {zel::statePaths.dbqor4, zel::statePaths.dbqor5}) {
        if (const zel::Failure failed = zel::StateStore::CreateWhenMissing(path))
            wxLogVerbose("%s", failed.Describe());
    }

    if (zel::StateStore(zel::statePaths).PasswordIsSet()) {
        Logintoapp login(zel::kProductTitle);
    } else {
        startapp firstRun(wxString(zel::kProductTitle) + " -     Set A Password");
    }
    // A successful login leaves the main window open; otherwise the run ends.
    return !wxTopLevelWindows.empty();
}

int MyApp::OnExit()
{
    m_checker.reset();
    return 0;
}
