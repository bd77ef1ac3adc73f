// Runs the window tests inside a real toolkit session on the X display.
#include "ui/UiTestSupport.h"

#include <wx/app.h>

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
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
