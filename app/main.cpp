// Start-up: one instance per user, the folders, then first run or login.
#include "app/InstanceChannel.h"
#include "app/OpenRequests.h"
#include "base/Text.h"
#include "base/Translations.h"
#include "ui/AppState.h"
#include "ui/Startup.h"
#include "ui/UiServices.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/uilocale.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MyApp : public wxApp {
public:
    MyApp()
    {
        // Assertion dialogs and debug chatter never reach the user.
        wxSetAssertHandler(nullptr);
        wxLog::SetLogLevel(wxLOG_Info);
    }

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

private:
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
    std::unique_ptr<zel::OpenRequests> m_openRequests;
    // The texts in the user's language, the toolkit's standard buttons too.
    std::optional<zel::Translations> m_translations;
    // Set when this start only turned to the running instance: the exit status.
    std::optional<int> m_startOnlyStatus;
};

wxIMPLEMENT_APP(MyApp);

bool MyApp::OnInit()
{
    // Without the user's locale, non-ASCII text converts to empty strings.
    wxUILocale::UseDefault();
    m_translations.emplace(zel::ExecutableFolder(), true);
    // The toolkit's error boxes are captioned with this name.
    zel::NameTheApplication();

    // Paths from a file manager's "Open with" or a terminal. The toolkit's
    // copies of the arguments lose names that the locale cannot convert, and
    // wxApp::OnInit would take them for options of its own.
    std::vector<std::string> arguments;
    if (auto own = zel::OwnArguments())
        arguments = *own;
    else
        for (int i = 1; i < argc; ++i)
            arguments.push_back(zel::ToUtf8(argv[i]));
    const std::vector<std::string> paths = zel::PathsFromArguments(arguments, zel::WorkingFolder());
    const std::string socketPath = zel::InstanceSocketPath(zel::ToUtf8(GetAppName()));

    // The default checker name is the application name and the user's login.
    m_checker = std::make_unique<wxSingleInstanceChecker>();
    if (m_checker->IsAnotherRunning()) {
        m_checker.reset();
        // The running instance comes to the front and takes the paths if it can.
        const zel::HandOverResult handed = zel::HandOver(socketPath, paths);
        if (handed.status == zel::HandOverResult::Status::Delivered && !paths.empty()) {
            m_startOnlyStatus = 0;
            return true;
        }
        if (!paths.empty() && handed.status == zel::HandOverResult::Status::Failed) {
            // TRANSLATORS: %s is the reason, a clause such as "no instance listens at /run/...".
            const wxString text = wxString::Format(_("The paths were not handed over: %s"), handed.failure.Describe());
            std::fprintf(stderr, "%s\n", zel::ToNameBytes(text).c_str());
        }
        const wxString refusal = _("Another program instance is already running.");
        std::fprintf(stderr, "%s\n", zel::ToUtf8(refusal).c_str());   // for a start from a terminal
        zel::ShowMessage(refusal, wxICON_ERROR, nullptr);
        m_startOnlyStatus = 1;
        return true;
    }

    const wxString executable = wxStandardPaths::Get().GetExecutablePath();
    zel::ResolveFolders(executable, wxFileName(executable).GetName());

    // Later starts reach this one from now on; a first run keeps no paths.
    zel::SessionHooks hooks;
    hooks.beforeDialog = [&](bool loginFollows) {
        m_openRequests = std::make_unique<zel::OpenRequests>(socketPath, paths, loginFollows);
        if (const zel::Failure& failed = m_openRequests->ListenerError()) {
            // TRANSLATORS: %s is the reason, a clause such as "cannot listen at /run/...".
            const wxString text = wxString::Format(_("Later starts cannot hand paths to this one: %s"), failed.Describe());
            std::fprintf(stderr, "%s\n", zel::ToNameBytes(text).c_str());
        }
    };
    hooks.afterLogin = [&] { m_openRequests->Attach(zel::FindMainWindow()); };
    // A successful login leaves the main window open; otherwise the run ends.
    if (!zel::StartSession(hooks)) {
        m_openRequests.reset();
        return false;
    }
    return true;
}

int MyApp::OnRun()
{
    // A start that only turned to the running instance has no loop to run.
    if (m_startOnlyStatus)
        return *m_startOnlyStatus;
    return wxApp::OnRun();
}

int MyApp::OnExit()
{
    m_openRequests.reset();
    m_checker.reset();
    return 0;
}
