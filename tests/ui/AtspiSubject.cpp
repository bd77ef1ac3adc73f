// The windows a screen reader is checked against (tests/ui/atspi_check.py):
// the main window after a login, and over it the transform's progress window
// held mid-way. Prints "ready" when both are on the screen and stays until it
// is terminated (at most a minute).
// Usage: zel_atspi_subject SCRATCH_FOLDER, with HOME and XDG_DATA_HOME
// pointing at a throwaway folder.
#include "base/Translations.h"
#include "jobs/JobMessages.h"
#include "store/ScrambleCodec.h"
#include "store/StateStore.h"
#include "support/StateSupport.h"
#include "ui/AppState.h"
#include "ui/MainWindow.h"
#include "ui/WindowVisits.h"
#include "ui/progress/ProgressDialog.h"

#include <wx/app.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>
#include <wx/uilocale.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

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
        m_frame->Destroy();
    }

    std::optional<zel::Translations> m_translations;
    std::filesystem::path m_scratch;
    EDcrypt* m_frame = nullptr;
    wxTimer m_ready;
    bool m_said = false;
};

} // namespace

wxIMPLEMENT_APP(SubjectApp);
