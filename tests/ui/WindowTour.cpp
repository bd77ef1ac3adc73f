// Opens every window of the program in turn and saves a PNG of each
// (scripts/screenshots.sh), the progress dialogs mid-way included.
// Usage: zel_window_tour OUTPUT_FOLDER, with HOME and XDG_DATA_HOME pointing
// at a throwaway folder. Needs ImageMagick's import and convert.
#include "ui/AppState.h"
#include "ui/WindowVisits.h"

#include <wx/app.h>
#include <wx/stdpaths.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cstdio>
#include <filesystem>

namespace {

wxString g_outputFolder;
int g_failures = 0;

// Saves the screen trimmed to what is on it.
void Capture(const wxString& name)
{
    const wxString raw = g_outputFolder + "/." + name + ".raw.png";
    const wxString out = g_outputFolder + "/" + name + ".png";
    const bool ok = wxExecute(wxString::Format("import -window root \"%s\"", raw), wxEXEC_SYNC) == 0
                    && wxExecute(wxString::Format("convert \"%s\" -trim +repage \"%s\"", raw, out), wxEXEC_SYNC) == 0;
    wxRemoveFile(raw);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", static_cast<const char*>(out.utf8_str()));
    if (!ok)
        ++g_failures;
}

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
    int OnExit() override { return g_failures == 0 ? 0 : 1; }

private:
    void Tour()
    {
        const std::filesystem::path scratch = std::filesystem::path(g_outputFolder.utf8_string()) / ".scratch";
        std::filesystem::create_directories(scratch);
        zel::test::VisitEveryWindow([](const wxString& name, wxTopLevelWindow*) { Capture(name); }, scratch);
        std::filesystem::remove_all(scratch);
        for (wxWindow* window : wxTopLevelWindows)
            window->Destroy();
        ExitMainLoop();
    }
};

} // namespace

wxIMPLEMENT_APP(TourApp);
