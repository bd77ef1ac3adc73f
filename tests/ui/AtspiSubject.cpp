// The windows a screen reader is checked against (tests/ui/atspi_check.py):
// the main window after a login with Settings open over it, the first-run
// and the login windows beside it, and over all of them the transform's
// progress window held mid-way. Prints "ready" when all are on the screen
// and stays until it is terminated (at most a minute).
// Usage: zel_atspi_subject SCRATCH_FOLDER, with HOME and XDG_DATA_HOME
// pointing at a throwaway folder.
#include "base/Translations.h"
#include "jobs/JobMessages.h"
#include "store/ScrambleCodec.h"
#include "store/StateStore.h"
#include "support/StateSupport.h"
#include "ui/AppState.h"
#include "ui/FirstRunDialog.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/SettingsDialog.h"
#include "ui/WindowVisits.h"
#include "ui/progress/ProgressDialog.h"

#include <wx/app.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uilocale.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace {

class SubjectApp : public wxApp {
public:
    bool OnInit() override
    {
        if (argc < 2) {
            std::fprintf(stderr, "usage: zel_atspi_subject SCRATCH_FOLDER\n");
            return false;
        }
        // The windows in the language of the environment, as the program shows them.
        wxUILocale::UseDefault();
        m_translations.emplace(zel::ExecutableFolder(), true);
        m_scratch = std::filesystem::path(argv[1].utf8_string());
        std::filesystem::create_directories(m_scratch);
        zel::ResolveFolders(wxStandardPaths::Get().GetExecutablePath(), zel::kApplicationName);
        if (zel::test::WriteStateFiles(zel::statePaths, zel::test::StartState::FirstRun("secret", "pet")))
            return false;
        zel::masterPassword = zel::EncodeText("secret");
        m_frame = new EDcrypt(zel::kProductTitle);
        m_frame->Show();
        // Modeless here, so that every window is on the bus at once; each
        // is built as the program builds it and read as it would be read.
        auto* firstRun = new startapp(wxString::Format(wxGetTranslation("%s -     Set A Password"), zel::kProductTitle));
        firstRun->passwordField->SetValue("secret");   // typed: the strength meter speaks
        m_dialogs = {
            firstRun,
            new Logintoapp(zel::kProductTitle),
            new appSettings(wxGetTranslation("Settings"), m_frame),
        };
        for (wxDialog* dialog : m_dialogs)
            dialog->Show();
        CallAfter([this] { ShowProgress(); });
        return true;
    }

private:
    void ShowProgress()
    {
        zel::test::HeldPacking run(m_scratch, "Holiday photos", 0.42);
        // Once the window is up and the run is held mid-way, say so.
        m_ready.Bind(wxEVT_TIMER, [&run, this](wxTimerEvent&) {
            if (!run.Holding() || m_said)
                return;
            m_said = true;
            std::printf("ready\n");
            std::fflush(stdout);
        });
        m_ready.Start(100);
        // Held until the checker ends this process (it ends with the X server at the latest).
        Myprgdlg(wxGetTranslation(zel::msg::kEncryptionTitle),
                 wxString::Format(wxGetTranslation("Encrypting %s ..."), "\"Holiday photos.zip\""), run.Work(), m_frame)
            .ShowModal();
        m_ready.Stop();
        for (wxDialog* dialog : m_dialogs)
            dialog->Destroy();
        m_frame->Destroy();
    }

    std::optional<zel::Translations> m_translations;
    std::filesystem::path m_scratch;
    EDcrypt* m_frame = nullptr;
    std::vector<wxDialog*> m_dialogs;   // owned by the toolkit, destroyed with Destroy()
    wxTimer m_ready;
    bool m_said = false;
};

} // namespace

wxIMPLEMENT_APP(SubjectApp);
