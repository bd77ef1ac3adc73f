// Extraction of an archive while it is still being written: entries come
// out as their bytes arrive, everything is checked against the directory
// at the end, and whatever cannot be read that way is extracted whole,
// with the same result as an extraction of the finished archive.
#include "support/ArchiveSupport.h"

#include "base/FileSystem.h"
#include "base/GrowingFile.h"
#include "base/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

using namespace zel::test;

namespace {

std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything below `root` that the user would see: kind, permission bits
// and modification time of files and folders, bytes, link targets.
std::string Describe(const fs::path& root)
{
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        std::ostringstream line;
        line << fs::relative(it->path(), root).string() << ' ';
        if (S_ISLNK(st.st_mode))
            line << "link -> " << fs::read_symlink(it->path()).string();
        else if (S_ISDIR(st.st_mode))
            line << "folder " << std::oct << (st.st_mode & 07777) << std::dec << ' ' << st.st_mtime;
        else
            line << "file " << std::oct << (st.st_mode & 07777) << std::dec << ' ' << st.st_mtime << ' '
                 << std::hash<std::string>()(Bytes(it->path())) << ' ' << st.st_size;
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// Names in `dir` that start with a dot: hidden folders of runs under way.
std::vector<std::string> Hidden(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.')
            names.push_back(e.path().filename().string());
    return names;
}

// Writes `archive` to `growing` (a new file) block by block, as a
// decryption does, while an UnzipWorker extracts it; `midway` is called
// once half of it is written and before the rest. The archive is
// abandoned at the half when `abandon` is set.
zel::ArchiveResult StreamedExtract(const fs::path& archive, const fs::path& growingPath,
                                   const std::function<void(zel::UnzipWorker&)>& midway = {}, bool abandon = false)
{
    const std::string bytes = Bytes(archive);
    zel::GrowingFile growing;
    zel::ExtractOptions options;
    options.logErrors = false;
    options.growing = &growing;
    options.growingBound = bytes.size();
    options.blockBytes = 4096;
    zel::UnzipWorker worker(Wx(growingPath), options);
    {
        const zel::UniqueFd fd(::open(growingPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        EXPECT_TRUE(fd.Valid());
        growing.Begin(fd.Get());
        const size_t half = bytes.size() / 2;
        size_t written = 0;
        const auto writeUpTo = [&](size_t end) {
            while (written < end) {
                const size_t n = std::min<size_t>(end - written, 1000);
                EXPECT_EQ(::pwrite(fd.Get(), bytes.data() + written, n, static_cast<off_t>(written)),
                          static_cast<ssize_t>(n));
                written += n;
                growing.Grew(written);
            }
        };
        writeUpTo(half);
        if (midway)
            midway(worker);
        if (!abandon)
            writeUpTo(bytes.size());
    }
    growing.Finish(!abandon);
    return worker.Wait();
}

// The extraction of the finished archive and the one while it grows end
// alike: same outcome, same names left out, same tree; no hidden folder
// stays behind either way.
void ExpectSameAsWhole(const fs::path& zip, const std::string& what)
{
    SCOPED_TRACE(what);
    TempDir whole;
    TempDir streamed;
    fs::copy_file(zip, whole.path() / "a.zip");
    const zel::ArchiveResult expected = Extract(whole.path() / "a.zip");
    const zel::ArchiveResult got = StreamedExtract(zip, streamed.path() / "a.zip");
    EXPECT_EQ(got.status, expected.status);
    // The same words, each naming its own folder.
    std::string said = got.failure.Describe().utf8_string();
    const std::string place = streamed.path().string();
    for (size_t at = said.find(place); at != std::string::npos; at = said.find(place, at))
        said.replace(at, place.size(), whole.path().string());
    EXPECT_EQ(said, expected.failure.Describe().utf8_string());
    EXPECT_EQ(Joined(got.skipped), Joined(expected.skipped));
    EXPECT_EQ(fs::exists(streamed.path() / "a"), fs::exists(whole.path() / "a"));
    if (fs::exists(whole.path() / "a") && fs::exists(streamed.path() / "a")) {
        EXPECT_EQ(Describe(streamed.path() / "a"), Describe(whole.path() / "a"));
    }
    EXPECT_TRUE(Hidden(streamed.path()).empty()) << Hidden(streamed.path())[0];
}

} // namespace

// The first entries are out (their bytes in the hidden folder) while the
// archive is still half written, and nothing is under the final name yet.
TEST(StreamingExtraction, EntriesComeOutBeforeTheArchiveIsWhole)
{
    TempDir t;
    const fs::path src = t.path() / "src";
    WriteAll(src / "first.bin", RandomBytes(100000, 1));
    WriteAll(src / "sub" / "second.bin", RandomBytes(300000, 2));
    WriteAll(src / "sub" / "empty", "");
    fs::create_directories(src / "sub" / "none");
    fs::permissions(src / "sub", fs::perms(0750));
    fs::create_symlink("sub/second.bin", src / "link");
    const zel::ArchiveResult packed = Pack(src);
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    const fs::path zip = zel::ToFsPath(packed.path);

    const fs::path out = t.path() / "out";
    fs::create_directories(out);
    bool sawBytesEarly = false;
    const zel::ArchiveResult r = StreamedExtract(zip, out / "src.zip", [&](zel::UnzipWorker& worker) {
        // Polls until the worker has written something or ended; it cannot
        // end while the archive is incomplete.
        while (worker.Done() == 0 && !worker.Finished())
            std::this_thread::yield();
        sawBytesEarly = worker.Done() > 0 && !worker.Finished();
        EXPECT_FALSE(fs::exists(out / "src"));
        EXPECT_FALSE(Hidden(out).empty());
    });
    EXPECT_TRUE(sawBytesEarly);
    ASSERT_TRUE(r.ok()) << r.failure.Describe();
    EXPECT_EQ(r.path.utf8_string(), (out / "src").string() + "/");
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_EQ(Describe(out / "src"), Describe(src));
    EXPECT_TRUE(Hidden(out).empty());
}

// A directory that disagrees with what was streamed, found only at the
// end, or an archive abandoned half-way: nothing under the final name, no
// hidden folder left, and the same failure as for the finished archive.
TEST(StreamingExtraction, AMismatchAtTheEndLeavesNoFolderUnderTheFinalName)
{
    struct Case {
        const char* name;
        const char* python;
        bool fails = true;   // false: the finished archive is extracted too
    } cases[] = {
        {"a CRC in the directory",
         R"PY(
local, records, _ = split(make([entry("a.txt", "A" * 5000), entry("b.txt", "B" * 5000)]))
records[16 + 46 + 5] ^= 1
save(join(local, records, 2))
)PY",
         false},
        {"a size in the directory",
         R"PY(
local, records, _ = split(make([entry("a.txt", "A" * 5000), entry("b.txt", "B" * 5000)]))
records[24:28] = u32(4999)
save(join(local, records, 2))
)PY"},
        {"a record that names no streamed entry",
         R"PY(
local, records, _ = split(make([entry("a.txt", "A" * 5000)]))
save(join(local, records + records, 2))
)PY"},
        {"no directory after the entries",
         R"PY(
local, records, _ = split(make([entry("a.txt", "A" * 5000)]))
save(local)
)PY"},
        {"an entry's data holds another entry",
         R"PY(
inner_local, inner_records, _ = split(make([entry("inner.txt", "I" * 1000)]))
outer_local, outer_records, _ = split(make([entry("outer.bin", bytes(inner_local))]))
inner_records[42:46] = u32(30 + len("outer.bin"))
save(join(outer_local, outer_records + inner_records, 2))
)PY"},
    };
    for (const Case& c : cases) {
        TempDir t;
        const fs::path zip = t.path() / "bad.zip";
        MakeZipWith(zip, c.python);
        TempDir streamed;
        const zel::ArchiveResult r = StreamedExtract(zip, streamed.path() / "a.zip");
        EXPECT_EQ(r.status, c.fails ? zel::WorkStatus::Failed : zel::WorkStatus::Done) << c.name;
        EXPECT_EQ(fs::exists(streamed.path() / "a"), !c.fails) << c.name;
        ExpectSameAsWhole(zip, c.name);
    }

    TempDir t;
    const fs::path zip = t.path() / "good.zip";
    MakeZipWith(zip, R"PY(save(make([entry("a.txt", "A" * 50000), entry("b.txt", "B" * 50000)])))PY");
    TempDir streamed;
    const zel::ArchiveResult r = StreamedExtract(zip, streamed.path() / "a.zip", {}, true);
    EXPECT_EQ(r.status, zel::WorkStatus::Cancelled);
    EXPECT_FALSE(fs::exists(streamed.path() / "a"));
    EXPECT_TRUE(Hidden(streamed.path()).empty());
}

// Archives that cannot be read from their local headers on (compressed
// entries, sizes after the data, a prefix, no archive at all) are
// extracted once whole, exactly as a finished archive is.
TEST(StreamingExtraction, ArchivesThatCannotBeStreamedComeOutAsWhenWhole)
{
    TempDir t;
    const fs::path src = t.path() / "src";
    WriteAll(src / "a.txt", "hello");
    WriteAll(src / "sub" / "b.bin", RandomBytes(50000, 1));
    const std::string s = Quote(src.string());
    const std::pair<const char*, std::string> tools[] = {
        {"deflated", "cd " + s + " && bsdtar --format zip -cf ../deflated.zip ."},
        {"descriptors", "cd " + s + " && zip -q -r -fd ../descriptors.zip ."},
        {"streamed", "cd " + s + " && printf streamed | zip -q - - > ../streamed.zip"},
        {"prefixed", "cd " + s + " && zip -q -0 -r ../p.zip . && head -c 1000 /dev/zero | cat - ../p.zip > ../prefixed.zip"},
        {"stored", "cd " + s + " && zip -q -0 -r ../stored.zip ."},
        {"not a zip", "head -c 70000 /dev/urandom > '" + (t.path() / "not a zip.zip").string() + "'"},
        {"empty", "head -c 0 /dev/null > '" + (t.path() / "empty.zip").string() + "'"},
    };
    for (const auto& tool : tools) {
        std::string out;
        ASSERT_EQ(RunCommand(tool.second, &out), 0) << tool.first << ": " << out;
        ExpectSameAsWhole(t.path() / (std::string(tool.first) + ".zip"), tool.first);
    }
    // Our own archives, every kind of entry in them.
    const fs::path every = t.path() / "every";
    MakeTreeWithEveryKind(every, "/nowhere/at/all");
    const zel::ArchiveResult packed = Pack(every);
    ASSERT_TRUE(packed.ok()) << packed.failure.Describe();
    ExpectSameAsWhole(zel::ToFsPath(packed.path), "every kind");
}
