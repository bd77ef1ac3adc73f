// The jobs as a user meets them: the real main window, real progress
// dialogs running their own modal loops, message boxes answered here.
#include "support/JobSupport.h"
#include "support/StateSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/WindowVisits.h"

#include "jobs/JobMessages.h"
#include "ui/AppState.h"
#include "ui/MainWindow.h"
#include "ui/progress/ProgressDialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/toplevel.h>

#include <sys/stat.h>


#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <set>

namespace zel::test {
namespace {

// Progress dialogs are left to run and close by themselves; message boxes
// are recorded, and questions answered from a script.
class JobDriver : public wxModalDialogHook {
public:
    JobDriver() { Register(); }
    ~JobDriver() override { Unregister(); }

    std::vector<ShownMessage> messages;
    std::deque<int> answers;          // for Yes/No questions, in order
    std::vector<wxString> progress;   // titles of the progress dialogs shown
    std::deque<wxString> passwords;   // typed into password dialogs, in order; none left: Cancel
    std::vector<wxString> passwordPrompts;
    std::vector<wxString> unexpected;
    // Runs inside each progress dialog's own modal loop, once it is up.
    std::function<void(ProgressDialog&)> onProgress;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            messages.push_back({box->GetMessage(), box->GetCaption(), box->GetMessageDialogStyle()});
            if (!(box->GetMessageDialogStyle() & wxYES_NO))
                return wxID_OK;
            if (answers.empty()) {
                unexpected.push_back("question: " + box->GetMessage());
                return wxID_CANCEL;
            }
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        if (auto* entry = dynamic_cast<wxPasswordEntryDialog*>(dialog)) {
            wxString prompt;
            for (wxWindow* child : entry->GetChildren())
                if (auto* text = dynamic_cast<wxStaticText*>(child))
                    prompt += text->GetLabel();
            passwordPrompts.push_back(prompt);
            if (passwords.empty())
                return wxID_CANCEL;
            entry->SetValue(passwords.front());
            passwords.pop_front();
            return wxID_OK;
        }
        if (dynamic_cast<Myprgdlg*>(dialog) || dynamic_cast<MyprgdlgZip*>(dialog) ||
            dynamic_cast<MyprgdlgUnZip*>(dialog)) {
            progress.push_back(dialog->GetTitle());
            if (onProgress) {
                auto* window = static_cast<ProgressDialog*>(dialog);
                dialog->CallAfter([this, window] { onProgress(*window); });
            }
            return wxID_NONE;
        }
        unexpected.push_back(dialog->GetTitle());
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

class JobsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResolveFolders(BinDir() + "/ZelmoraFileEncryption", kApplicationName);
        fs::create_directories(ToFsPath(statePaths.dataFolder));
        ASSERT_FALSE(WriteStateFiles(statePaths, StartState::FirstRun("pw", "hh")));
        masterPassword = EncodeText("pw");
        strongFormat = StrongSetting::Off;
        LoggedErrors().clear();
        FailedAsserts().clear();
        frame = new EDcrypt(kProductTitle);   // a frame: destroyed in TearDown
        frame->Show();
    }
    void TearDown() override
    {
        for (wxWindow* window : wxTopLevelWindows)
            window->Destroy();
        wxTheApp->ProcessIdle();
        EXPECT_TRUE(driver.unexpected.empty()) << driver.unexpected.front();
        EXPECT_TRUE(driver.answers.empty()) << "a question was never asked";
        EXPECT_TRUE(FailedAsserts().empty()) << FailedAsserts().front();
        EXPECT_TRUE(LoggedErrors().empty()) << LoggedErrors().front();
    }

    void Press(wxButton* button, const fs::path& path)
    {
        frame->pathText->SetValue(FromFsPath(path));
        Click(button);
    }
    void SetMode(bool file) { Choose(file ? frame->fileRadio : frame->folderRadio); }
    std::vector<ShownMessage> Said() { auto m = driver.messages; driver.messages.clear(); return m; }

    HomeShare home;
    JobDriver driver;
    EDcrypt* frame = nullptr;
};

// The strong format in the window: the setting makes age files, and a file
// made under another password is refused, then opened with the password
// typed into the small dialog that follows.
TEST_F(JobsWindow, StrongFileUnderAnotherPasswordOpensWithTheTypedOne)
{
    const fs::path plain = home.work / "plan.txt";
    const std::string content = RandomBytes(90000);
    WriteAll(plain, content);
    strongFormat = StrongSetting::On;
    masterPassword = EncodeText(wxString::FromUTF8("früher"));
    Press(frame->encryptButton, plain);
    ASSERT_EQ(Said().size(), 1u);
    const fs::path encrypted = home.work / "plan.txt.qor";
    ASSERT_EQ(ReadAll(encrypted).rfind("age-encryption.org/v1\n", 0), 0u);
    fs::remove(plain);
    strongFormat = StrongSetting::Off;   // decryption goes by the file, not the setting
    masterPassword = EncodeText("pw");

    driver.passwords = {wxString::FromUTF8("früher")};
    Press(frame->decryptButton, encrypted);
    const auto said = Said();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_TRUE(said[0].text.StartsWith("Incorrect password: this file was encrypted with another password."));
    EXPECT_EQ(said[1].text, " File is decrypted successfully\nas \"plan.txt\"");
    ASSERT_EQ(driver.passwordPrompts.size(), 1u);
    EXPECT_TRUE(driver.passwordPrompts[0].Contains("plan.txt.qor"));
    EXPECT_TRUE(ReadAll(plain) == content);
}

// "Decrypt with Another Password…": files made under the password from
// before a change, legacy and strong, open with the password typed into its
// dialog; the Decrypt button still goes the wrong-password way.
TEST_F(JobsWindow, DecryptWithAnotherPasswordOpensFilesFromBeforeAChange)
{
    EXPECT_EQ(frame->optionsMenu->GetLabelText(EDcrypt::kDecryptOtherId),
              wxString::FromUTF8("Decrypt with Another Password\u2026"));
    std::string content;
    while (content.size() < 5000)
        content += "Old minutes, kept under the old password.\n";
    for (const bool strong : {false, true}) {
        SCOPED_TRACE(strong ? "strong" : "legacy");
        const fs::path plain = home.work / "minutes.txt";
        WriteAll(plain, content);
        strongFormat = strong ? StrongSetting::On : StrongSetting::Off;
        masterPassword = EncodeText(wxString::FromUTF8("früher"));
        Press(frame->encryptButton, plain);
        ASSERT_EQ(Said().size(), 1u);
        fs::remove(plain);
        masterPassword = EncodeText("pw");
        const fs::path encrypted = home.work / "minutes.txt.qor";

        // The button: refused, and the offered password dialog cancelled.
        Press(frame->decryptButton, encrypted);
        auto said = Said();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_TRUE(said[0].text.Contains(strong ? "Incorrect password" : "does not look like a text file"))
            << said[0].text;
        EXPECT_EQ(driver.passwordPrompts.size(), 1u);
        EXPECT_TRUE(fs::exists(encrypted));
        fs::remove(plain);   // the legacy noise

        driver.passwordPrompts.clear();
        driver.passwords = {wxString::FromUTF8("früher")};
        frame->pathText->SetValue(FromFsPath(encrypted));
        wxCommandEvent menu(wxEVT_MENU, EDcrypt::kDecryptOtherId);
        frame->HandleWindowEvent(menu);
        wxTheApp->ProcessPendingEvents();   // the job starts after the menu's handler
        said = Said();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].text, " File is decrypted successfully\nas \"minutes.txt\"");
        ASSERT_EQ(driver.passwordPrompts.size(), 1u);
        EXPECT_TRUE(driver.passwordPrompts[0].Contains("minutes.txt.qor"));
        EXPECT_EQ(ReadAll(plain), content);
        EXPECT_FALSE(fs::exists(encrypted));   // to the trash, as the option says
        fs::remove(plain);
        driver.passwordPrompts.clear();
    }
    strongFormat = StrongSetting::Off;
}

// A FIFO in place of the preferences: read without waiting for a writer,
// reported, and then each encryption asks for the format instead of going
// on in the legacy one.
TEST_F(JobsWindow, PreferencesThatCannotBeReadMakeEachEncryptionAskForTheFormat)
{
    const fs::path prefs = ToFsPath(PreferencesPath());
    fs::remove(prefs);
    ASSERT_EQ(::mkfifo(prefs.c_str(), 0600), 0);
    LoadStrongFormatSetting();
    fs::remove(prefs);   // the data folder is shared with the other tests
    ASSERT_EQ(LoggedErrors().size(), 1u);
    EXPECT_TRUE(LoggedErrors()[0].Contains("Could not read '" + FromFsPath(prefs) + "'")) << LoggedErrors()[0];
    LoggedErrors().clear();
    ASSERT_EQ(strongFormat, StrongSetting::Unknown);

    const fs::path plain = home.work / "plan.txt";
    WriteAll(plain, RandomBytes(20000, 3));
    const fs::path encrypted = home.work / "plan.txt.qor";
    driver.answers = {wxID_CANCEL};
    Press(frame->encryptButton, plain);
    auto said = Said();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, msg::kAskFormat);
    EXPECT_EQ(said[0].style & (wxYES_NO | wxCANCEL), wxYES_NO | wxCANCEL);
    EXPECT_FALSE(fs::exists(encrypted));
    EXPECT_TRUE(driver.progress.empty());

    driver.answers = {wxID_YES};
    Press(frame->encryptButton, plain);
    said = Said();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].text, msg::kAskFormat);
    EXPECT_EQ(said[1].text, "File is encrypted successfully\nas \"plan.txt.qor\"");
    EXPECT_EQ(ReadAll(encrypted).rfind("age-encryption.org/v1\n", 0), 0u);
    EXPECT_EQ(strongFormat, StrongSetting::Unknown);   // asked again next time
    strongFormat = StrongSetting::Off;
}

TEST_F(JobsWindow, EncryptAndDecryptAFileWithPlainAndDisguisedNames)
{
    for (const bool disguise : {false, true}) {
        SCOPED_TRACE(disguise);
        const fs::path plain = home.work / fs::u8path("Zürich notes.txt");
        std::string content = RandomBytes(150000);
        for (char& c : content)   // text, as the name says
            c = "abcdefghij klmnopqrstuvwxyz.\n"[static_cast<unsigned char>(c) % 29];
        WriteAll(plain, content);
        encryptFileName = disguise;
        ASSERT_FALSE(StateStore(statePaths).WriteOptions(CurrentOptions()));

        Press(frame->encryptButton, plain);
        auto said = Said();
        const wxString name = disguise ? EncodeText(wxString::FromUTF8("Zürich notes.txt"))
                                       : wxString::FromUTF8("Zürich notes.txt");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].text, "File is encrypted successfully\nas \"" + name + ".qor\"");
        EXPECT_EQ(said[0].caption, "Zelmora File Encryption 1.6");
        EXPECT_TRUE(said[0].HasIcon(wxICON_INFORMATION));
        EXPECT_EQ(driver.progress, std::vector<wxString>{"Encryption"});
        const fs::path encrypted = home.work / ToFsPath(name + ".qor");
        ASSERT_TRUE(fs::exists(encrypted));

        fs::remove(plain);
        Press(frame->decryptButton, encrypted);
        said = Said();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].text, wxString::FromUTF8(" File is decrypted successfully\nas \"Zürich notes.txt\""));
        EXPECT_TRUE(ReadAll(plain) == content);
        EXPECT_FALSE(fs::exists(encrypted));   // moved to the trash
        fs::remove(plain);
        driver.progress.clear();
    }
}

TEST_F(JobsWindow, FolderRoundTripWithAndWithoutUnzip)
{
    const fs::path folder = home.work / "Holiday";
    fs::create_directories(folder / "day1");
    WriteAll(folder / "day1" / "a.jpg", RandomBytes(400000, 2));
    WriteAll(folder / "list.txt", "sun, sea");
    SetMode(false);

    Press(frame->encryptButton, folder);
    auto said = Said();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, "Folder is encrypted successfully\nas \"Holiday.zip.qor\"");
    // One dialog for the whole job: packing and encryption are one pass.
    EXPECT_EQ(driver.progress, std::vector<wxString>{"Zelmora File Encryption 1.6"});
    EXPECT_TRUE(fs::exists(home.work / "Holiday.zip.qor"));
    EXPECT_FALSE(fs::exists(home.work / "Holiday.zip"));
    EXPECT_TRUE(fs::exists(folder / "list.txt"));

    // Still in Folder mode: a ".qor" is a file to decrypt, with no offer to switch.
    driver.progress.clear();
    deleteEncryptedAfterDecryption = false;
    driver.answers = {wxID_YES};
    Press(frame->decryptButton, home.work / "Holiday.zip.qor");
    said = Said();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].text, "Decrypted file is a zip file. Do you want to unzip it ?");
    EXPECT_EQ(said[0].caption, "Confirm");
    // No and Cancel would do the same: the question offers Yes and No.
    EXPECT_EQ(said[0].style & (wxYES_NO | wxCANCEL), wxYES_NO);
    EXPECT_EQ(said[1].text, "Folder is decrypted successfully\ninto \"Holiday(2)\"\n"
                            "The decrypted archive \"Holiday.zip\" was kept beside it.");
    EXPECT_TRUE(fs::exists(home.work / "Holiday.zip"));
    EXPECT_EQ(driver.progress, (std::vector<wxString>{"Decryption", "Extracting"}));
    EXPECT_EQ(ReadAll(home.work / "Holiday(2)" / "list.txt"), "sun, sea");
    EXPECT_TRUE(frame->folderRadio->GetValue()) << "the mode stays as chosen";
    EXPECT_TRUE(ReadAll(home.work / "Holiday(2)" / "day1" / "a.jpg") == RandomBytes(400000, 2));

    // Again, answering No: the archive is restored beside the first one and left alone.
    driver.answers = {wxID_NO};
    Press(frame->decryptButton, home.work / "Holiday.zip.qor");
    said = Said();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(fs::exists(home.work / "Holiday(2).zip"));
    EXPECT_FALSE(fs::exists(home.work / "Holiday(3)"));

    // Delete Original on: the folder goes after the success message.
    // Holiday.zip.qor exists: a folder job never replaces it, the new one
    // takes the first free name. The restored archives are not touched.
    SetMode(false);
    deleteOriginalAfterEncryption = true;
    Press(frame->encryptButton, folder);
    said = Said();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, "Folder is encrypted successfully\nas \"Holiday(2).zip.qor\"");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(home.work / "Holiday(2).zip.qor"));
    EXPECT_TRUE(fs::exists(home.work / "Holiday.zip.qor"));
    EXPECT_TRUE(fs::exists(home.work / "Holiday.zip"));
    EXPECT_TRUE(fs::exists(home.work / "Holiday(2).zip"));
}

TEST_F(JobsWindow, ReplaceQuestionAndCollisionNames)
{
    const fs::path plain = home.work / "budget.xls";
    WriteAll(plain, "numbers");
    WriteAll(home.work / "budget.xls.qor", "older");
    driver.answers = {wxID_NO};
    Press(frame->encryptButton, plain);
    auto said = Said();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, "\"budget.xls.qor\" already exists. Do you want to replace it?");
    EXPECT_EQ(ReadAll(home.work / "budget.xls.qor"), "older");
    EXPECT_TRUE(driver.progress.empty());

    driver.answers = {wxID_YES};
    Press(frame->encryptButton, plain);
    said = Said();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1].text, "File is encrypted successfully\nas \"budget.xls.qor\"");

    deleteEncryptedAfterDecryption = false;
    WriteAll(home.work / "budget(2).xls", "also here");
    Press(frame->decryptButton, home.work / "budget.xls.qor");
    EXPECT_EQ(ReadAll(home.work / "budget(3).xls"), "numbers");
    EXPECT_EQ(ReadAll(home.work / "budget.xls"), "numbers");
    EXPECT_EQ(ReadAll(home.work / "budget(2).xls"), "also here");
}

TEST_F(JobsWindow, ErrorPathsShowTheirMessages)
{
    WriteAll(home.work / "plain.txt", "x");
    WriteAll(home.work / "caps.QOR", "x");
    WriteAll(home.work / "locked.txt", "secret");
    fs::permissions(home.work / "locked.txt", fs::perms::none);
    fs::create_directories(home.work / "ro");
    WriteAll(home.work / "ro" / "doc.txt", "readable");
    fs::permissions(home.work / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    fs::permissions(home.work, fs::perms::all);
    struct Case {
        bool encrypt;
        fs::path path;
        wxString text;
        long icon;
    };
    const wxString cannot = "File can't be encrypted. Error: ";
    const Case cases[] = {
        {true, home.work / "missing.txt", "File does not exist", wxICON_EXCLAMATION},
        {false, home.work / "missing.qor", "File does not exist", wxICON_EXCLAMATION},
        {false, home.work / "plain.txt", " Either file is not encrypted or an invalid file", wxICON_EXCLAMATION},
        {false, home.work / "caps.QOR", " Either file is not encrypted or an invalid file", wxICON_EXCLAMATION},
        {true, home.work / "locked.txt",
         cannot + "Could not open '" + FromFsPath(home.work / "locked.txt") + "': Permission denied.", wxICON_ERROR},
        {true, home.work / "ro" / "doc.txt",
         cannot + "Could not create '" + FromFsPath(home.work / "ro" / "doc.txt.qor") + "': Permission denied.",
         wxICON_ERROR},
    };
    {
        // Root passes permission checks; act as an ordinary user meanwhile.
        const zel::test::AsNobody nobody;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.string());
            Press(c.encrypt ? frame->encryptButton : frame->decryptButton, c.path);
            const auto said = Said();
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0].text, c.text);
            EXPECT_TRUE(said[0].HasIcon(c.icon));
        }
    }
    EXPECT_TRUE(driver.progress.empty());
    EXPECT_FALSE(fs::exists(home.work / "ro" / "doc.txt.qor"));
    fs::permissions(home.work / "ro", fs::perms::all);
}

TEST_F(JobsWindow, ProgressDialogFollowsTheWorkerAndClosesOnAnyEnd)
{
    const fs::path src = home.work / "movie.bin";
    WriteAll(src, RandomBytes(6u << 20));
    struct Case {
        int64_t failWriteAfter;
        bool ok;
    };
    for (const Case& c : {Case{-1, true}, Case{1 << 20, false}}) {
        SCOPED_TRACE(c.ok);
        TransformTuning tuning;
        tuning.faults.failWriteAfter = c.failWriteAfter;
        // The work holds after its first block until the window has been
        // measured as the user sees it: shown, framed and laid out. A window
        // that ends while the window manager frames it reads as empty.
        std::promise<void> measured;
        const std::shared_future<void> gate = measured.get_future().share();
        tuning.faults.afterRead = [gate](uint64_t) { gate.wait_for(std::chrono::minutes(2)); };
        wxSize shown;
        driver.onProgress = [&](ProgressDialog& up) {
            LetItSettle(&up);
            shown = up.GetSize();
            measured.set_value();
        };
        EngineArgs args;
        args.modeSwitch = "-e";
        args.password = KeyText(masterPassword);
        args.source = FromFsPath(src);
        args.destination = FromFsPath(src) + ".qor";
        args.replaceExisting = true;
        EngineWorker worker(std::move(args), tuning);
        Myprgdlg dialog("Encryption", "Encrypting \"movie.bin\" ...", worker);
        EXPECT_FALSE(dialog.IsShown()) << "building the window does not show it";
        // Nobody asked to stop, whether the work succeeded or failed.
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        // The modal run is over and the worker has ended.
        EXPECT_TRUE(worker.Finished());
        EXPECT_EQ(worker.Wait().ok(), c.ok);
        // Its designed size, or larger where its content needs more.
        EXPECT_GE(shown.x, 350);
        EXPECT_GE(shown.y, 170);
        EXPECT_FALSE(dialog.HasFlag(wxCLOSE_BOX));
        const wxString label = dialog.PercentText()->GetLabel();
        EXPECT_TRUE(label == "0 %  " || label.EndsWith(" % ")) << label;
    }
    EXPECT_EQ(driver.progress, (std::vector<wxString>{"Encryption", "Encryption"}));
}

// Names in a folder.
std::set<std::string> Entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// A large file that takes no room: the work on it lasts long enough to be
// stopped mid-way.
void WriteSparse(const fs::path& path, uintmax_t size)
{
    WriteAll(path, "start");
    fs::resize_file(path, size);
}

TEST_F(JobsWindow, CancelOnEachProgressWindowEndsTheJobWithNothingLeft)
{
    if (!WindowManagerRunning())
        GTEST_SKIP() << "real clicks and keys need a window manager (tests/support/with-display.sh --wm)";
    constexpr uintmax_t kBig = 256u << 20;
    WriteSparse(home.work / "film.bin", kBig);
    fs::create_directories(home.work / "Album");
    WriteSparse(home.work / "Album" / "video.bin", kBig);
    WriteAll(home.work / "Album" / "note.txt", "a note");

    // How the user stops each: a mouse click on Cancel, Escape, the close box.
    enum class How { Click, Escape, CloseBox };
    How how = How::Click;
    bool midway = false;
    driver.onProgress = [&](ProgressDialog& dialog) {
        midway = WaitUntil([&] { return dialog.Work().Done() > 0; }, 5000) &&
                 dialog.Work().Done() < dialog.Work().Total();
        switch (how) {
        case How::Click:
            Activate(&dialog);
            ClickWithMouse(dialog.CancelButton());
            break;
        case How::Escape:
            Activate(&dialog);
            PressKey(WXK_ESCAPE);
            break;
        case How::CloseBox:
            dialog.Close();   // what the title bar's close box sends
            break;
        }
    };

    // The transform, stopped with a click on Cancel.
    Press(frame->encryptButton, home.work / "film.bin");
    auto said = Said();
    EXPECT_TRUE(midway);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, "Encryption canceled.");
    EXPECT_EQ(Entries(home.work), (std::set<std::string>{"Album", "film.bin"}));
    EXPECT_EQ(fs::file_size(home.work / "film.bin"), kBig);

    // The packing, stopped with Escape.
    how = How::Escape;
    midway = false;
    driver.progress.clear();
    SetMode(false);
    Press(frame->encryptButton, home.work / "Album");
    said = Said();
    EXPECT_TRUE(midway);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, "Encrption canceled");
    EXPECT_EQ(driver.progress, std::vector<wxString>{"Zelmora File Encryption 1.6"});
    EXPECT_EQ(Entries(home.work), (std::set<std::string>{"Album", "film.bin"}));
    EXPECT_EQ(Entries(home.work / "Album"), (std::set<std::string>{"note.txt", "video.bin"}));

    // The extraction, stopped with the close box: the folder it began is
    // gone; the decrypted archive and the encrypted file stay.
    driver.onProgress = nullptr;
    Press(frame->encryptButton, home.work / "Album");
    ASSERT_TRUE(fs::exists(home.work / "Album.zip.qor"));
    Said();
    how = How::CloseBox;
    midway = false;
    driver.progress.clear();
    driver.onProgress = [&](ProgressDialog& dialog) {
        if (dynamic_cast<MyprgdlgUnZip*>(&dialog)) {
            midway = WaitUntil([&] { return dialog.Work().Done() > 0; }, 5000) &&
                     dialog.Work().Done() < dialog.Work().Total();
            dialog.Close();
        }
    };
    SetMode(true);
    driver.answers = {wxID_YES};
    Press(frame->decryptButton, home.work / "Album.zip.qor");
    said = Said();
    EXPECT_TRUE(midway);
    EXPECT_EQ(driver.progress, (std::vector<wxString>{"Decryption", "Extracting"}));
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1].text, "Extraction canceled. \"Album.zip\" is decrypted; nothing was extracted."
                            " The encrypted file was kept.");
    EXPECT_EQ(Entries(home.work), (std::set<std::string>{"Album", "Album.zip", "Album.zip.qor", "film.bin"}));
}

} // namespace
} // namespace zel::test
