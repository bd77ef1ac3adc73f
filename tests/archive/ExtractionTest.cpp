// Extraction of archives made to hurt or made elsewhere: names that are not
// plain, links in the way, modes and times, overlapping entries, archives
// that declare more than the disk holds.
#include "support/ArchiveSupport.h"

#include "base/FileSystem.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

using namespace zel::test;

namespace {

// Goes through a set so that comparisons don't depend on the order of Listing(). A name that
// occurred twice would show up once.
std::set<std::string> Names(const fs::path& dir)
{
    const std::vector<std::string> names = Listing(dir);
    return {names.begin(), names.end()};
}

// Turns the reported names into UTF-8 bytes to compare with plain literals. Being a set, it hides
// both the order of the reports and an entry reported twice.
std::set<std::string> Skipped(const zel::ArchiveResult& r)
{
    std::set<std::string> names;
    for (const wxString& name : r.skipped)
        names.insert(name.utf8_string());
    return names;
}

fs::path TargetOf(const zel::ArchiveResult& r)
{
    return zel::ToFsPath(r.path);
}

// A local date as the seconds since the epoch (zip's DOS times are local).
time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    // struct tm counts years from 1900 and months from 0, so LocalTime(2019, 5, 6, 7, 8, 10) sets
    // tm_year to 119 and tm_mon to 4.
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving applies on that date. With 0,
    // a summer date would come out an hour off in zones that have it.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Mounts a tmpfs of the given size for the life of the object.
class SmallDisk {
public:
    // A failed mount doesn't throw: the folder then stays an ordinary one on the surrounding disk,
    // without the size limit. Callers must check Mounted() before relying on the limit.
    SmallDisk(const fs::path& at, const char* size) : m_at(at)
    {
        fs::create_directories(at);
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
        // errno is turned into text at once, since later calls may overwrite it.
        if (!m_mounted)
            m_why = std::strerror(errno);
    }
    // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree even
    // while something in it is still open. The object has to be destroyed before the folder that
    // holds the mount point is removed.
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    const std::string& Why() const { return m_why; }

private:
    fs::path m_at;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace

TEST(ExtractionNames, EveryEntryComesOutUnderItsBytesOrIsReportedByName)
{
    TempDir t;
    const fs::path zip = t.path() / "names.zip";
    // Names given as bytes reach the archive as they are, flagged as UTF-8 or not. The entries
    // that follow the DOS one climb out of the target, start at the root, hold a zero byte or name
    // the folder itself.
    MakeZipWith(zip, R"PY(
save(make([
    entry("ok.txt", "ok"),
    entry(b"bad\xff\xfe.txt", "flagged, not UTF-8", utf8=True),
    entry("café/naïve.txt", "flagged UTF-8", utf8=True),
    entry(b"r\xe9sum\xe9.txt", "unflagged, from Unix"),
    entry(b"\x8f\xe0\xa8\xa2\xa5\xe2.txt", "unflagged, from DOS", system=0),
    entry("../up.txt", "x"),
    entry("ok/../../up2.txt", "x"),
    entry("/abs/planted.txt", "x"),
    entry(b"nul\0/../../x.txt", "x"),
    entry(".", "x"),
]))
)PY");
    const zel::ArchiveResult r = Extract(zip);
    ASSERT_TRUE(r.ok()) << r.failure.Describe();
    // Names are compared byte by byte. A name whose UTF-8 flag is wrong and an unflagged one from
    // Unix keep their raw bytes, while the unflagged one from DOS (system=0) is expected converted
    // to UTF-8.
    const std::map<std::string, std::string> expected = {
        {"ok.txt", "ok"},
        {"bad\xff\xfe.txt", "flagged, not UTF-8"},
        {"café/naïve.txt", "flagged UTF-8"},
        {"r\xe9sum\xe9.txt", "unflagged, from Unix"},
        {"Привет.txt", "unflagged, from DOS"},
    };
    EXPECT_EQ(FilesBelow(t.path() / "names"), expected);
    // Each left-out entry is named, in a form that shows (the zero byte as U+FFFD).
    EXPECT_EQ(Skipped(r), (std::set<std::string>{"../up.txt", "ok/../../up2.txt", "/abs/planted.txt",
                                                 "nul\xEF\xBF\xBD/../../x.txt", "."}))
        << Joined(r.skipped);
    // Looks at the parent folder too: "../up.txt" and "ok/../../up2.txt" would both land here,
    // beside the archive. It also shows that no temporary folder is left behind.
    EXPECT_EQ(Names(t.path()), (std::set<std::string>{"names.zip", "names"}));
}

TEST(ExtractionNames, NamesThatAreNotUtf8RoundTripThroughPackingAndExtraction)
{
    TempDir t;
    const fs::path folder = t.path() / "bytes";
    const std::map<std::string, std::string> files = {
        {"\xff\xfe.bin", "raw"},
        {"d\xe9j\xe0/x.txt", "latin-1 folder"},
        {"plain.txt", "plain"},
    };
    for (const auto& [name, content] : files)
        WriteAll(folder / name, content);
    ASSERT_TRUE(Pack(folder).ok());
    // The source folder "bytes" still exists, so the extraction can't use that name. The result is
    // therefore found through TargetOf(r) and not by a fixed path.
    const zel::ArchiveResult r = Extract(t.path() / "bytes.zip");
    ASSERT_TRUE(r.ok()) << r.failure.Describe();
    EXPECT_EQ(FilesBelow(TargetOf(r)), files);
    EXPECT_TRUE(r.skipped.empty()) << Joined(r.skipped);
}

TEST(ExtractionMetadata, ModesAndTimesOfArchivesMadeByUnixAreRestored)
{
    struct Expect {
        std::string path;
        unsigned mode;
        time_t mtime;   // 0: the time of extraction
    };
    // A real folder for bsdtar and Info-ZIP to pack, with its modes and times.
    const auto realFolder = [](const fs::path& src) {
        // Modes and times for the folder that the external tools pack. fromRealFolder below
        // repeats these values, so the two lists must be changed together.
        struct Item {
            const char* path;
            unsigned mode;
            time_t mtime;
        } items[] = {{"run.sh", 0751, 1600000000}, {"notes.txt", 0640, 1600000100},
                     {"sub/deep.txt", 0604, 1600000300}, {"sub", 0750, 1600000200}};
        for (const Item& i : items) {
            // "sub" is a folder and comes into being when sub/deep.txt is written.
            if (std::string(i.path) != "sub")
                WriteAll(src / i.path, i.path);
        }
        // Times are set in a second pass, once all files exist, because creating a file in "sub"
        // changes the folder's own modification time.
        for (const Item& i : items) {
            fs::permissions(src / i.path, static_cast<fs::perms>(i.mode));
            // Access and modification time, in whole seconds, because the check compares st_mtime
            // only.
            const struct timespec times[2] = {{i.mtime, 0}, {i.mtime, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (src / i.path).c_str(), times, 0), 0);
        }
    };
    const std::vector<Expect> fromRealFolder = {
        {"run.sh", 0751, 1600000000}, {"notes.txt", 0640, 1600000100},
        {"sub/deep.txt", 0604, 1600000300}, {"sub", 0750, 1600000200}};

    struct Case {
        const char* name;
        std::function<void(const fs::path& zip, const fs::path& src)> make;
        std::vector<Expect> expected;
    } cases[] = {
        {"python, Unix modes and extended times",
         [](const fs::path& zip, const fs::path&) {
             // The high digits of each mode are the file type: 0o100640 is a regular file with
             // 0640. The setuid and sticky bits must be dropped, so 0o104755 gives 0755 and
             // 0o41777 gives 0777. "ro/" is listed before the file inside it, so its read-only
             // mode and its time hold only if they are applied after its contents are written.
             MakeZipWith(zip, R"PY(
save(make([
    entry("plain.txt", "p", mode=0o100640, extra=ut(1500000000)),
    entry("setuid", "s", mode=0o104755, extra=ut(1500000100)),
    entry("sticky/", mode=0o41777, extra=ut(1500000300)),
    entry("ro/", mode=0o40555, extra=ut(1400000000)),
    entry("ro/inside.txt", "r", mode=0o100444, extra=ut(1400000200)),
]))
)PY");
         },
         {{"plain.txt", 0640, 1500000000},
          {"setuid", 0755, 1500000100},
          {"sticky", 0777, 1500000300},
          {"ro", 0555, 1400000000},
          {"ro/inside.txt", 0444, 1400000200}}},
        {"python, Unix modes and DOS times only",
         [](const fs::path& zip, const fs::path&) {
             // Without the extra field only the DOS time is left. It is stored in steps of two
             // seconds, so the even 10 survives exactly.
             MakeZipWith(zip, R"PY(
save(make([entry("f.txt", "f", mode=0o100604, date=(2019, 5, 6, 7, 8, 10))]))
)PY");
         },
         {{"f.txt", 0604, LocalTime(2019, 5, 6, 7, 8, 10)}}},
        {"python, made by MS-DOS: owner only, time of extraction",
         [](const fs::path& zip, const fs::path&) {
             // With system=0 there are no Unix modes to restore, so private defaults are expected:
             // 0600 for the file and 0700 for the folder.
             MakeZipWith(zip, R"PY(
save(make([entry("dos.txt", "d", system=0), entry("dosdir/", system=0)]))
)PY");
         },
         {{"dos.txt", 0600, 0}, {"dosdir", 0700, 0}}},
        {"bsdtar",
         [&](const fs::path& zip, const fs::path& src) {
             realFolder(src);
             std::string out;
             // Packs from inside the source folder so that the stored names are relative. Naming
             // "sub" itself gives the folder its own entry, which carries its mode and time.
             ASSERT_EQ(RunCommand("cd " + Quote(src.string()) + " && bsdtar --format zip -cf " + Quote(zip.string()) +
                                      " run.sh notes.txt sub",
                                  &out),
                       0)
                 << out;
         },
         fromRealFolder},
        {"Info-ZIP",
         [&](const fs::path& zip, const fs::path& src) {
             realFolder(src);
             std::string out;
             ASSERT_EQ(RunCommand("cd " + Quote(src.string()) + " && zip -q -r " + Quote(zip.string()) +
                                      " run.sh notes.txt sub",
                                  &out),
                       0)
                 << out;
         },
         fromRealFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const fs::path zip = t.path() / "meta.zip";
        c.make(zip, t.path() / "src");
        // Taken before the extraction, as the lower bound for entries whose expected time is 0.
        const time_t before = std::time(nullptr);
        const zel::ArchiveResult r = Extract(zip);
        ASSERT_TRUE(r.ok()) << r.failure.Describe();
        for (const Expect& e : c.expected) {
            struct stat st;
            // lstat does not follow links, so a link in place of the entry would be seen as
            // itself.
            ASSERT_EQ(::lstat((t.path() / "meta" / e.path).c_str(), &st), 0) << e.path;
            // The mask 07777 keeps the setuid, setgid and sticky bits, so one that was wrongly
            // restored fails the comparison.
            EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path << std::oct << " mode " << (st.st_mode & 07777);
            if (e.mtime != 0)
                EXPECT_EQ(st.st_mtime, e.mtime) << e.path;
            else
                EXPECT_GE(st.st_mtime, before) << e.path;
        }
    }
}

TEST(ExtractionFolder, IsAlwaysANewFolderAndNeverReachedThroughALink)
{
    // arrange puts obstacles beside X.zip before the extraction, and target is the folder name
    // that must then be chosen. Anything that already has the name counts as taken, including
    // files and dangling links.
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> arrange;
        const char* target;
    } cases[] = {
        {"nothing in the way", [](const fs::path&) {}, "X"},
        {"X exists", [](const fs::path& d) { fs::create_directory(d / "X"); }, "X(2)"},
        {"X and X(2) exist: no merge",
         [](const fs::path& d) {
             fs::create_directory(d / "X");
             WriteAll(d / "X(2)" / "old.txt", "old");
         },
         "X(3)"},
        {"X(2) is a link to a folder elsewhere",
         [](const fs::path& d) {
             fs::create_directory(d / "X");
             fs::create_directory_symlink(d / "outside", d / "X(2)");
         },
         "X(3)"},
        {"X is a dangling link", [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "X"); }, "X(2)"},
        {"X is a file", [](const fs::path& d) { WriteAll(d / "X", "file"); }, "X(2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        // Made for every case, before arrange, so that links can point to it and the check that it
        // stays empty always has a folder to look at.
        fs::create_directory(t.path() / "outside");
        const fs::path zip = t.path() / "X.zip";
        MakeZipWith(zip, R"PY(
save(make([entry("a.txt", "A"), entry("d/b.txt", "B")]))
)PY");
        c.arrange(t.path());
        const zel::ArchiveResult r = Extract(zip);
        ASSERT_TRUE(r.ok()) << r.failure.Describe();
        EXPECT_EQ(r.path.utf8_string(), (t.path() / c.target).string() + "/");
        // symlink_status looks at the name itself, so a link to a folder does not pass as a
        // folder.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(t.path() / c.target)));
        EXPECT_EQ(FilesBelow(t.path() / c.target),
                  (std::map<std::string, std::string>{{"a.txt", "A"}, {"d/b.txt", "B"}}));
        EXPECT_TRUE(fs::is_empty(t.path() / "outside"));
        // Applies only where X(2) was a real folder beforehand: its old file must be untouched and
        // nothing added. The test on c.target leaves out the cases where X(2) is the new folder
        // itself.
        if (fs::is_directory(fs::symlink_status(t.path() / "X(2)")) && std::string(c.target) != "X(2)") {
            EXPECT_EQ(FilesBelow(t.path() / "X(2)"), (std::map<std::string, std::string>{{"old.txt", "old"}}));
        }
    }
}

TEST(ExtractionFolder, AFolderSwappedForALinkDuringTheRunIsNotFollowed)
{
    TempDir t;
    fs::create_directory(t.path() / "outside");
    const fs::path zip = t.path() / "X.zip";
    // d/a.bin comes first and is large, so that the swap can happen early. Two more entries then
    // go into "d", the last one after a visit to "e".
    MakeZipWith(zip, R"PY(
save(make([entry("d/a.bin", b"a" * 300000), entry("d/b.txt", "B"), entry("e/c.txt", "C"), entry("d/f.txt", "F")]))
)PY");
    bool swapped = false;
    zel::ExtractOptions options;
    // At 65536 bytes a block, the 300000 bytes of d/a.bin take four full blocks and part of a
    // fifth.
    options.blockBytes = 64 * 1024;
    options.onProgress = [&](uint64_t) {
        if (swapped)
            return;
        // The folder is filled under its hidden name.
        for (const auto& e : fs::directory_iterator(t.path())) {
            if (!zel::IsTemporaryName(e.path().filename().string()))
                continue;
            // Set before the rename so that later progress calls leave the folders alone.
            swapped = true;
            fs::rename(e.path() / "d", e.path() / "d.moved");
            fs::create_directory_symlink(t.path() / "outside", e.path() / "d");
        }
    };
    const zel::ArchiveResult r = Extract(zip, options);
    // Without this check the test would also pass if the swap had never taken place.
    EXPECT_TRUE(swapped);
    // Either outcome of the run is accepted. What counts is that nothing was written through the
    // link.
    EXPECT_TRUE(fs::is_empty(t.path() / "outside")) << (r.ok() ? "done" : r.failure.Describe().utf8_string());
}

TEST(ExtractionLimits, ArchivesWhoseEntriesOverlapOrDisagreeAreRefusedBeforeWriting)
{
    // In the first overlap case the directory is doubled under a second name of equal length, so
    // both records point to one local header. In the second, a whole entry is stored as the data
    // of outer.bin, and bytes 42 to 45 of its record, the local header offset, are set to 30 + 9 =
    // 39, where that data begins.
    struct Case {
        const char* name;
        // Bytes 20 to 27 of a record and 18 to 25 of a local header hold the packed and unpacked
        // sizes. An entry of 100 bytes named a.txt takes 30 + 5 + 100 = 135 bytes, so a size of
        // 150 runs into the directory. With 235 in the local header it ends at 270, having
        // swallowed b.txt completely. The extra field claims 0xfff0 = 65520 bytes but has 5.
        const char* python;
        const char* reasonHas;
    } cases[] = {
        {"two directory records share one entry",
         R"PY(
local, records, _ = split(make([entry("a.txt", "A" * 1000)]))
save(join(local, records + records.replace(b"a.txt", b"b.txt"), 2))
)PY",
         "overlap"},
        {"an entry's data holds another entry",
         R"PY(
inner_local, inner_records, _ = split(make([entry("inner.txt", "I" * 1000)]))
outer_local, outer_records, _ = split(make([entry("outer.bin", bytes(inner_local))]))
inner_records[42:46] = u32(30 + len("outer.bin"))
save(join(outer_local, outer_records + inner_records, 2))
)PY",
         "overlap"},
        {"an entry reaches into the directory",
         R"PY(
local, records, _ = split(make([entry("a.txt", "A" * 100)]))
records[20:28] = u32(150) + u32(150)
save(join(local, records, 1))
)PY",
         "damaged"},
        {"an extra field runs past its header",
         R"PY(
save(make([entry("a.txt", "A" * 100, extra=b"\x55\x54\xf0\xff" + b"\1" * 5)]))
)PY",
         "damaged"},
        {"the local header declares more than the directory",
         R"PY(
local, records, _ = split(make([entry("a.txt", "A" * 100), entry("b.txt", "B" * 100)]))
local[18:26] = u32(235) + u32(235)
save(join(local, records, 2))
)PY",
         "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const fs::path zip = t.path() / "bomb.zip";
        MakeZipWith(zip, c.python);
        const zel::ArchiveResult r = Extract(zip);
        EXPECT_EQ(r.status, zel::WorkStatus::Failed);
        EXPECT_TRUE(r.failure.Describe().Contains(c.reasonHas)) << r.failure.Describe();
        const fs::path target = t.path() / "bomb";
        // An empty target folder is tolerated, but no file may have been written.
        EXPECT_TRUE(!fs::exists(target) || FilesBelow(target).empty());
    }
}

TEST(ExtractionLimits, AnEntryNeverWritesMoreThanItDeclares)
{
    TempDir t;
    const fs::path zip = t.path() / "liar.zip";
    // 1 MiB of zeros, deflated, declared as 1000 bytes in both headers.
    MakeZipWith(zip, R"PY(
local, records, _ = split(make([entry("z.bin", b"\0" * (1 << 20), deflate=True)]))
local[22:26] = u32(1000)
records[24:28] = u32(1000)
save(join(local, records, 1))
)PY");
    zel::ExtractOptions options;
    options.logErrors = false;
    // The worker is used directly because Done() is read after the run.
    zel::UnzipWorker worker(Wx(zip), options);
    const zel::ArchiveResult r = worker.Wait();
    EXPECT_EQ(r.status, zel::WorkStatus::Failed);
    EXPECT_EQ(r.failure.Describe(), "Can not read zip entry 'z.bin'.");
    // The data would inflate to 1048576 bytes, yet the count must stop at the declared 1000.
    EXPECT_LE(worker.Done(), 1000u);
    // Neither a partial file nor a target folder may remain after the failure.
    EXPECT_EQ(Listing(t.path()), std::vector<std::string>{"liar.zip"});
}

TEST(ExtractionLimits, TheDeclaredTotalMustFitTheFreeSpaceBeforeAnythingIsWritten)
{
    TempDir t;
    // Declared after t, so it is destroyed first and the mount is gone when the temporary folder
    // is cleaned up.
    SmallDisk disk(t.path() / "small", "1m");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here: " << disk.Why();
    // Two MiB of zeros packed into a few kilobytes.
    const fs::path big = t.path() / "small" / "big.zip";
    MakeZipWith(big, R"PY(
save(make([entry("one.bin", b"\0" * (1 << 20), deflate=True), entry("two.bin", b"\0" * (1 << 20), deflate=True)]))
)PY");
    // Makes sure the archive itself takes little of the disk, so the refusal comes from the
    // declared sizes.
    ASSERT_LT(fs::file_size(big), 20000u);
    const zel::ArchiveResult refused = Extract(big);
    EXPECT_EQ(refused.status, zel::WorkStatus::Failed);
    EXPECT_TRUE(refused.failure.Describe().Contains("free space")) << refused.failure.Describe();
    // 2 * 1048576 = 2097152: the message must give the sum over both entries, not the size of one.
    EXPECT_TRUE(refused.failure.Describe().Contains("2097152")) << refused.failure.Describe();
    const fs::path target = t.path() / "small" / "big";
    EXPECT_TRUE(!fs::exists(target) || FilesBelow(target).empty());

    // What fits is extracted on the same disk.
    const fs::path fits = t.path() / "small" / "fits.zip";
    MakeZipWith(fits, R"PY(
save(make([entry("half.bin", b"\1" * 300000, deflate=True)]))
)PY");
    const zel::ArchiveResult r = Extract(fits);
    ASSERT_TRUE(r.ok()) << r.failure.Describe();
    EXPECT_EQ(fs::file_size(t.path() / "small" / "fits" / "half.bin"), 300000u);
}

TEST(ExtractionLimits, DescriptorsAndPrefixesAreNotMistakenForOverlaps)
{
    TempDir t;
    // The archives are written to the parent of this folder, so they never become part of what is
    // packed.
    const fs::path src = t.path() / "src";
    WriteAll(src / "a.txt", "hello");
    WriteAll(src / "sub" / "b.bin", RandomBytes(5000, 1));
    const std::map<std::string, std::string> files = FilesBelow(src);
    const std::string s = Quote(src.string());
    // name is also the stem of the archive, and so the name of the folder it is extracted to. The
    // order matters: "prefixed-adjusted" copies the archive made by "prefixed". That one has 1000
    // zero bytes in front, which its recorded offsets don't count until zip -A corrects them.
    // "streamed" packs standard input, which zip stores under the name "-".
    struct Tool {
        const char* name;
        std::string command;
        std::map<std::string, std::string> expected;
    } tools[] = {
        {"infozip-descriptors", "cd " + s + " && zip -q -r -fd ../infozip-descriptors.zip .", files},
        {"bsdtar-deflated", "cd " + s + " && bsdtar --format zip -cf ../bsdtar-deflated.zip .", files},
        {"streamed", "cd " + s + " && printf streamed | zip -q - - > ../streamed.zip", {{"-", "streamed"}}},
        {"prefixed", "cd " + s + " && zip -q -r ../p.zip . && head -c 1000 /dev/zero | cat - ../p.zip > ../prefixed.zip",
         files},
        {"prefixed-adjusted", "cd " + s + " && cp ../prefixed.zip ../prefixed-adjusted.zip && zip -q -A ../prefixed-adjusted.zip",
         files},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        std::string out;
        ASSERT_EQ(RunCommand(tool.command, &out), 0) << out;
        const zel::ArchiveResult r = Extract(t.path() / (std::string(tool.name) + ".zip"));
        ASSERT_TRUE(r.ok()) << r.failure.Describe();
        EXPECT_EQ(FilesBelow(t.path() / tool.name), tool.expected);
    }
}
