// Runs the window tests inside a real toolkit session on the X display.
#include "base/Translations.h"
#include "ui/UiTestSupport.h"

#include <wx/app.h>
#include <wx/uilocale.h>

#include <cstdio>
#include <cstdlib>

namespace {

class UiTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(UiTestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "No X display: window tests skipped (run them under tests/support/with-display.sh).\n");
        return 77;
    }
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 1;
    wxTheApp->SetExitOnFrameDelete(false);
    zel::test::InstallToolkitCapture();
    int result = 0;
    {
        // The windows in the language of the environment, as the program sets
        // it up: the fit tests run in German too.
        wxUILocale::UseDefault();
        const zel::Translations translations(zel::ExecutableFolder(), true);
        result = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
