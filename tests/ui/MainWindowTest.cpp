/*
 * Exercises the main window through its controls and through synthetic menu and drop events, then
 * checks the global flags, the state file, the files produced and the dialogs shown. The fixture
 * swaps the browser and about services for recorders and puts them back afterwards. Dialog
 * handlers must be registered with the driver before the action that opens the dialog, since a
 * modal dialog blocks until it is closed. Flags are loaded when a window is created, so tests
 * prepare "dbqor3" before Open. Batches start only after the drop event has returned, which is why
 * those tests wait for the driver to have nothing pending.
 */
#include "ui/UiTestSupport.h"

#include "store/Preferences.h"
#include "store/ScrambleCodec.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/BatchWindows.h"
#include "ui/HelpWindows.h"
#include "ui/MainWindow.h"
#include "ui/SiteConfig.h"
#include "ui/UiServices.h"
#include "ui/platform/NativeCalls.h"

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/html/htmlwin.h>
#include <wx/dataview.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/uiaction.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>

using namespace zel;
using namespace zel::test;

namespace {

class MainWindow : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        SetUpPassword("Secret", "hnt");
        // A copy is kept before the members are replaced, since Services() hands out the shared
        // object itself.
        m_savedServices = Services();
        Services().openBrowser = [this](const wxString& url, int flags) {
            opened.push_back(url);
            browserFlags = flags;
            return true;
        };
        Services().showAbout = [this](const wxAboutDialogInfo& info, wxWindow* parent) {
            about = info;
            aboutParent = parent;
        };
    }
    void TearDown() override
    {
        // The recorders capture this fixture, so they must be gone from the shared services before
        // it is destroyed.
        Services() = m_savedServices;
        UiTest::TearDown();
    }

    EDcrypt* Open()
    {
        auto* frame = new EDcrypt(kProductTitle);   // destroyed in TearDown
        frame->Show();
        return frame;
    }
    // HandleWindowEvent processes the event before it returns, so the effect of the command can be
    // checked on the next line. A modal window opened by the command must therefore have its
    // handler registered beforehand.
    static void Command(EDcrypt* frame, int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        frame->HandleWindowEvent(event);
    }
    // Delivers the drop to the given window directly, without a real drag. The call returns when
    // the drop handler does; work the handler puts off is still to come.
    static void Drop(wxWindow* target, std::vector<wxString> paths)
    {
        auto* files = new wxString[paths.size()];   // owned by the event
        std::copy(paths.begin(), paths.end(), files);
        wxDropFilesEvent event(wxEVT_DROP_FILES, int(paths.size()), files);
        target->HandleWindowEvent(event);
    }

    std::vector<wxString> opened;
    int browserFlags = 0;
    wxAboutDialogInfo about;
    wxWindow* aboutParent = nullptr;

private:
    UiServices m_savedServices;
};

TEST_F(MainWindow, LoadsModeAndOptionsFromTheStateFile)
{
    struct Case {
        std::vector<std::string> lines2to5;   // lines 2.. of "dbqor3"; fewer means a short file
        bool deleteOriginal, deleteEncrypted, encryptName, fileMode;
    };
    const std::string on = kOnMarker, off = kOffMarker;
    const Case cases[] = {
        {{on, off, on, on, "line six"}, true, false, true, true},
        {{off, on, off, off}, false, true, false, false},
        {{"Zq4nn7Lw", on, "file", on}, false, true, true, false},   // near-miss texts read as off
        {{on}, true, false, false, false},                             // lines 3 to 5 missing
    };
    const auto head = CrLfLines(statePaths.dbqor3);
    for (const Case& c : cases) {
        std::string bytes = head[0] + "\r\n" + head[1] + "\r\n";
        for (const std::string& line : c.lines2to5)
            bytes += line + "\r\n";
        WriteBytes(statePaths.dbqor3, bytes);
        // Sets each flag to the opposite of what the case expects, so a flag that loading leaves
        // alone fails its check.
        ApplyFlags(StoredFlags{Options{!c.deleteOriginal, !c.deleteEncrypted, !c.encryptName}, !c.fileMode});

        EDcrypt* frame = Open();
        SCOPED_TRACE(c.lines2to5.size());
        EXPECT_EQ(deleteOriginalAfterEncryption, c.deleteOriginal);
        EXPECT_EQ(deleteEncryptedAfterDecryption, c.deleteEncrypted);
        EXPECT_EQ(encryptFileName, c.encryptName);
        EXPECT_EQ(fileMode, c.fileMode);
        EXPECT_EQ(frame->fileRadio->GetValue(), c.fileMode);
        EXPECT_EQ(frame->folderRadio->GetValue(), !c.fileMode);
        EXPECT_EQ(frame->selectButton->GetLabel(), c.fileMode ? "Select File" : "Select Folder");
        EXPECT_EQ(ReadBytes(statePaths.dbqor3), bytes) << "loading writes nothing";
        // Closes this case's window so that the next one is loaded by a window of its own.
        frame->Destroy();
    }
}

// Before: options that could not be read were taken as all off, without a word.
TEST_F(MainWindow, OptionsThatCannotBeReadAreReportedAndDefaultsStandIn)
{
    // 70 * 1024 is 71680 bytes, above the limit of 64 KiB, which is 65536. The size alone makes
    // the file unreadable for the loader, whatever its lines hold.
    WriteBytes(statePaths.dbqor3, std::string(70 * 1024, 'x'));
    // Each flag starts opposite to its default, so the checks below show that the defaults were
    // really applied and not just left over.
    ApplyFlags(StoredFlags{Options{true, false, true}, false});
    EDcrypt* frame = Open();
    ASSERT_EQ(LoggedErrors().size(), 1u);
    // EndsWith leaves room for a prefix put before the message.
    EXPECT_TRUE(LoggedErrors()[0].EndsWith("The file '" + statePaths.dbqor3 + "' is damaged: it is larger than 64 KiB."))
        << LoggedErrors()[0];
    EXPECT_FALSE(deleteOriginalAfterEncryption);
    EXPECT_TRUE(deleteEncryptedAfterDecryption);
    EXPECT_FALSE(encryptFileName);
    EXPECT_TRUE(fileMode);
    frame->Destroy();
}

TEST_F(MainWindow, RadioSwitchRewritesOnlyTheModeLine)
{
    const std::string original = ReadBytes(statePaths.dbqor3);
    EDcrypt* frame = Open();
    ASSERT_TRUE(fileMode);

    Choose(frame->folderRadio);
    EXPECT_FALSE(fileMode);
    EXPECT_EQ(frame->selectButton->GetLabel(), "Select Folder");
    // Every other line, and every line ending, as before.
    std::vector<std::string> lines = SplitCrLf(original);
    ASSERT_EQ(lines.size(), 6u);
    // The expected file is built from the old one with this single line exchanged, so a change to
    // another line or a lost CRLF shows up in the comparison of bytes.
    lines[kSelectionModeLine] = kOffMarker;
    std::string expected;
    for (const std::string& line : lines)
        expected += line + "\r\n";
    EXPECT_EQ(ReadBytes(statePaths.dbqor3), expected);

    Choose(frame->fileRadio);
    EXPECT_TRUE(fileMode);
    EXPECT_EQ(frame->selectButton->GetLabel(), "Select File");
    // Switching back must give the first file again, byte for byte, so repeated switching cannot
    // let it grow or drift.
    EXPECT_EQ(ReadBytes(statePaths.dbqor3), original);
}

TEST_F(MainWindow, ModeSwitchThatCannotBeStoredIsReported)
{
    EDcrypt* frame = Open();
    // The swap comes after Open, so loading succeeds and only storing fails. A directory under the
    // file's name cannot be read as a file or replaced by renaming a file onto it, and unlike
    // permission bits this also holds for root.
    std::filesystem::remove(statePaths.dbqor3.utf8_string());
    std::filesystem::create_directory(statePaths.dbqor3.utf8_string());
    Choose(frame->folderRadio);
    // The failure to store does not undo the switch: the mode and the button follow the radio
    // button for this run, and the user gets one error naming the file.
    EXPECT_FALSE(fileMode);
    EXPECT_EQ(frame->selectButton->GetLabel(), "Select Folder");
    ASSERT_EQ(LoggedErrors().size(), 1u);
    EXPECT_TRUE(LoggedErrors()[0].Contains("dbqor3")) << LoggedErrors()[0];
}

TEST_F(MainWindow, DropsOfOneItemSetPathModeAndButtonSeveralRunAsOneBatchAfterTheDrop)
{
    const std::string folder = m_root + "/some folder";
    const std::string file = m_root + "/notes.txt";
    std::filesystem::create_directory(folder);
    WriteBytes(file, "text");
    const std::string state = ReadBytes(statePaths.dbqor3);
    // Stands in for a login. The global is expected in encoded form, and the batch further down
    // encrypts with it.
    masterPassword = EncodeText("Secret");
    EDcrypt* frame = Open();

    Drop(frame, {wxString::FromUTF8(folder)});
    EXPECT_FALSE(fileMode);
    EXPECT_TRUE(frame->folderRadio->GetValue());
    EXPECT_FALSE(frame->fileRadio->GetValue());
    EXPECT_EQ(frame->pathText->GetValue(), wxString::FromUTF8(folder));
    EXPECT_EQ(frame->selectButton->GetLabel(), "Select Folder") << "the button names what it browses for";
    // Registered first because the click opens the dialog and returns only after it has been
    // answered. The mode came from a drop, not from a radio button, so this also shows that
    // browsing follows the flag.
    driver.Answer<wxDirDialog>(wxID_CANCEL, [](wxDirDialog&) {});
    Click(frame->selectButton);
    EXPECT_EQ(driver.Pending(), 0u) << "a folder drop browses for folders";

    // The path field takes drops as well.
    Drop(frame->pathText, {wxString::FromUTF8(file)});
    // Sent to the text control and not the frame, and it must have the same effect: mode, radio
    // buttons, path and label change together.
    EXPECT_TRUE(fileMode);
    EXPECT_TRUE(frame->fileRadio->GetValue());
    EXPECT_EQ(frame->pathText->GetValue(), wxString::FromUTF8(file));
    EXPECT_EQ(frame->selectButton->GetLabel(), "Select File");

    // Several: the drop ends without a word, and the batch runs after it.
    std::vector<std::vector<wxString>> rows;
    // The rows are copied while the dialog is open, because its list cannot be relied on after it
    // closes. The columns are the path, the outcome, the name of the output and the reason.
    driver.Expect<BatchResultsDialog>([&](BatchResultsDialog& results) {
        wxDataViewListCtrl* list = results.List();
        const auto cell = [list](int row, unsigned column) { return list->GetTextValue(unsigned(row), column); };
        for (int row = 0; row < list->GetItemCount(); ++row)
            rows.push_back({cell(row, 0), cell(row, 1), cell(row, 2), cell(row, 3)});
        Click(results.CloseButton());
    });
    Drop(frame, {wxString::FromUTF8(folder), wxString::FromUTF8(file)});
    EXPECT_TRUE(driver.TakeMessages().empty());
    // The handler is still waiting here, so no results were shown during the drop. If the batch
    // ran inside the event, the program that is the source of the drag could be held up until it
    // ended.
    EXPECT_EQ(driver.Pending(), 1u) << "the batch ran inside the drop";
    ASSERT_TRUE(WaitUntil([&] { return driver.Pending() == 0; }));
    EXPECT_TRUE(driver.TakeMessages().empty()) << "the outcomes are in the results, not in boxes";
    // The empty folder fails without stopping the file after it, and the rows keep the order of
    // the drop. A folder and a file in one batch are each handled by what they are, whatever the
    // mode.
    EXPECT_EQ(rows, (std::vector<std::vector<wxString>>{
                        {wxString::FromUTF8(folder), "Failed", "", "Folder is empty"},
                        {wxString::FromUTF8(file), "Done", "notes.txt.qor", ""},
                    }));
    EXPECT_TRUE(std::filesystem::is_regular_file(file + ".qor"));
    EXPECT_EQ(frame->pathText->GetValue(), wxString::FromUTF8(file)) << "a batch leaves the field as it was";

    // The single drops switched the mode to Folder and back to File, yet the file equals the copy
    // taken at the start. Only the radio buttons and the accepted switch offer store the mode.
    EXPECT_EQ(ReadBytes(statePaths.dbqor3), state) << "drops change the mode in memory only";
}

TEST_F(MainWindow, ExistingOutputsOfABatchAreAskedAboutOnce)
{
    const std::string dir = m_root + "/drop";
    std::filesystem::create_directory(dir);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        WriteBytes(dir + "/" + name, std::string("text of ") + name);
    // Outputs exist for a and c but not for b, so the question must speak of 2 paths, and a
    // skipped path lies on each side of the one that is encrypted.
    WriteBytes(dir + "/a.txt.qor", "older a");
    WriteBytes(dir + "/c.txt.qor", "older c");
    masterPassword = EncodeText("Secret");
    EDcrypt* frame = Open();

    std::vector<std::vector<wxString>> rows;
    driver.Expect<BatchResultsDialog>([&](BatchResultsDialog& results) {
        wxDataViewListCtrl* list = results.List();
        const auto cell = [list](int row, unsigned column) { return list->GetTextValue(unsigned(row), column); };
        for (int row = 0; row < list->GetItemCount(); ++row)
            rows.push_back({cell(row, 1), cell(row, 3)});
        Click(results.CloseButton());
    });
    // Queued before the drop, as the question comes up while the batch is starting and nobody is
    // there to answer it.
    driver.questionAnswers = {wxID_NO};   // Skip Existing
    Drop(frame, {wxString::FromUTF8(dir + "/a.txt"), wxString::FromUTF8(dir + "/b.txt"),
                 wxString::FromUTF8(dir + "/c.txt")});
    ASSERT_TRUE(WaitUntil([&] { return driver.Pending() == 0; }));
    const auto shown = driver.TakeMessages();
    ASSERT_EQ(shown.size(), 1u) << "one question for the whole batch";
    EXPECT_TRUE(shown[0].text.StartsWith("The outputs of 2 of the selected paths exist already.")) << shown[0].text;
    EXPECT_EQ(shown[0].caption, kProductTitle);
    // "No" skips just the paths whose output exists; b is still encrypted. Each skipped row names
    // the output that was in the way.
    EXPECT_EQ(rows, (std::vector<std::vector<wxString>>{
                        {"Skipped", "\"a.txt.qor\" already exists."},
                        {"Done", ""},
                        {"Skipped", "\"c.txt.qor\" already exists."},
                    }));
    // The old contents must be intact, which shows that the skipped outputs were not opened for
    // writing.
    EXPECT_EQ(ReadBytes(dir + "/a.txt.qor"), "older a");
    EXPECT_EQ(ReadBytes(dir + "/c.txt.qor"), "older c");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/b.txt.qor"));
}

TEST_F(MainWindow, CancelInTheBatchProgressStopsTheCurrentPathAndStartsNoOther)
{
    const std::string big = m_root + "/film.bin";
    const std::string small = m_root + "/notes.txt";
    {
        // Large but taking no room: the encryption lasts until Cancel lands.
        std::ofstream out(big, std::ios::binary);
        // Seeks to offset 4294967295 and writes one byte there, which makes a file of 4294967296
        // bytes (4 GiB). The cast comes before the shift because shifting a 32-bit int by 32 is
        // undefined.
        out.seekp((std::streamoff(1) << 32) - 1);
        out.put('\0');
    }
    WriteBytes(small, "text");
    masterPassword = EncodeText("Secret");
    EDcrypt* frame = Open();

    // Acts as the user once the progress window shows its first path.
    wxString stepLine, barName;
    bool cancelIsEscape = false;
    bool clicked = false;
    // Kept in a named variable because Unbind has to be given the same functor object that was
    // bound. It captures locals by reference, so it must be unbound before the test function
    // returns.
    auto onIdle = [&](wxIdleEvent& event) {
        // Lets the other idle handlers run too; without it this one would swallow the event and
        // hold up the toolkit's own idle work.
        event.Skip();
        if (clicked)
            return;
        for (wxWindow* window : wxTopLevelWindows) {
            // The window may exist before it is shown or has a step to name. A label holding only
            // blanks counts as no step yet, so the click cannot land before the first path has
            // begun.
            auto* progress = dynamic_cast<BatchProgressDialog*>(window);
            if (!progress || !progress->IsShown() || progress->StepText()->GetLabel().Strip(wxString::both).empty())
                continue;
            stepLine = progress->StepText()->GetLabel();
            barName = AccessibleName(progress->Bar());
            cancelIsEscape = progress->GetEscapeId() == wxID_CANCEL;
            // Set before the click, so an idle event that arrives during it cannot press Cancel a
            // second time.
            clicked = true;
            Click(progress->CancelButton());
        }
    };
    wxTheApp->Bind(wxEVT_IDLE, onIdle);
    std::vector<std::vector<wxString>> rows;
    driver.Expect<BatchResultsDialog>([&](BatchResultsDialog& results) {
        wxDataViewListCtrl* list = results.List();
        const auto cell = [list](int row, unsigned column) { return list->GetTextValue(unsigned(row), column); };
        for (int row = 0; row < list->GetItemCount(); ++row)
            rows.push_back({cell(row, 1), cell(row, 2), cell(row, 3)});
        Click(results.CloseButton());
    });
    Drop(frame, {wxString::FromUTF8(big), wxString::FromUTF8(small)});
    // The result is kept and asserted only after Unbind. An ASSERT that failed here would return
    // at once and leave a handler bound whose captured locals no longer exist.
    const bool ended = WaitUntil([&] { return driver.Pending() == 0; });
    wxTheApp->Unbind(wxEVT_IDLE, onIdle);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(stepLine, "Encrypting 1 of 2: \"film.bin\"");
    EXPECT_EQ(barName, "Progress of all selected paths");
    EXPECT_TRUE(cancelIsEscape) << "Escape stops the batch as Cancel does";
    // The path in progress is reported as canceled with a reason, while the one never started gets
    // "Not done" and no reason, so the user can tell the two apart.
    EXPECT_EQ(rows, (std::vector<std::vector<wxString>>{
                        {"Canceled", "", "Encryption canceled."},
                        {"Not done", "", ""},
                    }));
    // Neither a partial output of the first path nor any output of the second may remain. The
    // original keeps its full size.
    EXPECT_FALSE(std::filesystem::exists(big + ".qor"));
    EXPECT_FALSE(std::filesystem::exists(small + ".qor"));
    EXPECT_EQ(std::filesystem::file_size(big), std::uintmax_t(1) << 32);
    EXPECT_TRUE(driver.TakeMessages().empty());
}

TEST_F(MainWindow, BrowseDialogAndItsLabelFollowTheMode)
{
    const std::string folder = m_root + "/dropped";
    std::filesystem::create_directory(folder);
    EDcrypt* frame = Open();
    frame->pathText->ChangeValue("kept");
    // The checks run on the dialog before it is answered with Cancel. The path field must then
    // still hold "kept".
    driver.Answer<wxFileDialog>(wxID_CANCEL, [](wxFileDialog& d) {
        EXPECT_EQ(d.GetMessage(), "Select a file");
        EXPECT_EQ(d.GetWildcard(), "*");   // "*.*" would hide names without a dot
    });
    Click(frame->selectButton);
    EXPECT_EQ(frame->pathText->GetValue(), "kept") << "a cancelled browse changes nothing";

    // Changes the mode without touching a radio button, so label and dialog must both follow the
    // drop.
    Drop(frame, {wxString::FromUTF8(folder)});
    ASSERT_EQ(frame->selectButton->GetLabel(), "Select Folder");
    driver.Answer<wxDirDialog>(wxID_CANCEL, [](wxDirDialog& d) { EXPECT_EQ(d.GetMessage(), "Select a directory"); });
    Click(frame->selectButton);
    EXPECT_EQ(frame->pathText->GetValue(), wxString::FromUTF8(folder));
}

TEST_F(MainWindow, EncryptAndDecryptWorkOnThePathField)
{
    EDcrypt* frame = Open();
    for (wxButton* button : {frame->encryptButton, frame->decryptButton}) {
        // The button's label becomes part of the path, so the two rounds use different names and
        // the second cannot pass on the value left by the first.
        const wxString typed = wxString::FromUTF8(m_root + "/typed by hand ") + button->GetLabel();
        frame->pathText->ChangeValue(typed);
        Click(button);
        EXPECT_EQ(currentSelectionPath, typed);
        driver.TakeMessages();   // whatever the job says about a missing path
    }
}

// Before: "Delete Original" removed the file once the success box was
// closed, so what the user saved meanwhile was lost for good while the
// ".qor" held the old content. The original goes before the box shows, and
// a save made while it is up survives.
TEST_F(MainWindow, AFileSavedWhileTheSuccessBoxIsUpSurvivesDeleteOriginal)
{
    // Must come before Open, because the window takes its options from the file when it is
    // created. The assertion on deleteOriginalAfterEncryption confirms that it did.
    ASSERT_FALSE(StateStore(statePaths).WriteOptions({true, false, false}));
    masterPassword = EncodeText("Secret");
    EDcrypt* frame = Open();
    ASSERT_TRUE(deleteOriginalAfterEncryption);
    const wxString plain = wxString::FromUTF8(m_root + "/report.txt");
    WriteBytes(plain, "first draft");
    bool goneWhenShown = false;
    // Runs while the success box is up, which is the moment in question. It first notes whether
    // the original is gone, then writes a new file under the same name, as an editor would on
    // saving. A removal after the box would delete that second draft.
    driver.Answer<wxMessageDialog>(wxID_OK, [&](wxMessageDialog& box) {
        EXPECT_EQ(box.GetMessage(), "File is encrypted successfully\nas \"report.txt.qor\"");
        goneWhenShown = !std::filesystem::exists(plain.utf8_string());
        WriteBytes(plain, "second draft, saved while the box was up");
    });
    frame->pathText->ChangeValue(plain);
    Click(frame->encryptButton);
    EXPECT_TRUE(goneWhenShown) << "the encrypted original is removed before the box";
    EXPECT_EQ(ReadBytes(plain), "second draft, saved while the box was up");
    EXPECT_TRUE(std::filesystem::exists((plain + ".qor").utf8_string()));
    // A box answered through a handler is collected as well, so the success message is the one
    // entry here and no error came with it.
    EXPECT_EQ(driver.TakeMessages().size(), 1u);
}

TEST_F(MainWindow, HelpMenuAndPicturesOpenTheirPages)
{
    EDcrypt* frame = Open();
    const wxString site = wxString(site::kScheme) + site::kHost + "/";
    const std::pair<int, wxString> pages[] = {
        {EDcrypt::kCheckForUpdatesId, site + "OurProduct_Readmore.aspx?id=2"},
        {EDcrypt::kVisitWebsiteId, site},
        {EDcrypt::kGiveFeedbackId, site + "ContactUs.aspx"},
    };
    for (const auto& [id, url] : pages) {
        // Emptied for each page, so comparing with a list of one address also catches a command
        // that opens the browser twice.
        opened.clear();
        Command(frame, id);
        EXPECT_EQ(opened, std::vector<wxString>{url});
        EXPECT_EQ(browserFlags, wxBROWSER_NOBUSYCURSOR);
    }
    const std::pair<wxWindow*, wxString> pictures[] = {
        {frame->facebookButton, site::kFacebookUrl},
        {frame->twitterButton, site::kTwitterUrl},
        {frame->googleButton, site::kGoogleUrl},
        {frame->donateButton, site + "SupportUs.aspx"},
    };
    // A marker in the path field shows that the picture buttons leave the selection alone.
    frame->pathText->ChangeValue("kept");
    for (const auto& [button, url] : pictures) {
        opened.clear();
        Click(button);
        EXPECT_EQ(opened, std::vector<wxString>{url});
        EXPECT_TRUE(button->GetCursor().IsOk()) << "picture buttons show a cursor of their own";
    }
    EXPECT_EQ(frame->pathText->GetValue(), "kept");
    EXPECT_TRUE(frame->facebookBitmap.IsOk() && frame->donateBitmap.IsOk()) << "pictures beside the program";
    EXPECT_EQ(frame->donateButton->GetSize(), wxSize(200, 70));
}

TEST_F(MainWindow, AboutBoxCarriesItsFields)
{
    EDcrypt* frame = Open();
    Command(frame, wxID_ABOUT);
    // The recorder has copied the details, so they can be examined after the command returns
    // without a real box to close.
    EXPECT_EQ(aboutParent, frame);
    EXPECT_EQ(about.GetName(), "Zelmora File Encryption");
    EXPECT_EQ(about.GetVersion(), "1.6");
    EXPECT_EQ(about.GetWebSiteURL(), site::kHost);
    EXPECT_EQ(about.GetWebSiteDescription(), site::kHost);
    EXPECT_EQ(about.GetCopyright(), site::kCopyright);
    ASSERT_EQ(about.GetDevelopers().size(), 1u);
    EXPECT_EQ(about.GetDevelopers()[0], site::kDeveloper);
    EXPECT_TRUE(about.GetIcon().IsOk()) << "icon beside the program";

    const wxString description = about.GetDescription();
    EXPECT_FALSE(description.EndsWith("\n"));
    // A null escape character turns escaping off, so each line break separates. Empty parts are
    // kept, which matters for the blank line after the first rule: rule, blank, five lines of text
    // and rule make 8.
    const wxArrayString lines = wxSplit(description, '\n', '\0');
    // An ASSERT and not an EXPECT, as the loop below indexes eight lines.
    ASSERT_EQ(lines.size(), 8u);
    // The box centres every line, so none carries blanks around its text.
    const wxString rule('_', 50);
    const wxString expected[] = {
        rule,
        "",
        "Zelmora File Encryption is fast, minimalistic and",
        "simple software to encrypt sensitive data.",
        "The encrypted data can only be decrypted",
        "by a master password that is used on the",
        "time of encryption.",
        rule,
    };
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

TEST_F(MainWindow, HelpAndTermsShowTheirPagesFreshEachTime)
{
    EDcrypt* frame = Open();
    // Shared by both viewers. It runs inside the dialog's own modal loop and has to close the
    // dialog at the end, or the command that opened it would not return.
    auto checkViewer = [](wxDialog& d, wxHtmlWindow* view, const char* title, const char* phrase) {
        EXPECT_EQ(d.GetTitle(), title);
        // Larger than first designed, resizable down to that design, with a
        // Close button; read once it is framed and measured again after its
        // first show (which once lowered the smallest size).
        WaitUntil([&d] { return Viewable(&d); });
        SyncWithWindowManager();
        EXPECT_GE(d.GetSize().x, 640);
        EXPECT_GE(d.GetSize().y, 480);
        EXPECT_TRUE(d.HasFlag(wxRESIZE_BORDER));
        EXPECT_TRUE(d.HasFlag(wxMAXIMIZE_BOX));
        EXPECT_GE(d.GetMinSize().x, 450);
        EXPECT_GE(d.GetMinSize().y, 320);
        EXPECT_TRUE(view->ToText().Contains(phrase)) << title;
        // Together with the scroll on the next line this proves that the page is fresh: the first
        // round leaves the view moved, and the second must start at the top again.
        EXPECT_EQ(view->GetViewStart(), wxPoint(0, 0));
        view->Scroll(0, 5);
        d.Close();
    };
    // Two rounds, because a window kept and shown again would pass the first and fail only in the
    // second.
    for (int round = 0; round < 2; ++round) {
        driver.Expect<HelpQORA>([&](HelpQORA& d) {
            checkViewer(d, d.htmlView, "Product Help - Zelmora File Encryption 1.6", "40 bits");
        });
        Command(frame, EDcrypt::kProductHelpId);
        driver.Expect<LicenceQOR>([&](LicenceQOR& d) {
            checkViewer(d, d.htmlView, "TERMS AND CONDITIONS OF USE - Zelmora File Encryption 1.6", "without warranty");
        });
        Command(frame, EDcrypt::kSeeLicenseId);
    }
    EXPECT_EQ(driver.leftOpen, 0);
    EXPECT_TRUE(LoggedErrors().empty()) << LoggedErrors().front();
}

TEST_F(MainWindow, MissingPageIsReportedAndItsViewerStillOpens)
{
    // Points the program at the test's own folder before the window is created, so that the page
    // cannot be found.
    applicationFolder = wxString::FromUTF8(m_root);   // no pages, icon or pictures here
    EDcrypt* frame = Open();
    // Opening the window may already have logged errors about other files absent from this folder.
    // Clearing them makes the count of one below stand for the help page alone.
    LoggedErrors().clear();
    driver.Expect<HelpQORA>([](HelpQORA& d) {
        EXPECT_TRUE(d.htmlView->ToText().empty());
        d.Close();
    });
    Command(frame, EDcrypt::kProductHelpId);
    ASSERT_EQ(LoggedErrors().size(), 1u);
    EXPECT_TRUE(LoggedErrors()[0].Contains("QORA1_6HELP.htm")) << LoggedErrors()[0];
}

TEST_F(MainWindow, ExitClosesTheWindow)
{
    EDcrypt* frame = Open();
    Click(frame->exitButton);
    // wxWidgets deletes a closed top-level window during idle processing, so without this call the
    // frame could still be in the list. Find only compares the pointer, which may no longer be
    // dereferenced by then.
    wxTheApp->ProcessIdle();
    EXPECT_EQ(wxTopLevelWindows.Find(frame), nullptr);
}

} // namespace

namespace {

// The folder a GTK chooser shows.
wxString CurrentFolderOf(wxWindow* chooser)
{
    using CurrentFolder = char* (*)(void*);
    using Free = void (*)(void*);
    // Both functions are looked up among the libraries already loaded, so the test needs no GTK
    // headers. The lookup happens once; if a name is missing, the function returns an empty
    // string.
    static const auto current = reinterpret_cast<CurrentFolder>(::dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_current_folder"));
    static const auto release = reinterpret_cast<Free>(::dlsym(RTLD_DEFAULT, "g_free"));
    if (!current || !release || !chooser->GetHandle())
        return wxString();
    char* folder = current(chooser->GetHandle());
    const wxString result = folder ? wxString::FromUTF8(folder) : wxString();
    // GTK hands over ownership of the string, so it is released here after the copy. It may be
    // null when there is no folder to tell, and g_free accepts null.
    release(folder);
    return result;
}

TEST_F(MainWindow, ChooserShowsEveryFileAndStartsWhereThePathOrTheLastChoiceWas)
{
    const std::string docs = m_root + "/docs", other = m_root + "/other";
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(other);
    WriteBytes(wxString::FromUTF8(docs + "/README"), "no dot in this name");
    WriteBytes(wxString::FromUTF8(other + "/b.txt"), "b");
    const wxString lastFolderFile = Preferences::PathIn(statePaths.dataFolder);

    struct Case {
        const char* what;
        std::string typed;        // in the path field
        std::string startFolder;  // where the chooser opens
        std::string startFile;    // selected in it
        std::string chosen;       // what the user picks (empty: Cancel)
    };
    // The order matters, since each choice changes the folder remembered for later cases. The
    // first picks a file in other, so the second, with nothing typed, opens there. The fourth
    // picks one in docs, so the fifth opens in docs. A path in the field goes before the
    // remembered folder, and a name that does not exist still gives its folder.
    const Case cases[] = {
        {"a file in the field", docs + "/README", docs, "README", other + "/b.txt"},
        {"nothing typed: the last folder used", "", other, "", ""},
        {"a name not there yet, in a folder that is", docs + "/new.txt", docs, "", ""},
        {"a folder in the field", other, other, "", docs + "/README"},
        {"after that choice", "", docs, "", ""},
    };
    EDcrypt* frame = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame->pathText->ChangeValue(wxString::FromUTF8(c.typed));
        auto opensWhereExpected = [&c](wxFileDialog& d) {
            EXPECT_EQ(d.GetWildcard(), "*");
            EXPECT_EQ(d.GetDirectory(), wxString::FromUTF8(c.startFolder));
            // Only the first case expects a preselected file. For the others the dialog's file
            // name is left unchecked.
            if (!c.startFile.empty()) {
                EXPECT_EQ(d.GetFilename(), wxString::FromUTF8(c.startFile));
            }
        };
        if (c.chosen.empty()) {
            driver.Answer<wxFileDialog>(wxID_CANCEL, opensWhereExpected);
        } else {
            // Shown for real: the file is selected in it and it is accepted.
            driver.Expect<wxFileDialog>([&c, opensWhereExpected](wxFileDialog& d) {
                opensWhereExpected(d);
                d.SetPath(wxString::FromUTF8(c.chosen));
                // The GTK chooser takes up a new path only with time, while events are processed.
                // Accepting before GetPath reports it could return the earlier selection.
                WaitUntil([&d, &c] { return d.GetPath() == wxString::FromUTF8(c.chosen); });
                d.EndModal(wxID_OK);
            });
        }
        Click(frame->selectButton);
        if (!c.chosen.empty()) {
            EXPECT_EQ(frame->pathText->GetValue(), wxString::FromUTF8(c.chosen));
            // A new object loaded from disk, so this checks what was stored and not what the
            // window remembers. The expected folder is the chosen path cut at its last slash:
            // ".../other/b.txt" gives ".../other".
            Preferences stored(lastFolderFile);
            ASSERT_FALSE(stored.Load());
            EXPECT_EQ(stored.Get(kPrefLastFolder), wxString::FromUTF8(c.chosen.substr(0, c.chosen.rfind('/'))));
        }
    }
    // The folder chooser: the folder in the field, else the last folder used,
    // which a new window (a new run) still knows.
    frame->Destroy();
    frame = Open();
    Choose(frame->folderRadio);
    // The first round opens in other and is cancelled. The second must still open in docs, so a
    // cancelled browse does not change the remembered folder.
    for (const auto& [typed, start] : {std::pair<std::string, std::string>{other, other}, {"", docs}}) {
        frame->pathText->ChangeValue(wxString::FromUTF8(typed));
        // GTK's folder chooser tells where it is only while it is shown.
        driver.Expect<wxDirDialog>([start = start](wxDirDialog& d) {
            EXPECT_TRUE(WaitUntil([&] { return CurrentFolderOf(&d) == wxString::FromUTF8(start); }))
                << CurrentFolderOf(&d);
            d.EndModal(wxID_CANCEL);
        });
        Click(frame->selectButton);
    }
    // The state files are not where this is kept.
    EXPECT_EQ(CrLfLines(statePaths.dbqor3).size(), 6u);
}

TEST_F(MainWindow, PathThatDoesNotFitTheModeIsOfferedAndTheWindowSwitches)
{
    const std::string folder = m_root + "/Photos";
    std::filesystem::create_directories(folder);
    WriteBytes(wxString::FromUTF8(folder + "/a.jpg"), "jpeg bytes");
    masterPassword = EncodeText("Secret");
    EDcrypt* frame = Open();
    ASSERT_TRUE(fileMode);
    const std::string before = ReadBytes(statePaths.dbqor3);

    // No: nothing changes.
    frame->pathText->ChangeValue(wxString::FromUTF8(folder));
    // Declining must leave everything alone: the flag, the radio button, the state file and the
    // disk are each checked after the click.
    driver.Answer<wxMessageDialog>(wxID_NO, [](wxMessageDialog& d) {
        EXPECT_EQ(d.GetMessage(), "\"Photos\" is a folder, but File is selected.\nSwitch to Folder and encrypt the folder?");
        EXPECT_EQ(d.GetMessageDialogStyle() & wxYES_NO, wxYES_NO);
    });
    Click(frame->encryptButton);
    EXPECT_TRUE(fileMode);
    EXPECT_TRUE(frame->fileRadio->GetValue());
    EXPECT_EQ(ReadBytes(statePaths.dbqor3), before);
    EXPECT_FALSE(std::filesystem::exists(m_root + "/Photos.zip.qor"));

    // Yes: the window switches as if Folder had been chosen, and the folder is encrypted.
    driver.Answer<wxMessageDialog>(wxID_YES, [](wxMessageDialog&) {});
    Click(frame->encryptButton);
    EXPECT_FALSE(fileMode);
    EXPECT_TRUE(frame->folderRadio->GetValue());
    EXPECT_EQ(frame->selectButton->GetLabel(), "Select Folder");
    // Unlike a drop, an accepted offer stores the new mode, just as choosing the radio button
    // does.
    EXPECT_EQ(CrLfLines(statePaths.dbqor3).at(kSelectionModeLine), kOffMarker);
    EXPECT_TRUE(std::filesystem::exists(m_root + "/Photos.zip.qor"));
    const auto said = driver.TakeMessages();
    ASSERT_FALSE(said.empty());
    // The two questions answered above are collected as well, so the success message is looked for
    // at the end of the list.
    EXPECT_EQ(said.back().text, "Folder is encrypted successfully\nas \"Photos.zip.qor\"");

    // An empty field asks for a choice.
    frame->pathText->ChangeValue("");
    Click(frame->decryptButton);
    const auto asked = driver.TakeMessages();
    ASSERT_EQ(asked.size(), 1u);
    // The request names a file although Folder is now selected, so the wording for decryption does
    // not follow the mode here.
    EXPECT_EQ(asked[0].text, "Please choose a file to decrypt.");
}

TEST_F(MainWindow, PictureButtonsHaveTipsAndNamesForScreenReaders)
{
    EDcrypt* frame = Open();
    const std::pair<wxWindow*, const char*> pictures[] = {
        {frame->facebookButton, "Visit us on Facebook"},
        {frame->twitterButton, "Follow us on Twitter"},
        {frame->googleButton, "Visit us on Google+"},
        {frame->donateButton, "Donate to support the product"},
    };
    // A picture shows no text that a screen reader could speak, so its accessible name has to be
    // set as well as its tip. Both are expected to be the same sentence.
    for (const auto& [button, text] : pictures) {
        EXPECT_EQ(button->GetToolTipText(), text);
        EXPECT_EQ(AccessibleName(button), text);
    }
    EXPECT_EQ(AccessibleName(frame->pathText), "Path of the file or folder");
}

TEST_F(MainWindow, ToolkitErrorsCarryTheProductNameAndNoStaleErrorNumber)
{
    NameTheApplication();
    // No browser can start: no opener on the path, no handlers known.
    const wxString path = wxGetenv("PATH"), dataDirs = wxGetenv("XDG_DATA_DIRS");
    wxSetEnv("PATH", m_root + "/no-programs");
    wxSetEnv("XDG_DATA_DIRS", m_root + "/no-data");
    LoggedErrors().clear();
    // Calls the real launcher. The fixture's recorder reports success for each address and would
    // never reach the error.
    EXPECT_FALSE(LaunchBrowser("https://www.example.org/", wxBROWSER_NOBUSYCURSOR));
    // The environment belongs to the whole process, so it is put back before the first ASSERT,
    // which could leave the test early.
    wxSetEnv("PATH", path);
    wxSetEnv("XDG_DATA_DIRS", dataDirs);
    ASSERT_EQ(LoggedErrors().size(), 1u);
    // The message has to end with "started.", so a system error code and its text appended after
    // it would fail the check.
    EXPECT_TRUE(LoggedErrors()[0].EndsWith("Error: Could not open \"https://www.example.org/\": no web browser could be "
                                           "started."))
        << LoggedErrors()[0];

    // The toolkit's own error box is captioned with the product's name.
    wxLogGui gui;
    // The target lives on the stack, so the previous one is put back before this function can
    // return. The assertions come after that.
    wxLog* previous = wxLog::SetActiveTarget(&gui);
    wxLogError("Something the toolkit reports.");
    // wxLogGui gathers messages and shows them only when flushed, so without this call no box
    // would have appeared yet.
    gui.Flush();
    wxLog::SetActiveTarget(previous);
    const auto shown = driver.TakeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Zelmora File Encryption Error");
    EXPECT_EQ(shown[0].text, "Something the toolkit reports.");
}

} // namespace
