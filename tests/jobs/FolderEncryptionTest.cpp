// Folder encryption as the user and an attacker meet it: what appears on
// disk while it runs, what the ".qor" holds when opened with other tools,
// and what "Delete Original" removes.
#include "support/ArchiveSupport.h"
#include "support/JobSupport.h"
#include "support/StateSupport.h"

#include "base/Text.h"
#include "base/UniqueFd.h"
#include "jobs/FolderEncryption.h"
#include "jobs/JobMessages.h"
#include "store/StateStore.h"

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace zel::test {
namespace {

const wxString kTyped = wxString::FromUTF8("Pa55 wörd");

std::set<std::string> Entries(const fs::path& dir)
{
    const std::vector<std::string> names = Listing(dir);
    return std::set<std::string>(names.begin(), names.end());
}

// The RC4 key of a master password, computed apart from our code.
std::string KeyHex(const wxString& master)
{
    static std::map<std::string, std::string> known;
    const std::string text = ToUtf8(master);
    if (known.count(text))
        return known[text];
    const char* program = R"PY(
import hashlib, sys
text = bytes.fromhex(sys.argv[1]).decode("utf-8")
print(hashlib.md5(text.encode("utf-16-le")).hexdigest()[:10] + "0" * 22, end="")
)PY";
    std::string key;
    EXPECT_EQ(Python(program, Hex(text), &key), 0) << key;
    return known[text] = key;
}

// Decrypts with OpenSSL's RC4 under the key: archives under 4 GiB are one
// continuous key stream.
void OpenSslDecrypt(const fs::path& qor, const fs::path& out, const std::string& keyHex)
{
    std::string said;
    ASSERT_EQ(RunCommand("openssl enc -d -rc4 -nosalt -provider legacy -provider default -K " + keyHex +
                             " -in " + Quote(qor.string()) + " -out " + Quote(out.string()),
                         &said),
              0)
        << said;
}

class FolderEncryptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path dataFolder = home.data / "ZelmoraFileEncryption";
        store = std::make_unique<StateStore>(StatePaths::ForDataFolder(FromFsPath(dataFolder)));
        ASSERT_FALSE(WriteStateFiles(store->Paths(), StartState()));
    }

    JobContext Context(const fs::path& selection, bool fileMode = false)
    {
        JobContext ctx;
        ctx.selection = FromFsPath(selection);
        ctx.fileMode = fileMode;
        ctx.masterPassword = EncodeText(kTyped);
        ctx.store = store.get();
        ctx.ui = &ui;
        ctx.options.deleteEncryptedAfterDecryption = false;
        return ctx;
    }

    // Decrypts a ".qor" apart from our code and checks the archive inside
    // against the folder with Python's zipfile, bsdtar and Debian's unzip.
    void ExpectArchiveOf(const fs::path& qor, const fs::path& folder)
    {
        const fs::path zip = home.root / "opened.zip";
        fs::remove(zip);
        OpenSslDecrypt(qor, zip, KeyHex(EncodeText(kTyped)));
        EXPECT_EQ(CheckArchive(zip, folder), "OK\n");
        std::string out;

        const fs::path unpacked = home.root / "bsdtar";
        RemoveTree(unpacked);
        fs::create_directories(unpacked);
        EXPECT_EQ(RunCommand("bsdtar -xf " + Quote(zip.string()) + " -C " + Quote(unpacked.string()), &out), 0)
            << out;
        EXPECT_TRUE(FilesBelow(unpacked) == FilesBelow(folder));

        // Debian's unzip shows the names as they are (valid UTF-8 ones).
        EXPECT_EQ(RunCommand("unzip -Z1 " + Quote(zip.string()), &out), 0) << out;
        std::set<std::string> listed;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            listed.insert(line);
        for (const auto& [name, bytes] : FilesBelow(folder)) {
            if (IsValidUtf8(name)) {
                EXPECT_EQ(listed.count(name), 1u) << name << " in\n" << out;
            }
        }
    }

    HomeShare home;
    std::unique_ptr<StateStore> store;
    RecordingUi ui;
};

// Names in three scripts, a hidden file, an empty file, nested and empty
// folders, modes other than the default, times in the past.
void MakeVariedTree(const fs::path& root)
{
    WriteAll(root / "a.txt", "alpha");
    WriteAll(root / ".hidden", "dot file");
    WriteAll(root / "empty.txt", "");
    WriteAll(root / "sub" / fs::u8path("Привет.txt"), RandomBytes(5000, 3));
    WriteAll(root / "sub" / "deeper" / fs::u8path("日本.bin"), RandomBytes(700000, 4));
    WriteAll(root / fs::u8path("café") / fs::u8path("naïve résumé.txt"), RandomBytes(301, 7));
    WriteAll(root / "run.sh", "#!/bin/sh\n");
    fs::create_directories(root / "empty-folder");
    fs::permissions(root / "run.sh", fs::perms(0750));
    fs::permissions(root / "a.txt", fs::perms(0600));
    const struct timespec times[2] = {{1500000000, 0}, {1500000001, 0}};   // 2017, an odd second
    ::utimensat(AT_FDCWD, (root / "a.txt").c_str(), times, 0);
    const struct timespec older[2] = {{400000000, 0}, {400000000, 0}};     // 1982
    ::utimensat(AT_FDCWD, (root / "sub" / fs::u8path("Привет.txt")).c_str(), older, 0);
}

TEST_F(FolderEncryptionTest, TheQorOpensWithOpenSslAndHoldsAUnixArchiveOfTheFolder)
{
    const fs::path folder = home.work / "Reports.2019";
    MakeVariedTree(folder);
    ASSERT_EQ(RunEncryption(Context(folder)), JobOutcome::Done) << ui.LastText();
    EXPECT_EQ(ui.LastText(), msg::WithOutput(msg::kFolderEncrypted, "as", "Reports.zip.qor"));
    // One progress view for the whole job: the packing dialog's title and message.
    EXPECT_EQ(ui.progressTitles,
              std::vector<wxString>{"Zelmora File Encryption 1.6|Please wait, Creating zip file of \"Reports\""});
    EXPECT_EQ(Entries(home.work), (std::set<std::string>{"Reports.2019", "Reports.zip.qor"}));
    ExpectArchiveOf(home.work / "Reports.zip.qor", folder);
}

TEST_F(FolderEncryptionTest, NoArchiveFileIsCreatedBesideTheFolder)
{
    const fs::path folder = home.work / "Album";
    for (int i = 0; i < 8; ++i)
        WriteAll(folder / ("photo" + std::to_string(i) + ".raw"), RandomBytes(1 << 20, i));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, home.work.c_str(), IN_CREATE | IN_MOVED_TO), 0);

    ASSERT_EQ(RunEncryption(Context(folder)), JobOutcome::Done) << ui.LastText();

    std::vector<std::string> created;
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(watch, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
            if (e->len > 0)
                created.emplace_back(e->name);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        }
    }
    ::close(watch);
    // Only the encrypted file gets a name, once it is complete.
    EXPECT_EQ(created, std::vector<std::string>{"Album.zip.qor"});
}

TEST_F(FolderEncryptionTest, ASmallDiskThatHoldsOnlyTheFolderAndTheQorIsEnough)
{
    const fs::path mnt = home.root / "small";
    const SmallTmpfs small(mnt, "10m");
    if (!small.Mounted())
        GTEST_SKIP() << small.WhyNot();

    // 4 MiB of files: folder and ".qor" fit in 10 MiB, a plain archive as well does not.
    const fs::path folder = mnt / "Scans";
    for (int i = 0; i < 4; ++i)
        WriteAll(folder / ("page" + std::to_string(i)), RandomBytes(1 << 20, 40 + i));
    ASSERT_EQ(RunEncryption(Context(folder)), JobOutcome::Done) << ui.LastText();
    EXPECT_EQ(Entries(mnt), (std::set<std::string>{"Scans", "Scans.zip.qor"}));
    ExpectArchiveOf(mnt / "Scans.zip.qor", folder);
}

// Links and empty folders are in the archive, so "Delete Original" removes
// them (a link itself, never what it points to); the fifo the archive
// could not keep is named, stays, and so does the folder holding it.
TEST_F(FolderEncryptionTest, WhatCannotBePackedIsNamedAndStaysWithItsFolders)
{
    const fs::path folder = home.work / "Mixed";
    const fs::path target = home.root / "target.txt";
    WriteAll(target, "pointed to");
    MakeTreeWithEveryKind(folder, target);
    JobContext ctx = Context(folder);
    ctx.options.deleteOriginalAfterEncryption = true;
    EXPECT_EQ(RunEncryption(ctx), JobOutcome::Failed) << ui.LastText();

    ASSERT_EQ(ui.said.size(), 2u) << ui.LastText();
    EXPECT_EQ(ui.said[0].kind, MessageKind::Warning);
    EXPECT_EQ(ui.said[0].text, "\"Mixed\" is encrypted into \"Mixed.zip.qor\", but 1 entry was not packed: fifos, "
                               "sockets and devices cannot be kept in an archive.\n    " +
                                   FromFsPath(folder / "a" / "pipe"));
    EXPECT_EQ(ui.said[1].kind, MessageKind::Warning);
    EXPECT_EQ(ui.said[1].text, "Folder '" + FromFsPath(folder) +
                                   "' was not removed completely: what could not be packed is still there.");
    EXPECT_EQ(TreeBelow(folder), (std::map<std::string, std::string>{{"a", TreeBelow(folder).at("a")},
                                                                     {"a/pipe", "other"}}));
    EXPECT_EQ(ReadAll(target), "pointed to");
    EXPECT_EQ(Entries(home.work), (std::set<std::string>{"Mixed", "Mixed.zip.qor"}));
}

// A folder holding nothing but what no archive can keep is refused, and
// the refusal names what it holds as the partial success does; nothing is
// written and nothing is deleted.
TEST_F(FolderEncryptionTest, AFolderOfOnlyFifosAndSocketsIsRefusedNamingThem)
{
    const fs::path folder = home.work / "Pipes";
    struct Case {
        const char* what;
        bool socket;
        const char* count;
    } cases[] = {
        {"a fifo", false, "1 entry was not packed"},
        {"a fifo and a socket", true, "2 entries were not packed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(folder);
        fs::create_directories(folder);
        ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
        std::vector<std::string> named = {FromFsPath(folder / "pipe").utf8_string()};
        UniqueFd sock;
        if (c.socket) {
            sock = UniqueFd(::socket(AF_UNIX, SOCK_STREAM, 0));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const std::string path = (folder / "sock").string();
            ASSERT_LT(path.size(), sizeof addr.sun_path);
            std::copy(path.begin(), path.end(), addr.sun_path);
            ASSERT_EQ(::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
            named.push_back(path);
        }
        ui = RecordingUi();
        JobContext ctx = Context(folder);
        ctx.options.deleteOriginalAfterEncryption = true;
        EXPECT_EQ(RunEncryption(ctx), JobOutcome::Failed);
        ASSERT_EQ(ui.said.size(), 1u) << ui.LastText();
        EXPECT_EQ(ui.said[0].kind, MessageKind::Error);
        const std::string text = ui.said[0].text.utf8_string();
        EXPECT_EQ(text.rfind("Folder can't be encrypted. Error: The folder '" + FromFsPath(folder).utf8_string() +
                                 "' holds no file to pack. " + c.count +
                                 ": fifos, sockets and devices cannot be kept in an archive.\n    ",
                             0),
                  0u)
            << text;
        for (const std::string& path : named) {
            EXPECT_NE(text.find("\n    " + path), std::string::npos) << text;
        }
        EXPECT_EQ(Entries(home.work), std::set<std::string>{"Pipes"});
        EXPECT_EQ(Entries(folder).size(), named.size());
    }
}

TEST_F(FolderEncryptionTest, DeleteOriginalRemovesOnlyWhatWasPacked)
{
    const fs::path folder = home.work / "Project";
    WriteAll(folder / "a.txt", "packed, then changed");
    WriteAll(folder / "b.txt", "packed");
    WriteAll(folder / "sub" / "c.txt", "packed");
    WriteAll(folder / "sub2" / "d.txt", "packed");
    fs::create_directories(folder / "empty");
    const auto packed = FilesBelow(folder);
    // After the packing has read everything, while the job is not done yet,
    // the user adds a file and changes another.
    ui.duringWait = [&](WorkKind, Worker& worker) {
        while (!worker.Finished())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        WriteAll(folder / "sub" / "late.txt", "written after packing");
        WriteAll(folder / "a.txt", "changed after packing");
    };
    JobContext ctx = Context(folder);
    ctx.options.deleteOriginalAfterEncryption = true;
    ASSERT_EQ(RunEncryption(ctx), JobOutcome::Done) << ui.LastText();

    ASSERT_EQ(ui.said.size(), 2u) << ui.LastText();
    EXPECT_EQ(ui.said[0].text, msg::WithOutput(msg::kFolderEncrypted, "as", "Project.zip.qor"));
    EXPECT_EQ(ui.said[1].kind, MessageKind::Warning);
    EXPECT_TRUE(ui.said[1].text.Contains("not removed completely because it changed")) << ui.said[1].text;
    // What was never packed, or changed since, stays; the rest is gone.
    EXPECT_EQ(FilesBelow(folder), (std::map<std::string, std::string>{{"a.txt", "changed after packing"},
                                                                       {"sub/late.txt", "written after packing"}}));
    EXPECT_EQ(Entries(folder), (std::set<std::string>{"a.txt", "sub"}));

    // The archive holds what was packed.
    const fs::path original = home.root / "original";
    for (const auto& [name, bytes] : packed)
        WriteAll(original / name, bytes);
    const fs::path zip = home.root / "opened.zip";
    OpenSslDecrypt(home.work / "Project.zip.qor", zip, KeyHex(EncodeText(kTyped)));
    const fs::path unpacked = home.root / "unpacked";
    fs::create_directories(unpacked);
    std::string out;
    ASSERT_EQ(RunCommand("bsdtar -xf " + Quote(zip.string()) + " -C " + Quote(unpacked.string()), &out), 0) << out;
    EXPECT_TRUE(FilesBelow(unpacked) == packed);
}

TEST_F(FolderEncryptionTest, DeleteOriginalOfAnUnchangedFolderRemovesItWhole)
{
    const fs::path folder = home.work / "Done";
    MakeVariedTree(folder);
    JobContext ctx = Context(folder);
    ctx.options.deleteOriginalAfterEncryption = true;
    ASSERT_EQ(RunEncryption(ctx), JobOutcome::Done) << ui.LastText();
    EXPECT_EQ(ui.said.size(), 1u) << ui.LastText();
    EXPECT_EQ(Entries(home.work), std::set<std::string>{"Done.zip.qor"});
}

TEST_F(FolderEncryptionTest, AFolderThatIsASymbolicLinkIsRefusedAndNothingIsDeleted)
{
    const fs::path real = home.work / "Real";
    WriteAll(real / "keep.txt", "keep me");
    WriteAll(real / "sub" / "also.txt", "and me");
    fs::create_directory_symlink(real, home.work / "Link");
    for (const std::string selection : {"Link", "Link/", "Link//"}) {
        SCOPED_TRACE(selection);
        ui = RecordingUi();
        JobContext ctx = Context(home.work / selection);
        ctx.selection = FromFsPath(home.work) + "/" + selection;
        ctx.options.deleteOriginalAfterEncryption = true;
        EXPECT_EQ(RunEncryption(ctx), JobOutcome::Refused);
        ASSERT_EQ(ui.said.size(), 1u);
        EXPECT_EQ(ui.said[0].kind, MessageKind::Warning);
        EXPECT_TRUE(ui.said[0].text.Contains("symbolic link")) << ui.said[0].text;
        EXPECT_TRUE(ui.progressTitles.empty());
        EXPECT_EQ(Entries(home.work), (std::set<std::string>{"Link", "Real"}));
        EXPECT_TRUE(fs::is_symlink(home.work / "Link"));
        EXPECT_EQ(FilesBelow(real).size(), 2u);
    }
}

TEST_F(FolderEncryptionTest, AFolderJobNeverReplacesAnExistingQor)
{
    for (const bool disguise : {false, true}) {
        SCOPED_TRACE(disguise ? "disguised names" : "plain names");
        const fs::path dir = home.work / (disguise ? "disguised" : "plain");
        WriteAll(dir / "Proj.v1" / "v.txt", "version one");
        WriteAll(dir / "Proj.v2" / "v.txt", "version two");
        WriteAll(dir / "Proj.v3" / "v.txt", "version three");
        const auto qorFor = [&](const std::string& archive) {
            return dir / ToFsPath((disguise ? EncodeText(wxString::FromUTF8(archive)) : wxString::FromUTF8(archive)) +
                                  ".qor");
        };
        for (const char* version : {"Proj.v1", "Proj.v2", "Proj.v3"}) {
            ui = RecordingUi();
            JobContext ctx = Context(dir / version);
            ctx.options.encryptFileName = disguise;
            ctx.options.deleteOriginalAfterEncryption = true;
            ASSERT_EQ(RunEncryption(ctx), JobOutcome::Done) << version << ": " << ui.LastText();
            EXPECT_TRUE(ui.asked.empty()) << ui.asked.front();
        }
        // Each version is in its own file, and decrypts to itself.
        const std::pair<const char*, const char*> expected[] = {
            {"Proj.zip", "version one"}, {"Proj(2).zip", "version two"}, {"Proj(3).zip", "version three"}};
        for (const auto& [archive, content] : expected) {
            ASSERT_TRUE(fs::exists(qorFor(archive))) << archive;
            const fs::path zip = home.root / "opened.zip";
            fs::remove(zip);
            OpenSslDecrypt(qorFor(archive), zip, KeyHex(EncodeText(kTyped)));
            std::string out;
            EXPECT_EQ(Python("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read('v.txt').decode())",
                             Quote(zip.string()), &out),
                      0);
            EXPECT_EQ(out, std::string(content) + "\n") << archive;
        }
        EXPECT_EQ(Entries(dir).size(), 3u);
    }
}

TEST_F(FolderEncryptionTest, ADeepFolderPacksAndATooDeepOneIsRefusedClearly)
{
    // 8,000 levels: the only file lies at the bottom, so the folder is not
    // "empty", and its entry name (16 kB) fits in a zip entry. Checked,
    // packed and, with "Delete Original", removed with at most 256
    // descriptors open.
    const fs::path deep = home.work / "Deep";
    struct Cleanup {
        fs::path p;
        ~Cleanup() { RemoveTree(p); }
    } cleanup{deep};
    MakeDeepFolder(deep, 8000, "d", "bottom.txt", "found me");
    JobContext ctx = Context(deep);
    ctx.options.deleteOriginalAfterEncryption = true;
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit limit = old;
    limit.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    const JobOutcome outcome = RunEncryption(ctx);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(outcome, JobOutcome::Done) << ui.LastText();
    EXPECT_EQ(ui.said.size(), 1u) << ui.LastText();
    EXPECT_EQ(ui.LastText(), msg::WithOutput(msg::kFolderEncrypted, "as", "Deep.zip.qor"));
    EXPECT_EQ(Entries(home.work), std::set<std::string>{"Deep.zip.qor"});
    const fs::path zip = home.root / "deep.zip";
    OpenSslDecrypt(home.work / "Deep.zip.qor", zip, KeyHex(EncodeText(kTyped)));
    std::string out;
    EXPECT_EQ(Python("import sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "entries = z.infolist()\n"
                     "i = entries[-1]\n"
                     "print(len(entries) == 8001 and i.filename == 'd/' * 8000 + 'bottom.txt', z.read(i).decode())",
                     Quote(zip.string()), &out),
              0)
        << out;
    EXPECT_EQ(out, "True found me\n");
    fs::remove(home.work / "Deep.zip.qor");

    // 6,000 levels of ten-letter names: the entry name would pass the
    // 65,535 bytes a zip entry can hold. Refused with a reason, nothing
    // written, nothing crashed.
    ui = RecordingUi();
    MakeDeepFolder(deep, 6000, "dddddddddd", "bottom.txt", "too deep");
    EXPECT_EQ(RunEncryption(Context(deep)), JobOutcome::Failed);
    ASSERT_FALSE(ui.said.empty());
    EXPECT_EQ(ui.said.back().kind, MessageKind::Error);
    EXPECT_TRUE(ui.said.back().text.Contains("too deep")) << ui.said.back().text;
    EXPECT_EQ(Entries(home.work), std::set<std::string>{"Deep"});
}

// The worker's contract while the archive streams: a cancel or a failure
// ends the run, and nothing of it remains; the next run is clean.
TEST_F(FolderEncryptionTest, ACancelOrAFailureMidwayLeavesNothing)
{
    const fs::path folder = home.work / "F";
    for (int i = 0; i < 6; ++i)
        WriteAll(folder / ("f" + std::to_string(i)), RandomBytes(2 << 20, 20 + i));
    const auto qor = [&](int attempt) {
        return FromFsPath(home.work / (attempt == 0 ? std::string("F.zip.qor")
                                                    : "F(" + std::to_string(attempt + 1) + ").zip.qor"));
    };
    struct Case {
        const char* what;
        std::function<void(FolderEncryptArgs&, std::atomic<bool>& reached, std::atomic<bool>& release)> arrange;
        bool cancel;
        std::string reasonHas;
    } cases[] = {
        {"cancel",
         [](FolderEncryptArgs& a, std::atomic<bool>& reached, std::atomic<bool>& release) {
             a.pack.onProgress = [&](uint64_t done) {
                 if (done < (5u << 20))
                     return;
                 reached = true;
                 while (!release)
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
             };
         },
         true, ""},
        {"unreadable file",
         [](FolderEncryptArgs& a, std::atomic<bool>& reached, std::atomic<bool>&) {
             reached = true;
             a.pack.faults.failOpenOf = "/f3";
         },
         false, "f3': Permission denied"},
        {"full disk",
         [](FolderEncryptArgs& a, std::atomic<bool>& reached, std::atomic<bool>&) {
             reached = true;
             a.tuning.faults.failWriteAfter = 7 << 20;
         },
         false, ErrnoText(ENOSPC).utf8_string()},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> reached{false}, release{false};
        FolderEncryptArgs args;
        args.folder = FromFsPath(folder);
        args.password = KeyText(EncodeText(kTyped));
        args.destinationFor = qor;
        c.arrange(args, reached, release);
        FolderEncryptWorker worker(std::move(args));
        while (!reached)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (c.cancel)
            worker.Cancel();
        release = true;
        const WorkResult r = worker.Wait();
        EXPECT_EQ(r.status, c.cancel ? WorkStatus::Cancelled : WorkStatus::Failed) << r.failure.Describe();
        EXPECT_NE(r.failure.Describe().utf8_string().find(c.reasonHas), std::string::npos) << r.failure.Describe();
        EXPECT_LT(worker.Done(), worker.Total());
        EXPECT_EQ(Entries(home.work), std::set<std::string>{"F"});
    }
    ASSERT_EQ(RunEncryption(Context(folder)), JobOutcome::Done) << ui.LastText();
    ExpectArchiveOf(home.work / "F.zip.qor", folder);
}

// Nothing gets its final name before it is on disk. When forcing it there
// fails (a disk that reports write errors only then), in either format and
// for a file as for a folder, the job says why, no ".qor" appears, the
// temporary is gone with its note, and "Delete Original" keeps the
// original: a crash after the naming would otherwise lose both.
TEST_F(FolderEncryptionTest, OutputThatCannotBeFlushedIsNeverNamedAndTheOriginalStays)
{
    struct Case {
        const char* what;
        bool strong;
        bool folder;
    } cases[] = {
        {"legacy file", false, false},
        {"legacy folder", false, true},
        {"strong file", true, false},
        {"strong folder", true, true},
    };
    const fs::path pending = ToFsPath(store->Paths().pending);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = home.root / "flush";
        RemoveTree(dir);
        const std::string name = c.folder ? "Album" : "photo.jpg";
        const fs::path original = dir / name;
        if (c.folder) {
            WriteAll(original / "a.txt", "alpha");
            WriteAll(original / "sub" / "b.bin", RandomBytes(300000, 11));
        } else {
            WriteAll(original, RandomBytes(300000, 11));
        }
        const auto before = TreeBelow(dir);
        const std::string said = InChild([&](int report) {
            // Named temporaries, so that one left behind would show.
            if (!InstallSyscallFaults({true, -1, -1, true})) {
                Say(report, "no filter");
                return;
            }
            ui = RecordingUi();
            JobContext ctx = Context(original, !c.folder);
            ctx.strongFormat = c.strong;
            ctx.strongTuning.workFactor = 10;
            ctx.options.deleteOriginalAfterEncryption = true;
            const JobOutcome outcome = RunEncryption(ctx);
            Say(report, std::string(outcome == JobOutcome::Failed ? "failed" : "not failed") + ", " +
                            std::to_string(ui.said.size()) + " said: " + ToUtf8(ui.LastText()));
        });
        EXPECT_EQ(said.rfind("failed, 1 said: ", 0), 0u) << said;
        EXPECT_NE(said.find(ToUtf8(ErrnoText(EIO))), std::string::npos) << said;
        EXPECT_TRUE(TreeBelow(dir) == before) << said;
        EXPECT_EQ(Entries(dir), std::set<std::string>{name});
        EXPECT_TRUE(!fs::exists(pending) || Listing(pending).empty());
    }
}

// The decrypted archive is extracted without being forced to disk first;
// the archive is kept, and the encrypted file goes to the trash only once
// the decryption and the extraction are complete. A wrong password, a
// failed decryption or a "No" to the question (the archive is then flushed
// first) are the other ends.
TEST_F(FolderEncryptionTest, TheEncryptedFileGoesOnlyOnceTheArchiveAndItsExtractionAreComplete)
{
    const fs::path folder = home.work / "Trip";
    MakeVariedTree(folder);
    ASSERT_EQ(RunEncryption(Context(folder)), JobOutcome::Done) << ui.LastText();
    const fs::path qor = home.work / "Trip.zip.qor";
    const std::string encrypted = ReadAll(qor);
    struct Case {
        const char* what;
        wxString password;
        int64_t failWriteAfter;
        Answer unzip;
        JobOutcome outcome;
        std::string lastSays;
        bool trashed;
    } cases[] = {
        {"right password", EncodeText(kTyped), -1, Answer::Yes, JobOutcome::Done, msg::kFolderDecrypted, true},
        {"no extraction", EncodeText(kTyped), -1, Answer::No, JobOutcome::Done, "", true},
        {"wrong password", EncodeText("not it"), -1, Answer::Yes, JobOutcome::Failed,
         "does not look like a zip archive, so the password was probably not the one used", false},
        {"disk full midway", EncodeText(kTyped), 300000, Answer::Yes, JobOutcome::Failed, "can't be decrypted",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = home.root / "dec";
        RemoveTree(dir);
        fs::remove_all(home.data / "Trash");
        WriteAll(dir / "Trip.zip.qor", encrypted);
        ui = RecordingUi();
        JobContext ctx = Context(dir / "Trip.zip.qor", true);
        ctx.masterPassword = c.password;
        ctx.options.deleteEncryptedAfterDecryption = true;
        ctx.tuning.faults.failWriteAfter = c.failWriteAfter;
        ui.yesNoCancelAnswers = {c.unzip};
        EXPECT_EQ(RunDecryption(ctx), c.outcome);
        EXPECT_TRUE(ui.LastText().Contains(wxString::FromUTF8(c.lastSays))) << ui.LastText();
        EXPECT_EQ(fs::exists(dir / "Trip.zip.qor"), !c.trashed);
        if (c.outcome == JobOutcome::Done) {
            EXPECT_EQ(CheckArchive(dir / "Trip.zip", folder), "OK\n");
            EXPECT_EQ(fs::exists(dir / "Trip"), c.unzip == Answer::Yes);
            if (c.unzip == Answer::Yes) {
                EXPECT_TRUE(FilesBelow(dir / "Trip") == FilesBelow(folder));
            }
        }
        if (c.failWriteAfter >= 0) {
            EXPECT_FALSE(fs::exists(dir / "Trip.zip"));
        }
    }
}

// A folder open to all may hold private files: its ".qor" and the archive
// decrypted from it are the owner's alone in both formats, and only the
// extracted entries get their own modes back.
TEST_F(FolderEncryptionTest, AFoldersArchiveIsReadableByItsOwnerOnly)
{
    for (const bool strong : {false, true}) {
        SCOPED_TRACE(strong ? "strong" : "legacy");
        const fs::path folder = home.work / "Plans";
        RemoveTree(folder);
        WriteAll(folder / "secret.txt", "owner only");
        WriteAll(folder / "public.txt", "anyone");
        fs::permissions(folder / "secret.txt", fs::perms(0600));
        fs::permissions(folder / "public.txt", fs::perms(0644));
        fs::permissions(folder, fs::perms(0755));
        ui = RecordingUi();
        JobContext enc = Context(folder);
        enc.strongFormat = strong;
        enc.strongTuning.workFactor = 10;
        ASSERT_EQ(RunEncryption(enc), JobOutcome::Done) << ui.LastText();
        const fs::path dir = home.root / "dec";
        RemoveTree(dir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::all);
        fs::rename(home.work / "Plans.zip.qor", dir / "Plans.zip.qor");
        EXPECT_EQ(fs::status(dir / "Plans.zip.qor").permissions(), fs::perms(0600));

        ui = RecordingUi();
        ui.yesNoCancelAnswers = {Answer::Yes};
        JobContext dec = Context(dir / "Plans.zip.qor", true);
        dec.strongTuning.workFactor = 10;
        ASSERT_EQ(RunDecryption(dec), JobOutcome::Done) << ui.LastText();
        EXPECT_EQ(fs::status(dir / "Plans.zip").permissions(), fs::perms(0600));
        EXPECT_EQ(fs::status(dir / "Plans" / "secret.txt").permissions(), fs::perms(0600));
        EXPECT_EQ(fs::status(dir / "Plans" / "public.txt").permissions(), fs::perms(0644));
        WriteAll(dir / "readme.txt", "for all");   // shows that another user reaches the folder
        fs::permissions(dir / "readme.txt", fs::perms(0644));
        {
            const AsNobody nobody;
            EXPECT_TRUE(std::ifstream(dir / "readme.txt").is_open());
            EXPECT_FALSE(std::ifstream(dir / "Plans.zip").is_open());
            EXPECT_FALSE(std::ifstream(dir / "Plans.zip.qor").is_open());
            EXPECT_FALSE(std::ifstream(dir / "Plans" / "secret.txt").is_open());
        }
    }
}

// Over 4 GiB: opt-in, as it writes about 13 GB (ZELMORA_LARGE_TESTS=1).
// The one-pass ".qor" of a folder whose archive passes 4 GiB, with the
// final-flag rule that follows from the archive's size modulo 2^32, is
// byte for byte what packing then encrypting the archive gives.
TEST_F(FolderEncryptionTest, AnArchiveOverFourGibibytesEncryptsAsPackThenEncrypt)
{
    if (!std::getenv("ZELMORA_LARGE_TESTS"))
        GTEST_SKIP() << "set ZELMORA_LARGE_TESTS=1 to run";
    const fs::path folder = home.work / "Big";
    const uint64_t size = (uint64_t{4} << 30) + 12345;
    fs::create_directories(folder);
    {
        std::ofstream out(folder / "huge.bin", std::ios::binary);
        out << "head";
        out.seekp(static_cast<std::streamoff>(size - 4));
        out << "tail";
    }
    WriteAll(folder / "small.txt", "small");
    ASSERT_EQ(RunEncryption(Context(folder)), JobOutcome::Done) << ui.LastText();

    const ArchiveResult packed = Pack(folder);
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    WorkCounters counters;
    EngineArgs args;
    args.modeSwitch = "-e";
    args.password = KeyText(EncodeText(kTyped));
    args.source = packed.path;
    args.destination = FromFsPath(home.root / "two-pass.qor");
    ASSERT_TRUE(TransformFile(args, counters).ok());
    EXPECT_GT(fs::file_size(home.root / "two-pass.qor"), uint64_t{1} << 32);
    std::string out;
    EXPECT_EQ(RunCommand("cmp " + Quote((home.root / "two-pass.qor").string()) + " " +
                             Quote((home.work / "Big.zip.qor").string()),
                         &out),
              0)
        << out;
    EXPECT_EQ(RunCommand("unzip -tq " + Quote(ToFsPath(packed.path).string()), &out), 0) << out;
}

TEST_F(FolderEncryptionTest, NamesThatAreNotUtf8KeepTheirBytes)
{
    const fs::path folder = home.work / std::string("Ordner-\xff\xfe");
    WriteAll(folder / std::string("caf\xe9.txt"), "latin-1 name");
    WriteAll(folder / std::string("sub-\xc3") / "ok.txt", "under a broken folder name");
    WriteAll(folder / fs::u8path("ünï.txt"), "valid UTF-8");
    ASSERT_EQ(RunEncryption(Context(folder)), JobOutcome::Done) << ui.LastText();
    EXPECT_EQ(Entries(home.work), (std::set<std::string>{folder.filename().string(),
                                                         folder.filename().string() + ".zip.qor"}));
    ExpectArchiveOf(home.work / (folder.filename().string() + ".zip.qor"), folder);

    // A single file with such a name goes there and back.
    ui = RecordingUi();
    const fs::path file = home.work / std::string("r\xe9sum\xe9.txt");
    WriteAll(file, "plain");
    ASSERT_EQ(RunEncryption(Context(file, true)), JobOutcome::Done) << ui.LastText();
    fs::rename(file, home.work / "moved-away");
    ASSERT_EQ(RunDecryption(Context(home.work / (file.filename().string() + ".qor"), true)), JobOutcome::Done)
        << ui.LastText();
    EXPECT_EQ(ReadAll(file), "plain");
}

} // namespace
} // namespace zel::test
