// Packing and extraction on real folders, checked against real zip tools.
#include "support/ArchiveSupport.h"

#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <fstream>
#include <csignal>
#include <fcntl.h>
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

// The four vectors run in parallel: index i in each describes the same archive entry, in the order
// the archive lists them. crcOk stays false unless the script's first line is exactly "OK".
struct Listed {
    bool crcOk = false;
    std::vector<std::string> names;
    std::vector<int> methods, utf8Flags, ages;
};

Listed ListZip(const fs::path& zip)
{
    // A failing script is recorded as a non-fatal failure and the function goes on, since gtest's
    // ASSERT macros need a function that returns void. With no "OK" on the first line the caller
    // then also sees crcOk false.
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
        // The three numbers are read as words and the rest of the line is the name, so that names
        // with spaces stay whole: "0 1 2 café/naïve résumé.txt" gives method 0, flag 1, age 2 and
        // the full name. std::ws drops the one blank before the name; a name that began with
        // blanks would lose them too.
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
    // The contents travel to Python through files and the names through a list file, not through
    // the command line, so quotes, zero bytes and megabytes of data need no escaping. Names must
    // not hold a line break, which is what separates the lines of the list.
    TempDir staging;
    std::string list;
    int i = 0;
    for (const auto& [name, content] : entries) {
        // The data files are numbered instead of named after their entries. Callers pass names
        // such as "../evil1.txt" and the same name twice, which as real paths would leave the
        // staging folder or overwrite each other.
        const fs::path data = staging.path() / std::to_string(i++);
        WriteAll(data, content);
        // Each entry takes two lines, name then data path. The script drops the empty piece after
        // the last line break and takes the even lines as names and the odd ones as paths, so two
        // entries give four lines and two pairs.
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
    // A fatal failure here returns from MakeZip() only; the calling test carries on and then fails
    // on the archive that is not there.
    ASSERT_EQ(Python(program, Quote(zip.string()) + " " + Quote((staging.path() / "list").string()) +
                                  (deflated ? " deflated" : " stored"), &out), 0) << out;
}

// Folder names in three scripts, nested folders, hidden and empty files.
std::map<std::string, std::string> MakeVariedTree(const fs::path& root)
{
    // The map is both the recipe for the tree and the expected result: its keys are relative paths
    // with "/" and its values the bytes, the form FilesBelow() is compared with. big.bin is 17
    // bytes longer than 3 MiB, so its end does not fall on a power-of-two block border.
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
    // The empty folders are not in the returned map. A comparison with the map therefore covers
    // files alone, and a test that cares about folders has to compare TreeBelow() as well.
    fs::create_directories(root / "empty_dir");
    fs::create_directories(root / "sub" / "empty2" / "deeper");
    return files;
}

// Names directly inside `root`, hidden ones included, without going deeper. Tests compare it with
// the exact set they expect, so that a leftover temporary file or folder next to the result shows
// up whatever it is called.
std::set<std::string> Entries(const fs::path& root)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace

TEST(ArchiveNaming, FolderNameAndNumberedArchiveNames)
{
    TempDir t;
    fs::create_directories(t.path() / "Reports.2019");
    fs::create_directories(t.path() / "plain");
    // `third` is what ArchivePathFor() gives for index 2. The plain name counts as the first, so
    // index 0 has no number and index 2 gives "(3)", as in "Reports(3).zip".
    struct Case {
        std::string selection, folderName, archive, third;
    } cases[] = {
        {(t.path() / "Reports.2019").string(), "Reports", (t.path() / "Reports.zip").string(),
         (t.path() / "Reports(3).zip").string()},
        {(t.path() / "Reports.2019").string() + "///", "Reports", (t.path() / "Reports.zip").string(),
         (t.path() / "Reports(3).zip").string()},
        {(t.path() / "plain").string(), "plain", (t.path() / "plain.zip").string(),
         (t.path() / "plain(3).zip").string()},
    };
    // The folder name ends before the dot, so "Reports.2019" gives "Reports", and slashes at the
    // end of the selection change nothing. NameArchive() and index 0 of ArchivePathFor() must
    // agree on the path.
    for (const Case& c : cases) {
        zel::ArchiveName name;
        ASSERT_FALSE(zel::NameArchive(wxString::FromUTF8(c.selection), name)) << c.selection;
        EXPECT_EQ(name.folderName.utf8_string(), c.folderName) << c.selection;
        EXPECT_EQ(name.archivePath.utf8_string(), c.archive) << c.selection;
        EXPECT_EQ(zel::ArchivePathFor(name, 0).utf8_string(), c.archive) << c.selection;
        EXPECT_EQ(zel::ArchivePathFor(name, 2).utf8_string(), c.third) << c.selection;
        EXPECT_EQ(zel::ZipDialogMessage(name.folderName).utf8_string(),
                  "Please wait, Creating zip file of \"" + c.folderName + "\"");
    }
    // A root has no last path component that could name an archive, however many slashes it is
    // written with, so it must be refused with a reason that says so.
    for (const char* root : {"/", "///"}) {
        zel::ArchiveName name;
        const zel::Failure refused = zel::NameArchive(root, name);
        EXPECT_TRUE(refused) << root;
        EXPECT_TRUE(refused.Describe().Contains("root")) << refused.Describe();
    }
}

// The archive is first judged by CheckArchive(), Python's zipfile and unzip, and only then
// unpacked by the project's own extraction. A mistake that packer and extractor share would cancel
// out in a round trip alone.
TEST(Packing, RoundTripKeepsNamesBytesModesAndTimesOfFilesAndFolders)
{
    TempDir t;
    const fs::path folder = t.path() / "tree";
    const auto files = MakeVariedTree(folder);

    const zel::ArchiveResult packed = Pack(folder);
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    const fs::path zip = t.path() / "tree.zip";
    EXPECT_EQ(packed.path.utf8_string(), zip.string());
    EXPECT_EQ(CheckArchive(zip, folder), "OK\n");

    const Listed listed = ListZip(zip);
    EXPECT_TRUE(listed.crcOk);
    EXPECT_EQ(listed.names.size(), TreeBelow(folder).size());   // every file and folder, no doubles
    std::string out;
    EXPECT_EQ(RunCommand("unzip -t " + Quote(zip.string()), &out), 0) << out;

    // "tree" exists, so the archive goes into "tree(2)".
    const zel::ArchiveResult extracted = Extract(zip);
    ASSERT_TRUE(extracted.ok()) << extracted.failure.Describe();
    // The reported path ends in a slash, while fs::path joins give none, so it is added for the
    // comparison.
    EXPECT_EQ(extracted.path.utf8_string(), (t.path() / "tree(2)").string() + "/");
    EXPECT_EQ(FilesBelow(t.path() / "tree(2)"), files);
    EXPECT_EQ(TreeBelow(t.path() / "tree(2)"), TreeBelow(folder));   // empty folders, modes and times too
    // The exact set also shows that neither run leaves a temporary file or folder behind.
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
    // Opening a fifo for reading blocks until somebody opens it for writing, and here nobody does.
    // A packer that took it for a file would hang, so it has to be left out by its kind.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

    const zel::ArchiveResult packed = Pack(folder);
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    // A folder's entry, then what it holds, then the files and links beside it.
    const std::vector<std::string> names = ListZip(t.path() / "f.zip").names;
    // Six entries: "sub/", its two children, then a.txt, link.txt and out.txt. The fifo is the one
    // that is missing.
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[0], "sub/");
    // The positions of the groups are fixed, but the order inside a group is not part of the rule,
    // so each group is compared as a set. The range from 1 to 3 holds exactly the two children of
    // "sub/".
    EXPECT_EQ(std::set<std::string>(names.begin() + 1, names.begin() + 3),
              (std::set<std::string>{"sub/b.txt", "sub/up"}));
    EXPECT_EQ(std::set<std::string>(names.begin() + 3, names.end()),
              (std::set<std::string>{"a.txt", "link.txt", "out.txt"}));
    EXPECT_EQ(CheckArchive(t.path() / "f.zip", folder), "OK\n");   // each link's data is its target
}

// "Empty" is a folder holding nothing at all: what the archive keeps
// (an empty file, an empty folder, a link) and what it names as left out
// make a folder worth packing.
TEST(Packing, AFolderIsEmptyOnlyWhenItHoldsNothing)
{
    // `fill` builds the content inside a folder that already exists, and `empty` is the expected
    // answer. In the cases with "sub" the content lies a level down, and the link points to a path
    // that need not exist, so an answer that followed it would go wrong.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> fill;
        bool empty;
    } cases[] = {
        {"nothing", [](const fs::path&) {}, true},
        {"an empty file", [](const fs::path& f) { WriteAll(f / "sub" / "zero", ""); }, false},
        {"an empty folder", [](const fs::path& f) { fs::create_directories(f / "sub" / "deeper"); }, false},
        {"a link", [](const fs::path& f) { fs::create_symlink("/nowhere", f / "l"); }, false},
        {"a fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "p").c_str(), 0600), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        fs::create_directories(t.path() / "f");
        c.fill(t.path() / "f");
        EXPECT_EQ(zel::FolderIsEmpty(Wx(t.path() / "f")), c.empty);
    }
}

// Folders (empty ones too) with their modes and times, links as links
// (never followed), a 0-byte file; a fifo is named as left out. Our
// extraction, Info-ZIP's unzip and bsdtar all give the folder back, and
// Python's zipfile, unzip and bsdtar read the archive.
TEST(Packing, EveryKindOfEntryRoundTripsAndOtherToolsReadIt)
{
    TempDir t;
    const fs::path folder = t.path() / "kinds";
    const fs::path outside = t.path() / "outside.txt";
    WriteAll(outside, "outside");
    MakeTreeWithEveryKind(folder, outside);
    // What extraction must give back is the source tree without the fifo. Checking that erase()
    // removed exactly one entry proves that the fifo was really in the tree, without which the
    // left-out check below would mean nothing.
    auto want = TreeBelow(folder);
    ASSERT_EQ(want.erase("a/pipe"), 1u);

    zel::FolderListing listing;
    ASSERT_FALSE(listing.List(Wx(folder)));
    ASSERT_EQ(listing.LeftOut().size(), 1u);
    EXPECT_EQ(listing.DisplayPath(listing.LeftOut()[0].folder, listing.LeftOut()[0].name),
              Wx(folder / "a" / "pipe"));
    // The size is taken from the listing alone, before anything is packed, and compared with the
    // real file size after Pack() has made its own run over the same folder.
    const uint64_t announced = zel::FolderPacker(listing).Size();

    const zel::ArchiveResult packed = Pack(folder);
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    const fs::path zip = t.path() / "kinds.zip";
    EXPECT_EQ(fs::file_size(zip), announced);
    EXPECT_EQ(CheckArchive(zip, folder), "OK\n");   // modes 0120777 and 040750, targets as data
    std::string out;
    EXPECT_EQ(RunCommand("unzip -t " + Quote(zip.string()), &out), 0) << out;
    EXPECT_EQ(RunCommand("unzip -l " + Quote(zip.string()), &out), 0) << out;
    // The blank before the name and the line break after it pin the whole name. A plain search for
    // "a/rel" would also accept a longer path that merely contains it.
    EXPECT_NE(out.find(" a/rel\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" empty/\n"), std::string::npos) << out;
    EXPECT_EQ(RunCommand("bsdtar -tvf " + Quote(zip.string()), &out), 0) << out;
    EXPECT_NE(out.find("a/rel -> b/f.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("abs -> " + outside.string()), std::string::npos) << out;
    // This is the listing's form of folder mode 040750: "d" for the folder, then rwx, r-x and no
    // rights for others.
    EXPECT_NE(out.find("drwxr-x---"), std::string::npos) << out;

    const zel::ArchiveResult ours = Extract(zip);
    ASSERT_TRUE(ours.ok()) << ours.failure.Describe();
    EXPECT_TRUE(ours.skipped.empty()) << Joined(ours.skipped);
    EXPECT_EQ(TreeBelow(t.path() / "kinds(2)"), want);

    // The same archive is unpacked by two independent tools, each into a folder of its own, so
    // that the result does not rest on this project's reader.
    for (const char* tool : {"unzip", "bsdtar"}) {
        SCOPED_TRACE(tool);
        const fs::path into = t.path() / tool;
        fs::create_directories(into);
        const std::string command = std::string(tool) == "unzip"
                                        ? "unzip -q " + Quote(zip.string()) + " -d " + Quote(into.string())
                                        : "bsdtar -xf " + Quote(zip.string()) + " -C " + Quote(into.string());
        ASSERT_EQ(RunCommand(command, &out), 0) << out;
        const auto theirs = TreeBelow(into);
        // Only the first six characters of each description are compared, enough to tell a
        // "folder" from a "link -", because modes and times may come out differently with other
        // tools. A missing path counts as an empty text and fails against the expected one.
        for (const char* path : {"a/rel", "abs", "a/b/f.txt", "zero", "empty"})
            EXPECT_EQ(theirs.count(path) ? theirs.at(path).substr(0, 6) : "", want.at(path).substr(0, 6)) << path;
        // A link's description holds its target, so links are compared in full: both the relative
        // and the absolute target must survive unchanged.
        EXPECT_EQ(theirs.at("a/rel"), want.at("a/rel"));
        EXPECT_EQ(theirs.at("abs"), want.at("abs"));
    }
    // The absolute link in the tree points at this file. Its content must be the same after three
    // extractions, which shows that none of them wrote through the link.
    EXPECT_EQ(ReadAll(outside), "outside");
}

TEST(Packing, ASelectedFolderThatIsALinkIsRefused)
{
    TempDir t;
    WriteAll(t.path() / "x" / "a.txt", "A");
    fs::create_directory_symlink(t.path() / "x", t.path() / "x" / "loop");
    fs::create_directory_symlink(t.path() / "x", t.path() / "elsewhere");
    // One link sits inside the folder it points to and the other beside it. The selected folder
    // itself is refused in both cases, even though both targets are real folders that could be
    // listed.
    for (const char* link : {"x/loop", "elsewhere"}) {
        zel::FolderListing listing;
        const zel::Failure refused = listing.List(Wx(t.path() / link));
        EXPECT_EQ(refused.what, zel::Action::FolderIsLink) << link;
        EXPECT_TRUE(refused.Describe().Contains("symbolic link")) << refused.Describe();
    }
    EXPECT_EQ(Entries(t.path()), (std::set<std::string>{"x", "elsewhere"}));
}

// The stream is exactly as long as announced before its first byte, for
// trees that need none, some and all of the Zip64 records (70,000 entries
// pass the 65,535 a plain end record counts).
TEST(Packing, TheStreamIsAsLongAsAnnouncedForAnyTree)
{
    // `make` fills a folder that exists already. Each tree is then listed, announced, packed and
    // checked, with the announced length coming from a listing of its own and not from the run
    // that writes the file.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"one empty file", [](const fs::path& f) { WriteAll(f / "empty", ""); }},
        {"every kind", [](const fs::path& f) { MakeTreeWithEveryKind(f, "/nowhere/at/all"); }},
        {"varied", [](const fs::path& f) { MakeVariedTree(f); }},
        {"long names",
         [](const fs::path& f) {
             // Five folders of 200 letters hold one file each with a name of 250, so an entry name
             // has 200 + 1 + 250 = 451 bytes. The file sizes run from 1 to 4001 bytes in steps of
             // 1000.
             for (int i = 0; i < 5; ++i)
                 WriteAll(f / std::string(200, static_cast<char>('a' + i)) / std::string(250, 'z'),
                          RandomBytes(1000 * i + 1, i));
         }},
        {"70000 entries",
         [](const fs::path& f) {
             for (int i = 0; i < 70000; ++i) {
                 const fs::path p = f / std::to_string(i % 100) / std::to_string(i);
                 // The files are spread over 100 folders by i % 100, so the first 100 values of i
                 // meet each folder exactly once and create it before its first file is written.
                 // With the folders' own entries the archive holds 70,100.
                 if (i < 100)
                     fs::create_directories(p.parent_path());
                 // Every seventh file, 10,000 in all, holds its own number as text; the others are
                 // empty. The archive thus mixes entries with and without data.
                 std::ofstream(p) << (i % 7 == 0 ? std::to_string(i) : std::string());
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const fs::path folder = t.path() / "f";
        fs::create_directories(folder);
        c.make(folder);
        zel::FolderListing listing;
        ASSERT_FALSE(listing.List(Wx(folder)));
        const uint64_t announced = zel::FolderPacker(listing).Size();
        const zel::ArchiveResult packed = Pack(folder);
        ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
        EXPECT_EQ(fs::file_size(t.path() / "f.zip"), announced);
        EXPECT_EQ(CheckArchive(t.path() / "f.zip", folder), "OK\n");
        std::string out;
        EXPECT_EQ(RunCommand("unzip -tq " + Quote((t.path() / "f.zip").string()), &out), 0) << out;
    }
}

// The length of archives too large to write in a test, from the field
// sizes of the zip format: local header 30 bytes + name + extra fields,
// central header 46 + name + extra fields, end record 22; the extended
// timestamp field takes 9 bytes in each header; a size of 0xFFFFFFFF or
// more takes a Zip64 field of 4 + 16 bytes in the local header and of
// 4 + 16 (+ 8 when the offset needs it too) in the central one; an offset
// of 0xFFFFFFFF or more takes 4 + 8 in the central header; 65,535 entries
// or more, or a central directory at or past 0xFFFFFFFF, add the Zip64 end
// record (56) and its locator (20).
TEST(Packing, AnnouncedLengthAtEveryZip64Threshold)
{
    // A 64-bit value, so that the sums in the table are worked out in 64 bits as soon as G4 takes
    // part; in 32 bits they would wrap.
    const uint64_t G4 = uint64_t{1} << 32;
    struct Case {
        const char* what;
        // Each shape is name length, data length and modification time. {5, 100, 1700000000} gives
        // a local part of 30 + 5 + 9 + 100 = 144, a central one of 46 + 5 + 9 = 60 and the end
        // record of 22, together 226. A time of 2^33 does not fit the timestamp field, so both
        // 9-byte fields drop out and 208 remain.
        std::vector<zel::EntryShape> entries;
        // The offset cases choose the first entry's data so that its local part ends exactly where
        // the second begins. With G4 - 1 - 40 bytes of data after 40 bytes of header the second
        // offset is 0xFFFFFFFF and costs 12 more bytes in the central header; one byte less and it
        // costs none.
        uint64_t length;
    } cases[] = {
        {"nothing", {}, 22},
        {"one small", {{5, 100, 1700000000}}, (30 + 5 + 9 + 100) + (46 + 5 + 9) + 22},
        {"time outside 32 bits", {{5, 100, int64_t{1} << 33}}, (30 + 5 + 100) + (46 + 5) + 22},
        // The entry needs no Zip64 field, but the central directory starts past 0xFFFFFFFF.
        {"just under the Zip64 size", {{3, G4 - 2, 0}}, (30 + 3 + 9 + G4 - 2) + (46 + 3 + 9) + 56 + 20 + 22},
        {"the Zip64 size", {{3, G4 - 1, 0}},
         (30 + 3 + 20 + 9 + G4 - 1) + (46 + 3 + 20 + 9) + 56 + 20 + 22},
        {"second entry's offset past 4 GiB", {{3, G4, 0}, {4, 10, 0}},
         (30 + 3 + 20 + 9 + G4) + (30 + 4 + 9 + 10) + (46 + 3 + 20 + 9) + (46 + 4 + 12 + 9) + 56 + 20 + 22},
        {"offset exactly 0xFFFFFFFF", {{1, G4 - 1 - (30 + 1 + 9), 0}, {1, 0, 0}},
         (30 + 1 + 9 + G4 - 1 - (30 + 1 + 9)) + (30 + 1 + 9) + (46 + 1 + 9) + (46 + 1 + 12 + 9) + 56 + 20 + 22},
        {"offset just under", {{1, G4 - 2 - (30 + 1 + 9), 0}, {1, 0, 0}},
         (30 + 1 + 9 + G4 - 2 - (30 + 1 + 9)) + (30 + 1 + 9) + (46 + 1 + 9) + (46 + 1 + 9) + 56 + 20 + 22},
    };
    for (const Case& c : cases) {
        // The shapes are asked for by index through a callback, so gigabytes of data or tens of
        // thousands of entries can be measured without a file or a listing behind them.
        EXPECT_EQ(zel::StoredZipLength(c.entries.size(), [&](size_t i) { return c.entries[i]; }), c.length)
            << c.what;
    }
    // The number of entries: 65,534 fit the plain end record, 65,535 do not.
    for (const size_t count : {size_t{65534}, size_t{65535}}) {
        // Each entry has a one-byte name and no data: 40 bytes local and 56 central, 96 together.
        // 65,534 entries give 6,291,264 + 22 = 6,291,286, and one more gives 6,291,360 + 76 + 22 =
        // 6,291,458.
        const uint64_t perEntry = (30 + 1 + 9) + (46 + 1 + 9);
        const uint64_t want = count * perEntry + (count >= 65535 ? 56 + 20 : 0) + 22;
        EXPECT_EQ(zel::StoredZipLength(count, [](size_t) { return zel::EntryShape{1, 0, 0}; }), want) << count;
    }
}

TEST(Packing, AFileThatChangesWhileItIsPackedFailsTheRun)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"shrinks", [](const fs::path& p) { fs::resize_file(p, 1000); }},
        {"is rewritten in place",
         [](const fs::path& p) {
             // The first ten bytes are written back as they were, so size and content stay the
             // same. Opening for reading and writing together keeps the file from being cut to
             // nothing. Only the file's times can give this change away.
             const std::string bytes = ReadAll(p);
             std::fstream(p, std::ios::in | std::ios::out | std::ios::binary).write(bytes.data(), 10);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const fs::path folder = t.path() / "f";
        WriteAll(folder / "a.bin", RandomBytes(300000, 1));
        WriteAll(folder / "b.bin", RandomBytes(300000, 2));
        zel::PackOptions options;
        // The hook runs once a file has been opened, so the change falls between the opening and
        // the end of the reading. It acts on a.bin alone and leaves b.bin as it was listed.
        options.faults.afterOpening = [&](const wxString& path) {
            if (path.EndsWith("/a.bin"))
                c.change(folder / "a.bin");
        };
        const zel::ArchiveResult r = Pack(folder, options);
        EXPECT_EQ(r.status, zel::WorkStatus::Failed);
        EXPECT_EQ(r.failure.what, zel::Action::ChangedWhilePacked) << r.failure.Describe();
        EXPECT_TRUE(r.failure.Describe().Contains("a.bin' changed while it was packed")) << r.failure.Describe();
        // The failed run must leave no archive, not even a partial one under another name.
        EXPECT_EQ(Entries(t.path()), std::set<std::string>{"f"});
    }
    // Between the listing and the packing: another file, or gone.
    for (const bool remove : {false, true}) {
        // The listing and the packer are used directly here, because Pack() would do both in one
        // go and leave no moment in between to swap or remove the file.
        TempDir t;
        const fs::path folder = t.path() / "f";
        WriteAll(folder / "a.bin", "listed");
        zel::FolderListing listing;
        ASSERT_FALSE(listing.List(Wx(folder)));
        fs::remove(folder / "a.bin");
        if (!remove)
            WriteAll(folder / "a.bin", "listed");   // same size, another file
        zel::FolderPacker packer(listing);
        std::vector<uint8_t> block(4096);
        size_t got = 0;
        // The whole archive would be far smaller than the 4096-byte block, so a single Read() has
        // to reach the file and report that it is not the one listed.
        const zel::Failure f = packer.Read(block.data(), block.size(), got);
        EXPECT_EQ(f.what, zel::Action::ChangedWhilePacked) << remove << " " << f.Describe();
    }
}

// For the strong format each file is read once ahead of its entry: the
// archive is the very same, no byte comes late, and a file rewritten between
// the two reads (its time put back) is caught by its CRC.
TEST(Packing, CrcsReadAheadGiveTheSameArchiveWithoutLateBytes)
{
    TempDir t;
    const fs::path folder = t.path() / "f";
    WriteAll(folder / "a.bin", RandomBytes(300000, 1));
    WriteAll(folder / "sub" / "b.txt", "small");
    WriteAll(folder / "sub" / "empty", "");
    const zel::ArchiveResult plain = Pack(folder);
    ASSERT_TRUE(plain.ok()) << plain.failure.Describe();
    zel::PackOptions ahead;
    ahead.crcFirst = true;
    // The first archive already took "f.zip", so this run has to choose another name. That keeps
    // both files side by side for the byte-by-byte comparison.
    const zel::ArchiveResult read = Pack(folder, ahead);
    ASSERT_TRUE(read.ok()) << read.failure.Describe();
    EXPECT_NE(plain.path, read.path);
    EXPECT_TRUE(ReadAll(zel::ToFsPath(plain.path)) == ReadAll(zel::ToFsPath(read.path)));

    {
        zel::FolderListing listing;
        ASSERT_FALSE(listing.List(Wx(folder)));
        zel::FolderPacker packer(listing, ahead);
        std::vector<uint8_t> block(4096);   // each header leaves the buffer before its data ends
        uint64_t total = 0;
        bool late = false;
        for (;;) {
            size_t got = 0;
            ASSERT_FALSE(packer.Read(block.data(), block.size(), got));
            zel::LateBytes bytes;
            // Late bytes are asked for after each Read(), until the first are seen. With the CRCs
            // known beforehand no header needs correcting after it has left the buffer, so there
            // must be none in the whole stream.
            late = late || packer.TakeLateBytes(bytes);
            total += got;
            // Read() fills the block completely until the stream ends, so a short block, an empty
            // one included, is the last. `total` is added up before this test so that the last
            // part counts too.
            if (got < block.size())
                break;
        }
        EXPECT_EQ(total, packer.Size());
        EXPECT_FALSE(late);
    }

    // Rewritten after its CRC was read, with its time put back.
    zel::FolderListing listing;
    ASSERT_FALSE(listing.List(Wx(folder)));
    bool changed = false;
    // The entries of "sub" come before a.bin and their files hold 5 and 0 bytes. A count above 5
    // therefore means that bytes of a.bin itself are being packed. `changed` is set first, so the
    // file is rewritten once only.
    ahead.onProgress = [&](uint64_t done) {
        if (changed || done <= 5)   // still in the small files
            return;
        changed = true;
        const fs::path a = folder / "a.bin";
        struct stat st;
        ASSERT_EQ(::stat(a.c_str(), &st), 0);
        // The four bytes go near the end of the 300,000, well ahead of a packer that hands out
        // 4096 at a time. The size stays the same, and the access and modification times saved
        // above are put back afterwards.
        std::fstream(a, std::ios::in | std::ios::out | std::ios::binary).seekp(299000).write("XXXX", 4);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    };
    zel::FolderPacker packer(listing, ahead);
    std::vector<uint8_t> block(4096);
    zel::Failure f;
    for (size_t got = block.size(); !f && got == block.size();)
        f = packer.Read(block.data(), block.size(), got);
    // Without this check the test could not tell a change that was caught from a hook that never
    // came to rewrite the file.
    EXPECT_TRUE(changed);
    EXPECT_EQ(f.what, zel::Action::ChangedWhilePacked) << f.Describe();
}

TEST(Packing, AnUnreadableFileOrFolderEndsTheRunWithItsReason)
{
    struct Case {
        const char* what;
        // `arrange` sets up the trouble on disk, in the options or both. One case injects a failed
        // open through the fault option, one takes all rights from a real folder, and one removes
        // the selected folder itself.
        std::function<void(const fs::path&, zel::PackOptions&)> arrange;
        std::string reasonHas;
    } cases[] = {
        {"unreadable file",
         [](const fs::path& f, zel::PackOptions& o) {
             WriteAll(f / "sub" / "locked.txt", "x");
             o.faults.failOpenOf = "/locked.txt";
         },
         "locked.txt': Permission denied"},
        {"unreadable folder",
         [](const fs::path& f, zel::PackOptions&) {
             WriteAll(f / "closed" / "x.txt", "x");
             fs::permissions(f / "closed", fs::perms::none);
         },
         "closed': Permission denied"},
        {"missing folder", [](const fs::path& f, zel::PackOptions&) { fs::remove_all(f); },
         "Could not open the folder"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const fs::path folder = t.path() / "f";
        WriteAll(folder / "a.txt", "A");
        zel::PackOptions options;
        c.arrange(folder, options);
        zel::ArchiveResult r;
        {
            // Root is not stopped by permission bits, so the closed folder would be no obstacle to
            // a test run as root. The guard lives for the Pack() call alone; arranging the folder
            // and giving its rights back happen outside it.
            const AsNobody nobody;
            r = Pack(folder, options);
        }
        EXPECT_EQ(r.status, zel::WorkStatus::Failed);
        EXPECT_NE(r.failure.Describe().utf8_string().find(c.reasonHas), std::string::npos) << r.failure.Describe();
        const auto left = Entries(t.path());
        // The parent is empty when the case removed the selected folder and holds just "f"
        // otherwise. In both cases no archive, finished or not, may be there.
        EXPECT_TRUE(left.empty() || left == std::set<std::string>{"f"});
        // A folder without rights cannot be listed by an ordinary user, so its rights are given
        // back before the temporary folder around it has to go.
        if (fs::exists(folder / "closed"))
            fs::permissions(folder / "closed", fs::perms::owner_all);
    }
}

// A status call that fails (the name went away after the folder was read)
// leaves that name out; it does not fail the listing through a stray errno.
TEST(Packing, ANameThatGoesAwayDuringTheListingIsLeftOut)
{
    TempDir t;
    const fs::path folder = t.path() / "f";
    WriteAll(folder / "stays.txt", "stays");
    WriteAll(folder / "sub" / "goes.txt", "goes");
    WriteAll(folder / "sub" / "also.txt", "also");
    zel::PackOptions options;
    // The hook runs when the names of a folder have been read and before their status is asked,
    // with the folder's path relative to the selected one. Removing goes.txt at that moment leaves
    // a name in hand whose file no longer exists.
    options.listFaults.afterReadingNames = [&](const std::string& relative) {
        if (relative == "sub")
            fs::remove(folder / "sub" / "goes.txt");
    };
    const zel::ArchiveResult r = Pack(folder, options);
    ASSERT_TRUE(r.ok()) << r.failure.Describe();
    // The full order can be compared here, as each level has a single surviving file: first
    // "sub/", then what it holds, then the file beside it.
    EXPECT_EQ(ListZip(t.path() / "f.zip").names, (std::vector<std::string>{"sub/", "sub/also.txt", "stays.txt"}));
}

// 8,000 levels with a limit of 64 open descriptors: listed and packed
// with a bounded set open, the only file at the bottom found.
TEST(Packing, ADeepFolderIsWalkedWithABoundedNumberOfDescriptors)
{
    TempDir t;
    const fs::path folder = t.path() / "deep";
    // The path to the bottom is about 16,000 bytes long, more than the 4096 Linux takes in one
    // path, so the tree is handed to RemoveTree(). The object is declared after `t` and so
    // destroyed before it, also when an ASSERT leaves the test early.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { RemoveTree(p); }
    } cleanup{folder};
    MakeDeepFolder(folder, 8000, "d", "bottom.txt", "at the bottom");
    EXPECT_FALSE(zel::FolderIsEmpty(Wx(folder)));

    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit limit = old;
    // The walk may hold up to kWindow folders open at once; the other 64 are for what the process
    // has open anyway. Keeping a descriptor for each of the 8,000 levels would run into this
    // limit.
    limit.rlim_cur = 64 + zel::FolderCursor::kWindow;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    zel::FolderListing listing;
    const zel::Failure listed = listing.List(Wx(folder));
    zel::ArchiveResult packed;
    // The results are only stored while the limit is low and are checked after it is back. An
    // ASSERT in between would return with the limit still in force, for the tools started below
    // and for the tests that follow.
    if (!listed)
        packed = Pack(folder);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_FALSE(listed) << listed.Describe();
    ASSERT_EQ(listing.Files().size(), 8001u);   // 8,000 folder entries and the file
    // One more than the 8,000 levels, as the selected folder itself counts as a folder here
    // although it gets no entry in the archive.
    EXPECT_EQ(listing.Folders().size(), 8001u);
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    std::string out;
    // Python confirms the count and that the last entry is the file at the bottom. Its name has
    // 8,000 times "d/" plus "bottom.txt", 16,010 bytes, which still fits the 16-bit name length of
    // the zip format.
    EXPECT_EQ(Python("import sys, zipfile\n"
                     "entries = zipfile.ZipFile(sys.argv[1]).infolist()\n"
                     "print(len(entries) == 8001 and entries[-1].filename == 'd/' * 8000 + 'bottom.txt')",
                     Quote((t.path() / "deep.zip").string()), &out),
              0);
    EXPECT_EQ(out, "True\n");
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
    // One counter serves the whole run instead of starting again for each name: the four
    // collisions take 0, 1, 2 and 3. The number goes before the last dot, so "c.tar.gz" becomes
    // "c.tar3.gz", and to the end of a name without one, as in "README2".
    expected.insert({{"a0.txt", "5"}, {"b1.txt", "6"}, {"README2", "7"}, {"sub/c.tar3.gz", "8"}});
    EXPECT_EQ(FilesBelow(t.path() / "twice"), expected);

    // A relative archive path (from the command line) is taken from the
    // working folder, never from the root.
    const fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process, so it is put back before anything is
    // checked. "arc", "arc(2)" and "arc(3)" exist by now, which makes "arc(4)" the next free name.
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
         "cd " + s + " && " + Python3() + " -c 'import os, zipfile\n"
                     "z = zipfile.ZipFile(\"../python.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
                     "[z.write(os.path.join(d, f), os.path.join(d, f)[2:]) for d, _, fs in os.walk(\".\") for f in fs]\n"
                     "z.close()'"},
    };
    // Each tool writes its archive beside `src` and under its own name, so the extraction goes
    // into a free folder of that name. Only files are compared, as the Python archive holds no
    // folder entries.
    for (const Tool& tool : tools) {
        std::string out;
        ASSERT_EQ(RunCommand(tool.command, &out), 0) << tool.name << ": " << out;
        const fs::path zip = t.path() / (std::string(tool.name) + ".zip");
        ASSERT_EQ(zel::CheckZip(Wx(zip)), zel::ZipCheck::Readable) << tool.name;
        const zel::ArchiveResult r = Extract(zip);
        ASSERT_TRUE(r.ok()) << tool.name << ": " << r.failure.Describe();
        EXPECT_EQ(FilesBelow(t.path() / tool.name), files) << tool.name;
        EXPECT_TRUE(r.skipped.empty()) << tool.name;
    }
}

// Link entries of other tools' archives become links too, made after
// every file: an entry below a link's name lands in a new folder of that
// name, never where the link points, and the link then takes the run's
// counter. Targets that leave the folder are kept as they stand.
TEST(Extraction, LinkEntriesBecomeLinksAndAreNeverWrittenThrough)
{
    TempDir t;
    const fs::path src = t.path() / "src";
    const fs::path outside = t.path() / "outside";
    fs::create_directories(outside);
    MakeTreeWithEveryKind(src, outside);
    // The fifo goes before the tree is read, so `want` holds only kinds that the archives can
    // carry and needs no correction later.
    fs::remove(src / "a" / "pipe");
    const auto want = TreeBelow(src);
    const std::string s = Quote(src.string());
    struct Tool {
        const char* name;
        std::string command;
    } tools[] = {
        {"infozip", "cd " + s + " && zip -q -y -r ../infozip.zip ."},
        {"bsdtar", "cd " + s + " && bsdtar --format zip -cf ../bsdtar.zip ."},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        std::string out;
        ASSERT_EQ(RunCommand(tool.command, &out), 0) << out;
        const zel::ArchiveResult r = Extract(t.path() / (std::string(tool.name) + ".zip"));
        ASSERT_TRUE(r.ok()) << r.failure.Describe();
        const auto got = TreeBelow(t.path() / tool.name);
        // Unlike the comparison of foreign extractors, the whole description counts here, as this
        // project's extraction made the result. A path that is missing becomes an empty text, so
        // that the check fails where at() would throw.
        for (const char* path : {"a/rel", "abs", "a/b/f.txt", "zero", "empty"})
            EXPECT_EQ(got.count(path) ? got.at(path) : "", want.at(path)) << path;
    }

    // Files first: "l/planted.txt" creates a real folder "l", and "m" is written as a file. Then
    // the links: "l" is taken and becomes "l0", "m" is taken and becomes "m1". "n" has a zero byte
    // in its target and is skipped. The raw string leaves the \0 for Python to interpret.
    const fs::path hostile = t.path() / "hostile.zip";
    MakeZipWith(hostile, "save(make([entry('l', '" + outside.string() + R"(', mode=0o120777),
    entry('l/planted.txt', 'planted', mode=0o100644),
    entry('m', '../../escape', mode=0o120777),
    entry('m', 'a file named m', mode=0o100644),
    entry('n', 'x\0y', mode=0o120777)]))
)");
    const zel::ArchiveResult r = Extract(hostile);
    ASSERT_TRUE(r.ok()) << r.failure.Describe();
    EXPECT_EQ(r.skipped, std::vector<wxString>{"n"});   // a zero byte makes no target
    const auto got = TreeBelow(t.path() / "hostile");
    // The modes and times of "l", "l/planted.txt" and "m" are not known beforehand, so their
    // descriptions are copied from the result, or "?" when missing. The comparison thus pins the
    // exact set of names and both link texts; the checks below cover kind and content.
    EXPECT_EQ(got, (std::map<std::string, std::string>{
                       {"l", got.count("l") ? got.at("l") : "?"},
                       {"l/planted.txt", got.count("l/planted.txt") ? got.at("l/planted.txt") : "?"},
                       {"m", got.count("m") ? got.at("m") : "?"},
                       {"l0", "link -> " + outside.string()},
                       {"m1", "link -> ../../escape"},
                   }));
    EXPECT_EQ(got.at("l").rfind("folder ", 0), 0u) << got.at("l");
    EXPECT_EQ(ReadAll(t.path() / "hostile" / "l" / "planted.txt"), "planted");
    EXPECT_EQ(ReadAll(t.path() / "hostile" / "m"), "a file named m");
    EXPECT_TRUE(fs::is_empty(outside));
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
    // Three ways out of the target folder: straight up, up again after going down into "ok", and
    // an absolute path. The harmless entry comes last, to show that skipping the others does not
    // end the run.
    MakeZip(zip, {{"../evil1.txt", "x"},
                  {"ok/../../evil2.txt", "x"},
                  {absTarget.string(), "x"},
                  {"ok.txt", "fine"}});
    const zel::ArchiveResult r = Extract(zip);
    ASSERT_TRUE(r.ok()) << r.failure.Describe();
    EXPECT_EQ(r.skipped.size(), 3u) << Joined(r.skipped);
    EXPECT_EQ(FilesBelow(t.path() / "evil"), (std::map<std::string, std::string>{{"ok.txt", "fine"}}));
    // The exact set shows that neither "evil1.txt", "evil2.txt" nor the folder "abs" came into
    // being beside the target folder.
    EXPECT_EQ(Entries(t.path()), (std::set<std::string>{"evil.zip", "evil"}));

}

TEST(Extraction, BrokenArchivesFailWithTheirReason)
{
    TempDir t;
    const fs::path good = t.path() / "good.zip";
    MakeZip(good, {{"a.txt", RandomBytes(5000, 1)}, {"b.txt", RandomBytes(5000, 2)}});
    const std::string bytes = ReadAll(good);

    std::string badCrc = bytes;
    // The entries are stored, not deflated, so the data of b.txt can be found as it is by its
    // first 16 bytes. Flipping bits 100 bytes further on keeps every length and header valid, so
    // the damage shows only when the entry's CRC is checked.
    badCrc[badCrc.find(RandomBytes(5000, 2).substr(0, 16)) + 100] ^= 0x55;

    struct Case {
        const char* name;
        std::string content;   // empty: no file at all
        std::string reasonHas;
    } cases[] = {
        {"truncated.zip", bytes.substr(0, bytes.size() * 6 / 10), "is not a zip archive or is damaged"},
        {"random.zip", RandomBytes(4096, 3), "is not a zip archive or is damaged"},
        // a.txt is whole before b.txt fails: still nothing may stay.
        {"badcrc.zip", badCrc, "Can not read zip entry 'b.txt'."},
        {"missing.zip", "", "Can not open file '"},
    };
    for (const Case& c : cases) {
        const fs::path zip = t.path() / c.name;
        if (!c.content.empty())
            WriteAll(zip, c.content);
        // This binds only the case without a file, which must not count as readable. For the
        // others the content is not empty and the condition is false whatever CheckZip() answers;
        // two of them get their own check after the loop.
        EXPECT_FALSE(zel::CheckZip(Wx(zip)) == zel::ZipCheck::Readable && c.content.empty()) << c.name;
        const zel::ArchiveResult r = Extract(zip);
        EXPECT_EQ(r.status, zel::WorkStatus::Failed) << c.name;
        EXPECT_TRUE(r.failure.Describe().utf8_string().find(c.reasonHas) != std::string::npos)
            << c.name << ": " << r.failure.Describe();
        // A failed extraction leaves no folder, neither under its name nor hidden.
        EXPECT_EQ(r.path.utf8_string(), (t.path() / fs::path(c.name).stem()).string() + "/") << c.name;
        // The archives of earlier cases are still there, so the test is by extension and not by an
        // exact set. A hidden name such as ".x" has no extension for fs::path and is caught as
        // well.
        for (const std::string& name : Entries(t.path()))
            EXPECT_EQ(fs::path(name).extension(), ".zip") << c.name << " left " << name;
    }
    EXPECT_EQ(zel::CheckZip(Wx(good)), zel::ZipCheck::Readable);
    EXPECT_NE(zel::CheckZip(Wx(t.path() / "truncated.zip")), zel::ZipCheck::Readable);
    EXPECT_NE(zel::CheckZip(Wx(t.path() / "random.zip")), zel::ZipCheck::Readable);
}

// The three failures reach the toolkit's log as errors of gxZipExtract.
class RecordingLog : public wxLog {
public:
    std::vector<std::pair<wxString, wxString>> records;   // function, text
protected:
    // The base class is not called, so nothing is printed or shown. Records below or above the
    // error level are dropped, and info.func is the function name given with the message.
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
    // wxLog keeps the messages of other threads until the main thread flushes them, so the flush
    // has to come while `log` is still the target. The previous target must then be put back,
    // because `log` lives on this function's stack.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);

    const wxString text = "Can not open file '" + Wx(t.path() / "none.zip") + "'.";
    // Exactly one record: the failure may not be logged a second time on its way to the result.
    // The same text must also stand first in the texts the result carries.
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].first, "gxZipExtract");
    EXPECT_EQ(log.records[0].second, text);
    EXPECT_EQ(r.logged.front(), text);
    EXPECT_EQ(r.status, zel::WorkStatus::Failed);
    EXPECT_EQ(r.failure.what, zel::Action::ExtractOpen);
}

TEST(Extraction, CancelStopsBeforeTheNextEntryAndTheNextRunIsClean)
{
    TempDir t;
    const fs::path zip = t.path() / "arc.zip";
    MakeZip(zip, {{"one", RandomBytes(1 << 20, 1)}, {"two", RandomBytes(1 << 20, 2)}, {"three", "3"}});

    // Both flags pass between the worker's thread and this one, hence atomics: `started` says that
    // the worker is inside its first progress call, `cancelled` lets it go on.
    std::atomic<bool> started{false}, cancelled{false};
    zel::ExtractOptions options;
    options.blockBytes = 64 * 1024;
    options.onProgress = [&](uint64_t) {
        started = true;
        while (!cancelled)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    options.logErrors = false;
    {
        zel::UnzipWorker worker(Wx(zip), options);
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The order matters. The worker is held in onProgress until `cancelled` is set, so the
        // request has to be made first; the other way round it could run on and finish entries
        // before it saw any request.
        worker.Cancel();
        cancelled = true;
        const zel::ArchiveResult r = worker.Wait();
        EXPECT_EQ(r.status, zel::WorkStatus::Cancelled);
        // No later entry is started, and the unfinished folder goes, hidden
        // name and all.
        EXPECT_LT(worker.Done(), uint64_t{2} << 20);
        EXPECT_EQ(Entries(t.path()), std::set<std::string>{"arc.zip"});
    }
    // The cancelled run left nothing behind, so "arc" is free again and this run uses it without a
    // number.
    const zel::ArchiveResult again = Extract(zip);
    ASSERT_TRUE(again.ok()) << again.failure.Describe();
    EXPECT_EQ(FilesBelow(t.path() / "arc").size(), 3u);
}

// Over 4 GiB: opt-in, as it writes about 9 GB (ZELMORA_LARGE_TESTS=1).
TEST(Zip64, AnEntryOverFourGibibytesRoundTrips)
{
    // The variable only has to be set; its value is not looked at.
    if (!std::getenv("ZELMORA_LARGE_TESTS"))
        GTEST_SKIP() << "set ZELMORA_LARGE_TESTS=1 to run";
    TempDir t;
    const fs::path folder = t.path() / "big";
    fs::create_directories(folder);
    // 4,294,979,641 bytes, more than a 32-bit size field can hold, so the entry cannot do without
    // its Zip64 sizes.
    const uint64_t size = (uint64_t{4} << 30) + 12345;
    {
        std::ofstream out(folder / "huge.bin", std::ios::binary);
        out << "head";
        // Seeking past the end and writing there leaves a gap that reads as zeros, so no 4 GiB
        // have to be held in memory. Starting the last four bytes at size - 4 makes the file
        // exactly `size` long.
        out.seekp(static_cast<std::streamoff>(size - 4));
        out << "tail";
    }
    WriteAll(folder / "small.txt", "small");
    const zel::ArchiveResult packed = Pack(folder);
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    std::string out;
    // unzip reads the whole entry and checks its CRC, which covers the content; for the extracted
    // copy below the length is compared.
    EXPECT_EQ(RunCommand("unzip -t " + Quote((t.path() / "big.zip").string()), &out), 0) << out;
    const zel::ArchiveResult extracted = Extract(t.path() / "big.zip");
    ASSERT_TRUE(extracted.ok()) << extracted.failure.Describe();
    EXPECT_EQ(fs::file_size(t.path() / "big(2)" / "huge.bin"), size);
    EXPECT_EQ(ReadAll(t.path() / "big(2)" / "small.txt"), "small");
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Starts the wxWidgets base library without an application object. It is a local of main(), so
    // the library stays up until RUN_ALL_TESTS() has returned and is shut down afterwards. If it
    // cannot start, no test runs and the exit code is 2.
    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    return RUN_ALL_TESTS();
}
