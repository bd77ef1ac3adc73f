// Every window at the display scale and text size this process runs with
// (ctest runs it at scale 1, GDK_SCALE=2 and GDK_DPI_SCALE=1.5): every
// control gets at least the size it asks for, lies inside its parent and
// keeps the standard margin from its window's edge, and placeholders show whole.
// With ZEL_SCREENSHOT_DIR set, a picture of each window is saved there.
#include "ui/UiTestSupport.h"
#include "ui/WindowVisits.h"

#include "ui/AppState.h"
#include "ui/ChangePasswordDialog.h"
#include "ui/FirstRunDialog.h"
#include "ui/platform/NativeCalls.h"
#include "ui/progress/ProgressDialog.h"

#include <wx/dcclient.h>
#include <wx/html/htmlwin.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <filesystem>
#include <string>

using namespace zel;
using namespace zel::test;

namespace {

std::string Describe(wxWindow* w)
{
    std::string text = wxString(w->GetClassInfo()->GetClassName()).utf8_string();
    const wxString label = w->GetLabel();
    if (!label.empty())
        text += " \"" + label.utf8_string() + "\"";
    return text;
}

// A control's size and place against what it asks for; panels only hold
// other controls, and a page view scrolls.
void CheckControls(wxWindow* parent, std::vector<std::string>& problems)
{
    const wxSize room = parent->GetClientSize();
    for (wxWindow* w : parent->GetChildren()) {
        if (w->IsTopLevel() || !w->IsShown() || dynamic_cast<wxMenuBar*>(w))
            continue;
        const wxRect r = w->GetRect();
        if (r.x < 0 || r.y < 0 || r.GetRight() >= room.x || r.GetBottom() >= room.y)
            problems.push_back(Describe(w) + " lies outside its parent (" + std::to_string(r.x) + "," +
                               std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                               " in " + std::to_string(room.x) + "x" + std::to_string(room.y) + ")");
        const bool container = dynamic_cast<wxPanel*>(w) && !w->GetChildren().empty();
        const bool shortens = w->HasFlag(wxST_ELLIPSIZE_MIDDLE) && dynamic_cast<wxStaticText*>(w);
        if (!container && !shortens && !dynamic_cast<wxHtmlWindow*>(w)) {
            // What GTK asks for the control as it is styled now; for a text
            // field the least it can be drawn in (it would like any width).
            const NativeSizes native = NativeSizesOf(w);
            const wxSize best = dynamic_cast<wxTextCtrl*>(w) ? native.minimum : native.natural;
            if (r.width < best.x || r.height < best.y)
                problems.push_back(Describe(w) + " is " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                                   " but needs " + std::to_string(best.x) + "x" + std::to_string(best.y));
        }
        CheckControls(w, problems);
    }
}

// Every control keeps at least the toolkit's standard border from the
// edges of its window's client area; a page view spans it on purpose.
void CheckMargins(wxTopLevelWindow* window, std::vector<std::string>& problems)
{
    const int margin = wxSizerFlags::GetDefaultBorder();
    const wxRect client(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
    std::function<void(wxWindow*)> visit = [&](wxWindow* parent) {
        for (wxWindow* w : parent->GetChildren()) {
            if (w->IsTopLevel() || !w->IsShown() || dynamic_cast<wxMenuBar*>(w) || dynamic_cast<wxHtmlWindow*>(w))
                continue;
            if (dynamic_cast<wxPanel*>(w) && !w->GetChildren().empty()) {
                visit(w);
                continue;
            }
            const wxRect r = w->GetScreenRect();
            const int nearest = std::min({r.x - client.x, r.y - client.y, client.GetRight() - r.GetRight(),
                                          client.GetBottom() - r.GetBottom()});
            if (nearest < margin)
                problems.push_back(Describe(w) + " is " + std::to_string(nearest) + " from the window's edge, less than " +
                                   std::to_string(margin));
        }
    };
    visit(window);
}

// A field's placeholder is shown whole: GTK draws it in the field's text
// area, which has to be as wide as the text in the field's font.
void CheckPlaceholders(wxWindow* parent, std::vector<std::string>& problems)
{
    using TextArea = void (*)(void* entry, int* rectangle);
    static const auto textArea = reinterpret_cast<TextArea>(::dlsym(RTLD_DEFAULT, "gtk_entry_get_text_area"));
    for (wxWindow* w : parent->GetChildren()) {
        CheckPlaceholders(w, problems);
        auto* field = dynamic_cast<wxTextCtrl*>(w);
        if (!field || field->GetHint().empty() || !w->IsShown())
            continue;
        if (!textArea) {
            problems.push_back("GTK's text area of a field cannot be measured");
            continue;
        }
        int area[4] = {};   // GdkRectangle: x, y, width, height
        textArea(field->GetHandle(), area);
        const int needed = field->GetTextExtent(field->GetHint()).x;
        if (area[2] < needed)
            problems.push_back(Describe(w) + ": its placeholder \"" + field->GetHint().utf8_string() + "\" needs " +
                               std::to_string(needed) + " but the text area is " + std::to_string(area[2]) + " wide");
    }
}

// The percentage of a progress window has room for its widest value.
void CheckPercentage(ProgressDialog& dialog, std::vector<std::string>& problems)
{
    auto* percent = const_cast<wxStaticText*>(dialog.PercentText());
    percent->SetLabel(ProgressDialog::PercentLabel(100));
    wxClientDC dc(percent);
    dc.SetFont(percent->GetFont());
    const wxSize text = dc.GetTextExtent(percent->GetLabel());
    const wxRect r = percent->GetRect();
    if (r.width < text.x || r.height < text.y)
        problems.push_back("\"100 % \" needs " + std::to_string(text.x) + "x" + std::to_string(text.y) +
                           " in its font, the label has " + std::to_string(r.width) + "x" + std::to_string(r.height));
}

void Capture(const wxString& folder, const wxString& name)
{
    const wxString raw = folder + "/." + name + ".raw.png";
    const wxString out = folder + "/" + name + ".png";
    const bool ok = wxExecute(wxString::Format("import -window root \"%s\"", raw), wxEXEC_SYNC) == 0 &&
                    wxExecute(wxString::Format("convert \"%s\" -trim +repage \"%s\"", raw, out), wxEXEC_SYNC) == 0;
    wxRemoveFile(raw);
    EXPECT_TRUE(ok) << "no picture of " << name;
}

class WindowFit : public UiTest {};

TEST_F(WindowFit, EveryControlHasTheRoomItAsksFor)
{
    const char* folder = std::getenv("ZEL_SCREENSHOT_DIR");
    if (folder)
        std::filesystem::create_directories(folder);
    driver.standAside = true;   // the windows are opened and closed by the visit
    std::vector<wxString> seen;
    const int visited = VisitEveryWindow(
        [&](const wxString& name, wxTopLevelWindow* window) {
            seen.push_back(name);
            if (window) {
                std::vector<std::string> problems;
                CheckControls(window, problems);
                CheckMargins(window, problems);
                CheckPlaceholders(window, problems);
                if (auto* progress = dynamic_cast<ProgressDialog*>(window))
                    CheckPercentage(*progress, problems);
                for (const std::string& p : problems)
                    ADD_FAILURE() << name << ": " << p;
            }
            if (folder)
                Capture(wxString::FromUTF8(folder), name);
        },
        std::filesystem::path(m_root) / "scratch");
    const std::vector<wxString> expected = {
        "first-run", "login", "main-file-mode", "main-folder-mode", "progress-encryption", "progress-packing",
        "progress-extraction", "settings", "change-password", "help", "terms", "about",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(visited, int(expected.size()));
    driver.standAside = false;
}

// The fields of the two dialogs that set a password start at one position,
// whatever their labels' lengths.
TEST_F(WindowFit, PasswordFieldsLineUp)
{
    auto lineUp = [](std::initializer_list<wxWindow*> fields) {
        LetItSettle(dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(*fields.begin())));
        std::vector<int> starts;
        for (wxWindow* field : fields)
            starts.push_back(field->GetScreenPosition().x);
        EXPECT_EQ(starts, std::vector<int>(starts.size(), starts.front()));
    };
    driver.Run(startapp(wxString(kProductTitle) + " -     Set A Password"),
               [&](startapp& d) { lineUp({d.passwordField, d.confirmField, d.hintField}); });
    driver.Run(setpswrd("Change Password"),
               [&](setpswrd& d) { lineUp({d.newPasswordField, d.confirmField, d.hintField}); });
    EXPECT_EQ(driver.leftOpen, 2);   // the scripts leave them to the driver to close
}

} // namespace
