// The encryption and decryption jobs on real files, without a display.
#include "support/ArchiveSupport.h"
#include "support/JobSupport.h"
#include "support/StateSupport.h"

#include "base/Product.h"
#include "jobs/ContentCheck.h"
#include "jobs/JobMessages.h"
#include "store/StateStore.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace zel::test {
namespace {

// Runs the encryption and decryption jobs end to end on real files and checks three things after
// each run: the outcome, the messages shown, and which files are left. The fixture supplies a home
// folder, a state store and a recording user interface; a job context points at these, and answers
// queued in the recorder stand in for the user. A second fixture builds on the first for the
// age-based format. Cases in a loop share the folder and the recorder, so each resets the recorder
// and clears its files before the next. The password below holds a space and a non-ASCII letter.
const wxString kTyped = wxString::FromUTF8("Pa55 wörd");

// A folder's entries (names only), to catch stray temporary files.
std::set<std::string> Entries(const fs::path& dir)
{
    // Going through a set makes comparisons independent of the order in which the names come, so
    // tests can write the expected names in any order.
    const std::vector<std::string> names = zel::test::Listing(dir);
    return std::set<std::string>(names.begin(), names.end());
}

// Bytes that look like what a file of this name holds: text for ".txt", a
// PDF header for ".pdf", noise for names that promise nothing.
std::string ContentFor(const std::string& name, size_t size, unsigned seed = 7)
{
    if (size == 0)
        return std::string();
    // The same size and seed give the same bytes on each call, so a test can rebuild the expected
    // content instead of keeping a copy.
    std::string bytes = RandomBytes(size, seed);
    // The length test comes first because size() - 4 would wrap around for a shorter name and
    // compare() would throw. It also means that a name that is nothing but ".txt" gets plain
    // noise. The match is case-sensitive.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) {
        // The alphabet has 29 characters, hence the modulus. The cast to unsigned char matters: a
        // negative char would give a negative index. Byte 0xFF becomes 255 % 29 = 23, which is
        // 'w'.
        for (char& c : bytes)
            c = "abcdefghij klmnopqrstuvwxyz.\n"[static_cast<unsigned char>(c) % 29];
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) {
        const std::string header = "%PDF-1.4\n";
        // Overwrites the start instead of inserting, so the size stays as asked. The min() covers
        // content shorter than the 9-byte header: with size 5 only "%PDF-" is written and the
        // result is still 5 bytes long.
        bytes.replace(0, std::min(header.size(), bytes.size()), header, 0, std::min(header.size(), bytes.size()));
    }
    return bytes;
}

// GoogleTest builds a new fixture object for each test, so nothing kept in the members carries
// over from one test to the next. Within one test the folder, the store and the recorder are
// shared by all runs, and files left by one run are seen by the next.
class JobsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store has to exist before WriteState runs, because that takes the file paths from
        // it.
        store = std::make_unique<StateStore>(StatePaths::ForDataFolder(FromFsPath(home.data / "ZelmoraFileEncryption")));
        WriteState(false);
    }

    // A "dbqor3" with the given stored "Encrypt File Name" line (no password hash needed here).
    void WriteState(bool encryptNameStored)
    {
        StartState state;
        state.options.encryptFileName = encryptNameStored;
        // A false result means that the files were written. A failed ASSERT leaves only this
        // helper, not the test that called it; the failure is still recorded.
        ASSERT_FALSE(WriteStateFiles(store->Paths(), state));
    }

    // Builds a context as the window would for one selection, with the default options. The store
    // and ui pointers refer to fixture members, so a context may be used only while the fixture
    // lives. Resetting the recorder by assignment keeps its address, which is why contexts made
    // earlier stay valid.
    JobContext Context(const fs::path& selection, bool fileMode = true)
    {
        JobContext ctx;
        ctx.selection = FromFsPath(selection);
        ctx.fileMode = fileMode;
        // The job is given the encoded form of the typed text, not the text itself. Tests that
        // encrypt under another password have to encode it in the same way.
        ctx.masterPassword = EncodeText(kTyped);
        ctx.store = store.get();
        ctx.ui = &ui;
        return ctx;
    }

    // An archive made by Python's zipfile from the given body, encrypted as
    // a file into "<name>.qor"; the plain archive is gone.
    fs::path EncryptedArchive(const fs::path& dir, const std::string& name, const std::string& python)
    {
        const fs::path zip = dir / name;
        MakeZipWith(zip, python);
        // A recorder of its own keeps the messages of this preparation out of the fixture's ui,
        // whose contents the calling test counts and compares.
        RecordingUi quiet;
        JobContext ctx = Context(zip);
        ctx.ui = &quiet;
        // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in
        // a function that returns a path.
        EXPECT_EQ(RunEncryption(ctx), JobOutcome::Done);
        // Frees the name. With the plain archive still there, a later decryption would have to
        // write to a numbered name such as "Evil(2).zip".
        fs::remove(zip);
        return dir / (name + ".qor");
    }

    // Only builds the path, in the usual desktop layout where trashed files lie under
    // "Trash/files". Tests use it both to show that a file was trashed and to show that it was
    // not.
    fs::path Trashed(const std::string& name) const { return home.data / "Trash" / "files" / name; }

    // Declared before the store, so it is constructed first and destroyed last; the store's paths
    // lie inside this folder.
    HomeShare home;
    std::unique_ptr<StateStore> store;
    RecordingUi ui;
};

// Each case encrypts a file, moves the plain one out of the way, decrypts, and compares the bytes.
// The sizes 70000, 1025 and 0 cover a large file, a small odd-sized one and an empty one.
TEST_F(JobsTest, FileRoundTripWithPlainAndDisguisedNames)
{
    struct Case {
        const char* name;
        bool disguise;
        size_t size;
    };
    for (const Case& c : {Case{"report.txt", false, 70000}, Case{"Отчёт 2024.pdf", true, 1025},
                          Case{"empty.bin", false, 0}}) {
        SCOPED_TRACE(c.name);
        // The encryption gets the disguise option in its own context further down. The decryption
        // context leaves that option alone, so the stored line is where this test says that names
        // are disguised.
        WriteState(c.disguise);
        ui = RecordingUi();
        const fs::path plain = home.work / fs::u8path(c.name);
        // The content has to fit the name. Noise in a ".txt" would be reported as a probable wrong
        // password, and the exact success text checked below would not appear.
        const std::string content = ContentFor(c.name, c.size);
        WriteAll(plain, content);

        // Only the name is encoded; ".qor" is added afterwards in the clear, so the extension is
        // readable even on a disguised file.
        const wxString encryptedName =
            (c.disguise ? EncodeText(wxString::FromUTF8(c.name)) : wxString::FromUTF8(c.name)) + ".qor";
        JobContext enc = Context(plain);
        enc.options.encryptFileName = c.disguise;
        ASSERT_EQ(RunEncryption(enc), JobOutcome::Done);
        // The second line names the output, disguised or not.
        EXPECT_EQ(ui.LastText(), wxString(msg::kFileEncrypted) + "\nas \"" + encryptedName + "\"");
        EXPECT_EQ(ui.said.back().kind, MessageKind::Information);
        EXPECT_EQ(ui.progressTitles.at(0), wxString("Encryption|Encrypting \"") + wxString::FromUTF8(c.name) + "\" ...");

        const fs::path encrypted = home.work / ToFsPath(encryptedName);
        ASSERT_TRUE(fs::exists(encrypted));
        // The legacy format adds no header and no padding: 1025 bytes in, 1025 bytes out.
        EXPECT_EQ(fs::file_size(encrypted), c.size);
        // An empty file encrypts to an empty file, so the two can differ only when there are
        // bytes.
        if (c.size > 0) {
            EXPECT_TRUE(ReadAll(encrypted) != content);
        }

        // With the plain file in place the decryption would pick a numbered name, and the text and
        // path checked below would not match.
        fs::rename(plain, home.work / "original");
        ASSERT_EQ(RunDecryption(Context(encrypted)), JobOutcome::Done);
        EXPECT_EQ(ui.LastText(), wxString(msg::kFileDecrypted) + "\nas \"" + wxString::FromUTF8(c.name) + "\"");
        EXPECT_TRUE(ReadAll(plain) == content);
        // "Delete Encrypted File After Decryption" is on by default: to the trash, not gone.
        EXPECT_FALSE(fs::exists(encrypted));
        EXPECT_TRUE(fs::exists(Trashed(encrypted.filename().string())));
        fs::remove(home.work / "original");
        fs::remove(plain);
    }
}

// Shows which of the two forms of the password makes the key: encrypting with the encoded form and
// decrypting with the typed form must not give the content back.
TEST_F(JobsTest, EncryptionUsesTheEncodedPasswordAsKeyText)
{
    // The key comes from EncodeText(typed), so the typed text itself decrypts to garbage.
    const fs::path plain = home.work / "a.dat";
    WriteAll(plain, "attack at dawn, bring snacks");
    ASSERT_EQ(RunEncryption(Context(plain)), JobOutcome::Done);
    fs::remove(plain);
    JobContext dec = Context(home.work / "a.dat.qor");
    dec.masterPassword = kTyped;
    // The run ends as Done even though the password is wrong, and with the default setting a
    // finished decryption sends the encrypted file to the trash. Switched off so that the file can
    // be looked for at the end.
    dec.options.deleteEncryptedAfterDecryption = false;
    // A wrong password is not detectable in a file whose name promises no kind.
    ASSERT_EQ(RunDecryption(dec), JobOutcome::Done);
    // The legacy transform keeps the length whatever the key is, so the 28 characters come back as
    // 28 bytes, but other ones.
    EXPECT_EQ(fs::file_size(plain), 28u);
    EXPECT_NE(ReadAll(plain), "attack at dawn, bring snacks");
    EXPECT_TRUE(fs::exists(home.work / "a.dat.qor"));
}

// The number goes in front of the last extension and counts up from 2 until a name is free:
// "a.b.c" becomes "a.b(2).c", and "README", without an extension, becomes "README(2)". With
// "report.doc" and "report(2).doc" taken, the result is "report(3).doc".
TEST_F(JobsTest, DecryptionNeverOverwritesAnExistingPlainFile)
{
    struct Case {
        const char* plain;
        std::vector<const char*> existing;
        const char* expected;
    };
    for (const Case& c : {Case{"report.doc", {"report.doc"}, "report(2).doc"},
                          Case{"report.doc", {"report.doc", "report(2).doc"}, "report(3).doc"},
                          Case{"README", {"README"}, "README(2)"},
                          Case{"a.b.c", {"a.b.c"}, "a.b(2).c"}}) {
        SCOPED_TRACE(c.expected);
        // The expected name also serves as the folder name, which gives each case a folder of its
        // own, so no case sees the files of another.
        const fs::path dir = home.work / c.expected;
        fs::create_directories(dir);
        // These bytes were never encrypted. The legacy format has no header to check, so any bytes
        // can be decrypted, and the 10 characters give a 10-byte output, which is the size checked
        // below.
        WriteAll(dir / (std::string(c.plain) + ".qor"), "ciphertext");
        for (const char* e : c.existing)
            WriteAll(dir / e, std::string("keep ") + e);
        JobContext ctx = Context(dir / (std::string(c.plain) + ".qor"));
        ctx.options.deleteEncryptedAfterDecryption = false;
        ASSERT_EQ(RunDecryption(ctx), JobOutcome::Done);
        EXPECT_EQ(fs::file_size(dir / c.expected), 10u);
        for (const char* e : c.existing)
            EXPECT_EQ(ReadAll(dir / e), std::string("keep ") + e);
    }
}

// Runs the same encryption twice over an existing output, first answering No, then Yes. After No
// the older copy is untouched and there is no message at all, since the user already knows the
// result.
TEST_F(JobsTest, ExistingEncryptedFileIsReplacedOnlyAfterYes)
{
    const fs::path plain = home.work / "notes.txt";
    WriteAll(plain, "new content");
    WriteAll(home.work / "notes.txt.qor", "older encrypted copy");

    ui.yesNoAnswers = {false};
    EXPECT_EQ(RunEncryption(Context(plain)), JobOutcome::Declined);
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_TRUE(ui.asked[0].Contains("notes.txt.qor"));
    EXPECT_EQ(ReadAll(home.work / "notes.txt.qor"), "older encrypted copy");
    EXPECT_TRUE(ui.said.empty());

    ui.yesNoAnswers = {true};
    EXPECT_EQ(RunEncryption(Context(plain)), JobOutcome::Done);
    // "new content" has 11 characters and the legacy format keeps the length, so the size shows
    // that the new file took the place of the 20-byte older copy.
    EXPECT_EQ(fs::file_size(home.work / "notes.txt.qor"), 11u);
    EXPECT_NE(ReadAll(home.work / "notes.txt.qor"), "older encrypted copy");
    // The exact set of names also proves that no temporary file was left beside the output.
    EXPECT_EQ(Entries(home.work), (std::set<std::string>{"notes.txt", "notes.txt.qor"}));
}

// Each selection must be turned down with one message of the right kind, before anything is
// written. The folder listing is taken once before the loop and compared after it, so a file made
// by one of the cases would show.
TEST_F(JobsTest, SelectionChecksRefuseWithTheirMessages)
{
    fs::create_directories(home.work / "folder" / "sub");
    WriteAll(home.work / "folder" / "empty1", "");
    WriteAll(home.work / "folder" / "sub" / "empty2", "");
    // This folder has nothing in it at all. The folder made above holds files, though empty ones,
    // and serves only the cases where the mode or the direction is wrong.
    fs::create_directories(home.work / "hollow");
    WriteAll(home.work / "plain.txt", "x");
    // The extension is compared case-sensitively, so ".QOR" does not count as an encrypted file.
    WriteAll(home.work / "caps.QOR", "x");
    WriteAll(home.work / "noext", "x");
    struct Case {
        const char* what;
        bool encrypt;
        bool fileMode;
        fs::path path;
        const char* message;
        MessageKind kind;
    };
    // The missing and wrong-extension cases are warnings, while an empty choice, or a folder
    // picked for decryption, is only information. Where the mode does not fit, the text names the
    // entry itself, so these cases spell the message out instead of using a constant.
    const Case cases[] = {
        {"missing file", true, true, home.work / "nope.txt", msg::kFileDoesNotExist, MessageKind::Warning},
        {"nothing chosen", true, true, "", msg::kChooseToEncrypt, MessageKind::Information},
        {"only blanks chosen", false, true, "  ", msg::kChooseToDecrypt, MessageKind::Information},
        // Without a window to switch the mode, the job says what the path is.
        {"folder in file mode", true, true, home.work / "folder", "\"folder\" is a folder, but File is selected.",
         MessageKind::Warning},
        {"file in folder mode", true, false, home.work / "plain.txt", "\"plain.txt\" is a file, but Folder is selected.",
         MessageKind::Warning},
        {"missing folder", true, false, home.work / "nope", msg::kFolderDoesNotExist, MessageKind::Warning},
        {"nothing in it", true, false, home.work / "hollow", msg::kFolderIsEmpty, MessageKind::Warning},
        {"decrypt missing", false, true, home.work / "nope.qor", msg::kFileDoesNotExist, MessageKind::Warning},
        {"wrong extension", false, true, home.work / "plain.txt", msg::kNotEncrypted, MessageKind::Warning},
        {"QOR in capitals", false, true, home.work / "caps.QOR", msg::kNotEncrypted, MessageKind::Warning},
        {"no extension", false, true, home.work / "noext", msg::kNotEncrypted, MessageKind::Warning},
        // A file is decrypted in either mode: its own checks speak.
        {"decrypt a file in folder mode", false, false, home.work / "caps.QOR", msg::kNotEncrypted,
         MessageKind::Warning},
        {"decrypt a folder in folder mode", false, false, home.work / "folder", msg::kSelectOnlyFile,
         MessageKind::Information},
        {"decrypt a folder in file mode", false, true, home.work / "folder",
         "\"folder\" is a folder. Please select only a file for decryption", MessageKind::Information},
    };
    const auto before = Entries(home.work);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui = RecordingUi();
        JobContext ctx = Context(c.path, c.fileMode);
        EXPECT_EQ(c.encrypt ? RunEncryption(ctx) : RunDecryption(ctx), JobOutcome::Refused);
        // One message per refusal: a selection that breaks several rules is still answered by the
        // first check that applies.
        ASSERT_EQ(ui.said.size(), 1u);
        EXPECT_EQ(ui.said[0].text, c.message);
        EXPECT_EQ(ui.said[0].kind, c.kind);
        EXPECT_EQ(ui.said[0].caption, "Zelmora File Encryption 1.6");
    }
    EXPECT_EQ(Entries(home.work), before);
}

// With disguise on, the output name comes out of the encrypted file's name, so it is input from
// outside. Names that hold a path separator or a colon, or that mean the parent folder, end the
// job before it writes.
TEST_F(JobsTest, DisguisedNamesThatAreNotPlainFileNamesAreRefused)
{
    WriteState(true);
    for (const char* decoded : {"../escape.txt", "a/b", "..", "c:d"}) {
        SCOPED_TRACE(decoded);
        ui = RecordingUi();
        // The encoded form of "a/b" or ".." can be used as a file name, so such a file can really
        // exist and be picked.
        const fs::path encrypted = home.work / ToFsPath(EncodeText(decoded) + ".qor");
        WriteAll(encrypted, "whatever");
        EXPECT_EQ(RunDecryption(Context(encrypted)), JobOutcome::Failed);
        ASSERT_EQ(ui.said.size(), 1u);
        EXPECT_TRUE(ui.said[0].text.StartsWith("\"" + FromFsPath(encrypted.filename()) +
                                               "\" can't be decrypted.Error: "));
        EXPECT_EQ(ui.said[0].kind, MessageKind::Error);
        EXPECT_TRUE(fs::exists(encrypted));
        fs::remove(encrypted);
    }
    // Each encrypted file was removed in the loop, so anything still here would be an output that
    // should not exist.
    EXPECT_TRUE(fs::is_empty(home.work));
    // "../escape.txt" taken as a path from the work folder would land here, one level up.
    EXPECT_FALSE(fs::exists(home.root / "escape.txt"));
}

// The plain name is legal, and with ".qor" it would be 204 bytes, well under the usual 255. It is
// the encoding that makes the name too long, so the refusal depends on the disguise option.
TEST_F(JobsTest, TooLongDisguisedNameIsRefusedBeforeWriting)
{
    const fs::path plain = home.work / std::string(200, 'n');
    WriteAll(plain, "data");
    JobContext ctx = Context(plain);
    ctx.options.encryptFileName = true;
    EXPECT_EQ(RunEncryption(ctx), JobOutcome::Refused);
    ASSERT_EQ(ui.said.size(), 1u);
    EXPECT_TRUE(ui.said[0].text.StartsWith(msg::kFileCantBeEncrypted));
    // No progress view was opened, which shows that the name was checked before the transform
    // began.
    EXPECT_TRUE(ui.progressTitles.empty());
    EXPECT_EQ(Entries(home.work).size(), 1u);
}

// The injected fault stops the writing after 100000 of 300000 bytes. At that point both the source
// and the older output must still be whole, although the user has agreed to the replacement and
// asked for the original to be deleted.
TEST_F(JobsTest, FailedWriteKeepsSourceAndExistingOutputAndSaysWhy)
{
    const fs::path plain = home.work / "big.bin";
    const std::string content = RandomBytes(300000);
    WriteAll(plain, content);
    WriteAll(home.work / "big.bin.qor", "previous");
    // The existing output brings up the replace question first; without a Yes the job would end as
    // Declined and never reach the fault.
    ui.yesNoAnswers = {true};
    JobContext ctx = Context(plain);
    ctx.options.deleteOriginalAfterEncryption = true;
    ctx.tuning.faults.failWriteAfter = 100000;
    EXPECT_EQ(RunEncryption(ctx), JobOutcome::Failed);
    ASSERT_EQ(ui.said.size(), 1u);
    EXPECT_EQ(ui.said[0].kind, MessageKind::Error);
    // The closing quote belongs to the match: it pins the end of the name, so a message that names
    // a temporary file with a longer name would not pass.
    EXPECT_TRUE(ui.said[0].text.Contains("big.bin.qor'")) << ui.said[0].text;
    EXPECT_TRUE(ui.said[0].text.Contains(ErrnoText(ENOSPC))) << ui.said[0].text;
    EXPECT_TRUE(ReadAll(plain) == content);   // "Delete Original" waits for success
    // The older copy may go only when the new one is complete, so a failed run leaves it as it
    // was.
    EXPECT_EQ(ReadAll(home.work / "big.bin.qor"), "previous");
    EXPECT_EQ(Entries(home.work), (std::set<std::string>{"big.bin", "big.bin.qor"}));
}

// Before: bytes added while a file was read were taken in with the final
// chunk rule sized for the old length, so they could not be decrypted, the
// job reported success, and "Delete Original" removed the only good copy.
TEST_F(JobsTest, SourceThatGrowsWhileReadFailsTheJobAndNothingIsDeleted)
{
    constexpr size_t kSize = 400000;
    for (const bool decrypt : {false, true}) {
        SCOPED_TRACE(decrypt ? "decryption" : "encryption");
        ui = RecordingUi();
        const fs::path source = home.work / (decrypt ? "log.txt.qor" : "log.txt");
        // Random bytes do for both directions, because the legacy format accepts any bytes as an
        // encrypted file.
        WriteAll(source, RandomBytes(kSize));
        JobContext ctx = Context(source);
        ctx.options.deleteOriginalAfterEncryption = true;
        ctx.options.deleteEncryptedAfterDecryption = true;
        // The hook below waits for a total of exactly 64 KiB read. Reading in blocks of that size
        // makes the first read end there; 400000 bytes take seven reads, so the source grows while
        // most of it is still unread.
        ctx.tuning.ioBlock = 64 * 1024;
        ctx.tuning.faults.afterRead = [&](uint64_t readSoFar) {
            // Testing for equality and not for "at least" makes the hook append once. With more
            // than one line added, the content check at the end would fail.
            if (readSoFar == 64 * 1024)   // a program still writing its log
                std::ofstream(source, std::ios::app | std::ios::binary) << "one more line\n";
        };
        const JobOutcome outcome = decrypt ? RunDecryption(ctx) : RunEncryption(ctx);
        EXPECT_EQ(outcome, JobOutcome::Failed);
        ASSERT_EQ(ui.said.size(), 1u);
        EXPECT_EQ(ui.said[0].kind, MessageKind::Error);
        EXPECT_TRUE(ui.said[0].text.Contains("changed while it was read")) << ui.said[0].text;
        // Calling RandomBytes again with the same size gives the bytes written at the start. The
        // source must hold them and the added line, with both delete options on.
        EXPECT_TRUE(ReadAll(source) == RandomBytes(kSize) + "one more line\n");
        EXPECT_EQ(Entries(home.work), std::set<std::string>{source.filename().string()});
        fs::remove(source);
    }
}

// Before: a destination name longer than the file system takes was found
// only when the finished file was to be named, after the whole transform.
TEST_F(JobsTest, NamesTooLongForTheFileSystemAreRefusedBeforeTheTransform)
{
    // 251 + 4 = 255 bytes, the longest name common file systems take, so the encrypted file itself
    // can be created but there is little room for a "(N)".
    const std::string longest(251, 'n');   // with ".qor" exactly 255 bytes
    struct Case {
        const char* what;
        fs::path source;
        std::function<void()> prepare;
        bool decrypt;
    };
    // The first case needs 252 + 4 = 256 bytes, one too many. In the second, "(2)" to "(9)" give
    // 254 bytes and "(10)" to "(99)" give 255, which all fit and are all taken; "(100)" gives 256.
    // As the name has no extension, the number goes at its end.
    const Case cases[] = {
        {"encrypting a 252-byte name", home.work / std::string(252, 'e'), [] {}, false},
        // Decrypting into the "(N)" forms: (2) to (99) are taken, (100) is one byte too long.
        {"decrypting when only a too long (N) form is free", home.work / (longest + ".qor"),
         [&] {
             WriteAll(home.work / longest, "taken");
             for (int n = 2; n < 100; ++n)
                 WriteAll(home.work / (longest + "(" + std::to_string(n) + ")"), "taken");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui = RecordingUi();
        WriteAll(c.source, RandomBytes(200000));
        c.prepare();
        // Taken after prepare(), so the files that block the names belong to the expected state.
        const std::set<std::string> before = Entries(home.work);
        JobContext ctx = Context(c.source);
        ctx.options.deleteOriginalAfterEncryption = true;
        const JobOutcome outcome = c.decrypt ? RunDecryption(ctx) : RunEncryption(ctx);
        // The outcome here is Failed, with the system's own reason in the text, while a disguised
        // name that gets too long is Refused with a message of its own.
        EXPECT_EQ(outcome, JobOutcome::Failed);
        EXPECT_TRUE(ui.progressTitles.empty()) << "the transform was started";
        ASSERT_EQ(ui.said.size(), 1u);
        EXPECT_TRUE(ui.said[0].text.Contains(ErrnoText(ENAMETOOLONG))) << ui.said[0].text;
        EXPECT_EQ(Entries(home.work), before);
        // Clears the source and all the blocking files, so the next case starts with an empty
        // folder.
        for (const std::string& name : before)
            fs::remove(home.work / name);
    }
}

// The simple case of the option: nobody touches the source during the run, so it is removed and
// the encrypted file is all that is left.
TEST_F(JobsTest, DeleteOriginalAfterSuccessfulEncryption)
{
    const fs::path plain = home.work / "secret.txt";
    WriteAll(plain, "shh");
    JobContext ctx = Context(plain);
    ctx.options.deleteOriginalAfterEncryption = true;
    ASSERT_EQ(RunEncryption(ctx), JobOutcome::Done);
    EXPECT_EQ(Entries(home.work), (std::set<std::string>{"secret.txt.qor"}));
}

// Before: the original went after the success message, whatever had become
// of it since. Now it goes only while it is still the file that was
// encrypted; a save in between keeps it, and the message says so. Each
// change comes once the transform has ended, before the job decides.
TEST_F(JobsTest, DeleteOriginalKeepsAFileChangedOrReplacedBeforeTheDecision)
{
    // Each change gets past a different simple check. Growth changes the size. The rename puts
    // another file of the same 5 bytes in length under the name. The rewrite keeps both the file
    // and its size, so only the time of change tells.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::string after;   // what the file holds then, and keeps
    } cases[] = {
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << " and more"; }, "draft and more"},
        {"saved over by a rename", [](const fs::path& p) {
             WriteAll(p.string() + ".new", "final");
             fs::rename(p.string() + ".new", p);
         }, "final"},
        {"rewritten in place, same size", [](const fs::path& p) {
             // Opening for reading and writing does not truncate, so the file stays the same one
             // and its 5 bytes are replaced by 5 others.
             std::ofstream(p, std::ios::in | std::ios::out) << "DRAFT";
             // The clock's step may be coarser than two writes: the time says it.
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(2));
         }, "DRAFT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui = RecordingUi();
        const fs::path plain = home.work / "memo.txt";
        WriteAll(plain, "draft");
        JobContext ctx = Context(plain);
        ctx.options.deleteOriginalAfterEncryption = true;
        ui.duringWait = [&](WorkKind, Worker& worker) {
            // The change must come after the last read. Made earlier, it could be noticed as a
            // source that changed while it was read, and the job would fail instead of finishing
            // with a warning.
            while (!worker.Finished())
                std::this_thread::yield();
            c.change(plain);
        };
        // The encryption itself succeeded, so the outcome is Done; only the message turns into a
        // warning, because something the user asked for was not carried out.
        ASSERT_EQ(RunEncryption(ctx), JobOutcome::Done);
        ASSERT_EQ(ui.said.size(), 1u);
        EXPECT_EQ(ui.said[0].text, wxString(msg::kFileEncrypted) +
                                       "\nas \"memo.txt.qor\"\nThe original file \"memo.txt\" was not deleted "
                                       "because it was changed or replaced while it was being encrypted.");
        EXPECT_EQ(ui.said[0].kind, MessageKind::Warning);
        EXPECT_EQ(ReadAll(plain), c.after);
        // The ".qor" holds what was read.
        fs::remove(plain);
        ui = RecordingUi();
        // The decryption also clears the way for the next case: it sends "memo.txt.qor" to the
        // trash, so the next encryption finds no older output to ask about.
        ASSERT_EQ(RunDecryption(Context(home.work / "memo.txt.qor")), JobOutcome::Done);
        EXPECT_EQ(ReadAll(plain), "draft");
        fs::remove(plain);
    }
}

// Like the injected write fault, but with a file system that really runs full. It is skipped where
// the small file system cannot be mounted.
TEST_F(JobsTest, FullDiskMidwayOnARealSmallFilesystem)
{
    const fs::path mnt = home.root / "small";
    const SmallTmpfs small(mnt, "1m");
    if (!small.Mounted())
        GTEST_SKIP() << small.WhyNot();

    // The source takes 700 of the 1024 KiB, which leaves about 324 for the output. A second copy
    // of the same length cannot fit, so the write fails part of the way through in both
    // directions.
    const std::string content = RandomBytes(700 * 1024);
    WriteAll(mnt / "photo.raw", content);
    for (const bool decrypt : {false, true}) {
        SCOPED_TRACE(decrypt ? "decrypt" : "encrypt");
        ui = RecordingUi();
        const fs::path src = decrypt ? mnt / "photo.raw.qor" : mnt / "photo.raw";
        if (decrypt) {
            // The same bytes are used again under the encrypted name. A real encrypted copy could
            // not be made here, and the legacy format takes any content.
            fs::rename(mnt / "photo.raw", src);
        }
        const JobOutcome outcome = decrypt ? RunDecryption(Context(src)) : RunEncryption(Context(src));
        EXPECT_EQ(outcome, JobOutcome::Failed);
        ASSERT_FALSE(ui.said.empty());
        EXPECT_EQ(ui.said.back().kind, MessageKind::Error);
        EXPECT_TRUE(ui.said.back().text.Contains(ErrnoText(ENOSPC))) << ui.said.back().text;
        EXPECT_TRUE(ReadAll(src) == content);
        // The part written before the disk was full must be gone; otherwise it would go on filling
        // the disk.
        EXPECT_EQ(Entries(mnt), std::set<std::string>{src.filename().string()});
    }
}

// Two failures before any work: a source that cannot be opened and a folder where the output
// cannot be created. Each message must name the path at fault and the system's reason.
TEST_F(JobsTest, UnreadableSourceAndReadOnlyFolderFailBeforeStarting)
{
    const fs::path unreadable = home.work / "locked.txt";
    WriteAll(unreadable, "private");
    fs::permissions(unreadable, fs::perms::none);
    const fs::path roDir = home.work / "ro";
    fs::create_directories(roDir);
    WriteAll(roDir / "doc.txt", "readable");
    // The file in the read-only folder is readable for everyone, so that run gets past opening its
    // source and fails only on creating the output.
    fs::permissions(roDir / "doc.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(roDir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(home.work, fs::perms::all);
    {
        // Permission bits do not hold back root, so the two jobs run inside the scope of this
        // guard. The checks and the restoring of the permissions come after the scope has ended.
        const zel::test::AsNobody nobody;
        EXPECT_EQ(RunEncryption(Context(unreadable)), JobOutcome::Failed);
        EXPECT_EQ(RunEncryption(Context(roDir / "doc.txt")), JobOutcome::Failed);
    }
    ASSERT_EQ(ui.said.size(), 2u);
    EXPECT_EQ(ui.said[0].text, msg::kFileCantBeEncrypted + Failure(Action::Open, FromFsPath(unreadable), EACCES).Describe());
    // The error names the final output path, not a temporary one, since that is the name the user
    // can make sense of.
    EXPECT_EQ(ui.said[1].text,
              msg::kFileCantBeEncrypted + Failure(Action::Create, FromFsPath(roDir / "doc.txt.qor"), EACCES).Describe());
    for (const Said& s : ui.said)
        EXPECT_EQ(s.kind, MessageKind::Error);
    EXPECT_TRUE(ui.progressTitles.empty());
    EXPECT_EQ(Entries(roDir), std::set<std::string>{"doc.txt"});
    // Entries can be deleted only from a folder that is writable, so the permissions are given
    // back for the clean-up.
    fs::permissions(roDir, fs::perms::all);
}

TEST_F(JobsTest, EncryptedFileIsKeptWhenTheTrashIsUnavailable)
{
    // A plain file with the name of the trash folder keeps that folder from being created, so
    // moving anything to the trash must fail.
    WriteAll(home.data / "Trash", "a file where the trash folder should be");
    const fs::path plain = home.work / "k.txt";
    WriteAll(plain, "keep me");
    ASSERT_EQ(RunEncryption(Context(plain)), JobOutcome::Done);
    fs::remove(plain);
    // Still Done: the decrypted file is complete, and the trash problem is reported as a warning
    // of its own.
    ASSERT_EQ(RunDecryption(Context(home.work / "k.txt.qor")), JobOutcome::Done);
    EXPECT_EQ(ReadAll(plain), "keep me");
    EXPECT_TRUE(fs::exists(home.work / "k.txt.qor"));
    // The recorder is not reset after the encryption, so that run's message is among those counted
    // here.
    ASSERT_GE(ui.said.size(), 2u);
    EXPECT_EQ(ui.said.back().kind, MessageKind::Warning);
    EXPECT_TRUE(ui.said.back().text.Contains("was kept")) << ui.said.back().text;
}


// A small tree with what folders hold in real life.
void MakeTree(const fs::path& root)
{
    // Five files on three levels, with a hidden name, non-ASCII names and an empty file. A test
    // below counts exactly five after a failed run, so adding a file here means changing that
    // number.
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "empty-folder");
    WriteAll(root / "a.txt", "alpha");
    WriteAll(root / ".hidden", "dot file");
    WriteAll(root / "sub" / fs::u8path("Привет.txt"), RandomBytes(5000, 3));
    WriteAll(root / "sub" / "deeper" / fs::u8path("日本.bin"), RandomBytes(70000, 4));
    WriteAll(root / "sub" / "zero", "");
}

TEST_F(JobsTest, FolderRoundTripThroughTheArchive)
{
    // The part after the dot is treated as an extension and dropped: "Reports.2019" gives
    // "Reports.zip.qor", and the extracted folder is "Reports". As that differs from the source
    // folder, both can stand side by side.
    const fs::path folder = home.work / "Reports.2019";
    MakeTree(folder);
    const auto original = zel::test::FilesBelow(folder);

    ASSERT_EQ(RunEncryption(Context(folder, false)), JobOutcome::Done);
    EXPECT_EQ(ui.LastText(), wxString(msg::kFolderEncrypted) + "\nas \"Reports.zip.qor\"");
    // One progress view for packing and encryption together.
    EXPECT_EQ(ui.progressTitles,
              std::vector<wxString>{"Zelmora File Encryption 1.6|Please wait, Creating zip file of \"Reports\""});
    // No plain archive; the folder stays (Delete Original is off).
    EXPECT_EQ(Entries(home.work), (std::set<std::string>{"Reports.2019", "Reports.zip.qor"}));

    ui = RecordingUi();
    ui.yesNoCancelAnswers = {Answer::Yes};
    ASSERT_EQ(RunDecryption(Context(home.work / "Reports.zip.qor")), JobOutcome::Done);
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0], "Confirm: Decrypted file is a zip file. Do you want to unzip it ?");
    // The kept archive is named: a plain copy of the folder is still there.
    EXPECT_EQ(ui.LastText(), wxString(msg::kFolderDecrypted) +
                                 "\ninto \"Reports\"\nThe decrypted archive \"Reports.zip\" was kept beside it.");
    // Empty folders are not in the archive; everything else comes back.
    EXPECT_TRUE(zel::test::FilesBelow(home.work / "Reports") == original);
    EXPECT_TRUE(fs::exists(home.work / "Reports.zip"));        // the archive is kept
    EXPECT_FALSE(fs::exists(home.work / "Reports.zip.qor"));   // in the trash
}

// First checks that the whole tree goes, nested, hidden and non-ASCII names included, once the
// encryption has succeeded. Then the archive is decrypted without being unzipped.
TEST_F(JobsTest, FolderEncryptionWithDeleteOriginalRemovesTheFolderAfterSuccess)
{
    const fs::path folder = home.work / "Project";
    MakeTree(folder);
    JobContext ctx = Context(folder, false);
    ctx.options.deleteOriginalAfterEncryption = true;
    ASSERT_EQ(RunEncryption(ctx), JobOutcome::Done);
    EXPECT_EQ(Entries(home.work), std::set<std::string>{"Project.zip.qor"});

    // Declining the unzip question leaves the archive as it is, says nothing more.
    ui = RecordingUi();
    ui.yesNoCancelAnswers = {Answer::No};
    ASSERT_EQ(RunDecryption(Context(home.work / "Project.zip.qor")), JobOutcome::Done);
    EXPECT_TRUE(ui.said.empty());
    // The encrypted file has left the work folder too: declining to unzip still counts as a
    // finished decryption.
    EXPECT_EQ(Entries(home.work), std::set<std::string>{"Project.zip"});
}

TEST_F(JobsTest, CancelledPackingLeavesNothingBehind)
{
    const fs::path folder = home.work / "Big";
    fs::create_directories(folder);
    // 40 files of 200000 bytes make 8 MB of data that hardly compresses, which gives the packing
    // enough work for a cancel to arrive in time.
    for (int i = 0; i < 40; ++i)
        WriteAll(folder / ("f" + std::to_string(i)), RandomBytes(200000, i));
    ui.cancelPacking = true;
    EXPECT_EQ(RunEncryption(Context(folder, false)), JobOutcome::Cancelled);
    ASSERT_EQ(ui.said.size(), 1u);
    EXPECT_EQ(ui.said[0].text, "Encrption canceled");
    EXPECT_EQ(ui.said[0].kind, MessageKind::Warning);
    EXPECT_EQ(Entries(home.work), std::set<std::string>{"Big"});
    // A cancelled run must not touch its input, so all 40 files have to be there still.
    EXPECT_EQ(zel::test::FilesBelow(folder).size(), 40u);
}

TEST_F(JobsTest, FailedFolderEncryptionLeavesNothingAndKeepsTheFolder)
{
    const fs::path folder = home.work / "Docs";
    MakeTree(folder);
    JobContext ctx = Context(folder, false);
    ctx.options.deleteOriginalAfterEncryption = true;
    // The tree holds 75000 bytes of noise that cannot be compressed much, so the output is sure to
    // pass 1000 bytes and meet the fault, late enough for a partial file to exist.
    ctx.tuning.faults.failWriteAfter = 1000;
    EXPECT_EQ(RunEncryption(ctx), JobOutcome::Failed);
    EXPECT_EQ(ui.said.back().kind, MessageKind::Error);
    // Neither a partial encrypted file nor a plain archive may be left, and the folder stays
    // although its deletion was asked for.
    EXPECT_EQ(Entries(home.work), std::set<std::string>{"Docs"});
    EXPECT_EQ(zel::test::FilesBelow(folder).size(), 5u);
}

TEST_F(JobsTest, ZipDecryptedUnderAnotherPasswordKeepsTheEncryptedFile)
{
    const fs::path folder = home.work / "Album";
    MakeTree(folder);
    ASSERT_EQ(RunEncryption(Context(folder, false)), JobOutcome::Done);
    ui = RecordingUi();
    JobContext ctx = Context(home.work / "Album.zip.qor");
    ctx.masterPassword = EncodeText("another password");
    // No password is queued in the recorder, so the question for another one ends in a cancel and
    // the job ends as Failed.
    EXPECT_EQ(RunDecryption(ctx), JobOutcome::Failed);
    EXPECT_TRUE(fs::exists(home.work / "Album.zip.qor"));
    // No offer to unzip what is no archive; another password is offered.
    EXPECT_EQ(ui.asked, std::vector<wxString>{"Type the password \"Album.zip.qor\" was encrypted with, or cancel."});
    ASSERT_EQ(ui.said.size(), 1u);
    EXPECT_EQ(ui.said[0].kind, MessageKind::Warning);
    EXPECT_EQ(ui.said[0].text, "\"Album.zip\" is decrypted, but it does not look like a zip archive, so the password "
                               "was probably not the one used for encryption. The encrypted file was kept.");
}

// A legacy file made under the password from before a change: the probable
// wrong password is told as before, and the password it was made with opens
// it, whether typed after that warning, asked first ("Decrypt with Another
// Password") or given by the caller (the command line).
TEST_F(JobsTest, LegacyFileUnderAnotherPasswordOpensWithIt)
{
    const wxString old = wxString::FromUTF8("alte Lösung");
    const fs::path plain = home.work / "notes.txt";
    // Text content gives the check something to recognise. With noise, a right and a wrong
    // password would look alike and the warning could not be tested.
    const std::string content = ContentFor("notes.txt", 20000);
    WriteAll(plain, content);
    JobContext enc = Context(plain);
    enc.masterPassword = EncodeText(old);
    ASSERT_EQ(RunEncryption(enc), JobOutcome::Done);
    fs::remove(plain);
    const fs::path qor = home.work / "notes.txt.qor";
    // Kept in memory because a successful case sends the encrypted file to the trash; each case
    // writes it back first.
    const std::string sealed = ReadAll(qor);
    const wxString question = "Type the password \"notes.txt.qor\" was encrypted with, or cancel.";
    const wxString warning = "\"notes.txt\" is decrypted, but it does not look like a text file, so the password was "
                             "probably not the one used for encryption. The encrypted file was kept.";
    // Holds the text as typed, in UTF-8, not the encoded form that masterPassword takes. The
    // context stores only a pointer to it, so it has to outlive the runs.
    const SecretString given(old.utf8_string());

    // Only AskedFirst and Given change the context. The others start with the master password and
    // differ in what the recorder has queued as typed passwords.
    enum class How { NotAtAll, AfterTheWarning, AskedFirst, Given, WrongThenRight };
    struct Case {
        const char* what;
        How how;
        std::deque<wxString> typed;
        JobOutcome outcome;
        size_t warnings;
        size_t questions;
    };
    // Each password tried in vain costs one warning, and each warning is followed by one question.
    // For {"guess", old} the master password fails first, then "guess", which makes 2 and 2, and
    // then the old one opens the file. Asked first or given, the master password is not tried at
    // all, so there is no warning; an empty queue means the user cancels.
    const Case cases[] = {
        {"no other password", How::NotAtAll, {}, JobOutcome::Failed, 1, 1},
        {"typed after the warning", How::AfterTheWarning, {old}, JobOutcome::Done, 1, 1},
        {"a wrong one, then the right one", How::WrongThenRight, {"guess", old}, JobOutcome::Done, 2, 2},
        {"asked first", How::AskedFirst, {old}, JobOutcome::Done, 0, 1},
        {"asked first, cancelled", How::AskedFirst, {}, JobOutcome::Declined, 0, 1},
        {"given by the caller", How::Given, {}, JobOutcome::Done, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(qor, sealed);
        ui = RecordingUi();
        ui.passwords = c.typed;
        JobContext dec = Context(qor);
        dec.askOtherPassword = c.how == How::AskedFirst;
        if (c.how == How::Given)
            dec.otherPassword = &given;
        EXPECT_EQ(RunDecryption(dec), c.outcome);
        size_t warnings = 0;
        // Counts exact matches only, because the success message is recorded in the same list.
        for (const Said& said : ui.said)
            warnings += said.text == warning ? 1 : 0;
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(ui.asked, std::vector<wxString>(c.questions, question));
        if (c.outcome == JobOutcome::Done) {
            EXPECT_TRUE(ReadAll(plain) == content);
            EXPECT_EQ(ui.LastText(), msg::WithOutput(msg::kFileDecrypted, "as", "notes.txt"));
            // No noise of the failed attempts is left beside it.
            EXPECT_EQ(Entries(home.work), std::set<std::string>{"notes.txt"});
            fs::remove(plain);
        } else {
            EXPECT_TRUE(fs::exists(qor));
            // After a failure the noise may be left under the plain name. What must not be there
            // is the real content.
            EXPECT_FALSE(fs::exists(plain) && ReadAll(plain) == content);
            fs::remove(plain);
        }
    }
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

// Each mismatch is run with No and then with Yes. No comes first because it leaves nothing behind,
// so the Yes run meets the same folder.
TEST_F(JobsTest, ModeThatDoesNotFitThePathIsOfferedToSwitch)
{
    fs::create_directories(home.work / "Photos");
    WriteAll(home.work / "Photos" / "a.jpg", RandomBytes(3000));
    WriteAll(home.work / "notes.dat", "some notes");
    struct Case {
        const char* what;
        bool encrypt;
        bool fileMode;
        const char* path;
        const char* question;
        const char* made;   // what a Yes leaves beside the inputs
    };
    const Case cases[] = {
        {"folder while File is chosen", true, true, "Photos",
         "\"Photos\" is a folder, but File is selected.\nSwitch to Folder and encrypt the folder?", "Photos.zip.qor"},
        {"file while Folder is chosen", true, false, "notes.dat",
         "\"notes.dat\" is a file, but Folder is selected.\nSwitch to File and encrypt the file?", "notes.dat.qor"},
    };
    for (const Case& c : cases) {
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (yes ? ", yes" : ", no"));
            ui = RecordingUi();
            ui.yesNoAnswers = {yes};
            std::vector<bool> switchedTo;
            JobContext ctx = Context(home.work / c.path, c.fileMode);
            // Stands for the window's own switch; the argument is the new mode, true for File. The
            // context of the earlier mismatch tests has no such callback, and there the job only
            // states the mismatch.
            ctx.switchMode = [&](bool toFileMode) { switchedTo.push_back(toFileMode); };
            const auto before = Entries(home.work);
            EXPECT_EQ(RunEncryption(ctx), yes ? JobOutcome::Done : JobOutcome::Declined);
            ASSERT_EQ(ui.asked.size(), 1u);
            EXPECT_EQ(ui.asked[0], c.question);
            if (!yes) {
                EXPECT_TRUE(switchedTo.empty());
                EXPECT_TRUE(ui.said.empty());
                EXPECT_EQ(Entries(home.work), before);
                continue;
            }
            // One call with the opposite mode: a folder chosen while File is set gives {false}.
            EXPECT_EQ(switchedTo, std::vector<bool>{!c.fileMode});
            EXPECT_TRUE(fs::exists(home.work / c.made));
            // Removed so that the following case starts from the inputs alone.
            fs::remove(home.work / c.made);
        }
    }

    // Decrypting a file while Folder is chosen: only a file can be
    // decrypted, so it is, without a question and without a switch.
    ASSERT_EQ(RunEncryption(Context(home.work / "notes.dat")), JobOutcome::Done);
    fs::remove(home.work / "notes.dat");
    ui = RecordingUi();
    ui.yesNoAnswers = {false};   // a question would be declined
    bool switched = false;
    JobContext ctx = Context(home.work / "notes.dat.qor", false);
    ctx.switchMode = [&](bool) { switched = true; };
    EXPECT_EQ(RunDecryption(ctx), JobOutcome::Done);
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_FALSE(switched);
    EXPECT_EQ(ReadAll(home.work / "notes.dat"), "some notes");
}

// A cancel while the file is transformed: the job says so, nothing of the
// run remains under any name, and every input stays, the "Delete" options
// notwithstanding.
// A large file that takes no room: the work on it lasts long enough that a
// cancel asked for at its start lands mid-way, even on a busy machine.
void WriteSparse(const fs::path& path, uintmax_t size)
{
    // The file has to exist before it can be resized. The five bytes come first, and the space
    // added by the resize reads as zeros without taking up disk blocks.
    WriteAll(path, "start");
    fs::resize_file(path, size);
}

TEST_F(JobsTest, CancelledTransformLeavesNothingAndKeepsEveryInput)
{
    constexpr uintmax_t kBig = 64u << 20;
    WriteSparse(home.work / "film.bin", kBig);
    WriteAll(home.work / "film.bin.qor", "older copy");
    fs::create_directories(home.work / "Folder");
    WriteSparse(home.work / "Folder" / "inside.bin", kBig);
    // A run of zeros is good enough as a legacy encrypted file, since that format has no header
    // that could be missing.
    WriteSparse(home.work / "sealed.bin.qor", kBig);
    struct Case {
        const char* what;
        bool encrypt;
        bool fileMode;
        const char* path;
        const char* said;
    };
    const Case cases[] = {
        {"file, replacing an older copy", true, true, "film.bin", msg::kTransformEncryptionCanceled},
        {"folder, packed and encrypted in one pass", true, false, "Folder", msg::kEncryptionCanceled},
        {"decryption", false, true, "sealed.bin.qor", msg::kDecryptionCanceled},
    };
    // Every name below the work folder with its size and time of change.
    auto sizes = [&] {
        // Records sizes and times so that an input rewritten with the same length would show too.
        // The work folder itself is not listed, so temporary files made and removed directly in it
        // do no harm; the time of "Folder" is listed and would change if one were made inside it.
        std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
        for (const auto& e : fs::recursive_directory_iterator(home.work))
            out[fs::relative(e.path(), home.work).string()] = {e.is_regular_file() ? e.file_size() : 0,
                                                                e.last_write_time()};
        return out;
    };
    const auto before = sizes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui = RecordingUi();
        ui.yesNoAnswers = {true};   // replace film.bin.qor
        // A folder is packed and encrypted in a single wait, while a file has only the transform,
        // so both cancels are set and one loop serves all cases.
        ui.cancelTransform = true;
        ui.cancelPacking = true;
        JobContext ctx = Context(home.work / c.path, c.fileMode);
        ctx.options.deleteOriginalAfterEncryption = true;
        ctx.options.deleteEncryptedAfterDecryption = true;
        // With 4096-byte blocks the 64 MiB take 16384 steps.
        ctx.tuning.ioBlock = 4096;   // many small steps: the cancel lands mid-way
        EXPECT_EQ(c.encrypt ? RunEncryption(ctx) : RunDecryption(ctx), JobOutcome::Cancelled);
        ASSERT_EQ(ui.said.size(), 1u);
        EXPECT_EQ(ui.said[0].text, c.said);
        EXPECT_EQ(ui.said[0].kind, MessageKind::Warning);
        // Compared after each case and not only at the end, so a leftover is reported under the
        // case that made it. It also shows that neither delete option had an effect.
        EXPECT_EQ(sizes(), before);
    }
    EXPECT_EQ(ReadAll(home.work / "film.bin.qor"), "older copy");
    EXPECT_FALSE(fs::exists(Trashed("sealed.bin.qor")));
}

TEST_F(JobsTest, CancelledExtractionRemovesTheFolderItMadeAndKeepsTheEncryptedFile)
{
    const fs::path folder = home.work / "Album";
    fs::create_directories(folder);
    // Four files of 32 MiB, mostly zeros, are cheap to store and still give the extraction enough
    // to do for the cancel to land inside it.
    for (int i = 0; i < 4; ++i)
        WriteSparse(folder / ("p" + std::to_string(i)), 32u << 20);
    JobContext enc = Context(folder, false);
    // The source folder must be gone, or it would be in the final listing and hide whether the
    // extraction removed the folder it had made.
    enc.options.deleteOriginalAfterEncryption = true;
    ASSERT_EQ(RunEncryption(enc), JobOutcome::Done);

    ui = RecordingUi();
    ui.yesNoCancelAnswers = {Answer::Yes};
    ui.cancelExtraction = true;
    EXPECT_EQ(RunDecryption(Context(home.work / "Album.zip.qor")), JobOutcome::Cancelled);
    ASSERT_EQ(ui.said.size(), 1u);
    EXPECT_EQ(ui.said[0].text, "Extraction canceled. \"Album.zip\" is decrypted; nothing was extracted."
                               " The encrypted file was kept.") << ui.said[0].text;
    // The decrypted archive is the decryption's result; the encrypted file stays.
    EXPECT_EQ(Entries(home.work), (std::set<std::string>{"Album.zip", "Album.zip.qor"}));
}

// Real files of each kind the check knows, decrypted under the right and
// under a wrong password.
TEST_F(JobsTest, DecryptedFileThatDoesNotLookLikeItsNameKeepsTheEncryptedFile)
{
    // Kept outside the work folder, so the samples survive the clean-up there and can be compared
    // with the decrypted files.
    const fs::path samples = home.root / "samples";
    fs::create_directories(samples);
    WriteAll(samples / "letter.txt", ContentFor("letter.txt", 5000));
    WriteAll(samples / "scan.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n" + RandomBytes(4000));
    // Signature, then the header chunk of a 16 x 16 picture.
    static const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0";
    // The array holds zero bytes, so its length has to come from sizeof; a string built from the
    // bare pointer would end at the first zero. The - 1 leaves out the closing zero the compiler
    // adds.
    WriteAll(samples / "photo.png", std::string(png, sizeof png - 1) + RandomBytes(3000));
    static const char jpeg[] = "\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0";
    WriteAll(samples / "photo.jpg", std::string(jpeg, sizeof jpeg - 1) + RandomBytes(3000));
    ASSERT_EQ(Python("import zipfile,sys\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    z.writestr('[Content_Types].xml', '<Types/>')\n"
                     "    z.writestr('word/document.xml', '<w:document/>')\n",
                     Quote((samples / "report.docx").string())),
              0);
    for (const char* name : {"letter.txt", "scan.pdf", "photo.png", "photo.jpg", "report.docx"}) {
        SCOPED_TRACE(name);
        // Checks the sample itself first. If the content check did not recognise it, the refusals
        // below would prove nothing.
        ASSERT_EQ(CheckContentAgainstName(FromFsPath(samples / name)).verdict, ContentVerdict::Matches);
        fs::copy_file(samples / name, home.work / name);
        ASSERT_EQ(RunEncryption(Context(home.work / name)), JobOutcome::Done);
        fs::remove(home.work / name);
        const fs::path encrypted = home.work / (std::string(name) + ".qor");

        ui = RecordingUi();
        JobContext wrong = Context(encrypted);
        wrong.masterPassword = EncodeText("not the password");
        EXPECT_EQ(RunDecryption(wrong), JobOutcome::Failed);
        // Nothing but the warning is recorded: no success text goes in front of it. The question
        // for another password is kept in a separate list.
        ASSERT_EQ(ui.said.size(), 1u);
        EXPECT_EQ(ui.said[0].kind, MessageKind::Warning);
        EXPECT_TRUE(ui.said[0].text.StartsWith("\"" + wxString(name) + "\" is decrypted, but it does not look like "))
            << ui.said[0].text;
        EXPECT_TRUE(ui.said[0].text.EndsWith(", so the password was probably not the one used for encryption. "
                                             "The encrypted file was kept."));
        EXPECT_TRUE(fs::exists(encrypted));   // "Delete Encrypted File After Decryption" is on
        // Takes away what the wrong password produced, so that the next run can write under the
        // plain name and not under a numbered one.
        fs::remove(home.work / name);

        ui = RecordingUi();
        // The same encrypted file now opens, which shows that the refused run left it unharmed.
        EXPECT_EQ(RunDecryption(Context(encrypted)), JobOutcome::Done);
        EXPECT_TRUE(ReadAll(home.work / name) == ReadAll(samples / name));
        EXPECT_FALSE(fs::exists(encrypted));
        fs::remove(home.work / name);
    }
}

// UTF-16LE of ASCII or Cyrillic text, without a byte order mark.
std::string Utf16(const std::u16string& text)
{
    std::string bytes;
    for (const char16_t c : text) {
        // The low byte goes first: U+041F becomes 1F 04. It works unit by unit, so a character
        // outside the basic plane would come out as its two surrogates in the right order.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// What the legacy format yields for these bytes under a wrong password: noise.
std::string WrongPasswordOutput(size_t size, unsigned seed = 21)
{
    return RandomBytes(size, seed);
}

// Tests the content check alone, without a job. Mismatch needs two things: a name that promises a
// kind and content that cannot be that kind. Content that could be right but proves nothing gives
// Unknown, so a sound file is not refused.
TEST(ContentCheck, OnlyNoiseWhereTheNamePromisesMoreIsRefused)
{
    TempDir t;
    const std::string json = R"({"name": "Zelmora", "items": [1, 2, 3], "nested": {"ok": true, "list": ["a", "b"]}})";
    const std::string base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    struct Case {
        const char* name;
        std::string bytes;
        ContentVerdict verdict;
    };
    // Neighbouring rows belong together. "plain words" alone is 12 bytes and stays Unknown; after
    // 80 more characters it is 92 bytes and matches. "NOTES.TXT" and "noise.TXT" show that case
    // does not matter in the extension. "archive.zip" is 4 + 18 = 22 bytes, a zip's end record
    // with no entries, and the self-extracting one shows that this record is found behind 70000
    // bytes of something else.
    const Case cases[] = {
        {"empty.pdf", "", ContentVerdict::Matches},          // nothing to tell under any password
        {"noise.bin", WrongPasswordOutput(2000), ContentVerdict::Unknown},
        {"README", WrongPasswordOutput(2000), ContentVerdict::Unknown},
        {"table.bin", std::string(500, '\0') + "rows", ContentVerdict::Matches},   // no wrong password gives that
        {"NOTES.TXT", std::string(80, 'x') + "plain words\n", ContentVerdict::Matches},
        {"short.txt", "plain words\n", ContentVerdict::Unknown},  // too short to confirm
        {"one.txt", "a", ContentVerdict::Unknown},
        {"data.txt", json, ContentVerdict::Matches},
        {"key.txt", base64, ContentVerdict::Unknown},              // as even as noise over 64 bytes, but text
        {"utf16.txt", Utf16(u"Hello, this is a letter written in UTF-16 without any byte order mark."),
         ContentVerdict::Matches},
        {"short16.txt", Utf16(u"Hi there"), ContentVerdict::Unknown},
        {"cyrillic16.txt", Utf16(u"Привет, мир"), ContentVerdict::Unknown},
        {"noise.TXT", WrongPasswordOutput(2000), ContentVerdict::Mismatch},
        {"noise.txt", WrongPasswordOutput(40, 5) + std::string(1, '\x01'), ContentVerdict::Mismatch},
        {"noise.pdf", WrongPasswordOutput(3000), ContentVerdict::Mismatch},
        {"text.pdf", "just some words, not a document\n", ContentVerdict::Mismatch},   // too short for any PDF
        {"notes.pdf", std::string(100, '-') + " words in a file called a PDF\n", ContentVerdict::Matches},
        {"late.pdf", std::string(500, '\n') + "%PDF-1.7\n" + WrongPasswordOutput(3000), ContentVerdict::Matches},
        {"noise.png", WrongPasswordOutput(3000), ContentVerdict::Mismatch},
        {"archive.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), ContentVerdict::Matches},
        {"self-extracting.zip", "MZ" + WrongPasswordOutput(70000) + std::string("PK\x05\x06", 4) + std::string(18, '\0'),
         ContentVerdict::Matches},
        {"noise.zip", WrongPasswordOutput(100000), ContentVerdict::Mismatch},
        {"noise.docx", WrongPasswordOutput(100), ContentVerdict::Mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(t.path() / c.name, c.bytes);
        EXPECT_EQ(CheckContentAgainstName(FromFsPath(t.path() / c.name)).verdict, c.verdict);
    }
    // A file that cannot be read gives Unknown and no error, so this check alone does not turn a
    // read problem into a wrong password.
    EXPECT_EQ(CheckContentAgainstName(FromFsPath(t.path() / "missing.pdf")).verdict, ContentVerdict::Unknown);
}

// Correct decryptions that do not look like the common form of their kind
// are successes; where nothing can be confirmed the success says so. Under
// a wrong password each that can be checked is still refused.
TEST_F(JobsTest, RightDecryptionsAreNotRefusedAndUncheckableOnesSaySo)
{
    const fs::path samples = home.root / "samples";
    fs::create_directories(samples);
    // Writes a zip behind a given prefix. The entry lines are pasted into the Python script inside
    // two nested blocks, so they must be indented by eight spaces. A failed ASSERT in here leaves
    // only the lambda, not the test.
    const auto zipOf = [&](const char* name, const std::string& prefix, const std::string& entries) {
        WriteAll(samples / name, prefix);
        ASSERT_EQ(Python("import zipfile,sys\n"
                         "with open(sys.argv[1], 'r+b') as f:\n"
                         "    f.seek(0, 2)\n"   // after the prefix; append mode would not let it seek back
                         "    with zipfile.ZipFile(f, 'w', zipfile.ZIP_DEFLATED) as z:\n" + entries,
                         Quote((samples / name).string())),
                  0);
    };
    // Passing a ZipInfo makes the first entry carry its own setting, which is stored by default,
    // while the entries given by name are deflated. The archive so has a stored and a compressed
    // entry.
    zipOf("book.zip", "",
          "        z.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip')\n"
          "        z.writestr('META-INF/container.xml', '<container/>')\n"
          "        z.writestr('OEBPS/chapter1.xhtml', '<html>' + 'words ' * 2000 + '</html>')\n");
    zipOf("tool.zip", "",
          "        z.writestr('META-INF/MANIFEST.MF', 'Manifest-Version: 1.0\\nMain-Class: Tool\\n')\n"
          "        z.writestr('Tool.class', bytes(range(256)) * 40)\n");
    // The archive begins after 20002 bytes of other data, so its first bytes are not those of a
    // zip.
    zipOf("setup.zip", "MZ" + RandomBytes(20000, 3),
          "        z.writestr('readme.txt', 'unpack me ' * 500)\n");
    // The raw string ends with the quote that opens the value of "text"; the last piece closes the
    // value and the object after 300 more characters.
    WriteAll(samples / "data.txt", R"({"id": 7, "tags": ["a", "b"], "text": ")" + std::string(300, 'x') + "\"}\n");
    WriteAll(samples / "letter16.txt", Utf16(u"Dear reader, this letter is UTF-16 without a byte order mark.\n"));
    WriteAll(samples / "one.txt", "a");
    WriteAll(samples / "sound.bin", RandomBytes(5000, 4));   // compressed data: as even as noise

    struct Case {
        const char* name;
        bool confirmed;      // the content confirms the password
        bool refusedWhenWrong;
    };
    // "one.txt" is too short and "sound.bin" promises nothing, so neither can confirm the
    // password. Both still count as successes, with an added note.
    const Case cases[] = {
        {"book.zip", true, true},     {"tool.zip", true, true},      {"setup.zip", true, true},
        {"data.txt", true, true},     {"letter16.txt", true, true},  {"one.txt", false, false},
        {"sound.bin", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool isZip = wxString(c.name).EndsWith(".zip");
        fs::copy_file(samples / c.name, home.work / c.name);
        ASSERT_EQ(RunEncryption(Context(home.work / c.name)), JobOutcome::Done);
        fs::remove(home.work / c.name);
        const fs::path encrypted = home.work / (std::string(c.name) + ".qor");

        // Files that cannot be checked are left out: under a wrong password they would count as
        // decrypted, and the encrypted file would go to the trash before the run with the right
        // one.
        if (c.refusedWhenWrong) {
            ui = RecordingUi();
            JobContext wrong = Context(encrypted);
            wrong.masterPassword = EncodeText("not the password");
            EXPECT_EQ(RunDecryption(wrong), JobOutcome::Failed);
            ASSERT_EQ(ui.said.size(), 1u);
            EXPECT_TRUE(ui.said[0].text.Contains("does not look like")) << ui.said[0].text;
            EXPECT_TRUE(fs::exists(encrypted));
            fs::remove(home.work / c.name);
        }

        ui = RecordingUi();
        ui.yesNoCancelAnswers = {Answer::No};   // an archive is not extracted
        EXPECT_EQ(RunDecryption(Context(encrypted)), JobOutcome::Done) << (ui.said.empty() ? wxString() : ui.said.front().text);
        EXPECT_TRUE(ReadAll(home.work / c.name) == ReadAll(samples / c.name));
        EXPECT_FALSE(fs::exists(encrypted));   // to the trash, as "Delete Encrypted File" says
        for (const Said& said : ui.said)
            EXPECT_FALSE(said.text.Contains("does not look like")) << said.text;
        // For an archive the user is asked about unzipping, and after a No there is no closing
        // message, so there is no text to compare.
        if (!isZip) {
            const wxString success = msg::WithOutput(msg::kFileDecrypted, "as", c.name);
            EXPECT_EQ(ui.LastText(), c.confirmed ? success : success + "\n" + msg::kPasswordNotConfirmed);
        }
        fs::remove(home.work / c.name);
    }
}

// An archive may hold entries whose names point outside the target folder. Those are skipped, the
// rest is extracted, and the run counts as Failed so that the encrypted file is kept even with the
// delete option on.
TEST_F(JobsTest, EntriesLeftOutAreNamedAndTheEncryptedFileIsKept)
{
    struct Case {
        const char* name;
        std::string python;
        std::vector<std::string> named;   // texts the message must hold
        // Of the 25 hostile names the message gives the first ten, "evil00" to "evil09", and sums
        // up the rest as 25 - 10 = 15 more. "evil10" is the first that must not appear.
        std::string notNamed;             // a name past the shortened list
    } cases[] = {
        {"three hostile names",
         R"PY(
save(make([entry("good.txt", "g"), entry("../evil1.txt", "x"), entry("/abs/evil2.txt", "x"),
           entry(b"ok/../../evil3.txt", "x")]))
)PY",
         {"3 entries", "../evil1.txt", "/abs/evil2.txt", "ok/../../evil3.txt"},
         ""},
        {"a long list is shortened",
         R"PY(
save(make([entry("good.txt", "g")] + [entry("../evil%02d.txt" % i, "x") for i in range(25)]))
)PY",
         {"25 entries", "../evil00.txt", "../evil09.txt", "and 15 more"},
         "../evil10.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui = RecordingUi();
        const fs::path work = home.work / c.name;
        fs::create_directories(work);
        const fs::path qor = EncryptedArchive(work, "Evil.zip", c.python);
        ui.yesNoCancelAnswers = {Answer::Yes};
        JobContext ctx = Context(qor);
        ctx.options.deleteEncryptedAfterDecryption = true;
        EXPECT_EQ(RunDecryption(ctx), JobOutcome::Failed);
        // No message may claim that the folder was decrypted, not even one shown ahead of the
        // warning.
        for (const Said& s : ui.said)
            EXPECT_FALSE(s.text.StartsWith(msg::kFolderDecrypted)) << s.text;
        ASSERT_FALSE(ui.said.empty());
        const wxString text = ui.said.back().text;
        EXPECT_EQ(ui.said.back().kind, MessageKind::Warning);
        for (const std::string& named : c.named)
            EXPECT_TRUE(text.Contains(wxString::FromUTF8(named))) << named << " in: " << text;
        if (!c.notNamed.empty()) {
            EXPECT_FALSE(text.Contains(wxString::FromUTF8(c.notNamed))) << text;
        }
        EXPECT_TRUE(text.Contains("The encrypted file was kept.")) << text;
        EXPECT_TRUE(fs::exists(qor));
        EXPECT_FALSE(fs::exists(Trashed("Evil.zip.qor")));
        // The harmless entry must have been extracted in spite of its neighbours, so the skipping
        // works entry by entry.
        EXPECT_EQ(ReadAll(work / "Evil" / "good.txt"), "g");
    }
}

// The archive of 24 files with 1 MiB each gives the extraction enough to do to be stopped. The
// decrypted archive stays as the result of the decryption, and the encrypted file stays because
// the whole job was not finished.
TEST_F(JobsTest, CancelledExtractionKeepsTheEncryptedFile)
{
    const fs::path qor = EncryptedArchive(home.work, "Big.zip", R"PY(
save(make([entry("f%02d.bin" % i, bytes([i]) * (1 << 20)) for i in range(24)]))
)PY");
    ui.yesNoCancelAnswers = {Answer::Yes};
    ui.cancelExtraction = true;
    JobContext ctx = Context(qor);
    ctx.options.deleteEncryptedAfterDecryption = true;
    EXPECT_EQ(RunDecryption(ctx), JobOutcome::Cancelled);
    ASSERT_FALSE(ui.said.empty());
    EXPECT_EQ(ui.said.back().kind, MessageKind::Warning);
    EXPECT_TRUE(ui.said.back().text.Contains("The encrypted file was kept.")) << ui.said.back().text;
    EXPECT_TRUE(fs::exists(qor));
    EXPECT_FALSE(fs::exists(Trashed("Big.zip.qor")));
    EXPECT_TRUE(fs::exists(home.work / "Big.zip"));
}

// The password is right in all of these runs, so no message may blame it. The truncated case drops
// the last 40 bytes, which is where a zip keeps its directory of entries.
TEST_F(JobsTest, ADamagedArchiveIsNotCalledAWrongPassword)
{
    struct Case {
        const char* name;
        std::string python;
    } cases[] = {
        {"an entry without a name", R"PY(
save(make([entry("a.txt", "A"), entry(b"", "nameless")]))
)PY"},
        {"a truncated central directory", R"PY(
data = make([entry("a.txt", "A" * 100), entry("b.txt", "B" * 100)])
save(data[:-40])
)PY"},
    };
    for (const Case& c : cases) {
        // The damage must be reported whether or not the user wants to unzip; otherwise a No would
        // send the encrypted file to the trash and leave only a broken archive.
        for (const Answer answer : {Answer::No, Answer::Yes}) {
            SCOPED_TRACE(std::string(c.name) + (answer == Answer::Yes ? ", unzipped" : ", not unzipped"));
            ui = RecordingUi();
            const fs::path work = home.work / (std::string(c.name) + (answer == Answer::Yes ? " yes" : " no"));
            fs::create_directories(work);
            const fs::path qor = EncryptedArchive(work, "Damaged.zip", c.python);
            ui.yesNoCancelAnswers = {answer};
            JobContext ctx = Context(qor);
            ctx.options.deleteEncryptedAfterDecryption = true;
            EXPECT_EQ(RunDecryption(ctx), JobOutcome::Failed);
            ASSERT_FALSE(ui.said.empty());
            // The damage may be reported in any of the messages, so they are searched together;
            // only the note about the kept file has to be in the last one.
            bool damaged = false;
            for (const Said& s : ui.said) {
                EXPECT_FALSE(s.text.Contains("password")) << s.text;
                damaged = damaged || s.text.Contains("damaged");
            }
            EXPECT_TRUE(damaged) << ui.said.back().text;
            EXPECT_TRUE(ui.said.back().text.Contains("The encrypted file was kept.")) << ui.said.back().text;
            EXPECT_TRUE(fs::exists(qor));
        }
    }
}

// --- the strong (age) format -----------------------------------------------------

constexpr char kAgeMagic[] = "age-encryption.org/v1\n";
// Compared as a beginning, not as the whole text, because the message goes on to say that the
// encrypted file was kept.
const char* const kWrongPasswordText = "Incorrect password: this file was encrypted with another password.";

bool StartsWithAgeMagic(const fs::path& p)
{
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix and works for files shorter than the magic too.
    return ReadAll(p).rfind(kAgeMagic, 0) == 0;
}

// Adds only a context maker; the folder, the store and the recorder come from the base fixture, so
// each test here starts from the same clean state.
class StrongJobsTest : public JobsTest {
protected:
    JobContext Strong(const fs::path& selection, bool fileMode = true)
    {
        JobContext ctx = Context(selection, fileMode);
        ctx.strongFormat = true;
        // Memory doubles with each step of the factor: 256 MiB at 18 makes 1 MiB at 10, which
        // keeps a test with many files quick.
        ctx.strongTuning.workFactor = 10;   // age's own 18 costs 256 MiB and a second per file
        return ctx;
    }
};

TEST_F(StrongJobsTest, FilesRoundTripAndDecryptionTellsTheFormatsApart)
{
    struct Case {
        const char* name;
        bool disguise;
        bool strong;          // the format it is encrypted in
        bool settingWhenBack; // the setting when it is decrypted: it must not matter
        size_t size;
    };
    // age seals its content in chunks of 65536 bytes, so 65536 is exactly one full chunk, 200000
    // is three full ones and a rest, and 0 has no content at all. The two formats are each
    // decrypted with the setting on and off, since the file itself decides.
    const Case cases[] = {
        {"report.txt", false, true, true, 200000},
        {"report.txt", false, true, false, 65536},
        {"Отчёт 2024.pdf", true, true, false, 1025},
        {"empty.bin", false, true, true, 0},
        {"legacy.bin", false, false, true, 70000},
        {"legacy.bin", false, false, false, 513},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.strong ? " strong" : " legacy"));
        WriteState(c.disguise);
        ui = RecordingUi();
        const fs::path plain = home.work / fs::u8path(c.name);
        // Random bytes even under ".txt" and ".pdf": in the strong format the password has been
        // verified, so content that does not fit the name must not lead to a refusal.
        const std::string content = RandomBytes(c.size, 11);
        WriteAll(plain, content);
        fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);   // private, and stays so

        JobContext enc = Strong(plain);
        enc.strongFormat = c.strong;
        enc.options.encryptFileName = c.disguise;
        ASSERT_EQ(RunEncryption(enc), JobOutcome::Done);
        const wxString encrypted = c.disguise ? EncodeText(FromFsPath(plain.filename())) + ".qor"
                                              : FromFsPath(plain.filename()) + ".qor";
        const fs::path qor = home.work / ToFsPath(encrypted);
        ASSERT_TRUE(fs::exists(qor));
        EXPECT_EQ(StartsWithAgeMagic(qor), c.strong);
        // The output must be no more open than the source. Masking with perms::all compares just
        // the read, write and execute bits.
        EXPECT_EQ(fs::status(qor).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        if (!c.strong) {
            EXPECT_EQ(fs::file_size(qor), c.size);   // the legacy format has no header
        }
        fs::remove(plain);

        ui = RecordingUi();
        JobContext dec = Strong(qor);
        dec.strongFormat = c.settingWhenBack;
        ASSERT_EQ(RunDecryption(dec), JobOutcome::Done) << ui.LastText();
        EXPECT_TRUE(ReadAll(plain) == content);
        EXPECT_EQ(fs::status(plain).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // Random bytes cannot confirm a legacy file's password; the strong format's check did.
        const wxString success = msg::WithOutput(msg::kFileDecrypted, "as", FromFsPath(plain.filename()));
        EXPECT_EQ(ui.LastText(), c.strong ? success : success + "\n" + msg::kPasswordNotConfirmed);
        EXPECT_TRUE(ui.asked.empty());   // the right password needs no question
        EXPECT_FALSE(fs::exists(qor));   // verified, then to the trash
        fs::remove(plain);
    }
}

// Where the preferences could not tell the format, the encryption asks:
// Yes is the strong format, No the legacy one, Cancel encrypts nothing.
TEST_F(StrongJobsTest, AnUnknownFormatIsAskedForAndCancelEncryptsNothing)
{
    struct Case {
        bool folder;
        Answer answer;
        JobOutcome outcome;
    };
    const Case cases[] = {
        {false, Answer::Yes, JobOutcome::Done},   {false, Answer::No, JobOutcome::Done},
        {false, Answer::Cancel, JobOutcome::Declined}, {true, Answer::Yes, JobOutcome::Done},
        {true, Answer::No, JobOutcome::Done},     {true, Answer::Cancel, JobOutcome::Declined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder ? "folder " : "file ") + std::to_string(static_cast<int>(c.answer)));
        // The Yes and No cases leave an encrypted file, which would bring up the replace question
        // in a later case with the same name. Starting from an empty folder leaves the format
        // question as the only one.
        fs::remove_all(home.work);
        fs::create_directories(home.work);
        const fs::path selection = c.folder ? home.work / "Photos" : home.work / "a.txt";
        if (c.folder)
            WriteAll(selection / "inside.txt", RandomBytes(3000, 13));
        else
            WriteAll(selection, RandomBytes(3000, 13));
        ui = RecordingUi();
        ui.yesNoCancelAnswers = {c.answer};
        JobContext ctx = Strong(selection, !c.folder);
        // Set against the answer on purpose: Yes comes with false and No with true. A job that
        // ignored the answer would write the wrong format and be caught by the magic check.
        ctx.strongFormat = c.answer == Answer::No;   // the answer decides, not this
        ctx.askForFormat = true;

        EXPECT_EQ(RunEncryption(ctx), c.outcome);
        ASSERT_EQ(ui.asked.size(), 1u);
        EXPECT_EQ(ui.asked[0], wxString(kProductTitle) + ": " + msg::kAskFormat);
        const fs::path qor = home.work / (c.folder ? "Photos.zip.qor" : "a.txt.qor");
        if (c.answer == Answer::Cancel) {
            EXPECT_TRUE(ui.said.empty());
            // The question comes before any work, so after a Cancel not even a progress view was
            // opened.
            EXPECT_TRUE(ui.progressTitles.empty());
            EXPECT_FALSE(fs::exists(qor));
            // The selected file or folder is the one entry left, so there is no temporary file
            // either.
            EXPECT_EQ(std::distance(fs::directory_iterator(home.work), fs::directory_iterator()), 1);
        } else {
            ASSERT_TRUE(fs::exists(qor)) << ui.LastText();
            EXPECT_EQ(StartsWithAgeMagic(qor), c.answer == Answer::Yes);
        }
    }
}

// scrypt runs behind the decryption's progress view: Cancel there stops it
// mid-way and ends the job with nothing written, and a file whose key needs
// more memory than the system can give without swapping is refused.
TEST_F(StrongJobsTest, ThePasswordCheckShowsProgressCancelsAndMindsMemory)
{
    const fs::path plain = home.work / "big.txt";
    const std::string content = RandomBytes(70000, 13);
    WriteAll(plain, content);
    JobContext enc = Strong(plain);
    enc.strongTuning.workFactor = 18;   // 2^19 steps: long enough to be cancelled mid-way
    ASSERT_EQ(RunEncryption(enc), JobOutcome::Done);
    fs::remove(plain);
    const fs::path qor = home.work / "big.txt.qor";
    const std::string sealed = ReadAll(qor);
    const wxString checking = wxString(msg::kDecryptionTitle) + "|" + wxString::FromUTF8("Checking the password…");
    // 1024 bytes for each of the 2^18 blocks is 256 MiB, and with the 64 MiB margin 320 MiB, or
    // 335544320 bytes. The tests below stand one byte under this limit and exactly on it.
    const uint64_t needed = (uint64_t{1024} << 18) + (uint64_t{64} << 20);   // the table and a margin

    // Cancelled once scrypt has begun.
    uint64_t doneAtEnd = 0, total = 0;
    ui = RecordingUi();
    ui.duringWait = [&](WorkKind kind, Worker& worker) {
        // The hook is called for other waits too, so it acts only while the password check is the
        // view shown last.
        if (kind != WorkKind::Transform || ui.progressTitles.back() != checking)
            return;
        // Waiting for the first step puts the cancel after the start of the work. The second
        // condition ends the loop if the work is over before any step was seen.
        while (worker.Done() == 0 && !worker.Finished())
            std::this_thread::yield();
        worker.Cancel();
        // The count may still move until the worker has stopped, so it is read only after that.
        while (!worker.Finished())
            std::this_thread::yield();
        doneAtEnd = worker.Done();
        total = worker.Total();
    };
    EXPECT_EQ(RunDecryption(Strong(qor)), JobOutcome::Cancelled);
    // Just the one view: the cancel came before the decryption proper was started.
    EXPECT_EQ(ui.progressTitles, std::vector<wxString>{checking});
    EXPECT_EQ(ui.LastText(), msg::kDecryptionCanceled);
    // The number of steps follows the factor stored in the file, not the 10 in the decrypting
    // context: 2 << 18 = 524288. If the hook had not run, the total would still be 0 and this
    // would fail.
    EXPECT_EQ(total, uint64_t{2} << 18);
    EXPECT_LT(doneAtEnd, total);   // stopped, not run to its end
    EXPECT_EQ(Entries(home.work), std::set<std::string>{"big.txt.qor"});
    EXPECT_EQ(ReadAll(qor), sealed);

    // One byte short of what the key needs: refused before any work.
    ui = RecordingUi();
    JobContext dec = Strong(qor);
    dec.strongTuning.availableMemory = needed - 1;
    EXPECT_EQ(RunDecryption(dec), JobOutcome::Failed);
    // The expected text is made by the same Failure type the job uses, so the test depends on the
    // numbers and the path and not on the wording.
    Failure tooMuch(Action::KeyNeedsMoreMemory, FromFsPath(qor));
    tooMuch.size = needed;
    tooMuch.limit = needed - 1;
    EXPECT_TRUE(ui.LastText().Contains(tooMuch.Describe())) << ui.LastText();
    EXPECT_EQ(ui.said.back().kind, MessageKind::Error);
    EXPECT_EQ(Entries(home.work), std::set<std::string>{"big.txt.qor"});

    // Exactly enough: the check passes and the decryption follows.
    ui = RecordingUi();
    // The limit is inclusive: memory equal to the need is enough.
    dec.strongTuning.availableMemory = needed;
    ASSERT_EQ(RunDecryption(dec), JobOutcome::Done) << ui.LastText();
    EXPECT_EQ(ui.progressTitles,
              (std::vector<wxString>{checking, wxString(msg::kDecryptionTitle) + "|Decrypting \"big.txt.qor\" ..."}));
    EXPECT_TRUE(ReadAll(plain) == content);
}

TEST_F(StrongJobsTest, AWrongPasswordIsToldBeforeWritingAndAnotherMayBeTyped)
{
    const fs::path plain = home.work / "notes.txt";
    const std::string content = RandomBytes(150000, 12);
    WriteAll(plain, content);
    // Encrypted under a password from before a change of the master password.
    JobContext enc = Strong(plain);
    enc.masterPassword = EncodeText(wxString::FromUTF8("alte Lösung"));
    ASSERT_EQ(RunEncryption(enc), JobOutcome::Done);
    fs::remove(plain);
    const fs::path qor = home.work / "notes.txt.qor";
    const std::string sealed = ReadAll(qor);

    struct Case {
        const char* what;
        std::deque<wxString> typed;   // what the user types when asked
        JobOutcome outcome;
        size_t refusals;              // times the wrong-password message is shown
    };
    // The master password is tried first, so each case has at least one refusal; "guess" adds the
    // second. An empty queue counts as a cancel. The successful case has to stay last, because it
    // uses up the encrypted file, which is not written back between cases.
    const Case cases[] = {
        {"the user gives up", {}, JobOutcome::Failed, 1},
        {"a wrong one, then gives up", {"guess"}, JobOutcome::Failed, 2},
        {"a wrong one, then the right one", {"guess", wxString::FromUTF8("alte Lösung")}, JobOutcome::Done, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui = RecordingUi();
        ui.passwords = c.typed;
        JobContext dec = Strong(qor);
        dec.options.deleteEncryptedAfterDecryption = true;
        EXPECT_EQ(RunDecryption(dec), c.outcome);
        size_t refusals = 0;
        for (const Said& said : ui.said)
            refusals += said.text.StartsWith(kWrongPasswordText) ? 1 : 0;
        EXPECT_EQ(refusals, c.refusals);
        // After each refusal comes one question, including the last one, which the user cancels.
        EXPECT_EQ(ui.asked.size(), c.refusals);   // a password asked after each refusal
        if (c.outcome == JobOutcome::Done) {
            EXPECT_TRUE(ReadAll(plain) == content);
            EXPECT_FALSE(fs::exists(qor));
        } else {
            // Nothing written, and the encrypted file kept whatever the option says.
            EXPECT_EQ(Entries(home.work), std::set<std::string>{"notes.txt.qor"});
            EXPECT_EQ(ReadAll(qor), sealed);
            EXPECT_TRUE(ui.said.front().text.Contains("The encrypted file was kept."));
        }
    }
}

// "Decrypt with Another Password" on a strong file: the password asked first
// opens it without a wrong-password refusal; given by the caller, too.
TEST_F(StrongJobsTest, AStrongFileOpensWithThePasswordAskedFirst)
{
    const fs::path plain = home.work / "plan.bin";
    const std::string content = RandomBytes(80000, 16);
    WriteAll(plain, content);
    JobContext enc = Strong(plain);
    enc.masterPassword = EncodeText(wxString::FromUTF8("alte Lösung"));
    ASSERT_EQ(RunEncryption(enc), JobOutcome::Done);
    fs::remove(plain);
    const fs::path qor = home.work / "plan.bin.qor";
    const std::string sealed = ReadAll(qor);

    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "asked" : "given");
        // The first round sends the encrypted file to the trash, so it is put back for the second.
        WriteAll(qor, sealed);
        ui = RecordingUi();
        // The same text as the one queued in the other branch, with the umlaut written as its two
        // UTF-8 bytes. It is declared before the context that points to it and lives until the
        // round ends.
        const SecretString given(std::string("alte L\xC3\xB6sung"));
        JobContext dec = Strong(qor);
        if (asked) {
            dec.askOtherPassword = true;
            ui.passwords = {wxString::FromUTF8("alte Lösung")};
        } else {
            dec.otherPassword = &given;
        }
        EXPECT_EQ(RunDecryption(dec), JobOutcome::Done) << ui.LastText();
        EXPECT_TRUE(ReadAll(plain) == content);
        EXPECT_EQ(ui.asked.size(), asked ? 1u : 0u);
        for (const Said& said : ui.said)
            EXPECT_FALSE(said.text.StartsWith(kWrongPasswordText)) << said.text;
        fs::remove(plain);
    }
}

TEST_F(StrongJobsTest, ADamagedFileIsRefusedAndNothingOfItStays)
{
    const fs::path plain = home.work / "data.bin";
    // 196708 bytes make three full chunks and a rest of 100 bytes, so the changed byte has sound
    // chunks before it and after it.
    WriteAll(plain, RandomBytes(3 * 65536 + 100, 13));
    ASSERT_EQ(RunEncryption(Strong(plain)), JobOutcome::Done);
    fs::remove(plain);
    const fs::path qor = home.work / "data.bin.qor";
    std::string sealed = ReadAll(qor);
    sealed[sealed.size() / 2] ^= 0x20;   // inside a middle chunk
    WriteAll(qor, sealed);

    ui = RecordingUi();
    JobContext dec = Strong(qor);
    dec.options.deleteEncryptedAfterDecryption = true;
    EXPECT_EQ(RunDecryption(dec), JobOutcome::Failed);
    ASSERT_FALSE(ui.said.empty());
    EXPECT_TRUE(ui.LastText().Contains("is damaged or was modified")) << ui.LastText();
    EXPECT_TRUE(ui.LastText().Contains("The encrypted file was kept.")) << ui.LastText();
    EXPECT_EQ(ui.said.back().kind, MessageKind::Error);
    // The chunk ahead of the damage decrypts without error, so a part of the output may exist by
    // the time the damage is found; it has to be removed.
    EXPECT_EQ(Entries(home.work), std::set<std::string>{"data.bin.qor"});
    EXPECT_EQ(ReadAll(qor), sealed);
}

// Age files in shapes a simple look at the first bytes misses: each is read
// as age, opened where it is valid and refused where not, and never
// "decrypted" the legacy way into noise with the ".qor" sent to the trash.
TEST_F(StrongJobsTest, EverythingThatLooksLikeAgeIsReadAsAge)
{
    const fs::path plain = home.work / "data.bin";
    const std::string content = RandomBytes(70000, 15);
    WriteAll(plain, content);
    ASSERT_EQ(RunEncryption(Strong(plain)), JobOutcome::Done);
    fs::remove(plain);
    const fs::path qor = home.work / "data.bin.qor";
    const std::string binary = ReadAll(qor);
    std::string armored;
    age::ArmorEncoder armor;
    armor.Feed(reinterpret_cast<const uint8_t*>(binary.data()), binary.size(), armored);
    // Needed after the last Feed: it writes out what the encoder still holds and the closing line.
    armor.Finish(armored);
    // The match begins at the newline before the last header line; the + 1 keeps that newline in
    // the first part. Everything from "---" on is copied unchanged, so only the lines before it
    // get new line ends.
    const size_t headerEnd = binary.find("\n--- ") + 1;
    std::string crlf = binary.substr(0, headerEnd);
    // Inserting the "\r" moves the newline to at + 1, so the search goes on at at + 2. Starting
    // any earlier would find the same newline again and never end.
    for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
        crlf.insert(at, "\r");
    crlf += binary.substr(headerEnd);
    std::string v2 = binary;
    // The text up to and including the "v" is 20 characters long, so index 20 is the version
    // digit.
    v2[std::strlen("age-encryption.org/v")] = '2';
    std::string brokenArmor = "\xEF\xBB\xBF" + armored;
    // An asterisk is not part of the base64 alphabet, so the armor cannot be decoded past this
    // point.
    brokenArmor[brokenArmor.size() / 2] = '*';

    struct Case {
        const char* what;
        std::string sealed;
        const char* refusal;   // nullptr: it opens
    };
    // The first three have only a harmless lead-in before the armor and must open. The others must
    // each give their own reason, so that a newer version is not called damage.
    const Case cases[] = {
        {"armor after a byte order mark", "\xEF\xBB\xBF" + armored, nullptr},
        {"armor after 300 blank lines", std::string(300, '\n') + armored, nullptr},
        {"armor after a byte order mark and 5000 spaces", "\xEF\xBB\xBF" + std::string(5000, ' ') + armored,
         nullptr},
        {"CRLF line ends in the header", crlf, "is damaged or was modified: its header is not valid"},
        {"version v2", v2, "is in a version of the age format this program cannot read"},
        {"broken armor after a byte order mark", brokenArmor, "is damaged or was modified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(qor, c.sealed);
        ui = RecordingUi();
        JobContext dec = Strong(qor);
        dec.options.deleteEncryptedAfterDecryption = true;
        const JobOutcome outcome = RunDecryption(dec);
        ASSERT_FALSE(ui.said.empty());
        if (!c.refusal) {
            EXPECT_EQ(outcome, JobOutcome::Done) << ui.LastText();
            EXPECT_TRUE(ReadAll(plain) == content);
            // Gives the later cases a clean folder; they expect the encrypted file to be the only
            // entry.
            fs::remove(plain);
            continue;
        }
        EXPECT_EQ(outcome, JobOutcome::Failed);
        EXPECT_TRUE(ui.LastText().Contains(c.refusal)) << ui.LastText();
        EXPECT_EQ(ui.said.back().kind, MessageKind::Error);
        EXPECT_EQ(Entries(home.work), std::set<std::string>{"data.bin.qor"});
        EXPECT_EQ(ReadAll(qor), c.sealed);
    }
}

TEST_F(StrongJobsTest, AgeFilesOpenByTheirOwnNameAndOtherAgeNamesAreRefused)
{
    // A file made by Debian's age with the typed password.
    const fs::path plain = home.work / "from-age.txt";
    const std::string content = RandomBytes(70000, 14);
    WriteAll(plain, content);
    // The age tool gets the text as typed, while the context carries its encoded form. That the
    // job opens the file shows that the strong format is keyed by the typed text, unlike the
    // legacy one.
    ASSERT_EQ(RunAge({"-p", "-o", (home.work / "from-age.txt.age").string(), plain.string()}, kTyped.utf8_string()),
              0);
    fs::remove(plain);
    // The output name is the encrypted one without ".age", just as ".qor" is taken off elsewhere.
    ASSERT_EQ(RunDecryption(Strong(home.work / "from-age.txt.age")), JobOutcome::Done) << ui.LastText();
    EXPECT_TRUE(ReadAll(plain) == content);

    // A ".age" that is not an age file, even one holding a legacy ".qor".
    WriteAll(home.work / "other.age", "plain text, not age");
    ui = RecordingUi();
    // With the ".age" extension the content must be age as well. There is no falling back to the
    // legacy way, which would accept any bytes and produce noise.
    EXPECT_EQ(RunDecryption(Strong(home.work / "other.age")), JobOutcome::Refused);
    EXPECT_EQ(ui.LastText(), msg::kNotEncrypted);
    EXPECT_TRUE(fs::exists(home.work / "other.age"));
}

TEST_F(StrongJobsTest, FoldersRoundTripInTheStrongFormat)
{
    const fs::path folder = home.work / "Album";
    MakeTree(folder);
    const auto original = zel::test::FilesBelow(folder);
    ASSERT_EQ(RunEncryption(Strong(folder, false)), JobOutcome::Done);
    const fs::path qor = home.work / "Album.zip.qor";
    EXPECT_TRUE(StartsWithAgeMagic(qor));
    EXPECT_EQ(Listing(home.work), (std::vector<std::string>{"Album", "Album.zip.qor"}));   // no plain zip
    // age opens it elsewhere into a zip whose CRCs check.
    const fs::path zip = home.root / "by-age.zip";
    // Opens the job's file with the age tool and the typed password, so the format is checked by a
    // program other than the one that wrote it.
    ASSERT_EQ(RunAge({"-d", "-o", zip.string(), qor.string()}, kTyped.utf8_string()), 0);
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq " + Quote(zip.string()), &out), 0) << out;
    // Moves the source aside so that the extraction can use the name "Album", and any file found
    // there afterwards comes from the archive.
    fs::rename(folder, home.work / "Album.original");

    ui = RecordingUi();
    ui.yesNoCancelAnswers = {Answer::Yes};
    ASSERT_EQ(RunDecryption(Strong(qor)), JobOutcome::Done) << ui.LastText();
    EXPECT_EQ(ui.LastText(), msg::WithOutput(msg::kFolderDecrypted, "into", "Album") +
                                 "\nThe decrypted archive \"Album.zip\" was kept beside it.");
    // Compares the files only, so the empty folder in the tree, which the archive does not hold,
    // makes no difference.
    EXPECT_TRUE(zel::test::FilesBelow(home.work / "Album") == original);
}

} // namespace
} // namespace zel::test
