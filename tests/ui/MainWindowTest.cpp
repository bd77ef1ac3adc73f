#include "ui/UiTestSupport.h"

#include "ui/AppState.h"
#include "store/StateStore.h"
#include "ui/HelpWindows.h"
#include "ui/MainWindow.h"
#include "ui/SiteConfig.h"
#include "ui/UiServices.h"

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/html/htmlwin.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>

#include <filesystem>

using namespace zel;
using namespace zel::test;

namespace {

class MainWindow : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        SetUpPassword("Secret", "hnt");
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
        Services() = m_savedServices;
        UiTest::TearDown();
    }

    EDcrypt* Open()
    {
        auto* frame = new EDcrypt(kProductTitle);   // destroyed in TearDown
        frame->Show();
        return frame;
    }
    static void Command(EDcrypt* frame, int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        frame->HandleWindowEvent(event);
    }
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
        frame->Destroy();
    }
}

// Before: options that could not be read were taken as all off, without a word.
TEST_F(MainWindow, OptionsThatCannotBeReadAreReportedAndDefaultsStandIn)
{
    WriteBytes(statePaths.dbqor3, std::string(70 * 1024, 'x'));
    ApplyFlags(StoredFlags{Options{true, false, true}, false});
    EDcrypt* frame = Open();
    ASSERT_EQ(LoggedErrors().size(), 1u);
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
    lines[kSelectionModeLine] = kOffMarker;
    std::string expected;
    for (const std::string& line : lines)
        expected += line + "\r\n";
    EXPECT_EQ(ReadBytes(statePaths.dbqor3), expected);

    Choose(frame->fileRadio);
    EXPECT_TRUE(fileMode);
    EXPECT_EQ(frame->selectButton->GetLabel(), "Select File");
    EXPECT_EQ(ReadBytes(statePaths.dbqor3), original);
}

TEST_F(MainWindow, ModeSwitchThatCannotBeStoredIsReported)
{
    EDcrypt* frame = Open();
    std::filesystem::remove(statePaths.dbqor3.utf8_string());
    std::filesystem::create_directory(statePaths.dbqor3.utf8_string());
    Choose(frame->folderRadio);
    EXPECT_FALSE(fileMode);
    EXPECT_EQ(frame->selectButton->GetLabel(), "Select Folder");
    ASSERT_EQ(LoggedErrors().size(), 1u);
    EXPECT_TRUE(LoggedErrors()[0].Contains("dbqor3")) << LoggedErrors()[0];
}

TEST_F(MainWindow, DropsOfOneItemSetPathAndModeSeveralAreRefused)
{
    const std::string folder = m_root + "/some folder";
    const std::string file = m_root + "/notes.txt";
    std::filesystem::create_directory(folder);
    WriteBytes(file, "text");
    const std::string state = ReadBytes(statePaths.dbqor3);
    EDcrypt* frame = Open();

    Drop(frame, {wxString::FromUTF8(folder)});
    EXPECT_FALSE(fileMode);
    EXPECT_TRUE(frame->folderRadio->GetValue());
    EXPECT_FALSE(frame->fileRadio->GetValue());
    EXPECT_EQ(frame->pathText->GetValue(), wxString::FromUTF8(folder));
    EXPECT_EQ(frame->selectButton->GetLabel(), "Select File") << "a drop keeps the button's label";

    // The path field takes drops as well.
    Drop(frame->pathText, {wxString::FromUTF8(file)});
    EXPECT_TRUE(fileMode);
    EXPECT_TRUE(frame->fileRadio->GetValue());
    EXPECT_EQ(frame->pathText->GetValue(), wxString::FromUTF8(file));

    Drop(frame, {wxString::FromUTF8(folder), wxString::FromUTF8(file)});
    const auto shown = driver.TakeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Put all files/folders in a one folder,\n then drag and drop that folder here.");
    EXPECT_EQ(shown[0].caption, kProductTitle);
    EXPECT_TRUE(shown[0].HasIcon(wxICON_INFORMATION));
    EXPECT_TRUE(fileMode);
    EXPECT_EQ(frame->pathText->GetValue(), wxString::FromUTF8(file));

    EXPECT_EQ(ReadBytes(statePaths.dbqor3), state) << "drops change the mode in memory only";
}

TEST_F(MainWindow, BrowseDialogFollowsTheModeNotTheLabel)
{
    const std::string folder = m_root + "/dropped";
    std::filesystem::create_directory(folder);
    EDcrypt* frame = Open();
    frame->pathText->ChangeValue("kept");
    driver.Answer<wxFileDialog>(wxID_CANCEL, [](wxFileDialog& d) {
        EXPECT_EQ(d.GetMessage(), "Select a file");
        EXPECT_EQ(d.GetWildcard(), "*.*");
    });
    Click(frame->selectButton);
    EXPECT_EQ(frame->pathText->GetValue(), "kept") << "a cancelled browse changes nothing";

    Drop(frame, {wxString::FromUTF8(folder)});
    ASSERT_EQ(frame->selectButton->GetLabel(), "Select File");
    driver.Answer<wxDirDialog>(wxID_CANCEL, [](wxDirDialog& d) { EXPECT_EQ(d.GetMessage(), "Select a directory"); });
    Click(frame->selectButton);
    EXPECT_EQ(frame->pathText->GetValue(), wxString::FromUTF8(folder));
}

TEST_F(MainWindow, EncryptAndDecryptWorkOnThePathField)
{
    EDcrypt* frame = Open();
    for (wxButton* button : {frame->encryptButton, frame->decryptButton}) {
        const wxString typed = wxString::FromUTF8(m_root + "/typed by hand ") + button->GetLabel();
        frame->pathText->ChangeValue(typed);
        Click(button);
        EXPECT_EQ(currentSelectionPath, typed);
        driver.TakeMessages();   // whatever the job says about a missing path
    }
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
    const wxArrayString lines = wxSplit(description, '\n', '\0');
    ASSERT_EQ(lines.size(), 8u);
    const wxString rule('_', 50);
    const wxString expected[] = {
        rule,
        wxString(' ', 49),
        "   Zelmora File Encryption is fast, minimalistic and   ",
        "   simple software to encrypt sensitive data.     ",
        "   The encrypted data can only be decrypted       ",
        "   by a master password that is used on the       ",
        "   time of encryption.                            ",
        rule,
    };
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

TEST_F(MainWindow, HelpAndTermsShowTheirPagesFreshEachTime)
{
    EDcrypt* frame = Open();
    auto checkViewer = [](wxDialog& d, wxHtmlWindow* view, const char* title, const char* phrase) {
        EXPECT_EQ(d.GetTitle(), title);
        EXPECT_EQ(d.GetSize(), wxSize(450, 320));
        EXPECT_FALSE(d.HasFlag(wxRESIZE_BORDER));
        EXPECT_TRUE(d.HasFlag(wxMAXIMIZE_BOX));
        EXPECT_TRUE(view->ToText().Contains(phrase)) << title;
        EXPECT_EQ(view->GetViewStart(), wxPoint(0, 0));
        view->Scroll(0, 5);
        d.Close();
    };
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
    applicationFolder = wxString::FromUTF8(m_root);   // no pages, icon or pictures here
    EDcrypt* frame = Open();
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
    wxTheApp->ProcessIdle();
    EXPECT_EQ(wxTopLevelWindows.Find(frame), nullptr);
}

} // namespace
