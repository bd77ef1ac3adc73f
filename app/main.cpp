// Start-up: one instance per user, the folders, then first run or login.
#include "ui/AppState.h"
#include "ui/Startup.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/stdpaths.h>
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

    return zel::StartSession();
}

int MyApp::OnExit()
{
    m_checker.reset();
    return 0;
}
