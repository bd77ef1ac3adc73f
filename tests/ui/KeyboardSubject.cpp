// The windows tests/ui/keyboard_atspi_check.py drives the way a screen
// reader user does: the login window, then the main window with a file in
// its path field whose encryption holds after its first block until a line
// arrives on standard input.
// Prints "login" once the login window is on the screen and "main" once the
// main window is ready; stays until it is terminated.
// Usage: zel_keyboard_subject SCRATCH_FOLDER, with HOME and XDG_DATA_HOME
// pointing at a throwaway folder.
#include "base/FileSystem.h"
#include "support/StateSupport.h"
#include "support/TestSupport.h"
#include "ui/AppState.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"

#include <wx/app.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace {

class SubjectApp : public wxApp {
public:
    bool OnInit() override
    {
        if (argc < 2) {
            std::fprintf(stderr, "usage: zel_keyboard_subject SCRATCH_FOLDER\n");
            return false;
        }
        m_file = std::filesystem::path(argv[1].utf8_string()) / "notes.txt";
        std::filesystem::create_directories(m_file.parent_path());
        zel::test::WriteAll(m_file, zel::test::RandomBytes(4 << 20, 7));
        zel::ResolveFolders(wxStandardPaths::Get().GetExecutablePath(), zel::kApplicationName);
        if (zel::test::WriteStateFiles(zel::statePaths, zel::test::StartState::FirstRun("secret", "pet")))
            return false;
        CallAfter([this] { LogIn(); });
        return true;
    }

private:
    void LogIn()
    {
        Logintoapp login(zel::kProductTitle);
        m_ready.Bind(wxEVT_TIMER, [this, &login](wxTimerEvent&) {
            if (m_said || !login.IsShownOnScreen())
                return;
            m_said = true;
            Say("login");
        });
        m_ready.Start(100);
        const int answer = login.ShowModal();
        m_ready.Stop();
        if (answer != wxID_OK) {
            ExitMainLoop();
            return;
        }
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* frame = dynamic_cast<EDcrypt*>(window))
                Prepare(frame);
    }

    void Prepare(EDcrypt* frame)
    {
        zel::strongFormat = zel::StrongSetting::Off;   // the held step is the legacy transform's
        frame->pathText->ChangeValue(zel::FromFsPath(m_file));
        // The first block read waits for the checker's word, once.
        auto waited = std::make_shared<std::atomic<bool>>(false);
        frame->jobTuning.faults.afterRead = [waited](uint64_t) {
            if (waited->exchange(true))
                return;
            std::string line;
            std::getline(std::cin, line);
        };
        Say("main");
    }

    static void Say(const char* what)
    {
        std::printf("%s\n", what);
        std::fflush(stdout);
    }

    std::filesystem::path m_file;
    wxTimer m_ready;
    bool m_said = false;
};

} // namespace

wxIMPLEMENT_APP(SubjectApp);
