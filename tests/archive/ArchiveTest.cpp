// Packing and extraction on real folders, checked against real zip tools.
#include "support/ArchiveSupport.h"

#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <fstream>
#include <csignal>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace zel::test;

namespace {

// Lists an archive with Python's zipfile: first line "OK" when every CRC
// checks, then one line per entry: method, UTF-8 flag, age in seconds, name.
const char* kListZip = R"PY(
import sys, time, zipfile
z = zipfile.ZipFile(sys.argv[1])
print("BAD" if z.testzip() else "OK")
for i in z.infolist():
    age = int(time.time() - time.mktime(i.date_time + (0, 0, -1)))
    print(i.compress_type, 1 if i.flag_bits & 0x800 else 0, age, i.filename)
)PY";

struct Listed {
    bool crcOk = false;
    std::vector<std::string> names;
    std::vector<int> methods, utf8Flags, ages;
};

Listed ListZip(const fs::path& zip)
{
    std::string out;
    EXPECT_EQ(Python(kListZip, Quote(zip.string()), &out), 0) << out;
    Listed l;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);
    l.crcOk = line == "OK";
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int method, flag, age;
        fields >> method >> flag >> age;
        std::string name;
        std::getline(fields >> std::ws, name);
        l.methods.push_back(method);
        l.utf8Flags.push_back(flag);
        l.ages.push_back(age);
        l.names.push_back(name);
    }
    return l;
}

// Writes an archive with Python's zipfile from (name, content) pairs, the
// entries stored or deflated, dated 2020.
void MakeZip(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& entries,
             bool deflated = false)
{
    TempDir staging;
    std::string list;
    int i = 0;
    for (const auto& [name, content] : entries) {
        const fs::path data = staging.path() / std::to_string(i++);
        WriteAll(data, content);
        list += name + "\n" + data.string() + "\n";
    }
    WriteAll(staging.path() / "list", list);
    const char* program = R"PY(
import sys, zipfile
lines = open(sys.argv[2], encoding="utf-8").read().split("\n")[:-1]
method = zipfile.ZIP_DEFLATED if sys.argv[3] == "deflated" else zipfile.ZIP_STORED
with zipfile.ZipFile(sys.argv[1], "w", method) as z:
    for name, data in zip(lines[0::2], lines[1::2]):
        z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), open(data, "rb").read(), method)
)PY";
    std::string out;
    ASSERT_EQ(Python(program, Quote(zip.string()) + " " + Quote((staging.path() / "list").string()) +
                                  (deflated ? " deflated" : " stored"), &out), 0) << out;
}

// Folder names in three scripts, nested folders, hidden and empty files.
std::map<std::string, std::string> MakeVariedTree(const fs::path& root)
{
    const std::map<std::string, std::string> files = {
        {"a.txt", RandomBytes(1000, 1)},
        {"big.bin", RandomBytes(3 * 1024 * 1024 + 17, 2)},
        {".hidden", RandomBytes(10, 3)},
        {"empty.txt", ""},
        {"sub/deeper/b.bin", RandomBytes(70000, 4)},
        {"sub/.hid/x", RandomBytes(5, 5)},
        {"Привет/файл.txt", RandomBytes(300, 6)},
        {"café/naïve résumé.txt", RandomBytes(301, 7)},
        {"日本語/漢字.txt", RandomBytes(302, 8)},
    };
    for (const auto& [rel, bytes] : files)
        WriteAll((root) / fs::path(rel), bytes);
    fs::create_directories(root / "empty_dir");
    fs::create_directories(root / "sub" / "empty2" / "deeper");
    return files;
}

std::set<std::string> Entries(const fs::path& root)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace

TEST(ArchiveNaming, FolderNameAndFirstFreeArchiveName)
{
    TempDir t;
    fs::create_directories(t.path() / "Reports.2019");
    fs::create_directories(t.path() / "plain");
    fs::create_directories(t.path() / "taken");
    WriteAll(t.path() / "taken.zip", "keep");
    WriteAll(t.path() / "taken(2).zip", "keep");

    struct Case {
        std::string selection, folderName, archive;
    } cases[] = {
        {(t.path() / "Reports.2019").string(), "Reports", (t.path() / "Reports.zip").string()},
        {(t.path() / "Reports.2019").string() + "///", "Reports", (t.path() / "Reports.zip").string()},
        {(t.path() / "plain").string(), "plain", (t.path() / "plain.zip").string()},
        {(t.path() / "taken").string(), "taken", (t.path() / "taken(3).zip").string()},
    };
    for (const Case& c : cases) {
        zel::ArchiveName name;
        ASSERT_FALSE(zel::NameArchive(wxString::FromUTF8(c.selection), name)) << c.selection;
        EXPECT_EQ(name.folderName.utf8_string(), c.folderName) << c.selection;
        EXPECT_EQ(name.archivePath.utf8_string(), c.archive) << c.selection;
        EXPECT_EQ(zel::ZipDialogMessage(name.folderName).utf8_string(),
                  "Please wait, Creating zip file of \"" + c.folderName + "\"");
    }
    for (const char* root : {"/", "///"}) {
        zel::ArchiveName name;
        const zel::Failure refused = zel::NameArchive(root, name);
        EXPECT_TRUE(refused) << root;
        EXPECT_TRUE(refused.Describe().Contains("root")) << refused.Describe();
    }
    EXPECT_EQ(ReadAll(t.path() / "taken.zip"), "keep");
}

TEST(Packing, RoundTripKeepsNamesAndBytesAndLeavesOutFolders)
{
    TempDir t;
    const fs::path folder = t.path() / "tree";
    const auto files = MakeVariedTree(folder);

    const zel::ArchiveResult packed = Pack(folder);
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    const fs::path zip = t.path() / "tree.zip";
    EXPECT_EQ(packed.path.utf8_string(), zip.string());

    const Listed listed = ListZip(zip);
    EXPECT_TRUE(listed.crcOk);
    std::set<std::string> expected;
    for (const auto& kv : files)
        expected.insert(kv.first);
    EXPECT_EQ(std::set<std::string>(listed.names.begin(), listed.names.end()), expected);
    EXPECT_EQ(listed.names.size(), files.size());   // no folder entries, no doubles
    for (size_t i = 0; i < listed.names.size(); ++i) {
        EXPECT_EQ(listed.methods[i], 0) << listed.names[i];   // stored
        const bool ascii = std::all_of(listed.names[i].begin(), listed.names[i].end(),
                                       [](char c) { return (c & 0x80) == 0; });
        EXPECT_EQ(listed.utf8Flags[i], ascii ? 0 : 1) << listed.names[i];
        EXPECT_LT(std::abs(listed.ages[i]), 120) << "dated at packing: " << listed.names[i];
    }
    std::string out;
    EXPECT_EQ(RunCommand("unzip -t " + Quote(zip.string()), &out), 0) << out;

    // "tree" exists, so the archive goes into "tree(2)".
    const zel::ArchiveResult extracted = Extract(zip);
    ASSERT_TRUE(extracted.ok()) << extracted.failure.Describe();
    EXPECT_EQ(extracted.path.utf8_string(), (t.path() / "tree(2)").string() + "/");
    EXPECT_EQ(FilesBelow(t.path() / "tree(2)"), files);
    EXPECT_FALSE(fs::exists(t.path() / "tree(2)" / "empty_dir"));
    EXPECT_FALSE(fs::exists(t.path() / "tree(2)" / "sub" / "empty2"));
    EXPECT_EQ(Entries(t.path()), (std::set<std::string>{"tree", "tree.zip", "tree(2)"}));
}

TEST(Packing, SubfoldersComeFirstAndLinksAreNeverFollowed)
{
    TempDir t;
    const fs::path folder = t.path() / "f";
    WriteAll(folder / "a.txt", "A");
    WriteAll(folder / "sub" / "b.txt", "B");
    fs::create_directory_symlink("..", folder / "sub" / "up");   // would loop if followed
    fs::create_symlink(folder / "a.txt", folder / "link.txt");
    WriteAll(t.path() / "outside.txt", "secret");
    fs::create_symlink(t.path() / "outside.txt", folder / "out.txt");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

    const zel::ArchiveResult packed = Pack(folder);
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    EXPECT_EQ(ListZip(t.path() / "f.zip").names, (std::vector<std::string>{"sub/b.txt", "a.txt"}));
    EXPECT_EQ(zel::FolderTotalSize(Wx(folder)), 2u);
}

TEST(Packing, NeverPacksTheArchiveIntoItself)
{
    // The selection is a link to its own parent folder, so the archive
    // (and its temporary file) lie inside the folder being packed.
    TempDir t;
    WriteAll(t.path() / "x" / "a.txt", "A");
    fs::create_directory_symlink(t.path() / "x", t.path() / "x" / "loop");
    const zel::ArchiveResult packed = Pack(t.path() / "x" / "loop");
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    EXPECT_EQ(packed.path.utf8_string(), (t.path() / "x" / "loop.zip").string());
    EXPECT_EQ(ListZip(t.path() / "x" / "loop.zip").names, std::vector<std::string>{"a.txt"});
}

TEST(Packing, AFailureEndsTheRunWithItsReasonAndLeavesNothing)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&, zel::PackOptions&)> arrange;
        std::string reasonHas;
    } cases[] = {
        {"unreadable file",
         [](const fs::path& f, zel::PackOptions& o) {
             WriteAll(f / "sub" / "locked.txt", "x");
             o.faults.failOpenOf = "/locked.txt";
         },
         "locked.txt': Permission denied"},
        {"no file at all",
         [](const fs::path& f, zel::PackOptions&) {
             fs::remove(f / "a.txt");
             fs::create_directories(f / "only" / "folders");
         },
         "holds no file to pack"},
        {"missing folder", [](const fs::path& f, zel::PackOptions&) { fs::remove_all(f); },
         "Could not open the folder"},
    };
    for (Case& c : cases) {
        TempDir t;
        const fs::path folder = t.path() / "f";
        WriteAll(folder / "a.txt", "A");
        zel::PackOptions options;
        c.arrange(folder, options);
        zel::ZipWorker worker(Wx(folder), Wx(t.path() / "f.zip"), options);
        const zel::ArchiveResult r = worker.Wait();
        EXPECT_EQ(r.status, zel::WorkStatus::Failed) << c.what;
        EXPECT_NE(r.failure.Describe().utf8_string().find(c.reasonHas), std::string::npos) << r.failure.Describe();
        EXPECT_FALSE(worker.zipDone.load()) << c.what;
        const auto left = Entries(t.path());
        EXPECT_TRUE(left.empty() || left == std::set<std::string>{"f"}) << c.what;
    }
}

TEST(Packing, AFullDiskEndsTheRunAndRemovesThePartialArchive)
{
    TempDir t;
    const fs::path folder = t.path() / "f";
    WriteAll(folder / "big.bin", RandomBytes(3 << 20, 9));
    // The file size limit makes every write past 1 MiB fail as on a full disk.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const zel::ArchiveResult r = Pack(folder);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(r.status, zel::WorkStatus::Failed);
    EXPECT_TRUE(r.failure.Describe().Contains("File too large")) << r.failure.Describe();
    EXPECT_EQ(Entries(t.path()), std::set<std::string>{"f"});
}

TEST(Packing, CancelRemovesThePartialArchiveAndTheNextRunIsClean)
{
    TempDir t;
    const fs::path folder = t.path() / "f";
    for (int i = 0; i < 4; ++i)
        WriteAll(folder / ("file" + std::to_string(i)), RandomBytes(2 << 20, 20 + i));

    std::atomic<bool> started{false}, cancelled{false};
    zel::PackOptions options;
    options.blockBytes = 256 * 1024;
    options.onProgress = [&](uint64_t) {
        started = true;
        for (int i = 0; i < 500 && !cancelled; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    {
        zel::ZipWorker worker(Wx(folder), Wx(t.path() / "f.zip"), options);
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        worker.Cancel();
        cancelled = true;
        const zel::ArchiveResult r = worker.Wait();
        EXPECT_EQ(r.status, zel::WorkStatus::Cancelled);
        EXPECT_LT(worker.Done(), worker.Total());
        EXPECT_FALSE(worker.zipDone.load());
        EXPECT_EQ(Entries(t.path()), std::set<std::string>{"f"});
    }
    const zel::ArchiveResult again = Pack(folder);
    ASSERT_TRUE(again.ok()) << again.failure.Describe();
    EXPECT_TRUE(ListZip(t.path() / "f.zip").crcOk);
    EXPECT_EQ(ListZip(t.path() / "f.zip").names.size(), 4u);
}

TEST(Extraction, TargetFolderRuleAndTheRunWideCollisionCounter)
{
    TempDir t;
    const fs::path zip = t.path() / "arc.zip";
    MakeZip(zip, {{"a.txt", "1"}, {"b.txt", "2"}, {"README", "3"}, {"sub/c.tar.gz", "4"}});
    const std::map<std::string, std::string> plain = {
        {"a.txt", "1"}, {"b.txt", "2"}, {"README", "3"}, {"sub/c.tar.gz", "4"}};

    EXPECT_EQ(zel::ChooseExtractDir(Wx(zip)).utf8_string(), (t.path() / "arc").string() + "/");
    ASSERT_TRUE(Extract(zip).ok());
    EXPECT_EQ(FilesBelow(t.path() / "arc"), plain);
    ASSERT_TRUE(Extract(zip).ok());
    EXPECT_EQ(FilesBelow(t.path() / "arc(2)"), plain);
    // Both exist: a third folder, new as always.
    const zel::ArchiveResult third = Extract(zip);
    ASSERT_TRUE(third.ok()) << third.failure.Describe();
    EXPECT_EQ(third.path.utf8_string(), (t.path() / "arc(3)").string() + "/");
    EXPECT_EQ(FilesBelow(t.path() / "arc(3)"), plain);
    EXPECT_EQ(FilesBelow(t.path() / "arc(2)"), plain);

    // Names that come twice in one archive get the run's counter.
    const fs::path twice = t.path() / "twice.zip";
    MakeZip(twice, {{"a.txt", "1"}, {"b.txt", "2"}, {"README", "3"}, {"sub/c.tar.gz", "4"},
                    {"a.txt", "5"}, {"b.txt", "6"}, {"README", "7"}, {"sub/c.tar.gz", "8"}});
    ASSERT_TRUE(Extract(twice).ok());
    auto expected = plain;
    expected.insert({{"a0.txt", "5"}, {"b1.txt", "6"}, {"README2", "7"}, {"sub/c.tar3.gz", "8"}});
    EXPECT_EQ(FilesBelow(t.path() / "twice"), expected);

    // A relative archive path (from the command line) is taken from the
    // working folder, never from the root.
    const fs::path cwd = fs::current_path();
    fs::current_path(t.path());
    const wxString relative = zel::ChooseExtractDir("arc.zip");
    fs::current_path(cwd);
    EXPECT_EQ(relative.utf8_string(), (t.path() / "arc(4)").string() + "/");
}

TEST(Extraction, ArchivesFromOtherToolsComeOutWithTheRightNamesAndBytes)
{
    TempDir t;
    const fs::path src = t.path() / "src";
    const auto files = MakeVariedTree(src);
    const std::string s = Quote(src.string());
    struct Tool {
        const char* name;
        std::string command;
    } tools[] = {
        {"infozip", "cd " + s + " && zip -q -r ../infozip.zip ."},
        {"bsdtar", "cd " + s + " && bsdtar --format zip -cf ../bsdtar.zip ."},
        {"python",
         "cd " + s + " && python3 -c 'import os, zipfile\n"
                     "z = zipfile.ZipFile(\"../python.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
                     "[z.write(os.path.join(d, f), os.path.join(d, f)[2:]) for d, _, fs in os.walk(\".\") for f in fs]\n"
                     "z.close()'"},
    };
    for (const Tool& tool : tools) {
        std::string out;
        ASSERT_EQ(RunCommand(tool.command, &out), 0) << tool.name << ": " << out;
        const fs::path zip = t.path() / (std::string(tool.name) + ".zip");
        ASSERT_TRUE(zel::IsReadableZip(Wx(zip))) << tool.name;
        const zel::ArchiveResult r = Extract(zip);
        ASSERT_TRUE(r.ok()) << tool.name << ": " << r.failure.Describe();
        EXPECT_EQ(FilesBelow(t.path() / tool.name), files) << tool.name;
        EXPECT_TRUE(r.skipped.empty()) << tool.name;
    }
}

TEST(Extraction, UnflaggedNamesFromDosReadAsUtf8WhenValidElseCodePage866)
{
    TempDir t;
    const fs::path zip = t.path() / "dos.zip";
    // Made by MS-DOS, without the UTF-8 flag: "Привет" in code page 866 and
    // "ПриПри" in UTF-8.
    MakeZipWith(zip, R"PY(
save(make([entry(b"\x8f\xe0\xa8\xa2\xa5\xe2.txt", "cp866", system=0),
           entry(b"\xd0\x9f\xd1\x80\xd0\xb8\xd0\x9f\xd1\x80\xd0\xb8.txt", "utf8", system=0)]))
)PY");
    const zel::ArchiveResult r = Extract(zip);
    ASSERT_TRUE(r.ok()) << r.failure.Describe();
    EXPECT_EQ(FilesBelow(t.path() / "dos"),
              (std::map<std::string, std::string>{{"Привет.txt", "cp866"}, {"ПриПри.txt", "utf8"}}));
}

TEST(Extraction, HostileNamesAreSkippedAndNothingLandsOutside)
{
    TempDir t;
    const fs::path zip = t.path() / "evil.zip";
    const fs::path absTarget = t.path() / "abs" / "planted.txt";
    MakeZip(zip, {{"../evil1.txt", "x"},
                  {"ok/../../evil2.txt", "x"},
                  {absTarget.string(), "x"},
                  {"ok.txt", "fine"}});
    const zel::ArchiveResult r = Extract(zip);
    ASSERT_TRUE(r.ok()) << r.failure.Describe();
    EXPECT_EQ(r.skipped.size(), 3u) << Joined(r.skipped);
    EXPECT_EQ(FilesBelow(t.path() / "evil"), (std::map<std::string, std::string>{{"ok.txt", "fine"}}));
    EXPECT_EQ(Entries(t.path()), (std::set<std::string>{"evil.zip", "evil"}));

}

TEST(Extraction, BrokenArchivesFailWithTheirReason)
{
    TempDir t;
    const fs::path good = t.path() / "good.zip";
    MakeZip(good, {{"a.txt", RandomBytes(5000, 1)}, {"b.txt", RandomBytes(5000, 2)}});
    const std::string bytes = ReadAll(good);

    std::string badCrc = bytes;
    badCrc[badCrc.find(RandomBytes(5000, 2).substr(0, 16)) + 100] ^= 0x55;

    struct Case {
        const char* name;
        std::string content;   // empty: no file at all
        std::string reasonHas;
        std::map<std::string, std::string> extracted;
    } cases[] = {
        {"truncated.zip", bytes.substr(0, bytes.size() * 6 / 10), "is not a zip archive or is damaged", {}},
        {"random.zip", RandomBytes(4096, 3), "is not a zip archive or is damaged", {}},
        {"badcrc.zip", badCrc, "Can not read zip entry 'b.txt'.", {{"a.txt", RandomBytes(5000, 1)}}},
        {"missing.zip", "", "Can not open file '", {}},
    };
    for (const Case& c : cases) {
        const fs::path zip = t.path() / c.name;
        if (!c.content.empty())
            WriteAll(zip, c.content);
        EXPECT_FALSE(zel::IsReadableZip(Wx(zip)) && c.content.empty()) << c.name;
        const zel::ArchiveResult r = Extract(zip);
        EXPECT_EQ(r.status, zel::WorkStatus::Failed) << c.name;
        EXPECT_TRUE(r.failure.Describe().utf8_string().find(c.reasonHas) != std::string::npos)
            << c.name << ": " << r.failure.Describe();
        const fs::path target = fs::path(r.path.utf8_string());
        const std::map<std::string, std::string> none;
        EXPECT_EQ(fs::exists(target) ? FilesBelow(target) : none, c.extracted) << c.name;
    }
    EXPECT_TRUE(zel::IsReadableZip(Wx(good)));
    EXPECT_FALSE(zel::IsReadableZip(Wx(t.path() / "truncated.zip")));
    EXPECT_FALSE(zel::IsReadableZip(Wx(t.path() / "random.zip")));
}

// The three failures reach the toolkit's log as errors of gxZipExtract.
class RecordingLog : public wxLog {
public:
    std::vector<std::pair<wxString, wxString>> records;   // function, text
protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        if (level == wxLOG_Error)
            records.emplace_back(wxString(info.func), msg);
    }
};

TEST(Extraction, FailuresAreLoggedWithTheRoutineAsContext)
{
    TempDir t;
    RecordingLog log;
    wxLog* const previous = wxLog::SetActiveTarget(&log);
    zel::UnzipWorker worker(Wx(t.path() / "none.zip"));
    const zel::ArchiveResult r = worker.Wait();
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);

    const wxString text = "Can not open file '" + Wx(t.path() / "none.zip") + "'.";
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].first, "gxZipExtract");
    EXPECT_EQ(log.records[0].second, text);
    EXPECT_EQ(r.logged.front(), text);
    EXPECT_TRUE(worker.unzipDone.load());
}

TEST(Extraction, CancelStopsBeforeTheNextEntryAndTheNextRunIsClean)
{
    TempDir t;
    const fs::path zip = t.path() / "arc.zip";
    MakeZip(zip, {{"one", RandomBytes(1 << 20, 1)}, {"two", RandomBytes(1 << 20, 2)}, {"three", "3"}});

    std::atomic<bool> started{false}, cancelled{false};
    zel::ExtractOptions options;
    options.blockBytes = 64 * 1024;
    options.onProgress = [&](uint64_t) {
        started = true;
        for (int i = 0; i < 500 && !cancelled; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    options.logErrors = false;
    {
        zel::UnzipWorker worker(Wx(zip), options);
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        worker.Cancel();
        cancelled = true;
        const zel::ArchiveResult r = worker.Wait();
        EXPECT_EQ(r.status, zel::WorkStatus::Cancelled);
        EXPECT_FALSE(worker.unzipDone.load());
        // The entry being written is finished; no later entry is started.
        EXPECT_EQ(FilesBelow(t.path() / "arc"), (std::map<std::string, std::string>{{"one", RandomBytes(1 << 20, 1)}}));
    }
    const zel::ArchiveResult again = Extract(zip);
    ASSERT_TRUE(again.ok()) << again.failure.Describe();
    EXPECT_EQ(FilesBelow(t.path() / "arc(2)").size(), 3u);
}

// Over 4 GiB: opt-in, as it writes about 9 GB (ZELMORA_LARGE_TESTS=1).
TEST(Zip64, AnEntryOverFourGibibytesRoundTrips)
{
    if (!std::getenv("ZELMORA_LARGE_TESTS"))
        GTEST_SKIP() << "set ZELMORA_LARGE_TESTS=1 to run";
    TempDir t;
    const fs::path folder = t.path() / "big";
    fs::create_directories(folder);
    const uint64_t size = (uint64_t{4} << 30) + 12345;
    {
        std::ofstream out(folder / "huge.bin", std::ios::binary);
        out << "head";
        out.seekp(static_cast<std::streamoff>(size - 4));
        out << "tail";
    }
    WriteAll(folder / "small.txt", "small");
    const zel::ArchiveResult packed = Pack(folder);
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    std::string out;
    EXPECT_EQ(RunCommand("unzip -t " + Quote((t.path() / "big.zip").string()), &out), 0) << out;
    const zel::ArchiveResult extracted = Extract(t.path() / "big.zip");
    ASSERT_TRUE(extracted.ok()) << extracted.failure.Describe();
    EXPECT_EQ(fs::file_size(t.path() / "big(2)" / "huge.bin"), size);
    EXPECT_EQ(ReadAll(t.path() / "big(2)" / "small.txt"), "small");
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    return RUN_ALL_TESTS();
}
