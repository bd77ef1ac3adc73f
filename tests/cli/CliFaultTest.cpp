// The zelmora command as an unlucky user or an attacker meets it: state files
// that cannot be read or are links, another process rewriting them, a closed
// pipe, a kill in the middle, signals at a prompt, no usable HOME, passwords
// that are not text. Real processes, real files, real signals.
#include "base/FileSystem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <pty.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zel::test {
namespace {

using namespace std::chrono_literals;

const std::string kZelmora = BinDir() + "/zelmora";

struct Ran {
    int status = -1;   // exit status, or 128 + signal
    std::string out;   // standard output and standard error together
};

int StatusOf(int waited)
{
    return WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
}

// Waits up to `limit` for the child; -1 when it is still running.
int WaitFor(pid_t pid, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int waited = 0;
        if (::waitpid(pid, &waited, WNOHANG) == pid)
            return StatusOf(waited);
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(20ms);
    }
}

// True while `pid` is blocked waiting for a file lock ("->" in /proc/locks).
bool WaitsForALock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access;
        long owner = 0;
        if (fields >> number >> arrow >> kind >> mode >> access >> owner && arrow == "->" && owner == pid)
            return true;
    }
    return false;
}

// True while `pid` sleeps waiting for input: in a read of its standard
// input, or in a poll (the first fields of /proc/PID/syscall).
bool WaitsForInput(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first;
    if (!(in >> number >> first))
        return false;   // "running", or gone
    return (number == SYS_read && first == "0x0") || number == SYS_poll || number == SYS_ppoll;
}

class CliFaultTest : public ::testing::Test {
public:
    void SetUp() override { fs::create_directories(work); }

    // The environment of every run: no display, the test's data home.
    void SetEnvironment() const
    {
        ::unsetenv("DISPLAY");
        ::setenv("XDG_DATA_HOME", home.DataHome().c_str(), 1);
        ::setenv("HOME", home.Home().c_str(), 1);
    }

    // Starts zelmora in the work folder with `input` on standard input and
    // standard output and error on `out` (a pipe's write end, or -1 for
    // /dev/null); `inChild` runs in the child before it becomes zelmora.
    pid_t Start(const std::vector<std::string>& args, const std::string& input, int out,
                const std::function<void()>& inChild = {}) const
    {
        const fs::path in = root / ("stdin-" + std::to_string(::getpid()) + "-" + std::to_string(++m_runs));
        WriteAll(in, input);
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        ::setsid();   // no controlling terminal: prompts are not possible
        SetEnvironment();
        if (::chdir(work.c_str()) != 0)
            ::_exit(126);
        const int inFd = ::open(in.c_str(), O_RDONLY);
        const int outFd = out >= 0 ? out : ::open("/dev/null", O_WRONLY);
        ::dup2(inFd, STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(outFd, STDERR_FILENO);
        if (inChild)
            inChild();
        std::vector<char*> argv{const_cast<char*>(kZelmora.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kZelmora.c_str(), argv.data());
        ::_exit(127);
    }

    Ran Run(const std::vector<std::string>& args, const std::string& input,
            const std::function<void()>& inChild = {}) const
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        const pid_t pid = Start(args, input, fds[1], inChild);
        ::close(fds[1]);
        Ran r;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            r.out.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        int waited = 0;
        ::waitpid(pid, &waited, 0);
        r.status = StatusOf(waited);
        return r;
    }

    void Init() { ASSERT_EQ(Run({"init", "--password-stdin"}, "s3cret\ns3cret\nhint\n").status, 0); }

    fs::path State(const char* name) const { return dataFolder / name; }

    std::set<std::string> WorkEntries() const
    {
        const std::vector<std::string> names = Listing(work);
        return std::set<std::string>(names.begin(), names.end());
    }

    // Removed with all in it, whatever modes a case leaves on the data folder.
    const ScratchHome home{"zel-clifault"};
    const fs::path root = home.Root();   // the program's data home is root / "data"
    const fs::path work = root / "work";
    const fs::path dataFolder = root / "data" / "ZelmoraFileEncryption";
    mutable int m_runs = 0;
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

unsigned ModeOf(const fs::path& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 010000u;
}

// "01/02/99" in the stored form: a day stamp that is surely not today's.
const std::string kOldStamp = "RtlBRtYBZJ7=\r\n";

// Item: a state file that cannot be read was read as empty. Before, each of
// these said "Incorrect password !!!", "No master password is set yet" or
// "already set", or said nothing at all.
TEST_F(CliFaultTest, StateFilesThatCannotBeReadAreReportedWithTheReason)
{
    struct Case {
        const char* what;
        std::function<void(CliFaultTest&)> spoil;
        bool asNobody;
        int encryptStatus;
        std::vector<std::string> encryptSays;
        int initStatus;
        std::string initSays;
    };
    const auto dbqor3 = [](CliFaultTest& t) { return t.State("dbqor3"); };
    const Case cases[] = {
        {"password file over 64 KiB", [&](CliFaultTest& t) { fs::resize_file(dbqor3(t), 1u << 20); }, false, 1,
         {"dbqor3' is damaged: it is larger than 64 KiB.", "zelmora init"}, 0,
         "The damaged password file was kept as"},
        {"password line garbled",
         [&](CliFaultTest& t) { WriteAll(dbqor3(t), "Dy9Mk2Tw=\r\nnot-a-hash\r\nZq4Ff0Xv\r\n"); }, false, 1,
         {"dbqor3' is damaged: it holds no valid password.", "zelmora init"}, 0,
         "The damaged password file was kept as"},
        {"a folder in its place",
         [&](CliFaultTest& t) {
             fs::remove(dbqor3(t));
             fs::create_directory(dbqor3(t));
         },
         false, 1, {"Could not read '", "dbqor3': Is a directory."}, 1, "dbqor3': Is a directory."},
        {"data folder unreadable", [&](CliFaultTest& t) { fs::permissions(t.dataFolder, fs::perms::none); }, true, 1,
         {"Could not read '", "dbqor3': Permission denied."}, 1, "dbqor3': Permission denied."},
        {"password file unreadable", [&](CliFaultTest& t) { fs::permissions(dbqor3(t), fs::perms::none); }, true, 1,
         {"Could not read '", "dbqor3': Permission denied."}, 1, "dbqor3': Permission denied."},
        // The job still runs; the day file is named as damaged.
        {"day file over 64 KiB", [&](CliFaultTest& t) { fs::resize_file(t.State("dbqor4"), 1u << 20); }, false, 0,
         {"dbqor4' is damaged: it is larger than 64 KiB.", "File is encrypted successfully"}, 1, "already set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::permissions(dataFolder, fs::perms::owner_all, ec);
        fs::remove_all(root / "data");
        fs::remove_all(work);
        fs::create_directories(work);
        Init();
        WriteAll(work / "a.txt", "plain");
        c.spoil(*this);
        std::function<void()> asNobody;
        if (c.asNobody) {
            for (const fs::path& p : {root / "data", dataFolder, work, work / "a.txt"})
                ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
            for (const char* name : {"dbqor3", "dbqor4", "dbqor5", "state.lock"})
                ::chown(State(name).c_str(), 65534, 65534);
            asNobody = [] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(125);
            };
        }
        const Ran enc = Run({"encrypt", "a.txt", "--password-stdin"}, "s3cret\n", asNobody);
        EXPECT_EQ(enc.status, c.encryptStatus) << enc.out;
        for (const std::string& part : c.encryptSays)
            EXPECT_TRUE(Has(enc.out, part)) << enc.out;
        EXPECT_FALSE(Has(enc.out, "Incorrect password")) << enc.out;
        EXPECT_FALSE(Has(enc.out, "No master password is set")) << enc.out;

        const Ran init = Run({"init", "--password-stdin"}, "s3cret\ns3cret\nhint\n", asNobody);
        EXPECT_EQ(init.status, c.initStatus) << init.out;
        EXPECT_TRUE(Has(init.out, c.initSays)) << init.out;
        if (c.initStatus == 0) {
            // The way out loses nothing: the same password opens the same files.
            EXPECT_TRUE(fs::exists(State("dbqor3.damaged")));
            const Ran again = Run({"encrypt", "a.txt", "--password-stdin", "--replace"}, "s3cret\n");
            EXPECT_EQ(again.status, 0) << again.out;
        }
    }
}

// Item: links among the state files. Before, a linked "dbqor4" was replaced
// by a regular file at the day-stamp rewrite, and a dangling one had its
// target created.
TEST_F(CliFaultTest, LinkedStateFilesAreRefusedAndLeftAsLinks)
{
    Init();
    WriteAll(work / "a.txt", "plain");
    for (const char* name : {"dbqor4", "dbqor5", "dbqor3"}) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(name) + (dangling ? ", dangling" : ""));
            const fs::path file = State(name);
            const fs::path saved = root / "saved";
            const fs::path target = root / "target";
            fs::rename(file, saved);
            if (!dangling)
                WriteAll(target, name == std::string("dbqor4") ? kOldStamp : ReadAll(saved));
            fs::create_symlink(target, file);
            const std::string before = dangling ? std::string() : ReadAll(target);

            const Ran r = Run({"encrypt", "a.txt", "--password-stdin", "--replace"}, "s3cret\n");
            EXPECT_TRUE(Has(r.out, "dbqor") && Has(r.out, "is a symbolic link")) << r.out;
            EXPECT_TRUE(fs::is_symlink(file));
            EXPECT_EQ(fs::exists(target), !dangling) << "created through the link";
            if (!dangling) {
                EXPECT_EQ(ReadAll(target), before) << "written through the link";
            }
            fs::remove(file);
            fs::remove(target);
            fs::rename(saved, file);
        }
    }
}

// Item: rewrites raced. Before, zelmora rewrote the day stamp while another
// process held the files for a change of its own.
TEST_F(CliFaultTest, StateRewritesWaitForTheLockOfAnotherProcess)
{
    Init();
    WriteAll(State("dbqor4"), kOldStamp);
    WriteAll(work / "a.txt", "plain");
    const int lock = ::open(State("state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);   // as the window does while it changes a setting

    const pid_t pid = Start({"encrypt", "a.txt", "--password-stdin"}, "s3cret\n", -1);
    // The kernel lists a process that waits for a lock as a blocked waiter.
    int ended = -1;
    while (!WaitsForALock(pid) && (ended = WaitFor(pid, 0s)) == -1)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(ended, -1) << "zelmora did not wait for the lock";
    EXPECT_EQ(ReadAll(State("dbqor4")), kOldStamp);
    ::close(lock);   // the other change is done
    const int status = WaitFor(pid, 60s);
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(status, 0);
    EXPECT_NE(ReadAll(State("dbqor4")), kOldStamp);
    EXPECT_TRUE(fs::exists(work / "a.txt.qor"));
}

// Item: plaintext left behind. On a file system without unnamed files (made
// real with a seccomp filter) a decryption writes a named temporary; before,
// a kill left it for good, plain bytes and all, readable by all when the
// encrypted file was, and a start while its medium was away forgot it.
TEST_F(CliFaultTest, TemporaryOfAKilledRunIsRemovedAtTheNextStartButNotWhileItsWriterLives)
{
    Init();
    const std::string plain = RandomBytes(64u << 20, 5);
    const fs::path medium = work / "medium";
    WriteAll(medium / "big.bin", plain);
    ASSERT_EQ(Run({"encrypt", "medium/big.bin", "--password-stdin"}, "s3cret\n").status, 0);
    fs::remove(medium / "big.bin");
    ASSERT_EQ(::chmod((medium / "big.bin.qor").c_str(), 0644), 0);
    const pid_t pid = Start({"decrypt", "medium/big.bin.qor", "--password-stdin"}, "s3cret\n", -1,
                            [] { InstallSyscallFaults({true, -1, -1}); });
    // Wait until the temporary has a name and bytes in it, then stop the
    // writer where it is (it keeps its lock while stopped).
    std::string temp;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (temp.empty() && std::chrono::steady_clock::now() < end) {
        // The pre-flight's probe comes and goes under such a name too.
        for (const std::string& name : Listing(medium)) {
            std::error_code gone;
            if (IsTemporaryName(name) && fs::file_size(medium / name, gone) > 0 && !gone)
                temp = name;
        }
        if (temp.empty())
            std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(temp.empty()) << "no named temporary appeared";
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);

    // Another start while the writer lives leaves its temporary alone.
    WriteAll(work / "other.txt", "x");
    EXPECT_EQ(Run({"encrypt", "other.txt", "--password-stdin"}, "s3cret\n").status, 0);
    EXPECT_TRUE(fs::exists(medium / temp));

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(fs::exists(medium / temp)) << "a killed run leaves its temporary";
    EXPECT_EQ(ReadAll(medium / temp).substr(0, 4096), plain.substr(0, 4096)) << "it holds plain bytes";
    // ... for its owner only, though the encrypted file is open to all.
    EXPECT_EQ(ModeOf(medium / temp), 0600u);
    if (::geteuid() == 0) {
        AsNobody nobody;
        const int fd = ::open((medium / temp).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_LT(fd, 0) << "another user can read the plain bytes";
        if (fd >= 0)
            ::close(fd);
    }

    EXPECT_EQ(Run({"--version"}, "").status, 0);   // not a start: nothing touched yet
    EXPECT_TRUE(fs::exists(medium / temp));
    // A start while the medium is away keeps the note...
    const fs::path away = root / "medium-away";
    fs::rename(medium, away);
    EXPECT_EQ(Run({"encrypt", "missing.txt", "--password-stdin"}, "s3cret\n").status, 1);
    EXPECT_EQ(Listing(State("pending")).size(), 1u);
    EXPECT_TRUE(fs::exists(away / temp));
    // ... and the next start with the medium back removes the file.
    fs::rename(away, medium);
    const Ran next = Run({"encrypt", "missing.txt", "--password-stdin"}, "s3cret\n");
    EXPECT_EQ(next.status, 1) << next.out;
    EXPECT_EQ(WorkEntries(), (std::set<std::string>{"medium", "other.txt", "other.txt.qor"}));
    EXPECT_EQ(Listing(medium), std::vector<std::string>{"big.bin.qor"});
    EXPECT_TRUE(Listing(State("pending")).empty());
}

// The bytes of the files below `dir`, links not followed; what vanishes
// while it is walked (a folder renamed, a file removed) is passed over.
uint64_t BytesBelow(const fs::path& dir)
{
    uint64_t sum = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError))
            sum += it->file_size(sizeError);
    }
    return sum;
}

// The bytes a process has written so far (wchar of /proc/PID/io).
uint64_t BytesWrittenBy(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

// Item: extraction killed midway. Before, a SIGKILL during `decrypt --unzip`
// left truncated files in the folder under its final name, and nothing
// removed what it left. The folder's size in MiB is ZELMORA_KILL_TEST_MIB
// (400 for the full form; the default keeps the sanitizer build quick).
TEST_F(CliFaultTest, ExtractionKilledAtAnyMomentLeavesNoFileOfWrongSizeUnderAFinalName)
{
    Init();
    const char* mibSetting = std::getenv("ZELMORA_KILL_TEST_MIB");
    const uint64_t mib = mibSetting ? std::strtoull(mibSetting, nullptr, 10) : 32;
    ASSERT_GE(mib, 8u);
    const uint64_t total = mib << 20;
    // Files of unequal sizes, nested, and small ones between the large.
    std::map<std::string, uint64_t> sizes;
    const fs::path album = work / "Album";
    for (unsigned i = 0; i < 10; ++i) {
        const std::string name = (i % 3 == 0 ? "deep/er/" : i % 3 == 1 ? "side/" : "") + std::to_string(i) + ".bin";
        const uint64_t size = total / 20 + (total / 100) * i;
        WriteAll(album / name, RandomBytes(size, i));
        sizes[name] = size;
        const std::string small = (i % 2 ? "side/" : "") + std::to_string(i) + ".txt";
        WriteAll(album / small, std::string(i * 7 + 1, 'a' + i));
        sizes[small] = i * 7 + 1;
    }
    uint64_t declared = 0;
    for (const auto& [name, size] : sizes)
        declared += size;
    ASSERT_EQ(Run({"encrypt", "Album", "--password-stdin"}, "s3cret\n").status, 0);
    fs::remove_all(album);
    // A finished decryption sends the encrypted file to the trash: each run
    // starts from a copy.
    const fs::path qor = work / "Album.zip.qor";
    const fs::path kept = root / "Album.zip.qor.kept";
    fs::copy_file(qor, kept);
    const uint64_t qorSize = fs::file_size(qor);
    const auto freshStart = [&] {
        fs::remove_all(album);
        fs::remove(work / "Album.zip");
        fs::copy_file(kept, qor, fs::copy_options::overwrite_existing);
    };

    // Every file under a final name in the work folder, with its size;
    // hidden temporaries are not final names.
    const auto finalFiles = [&] {
        std::map<std::string, uint64_t> found;
        for (fs::recursive_directory_iterator it(work), end; it != end; ++it) {
            if (IsTemporaryName(it->path().filename().string())) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file())
                found[fs::relative(it->path(), work).string()] = it->file_size();
        }
        return found;
    };
    const auto hiddenFolder = [&]() -> fs::path {
        for (const std::string& name : Listing(work))
            if (IsTemporaryName(name) && fs::is_directory(work / name))
                return work / name;
        return {};
    };

    // One whole run first: what a finished one leaves.
    const Ran whole = Run({"decrypt", "Album.zip.qor", "--password-stdin", "--unzip"}, "s3cret\n");
    ASSERT_EQ(whole.status, 0) << whole.out;
    std::map<std::string, uint64_t> complete;
    const uint64_t zipSize = fs::file_size(work / "Album.zip");
    complete["Album.zip"] = zipSize;
    for (const auto& [name, size] : sizes)
        complete["Album/" + name] = size;
    std::map<std::string, uint64_t> finished = finalFiles();
    finished.erase("Album.zip.qor");
    ASSERT_EQ(finished, complete);
    complete["Album.zip.qor"] = qorSize;

    // The moments, each observed by polling: the archive being written
    // (bytes written by the process), then the extracted bytes growing,
    // then the folder's final name appearing.
    struct Moment {
        std::string what;
        std::function<bool(pid_t)> reached;
    };
    std::vector<Moment> moments;
    for (unsigned k = 0; k < 4; ++k)
        moments.push_back({"archive " + std::to_string(k) + "/4 written",
                           [&, k](pid_t pid) { return BytesWrittenBy(pid) > zipSize * k / 4; }});
    for (unsigned k = 0; k < 8; ++k)
        moments.push_back({"folder " + std::to_string(k) + "/8 extracted", [&, k](pid_t) {
                               // Wherever the extraction writes.
                               const fs::path hidden = hiddenFolder();
                               const uint64_t extracted = (hidden.empty() ? 0 : BytesBelow(hidden)) + BytesBelow(album);
                               return extracted > 0 && extracted >= declared * k / 8;
                           }});
    moments.push_back({"folder named", [&](pid_t) { return fs::exists(album); }});

    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        freshStart();
        const pid_t pid = Start({"decrypt", "Album.zip.qor", "--password-stdin", "--unzip"}, "s3cret\n", -1);
        bool reached = false;
        int status = -1;
        const auto end = std::chrono::steady_clock::now() + 300s;
        while (!reached && status < 0 && std::chrono::steady_clock::now() < end) {
            reached = m.reached(pid);
            if (!reached) {
                int waited = 0;
                if (::waitpid(pid, &waited, WNOHANG) == pid)
                    status = StatusOf(waited);
                else
                    std::this_thread::sleep_for(1ms);
            }
        }
        if (status >= 0)
            reached = m.reached(pid);   // it may have come just before the end
        if (status < 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        EXPECT_TRUE(reached) << "the run ended (" << status << ") before the moment came";

        // Whatever has a final name is whole: the folder all of it, or absent.
        std::map<std::string, uint64_t> found = finalFiles();
        for (const auto& [name, size] : found) {
            ASSERT_EQ(complete.count(name), 1u) << name;
            EXPECT_EQ(size, complete.at(name)) << name;
        }
        const bool named = fs::exists(album);
        for (const auto& [name, size] : sizes)
            EXPECT_EQ(found.count("Album/" + name), named ? 1u : 0u) << name;

        // The next start removes the hidden folder a killed run left, and
        // nothing else.
        const Ran next = Run({"encrypt", "missing.txt", "--password-stdin"}, "s3cret\n");
        EXPECT_EQ(next.status, 1) << next.out;
        EXPECT_TRUE(hiddenFolder().empty());
        EXPECT_EQ(finalFiles(), found);
        EXPECT_TRUE(!fs::exists(State("pending")) || Listing(State("pending")).empty());
    }
}

// Item: the notes folder followed through a link. Before, every start
// removed files of the notes' shapes wherever "pending" pointed.
TEST_F(CliFaultTest, LinkedNotesFolderIsReportedAndNothingWhereItPointsIsRemoved)
{
    Init();
    const fs::path elsewhere = root / "elsewhere";
    WriteAll(elsewhere / "x.rec", "a user's file");
    WriteAll(elsewhere / ".y.new", "a user's file");
    WriteAll(elsewhere / "aaaaaaaaaaaaaaaa.rec", "/gone/.z.abcdefgh.part\n");
    const std::vector<std::string> before = Listing(elsewhere);
    fs::remove_all(State("pending"));
    fs::create_symlink(elsewhere, State("pending"));
    WriteAll(work / "a.txt", "plain");

    const Ran r = Run({"encrypt", "a.txt", "--password-stdin"}, "s3cret\n");
    EXPECT_TRUE(Has(r.out, "pending' is a symbolic link. The program keeps its notes of unfinished files only in "
                           "a folder of its own and does not follow links to it; put a folder in place of the link."))
        << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(work / "a.txt.qor"));
    EXPECT_TRUE(fs::is_symlink(State("pending")));
    EXPECT_EQ(Listing(elsewhere), before);
}

// Item: notes of an unmounted medium. A note whose folder stays out of
// reach is kept, and given up after 30 days with a line in the error log.
TEST_F(CliFaultTest, NotesOutOfReachWaitAndAreGivenUpAfterThirtyDaysInTheErrorLog)
{
    Init();
    const fs::path medium = root / "unmounted";
    const fs::path fresh = medium / ".fresh.abcdefgh.part";
    const fs::path old = medium / ".old.abcdefgh.part";
    WriteAll(State("pending") / "aaaaaaaaaaaaaaaa.rec", fresh.string() + "\n");
    WriteAll(State("pending") / "bbbbbbbbbbbbbbbb.rec", old.string() + "\n");
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= 31 * 24 * 60 * 60;
    times[1] = times[0];
    ASSERT_EQ(::utimes(State("pending/bbbbbbbbbbbbbbbb.rec").c_str(), times), 0);

    const Ran r = Run({"encrypt", "missing.txt", "--password-stdin"}, "s3cret\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(Listing(State("pending")), std::vector<std::string>{"aaaaaaaaaaaaaaaa.rec"});
    const std::string log = fs::exists(State("ErrorFunctionLogs.txt")) ? ReadAll(State("ErrorFunctionLogs.txt")) : "";
    EXPECT_TRUE(Has(log, "\r\n" + std::string(75, '-') + "\r\nThe note of the unfinished file '" + old.string() +
                             "' was dropped: its folder could not be reached for 30 days. If the file is still "
                             "there, it may hold decrypted data; remove it."))
        << log;
    EXPECT_FALSE(Has(log, fresh.string())) << log;
}

// Item: signals at prompts. Before, SIGTERM, SIGHUP and Ctrl-C were ignored
// until Enter was pressed. Each ends the prompt at once with 128 + signal,
// the terminal as it was, and nothing written.
TEST_F(CliFaultTest, SignalsAtPromptsEndTheProgramAtOnceAndRestoreTheTerminal)
{
    Init();
    WriteAll(work / "a.txt", "plain");
    WriteAll(work / "a.txt.qor", "an older encryption");
    enum class Send { Term, Hup, Int, CtrlC };
    struct Prompt {
        const char* what;
        std::vector<std::string> args;
        const char* shows;
        bool freshDataFolder;
    };
    const Prompt prompts[] = {
        {"password", {"encrypt", "a.txt"}, "Enter Password: ", false},
        {"first password", {"init"}, "Enter A Password: ", true},
        {"replace question", {"encrypt", "a.txt"}, "[y/N] ", false},
    };
    const std::pair<Send, int> sends[] = {
        {Send::Term, SIGTERM}, {Send::Hup, SIGHUP}, {Send::Int, SIGINT}, {Send::CtrlC, SIGINT}};
    for (const Prompt& prompt : prompts) {
        for (const auto& [send, sig] : sends) {
            SCOPED_TRACE(std::string(prompt.what) + ", signal " + std::to_string(sig) +
                         (send == Send::CtrlC ? " (Ctrl-C typed)" : ""));
            if (prompt.freshDataFolder)
                fs::rename(root / "data", root / "data.set");
            else
                WriteAll(State("dbqor4"), kOldStamp);
            const std::vector<std::string> before = Listing(work);

            int master = -1;
            const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                SetEnvironment();
                if (::chdir(work.c_str()) != 0)
                    ::_exit(126);
                std::vector<char*> argv{const_cast<char*>(kZelmora.c_str())};
                for (const std::string& a : prompt.args)
                    argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                ::execv(kZelmora.c_str(), argv.data());
                ::_exit(127);
            }
            // Read what zelmora writes to its terminal until it asks; type
            // the password first where the question comes after a login.
            std::string screen;
            bool typed = false;
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!Has(screen, prompt.shows) && std::chrono::steady_clock::now() < end) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    char buf[256];
                    const ssize_t n = ::read(master, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    screen.append(buf, static_cast<size_t>(n));
                }
                if (!typed && Has(prompt.shows, "[y/N]") && Has(screen, "Enter Password: ")) {
                    ASSERT_EQ(::write(master, "s3cret\n", 7), 7);
                    typed = true;
                }
            }
            // The prompt is written only once the signals are routed to the
            // prompt's wait and the terminal is set, so nothing sent from now on
            // can be lost or flushed.
            ASSERT_TRUE(Has(screen, prompt.shows)) << screen;
            if (send == Send::CtrlC)
                ASSERT_EQ(::write(master, "\x03", 1), 1);
            else
                ::kill(pid, sig);
            const int status = WaitFor(pid, 60s);
            if (status == -1) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            EXPECT_EQ(status, 128 + sig) << screen;
            termios after{};
            ASSERT_EQ(::tcgetattr(master, &after), 0);
            // A new terminal echoes, edits lines and sends signal keys.
            EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), tcflag_t(ECHO | ICANON | ISIG))
                << "the terminal was left changed";
            ::close(master);

            // Nothing written: no new file, no replaced file, no set-up, and
            // for the question no other change than the login's day stamp.
            EXPECT_EQ(Listing(work), before);
            EXPECT_EQ(ReadAll(work / "a.txt.qor"), "an older encryption");
            if (prompt.freshDataFolder) {
                EXPECT_FALSE(fs::exists(State("dbqor3")));
                fs::remove_all(root / "data");
                fs::rename(root / "data.set", root / "data");
            } else if (!typed) {
                EXPECT_EQ(ReadAll(State("dbqor4")), kOldStamp);
            }
        }
    }
}

// Before: a replacement declined at the terminal's question was followed by
// nothing at all, and the run ended with status 1 and no reason. It is said
// as without a terminal; with several paths the line names its path.
TEST_F(CliFaultTest, AReplacementDeclinedAtTheTerminalIsSaid)
{
    Init();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> answers;   // typed at each question, in turn
        int status;
        std::string says;
        std::string qorA, qorB;             // the ".qor" files afterwards ("new": replaced)
    } cases[] = {
        {"n", {"encrypt", "a.txt"}, {"n\n"}, 1, "zelmora: Not replaced.\r\n", "older a", "older b"},
        {"Enter alone", {"encrypt", "a.txt"}, {"\n"}, 1, "zelmora: Not replaced.\r\n", "older a", "older b"},
        {"end of input", {"encrypt", "a.txt"}, {"\x04"}, 1, "zelmora: Not replaced.\r\n", "older a", "older b"},
        {"yes, then no", {"encrypt", "a.txt", "b.txt"}, {"y\n", "n\n"}, 1, "zelmora: b.txt: Not replaced.\r\n",
         "new", "older b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(work / "a.txt", "plain a");
        WriteAll(work / "b.txt", "plain b");
        WriteAll(work / "a.txt.qor", "older a");
        WriteAll(work / "b.txt.qor", "older b");
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SetEnvironment();
            if (::chdir(work.c_str()) != 0)
                ::_exit(126);
            std::vector<char*> argv{const_cast<char*>(kZelmora.c_str())};
            for (const std::string& a : c.args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(kZelmora.c_str(), argv.data());
            ::_exit(127);
        }
        // Answers each prompt as it appears, then reads to the end.
        std::string screen;
        bool typedPassword = false;
        size_t answered = 0;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                break;   // silent for a minute: the checks below say what is missing
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;   // the program ended and closed the terminal
            screen.append(buf, static_cast<size_t>(n));
            if (!typedPassword && Has(screen, "Enter Password: ")) {
                ASSERT_EQ(::write(master, "s3cret\n", 7), 7);
                typedPassword = true;
            }
            size_t shown = 0;
            for (size_t at = 0; (at = screen.find("[y/N] ", at)) != std::string::npos; at += 6)
                ++shown;
            while (answered < shown && answered < c.answers.size()) {
                const std::string& a = c.answers[answered++];
                ASSERT_EQ(::write(master, a.data(), a.size()), static_cast<ssize_t>(a.size()));
            }
        }
        const int status = WaitFor(pid, 60s);
        if (status == -1) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(master);
        EXPECT_EQ(answered, c.answers.size()) << screen;
        EXPECT_EQ(status, c.status) << screen;
        EXPECT_TRUE(Has(screen, c.says)) << screen;
        EXPECT_EQ(ReadAll(work / "a.txt") + "|" + ReadAll(work / "b.txt"), "plain a|plain b");
        // A replaced ".qor" holds the legacy encryption of its 7 plain bytes.
        const auto holds = [](const fs::path& qor, const std::string& expected, const std::string& older) {
            const std::string now = ReadAll(qor);
            return expected == "new" ? now.size() == 7 && now != older : now == expected;
        };
        EXPECT_TRUE(holds(work / "a.txt.qor", c.qorA, "older a")) << ReadAll(work / "a.txt.qor");
        EXPECT_TRUE(holds(work / "b.txt.qor", c.qorB, "older b")) << ReadAll(work / "b.txt.qor");
    }
}

// A script that stops zelmora while it waits for the password on a pipe:
// before, the signal stayed blocked and zelmora waited for the pipe for
// ever. Each termination signal ends the wait at once with 128 + signal,
// also after some lines arrived, and nothing is written.
TEST_F(CliFaultTest, SignalsWhileWaitingForStandardInputEndTheProgramAtOnce)
{
    Init();
    WriteAll(work / "a.txt", "plain");
    struct Wait {
        const char* what;
        std::vector<std::string> args;
        std::string sent;   // what arrives before the pipe falls silent
        bool freshDataFolder;
    };
    const Wait waits[] = {
        {"password", {"encrypt", "a.txt", "--password-stdin"}, "", false},
        {"first password", {"init", "--password-stdin"}, "", true},
        {"confirmation", {"init", "--password-stdin"}, "s3cret\n", true},
    };
    for (const Wait& wait : waits) {
        for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
            SCOPED_TRACE(std::string(wait.what) + ", signal " + std::to_string(sig));
            if (wait.freshDataFolder)
                fs::rename(root / "data", root / "data.set");
            else
                WriteAll(State("dbqor4"), kOldStamp);
            const std::vector<std::string> before = Listing(work);

            int input[2], output[2];
            ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
            const int readEnd = input[0];
            const pid_t pid = Start(wait.args, "", output[1], [readEnd] { ::dup2(readEnd, STDIN_FILENO); });
            ::close(input[0]);
            ::close(output[1]);
            ASSERT_EQ(::write(input[1], wait.sent.data(), wait.sent.size()), ssize_t(wait.sent.size()));
            // The pipe stays open and silent; the signal comes once zelmora waits on it.
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!WaitsForInput(pid) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(5ms);
            const bool waited = WaitsForInput(pid);
            ::kill(pid, sig);
            const int status = WaitFor(pid, 60s);
            if (status == -1) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            ::close(input[1]);
            std::string out;
            char buf[4096];
            ssize_t n;
            while ((n = ::read(output[0], buf, sizeof buf)) > 0)
                out.append(buf, static_cast<size_t>(n));
            ::close(output[0]);
            EXPECT_TRUE(waited) << "zelmora never waited for its input";
            EXPECT_EQ(status, 128 + sig) << out;

            EXPECT_EQ(Listing(work), before);
            if (wait.freshDataFolder) {
                EXPECT_FALSE(fs::exists(State("dbqor3")));
                fs::remove_all(root / "data");
                fs::rename(root / "data.set", root / "data");
            } else {
                EXPECT_EQ(ReadAll(State("dbqor4")), kOldStamp);   // not even the login's day stamp
            }
        }
    }
}

// Item: without a usable HOME the data folder was "/ZelmoraFileEncryption".
// It is now below the account's home from the password database ("nobody"
// has /nonexistent), and there is none for an account without an entry.
TEST_F(CliFaultTest, DataFolderComesFromTheAccountWhenHomeIsNotUsable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as other accounts";
    const bool rootFolderBefore = fs::exists("/ZelmoraFileEncryption");
    struct Case {
        const char* what;
        const char* home;   // nullptr: unset
        const char* xdg;
        uid_t uid;
        std::string says;
    };
    const std::string nobodys = "Could not create the folder '/nonexistent/.local/share/ZelmoraFileEncryption'";
    const Case cases[] = {
        {"HOME unset", nullptr, nullptr, 65534, nobodys},
        {"HOME relative", "somewhere", nullptr, 65534, nobodys},
        {"HOME unset, data home /", nullptr, "/", 65534, nobodys},
        {"HOME and data home relative", "h", "d", 65534, nobodys},
        {"no account", nullptr, nullptr, 54321, "There is no folder to keep the program's data in"},
    };
    fs::permissions(work, fs::perms::all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran r = Run({"init", "--password-stdin"}, "s3cret\ns3cret\nhint\n", [&] {
            c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
            c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
            if (::setgid(c.uid) != 0 || ::setuid(c.uid) != 0)
                ::_exit(125);
        });
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Has(r.out, c.says)) << r.out;
        EXPECT_FALSE(Has(r.out, "'/ZelmoraFileEncryption'")) << r.out;
    }
    EXPECT_EQ(fs::exists("/ZelmoraFileEncryption"), rootFolderBefore);
}

// Item: password input. Before, bytes that are not UTF-8 became U+FFFD (two
// different passwords then logged in alike) and a zero byte cut the rest off
// ("s3cret\0rest" logged in as "s3cret").
TEST_F(CliFaultTest, PasswordsThatAreNotTextAreRefused)
{
    const std::string zero("\0", 1);
    struct Case { std::vector<std::string> args; std::string input; std::string says; };
    const Case beforeInit[] = {
        {{"init", "--password-stdin"}, "\xFF\xFEpw\n\xFF\xFEpw\nhint\n", "zelmora: The password is not valid UTF-8\n"},
        {{"init", "--password-stdin"}, "ab" + zero + "rest\nab" + zero + "rest\nhint\n",
         "zelmora: The password contains a zero byte\n"},
    };
    for (const Case& c : beforeInit) {
        const Ran r = Run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, c.says);
        EXPECT_FALSE(fs::exists(State("dbqor3")));
    }
    Init();
    WriteAll(work / "a.txt", "plain");
    WriteAll(State("dbqor4"), kOldStamp);
    const Case atLogin[] = {
        {{"encrypt", "a.txt", "--password-stdin"}, "s3cret" + zero + "rest\n",
         "zelmora: The password contains a zero byte\n"},
        {{"encrypt", "a.txt", "--password-stdin"}, "s3cret\xFF\n", "zelmora: The password is not valid UTF-8\n"},
    };
    for (const Case& c : atLogin) {
        const Ran r = Run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, c.says);
    }
    EXPECT_EQ(WorkEntries(), std::set<std::string>{"a.txt"});
    EXPECT_EQ(ReadAll(State("dbqor4")), kOldStamp);   // refused before the login wrote anything
}

// Item: a path with a trailing "/" names a folder, never the file; "--" ends
// the options as usual (before, it was an unknown option).
TEST_F(CliFaultTest, TrailingSlashNamesNoFileAndDoubleDashEndsTheOptions)
{
    Init();
    WriteAll(work / "a.txt", "plain");
    WriteAll(work / "-x.txt", "dash");
    WriteAll(work / "--help", "help");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
        std::string creates;
    };
    const Case cases[] = {
        {{"encrypt", "a.txt/", "--password-stdin"}, 1, "zelmora: File does not exist\n", ""},
        {{"encrypt", "--password-stdin", "--", "-x.txt"}, 0, "File is encrypted successfully as \"-x.txt.qor\"\n", "-x.txt.qor"},
        {{"encrypt", "--password-stdin", "--", "--help"}, 0, "File is encrypted successfully as \"--help.qor\"\n", "--help.qor"},
        {{"--password-stdin", "--", "encrypt", "a.txt"}, 0, "File is encrypted successfully as \"a.txt.qor\"\n", "a.txt.qor"},
        // After "--" even "--password-stdin" is a path (commands take several):
        // the password is then asked on a terminal, and there is none.
        {{"encrypt", "--", "a.txt", "--password-stdin"}, 1, "zelmora: No terminal to ask on", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const std::set<std::string> before = WorkEntries();
        const Ran r = Run(c.args, "s3cret\n");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out.substr(0, c.says.size()), c.says) << r.out;
        std::set<std::string> expected = before;
        if (!c.creates.empty())
            expected.insert(c.creates);
        EXPECT_EQ(WorkEntries(), expected);
    }
}

// Item: modes. Before, the data folder was 0755, the state files 0644, and a
// 0600 file came back 0644 through encryption and decryption.
TEST_F(CliFaultTest, FilesStayReadableByTheirOwnerOnly)
{
    const auto typicalUmask = [] { ::umask(022); };
    ASSERT_EQ(Run({"init", "--password-stdin"}, "s3cret\ns3cret\nhint\n", typicalUmask).status, 0);
    EXPECT_EQ(ModeOf(dataFolder), 0700u);
    for (const char* name : {"dbqor3", "dbqor4", "dbqor5"})
        EXPECT_EQ(ModeOf(State(name)), 0600u) << name;
    WriteAll(work / "tax.dat", "private");
    ::chmod((work / "tax.dat").c_str(), 0600);
    WriteAll(work / "shared.txt", "public");
    ::chmod((work / "shared.txt").c_str(), 0644);
    for (const char* name : {"tax.dat", "shared.txt"}) {
        SCOPED_TRACE(name);
        const unsigned mode = ModeOf(work / name);
        ASSERT_EQ(Run({"encrypt", name, "--password-stdin"}, "s3cret\n", typicalUmask).status, 0);
        EXPECT_EQ(ModeOf(work / (std::string(name) + ".qor")), mode);
        fs::rename(work / name, root / name);
        ASSERT_EQ(Run({"decrypt", std::string(name) + ".qor", "--password-stdin"}, "s3cret\n", typicalUmask).status, 0);
        EXPECT_EQ(ModeOf(work / name), mode);
    }
    // A rewrite keeps the mode the user gave the file.
    ::chmod(State("dbqor4").c_str(), 0400);
    WriteAll(State("dbqor4"), kOldStamp);
    ASSERT_EQ(Run({"encrypt", "tax.dat", "--password-stdin", "--replace"}, "s3cret\n", typicalUmask).status, 0);
    EXPECT_NE(ReadAll(State("dbqor4")), kOldStamp);
    EXPECT_EQ(ModeOf(State("dbqor4")), 0400u);
}

// A password change whose password file cannot be replaced (the data folder
// is read-only for the user) fails after the current password was checked:
// the old password keeps working and nothing of the new one is kept. When
// only the hint file fails, the window's answer holds: the new password is
// in force and the user is told that the hint was not saved.
TEST_F(CliFaultTest, PasswdThatFailsHalfWayLeavesAWorkingPassword)
{
    Init();
    WriteAll(work / "a.txt", "plain");
    for (const fs::path& p : {root / "data", dataFolder, work, work / "a.txt"})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    for (const char* name : {"dbqor3", "dbqor4", "dbqor5", "state.lock"})
        ::chown(State(name).c_str(), 65534, 65534);
    const auto asNobody = [] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(125);
    };
    const std::string passwordFile = ReadAll(State("dbqor3"));
    const std::string hintFile = ReadAll(State("dbqor5"));
    fs::permissions(dataFolder, fs::perms::owner_read | fs::perms::owner_exec);
    const Ran refused = Run({"passwd", "--password-stdin"}, "s3cret\nnew one\nnew one\nhi\n", asNobody);
    fs::permissions(dataFolder, fs::perms::owner_all);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.out, "zelmora: The password could not be changed. ")) << refused.out;
    EXPECT_TRUE(Has(refused.out, "dbqor3")) << refused.out;
    EXPECT_EQ(ReadAll(State("dbqor3")), passwordFile);
    EXPECT_EQ(ReadAll(State("dbqor5")), hintFile);
    EXPECT_EQ(Listing(dataFolder), (std::vector<std::string>{"dbqor3", "dbqor4", "dbqor5", "state.lock"}));
    const Ran old = Run({"encrypt", "a.txt", "--password-stdin"}, "s3cret\n", asNobody);
    EXPECT_EQ(old.status, 0) << old.out;
    EXPECT_EQ(Run({"encrypt", "a.txt", "--password-stdin", "--replace"}, "new one\n", asNobody).status, 1);

    fs::remove(State("dbqor5"));
    fs::create_directory(State("dbqor5"));
    const Ran hintless = Run({"passwd", "--password-stdin"}, "s3cret\nnew one\nnew one\nhi\n", asNobody);
    EXPECT_EQ(hintless.status, 1);
    EXPECT_TRUE(Has(hintless.out, "zelmora: The password is changed, but its hint could not be saved. "))
        << hintless.out;
    const Ran fresh = Run({"encrypt", "a.txt", "--password-stdin", "--replace"}, "new one\n", asNobody);
    EXPECT_EQ(fresh.status, 0) << fresh.out;
}

// The same failure with the user's key present: the key file stays as it
// was, beside no leftover, and still opens with the old password.
TEST_F(CliFaultTest, PasswdThatFailsLeavesTheOldKeyWorking)
{
    Init();
    const Ran key = Run({"key", "--password-stdin"}, "s3cret\n");
    ASSERT_EQ(key.status, 0) << key.out;
    for (const fs::path& p : {root / "data", dataFolder})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    for (const std::string& name : Listing(dataFolder))
        ::chown((dataFolder / name).c_str(), 65534, 65534);
    const auto asNobody = [] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(125);
    };
    const std::string keyFile = ReadAll(State("identity.age"));
    fs::permissions(dataFolder, fs::perms::owner_read | fs::perms::owner_exec);
    const Ran refused = Run({"passwd", "--password-stdin"}, "s3cret\nnew one\nnew one\nhi\n", asNobody);
    fs::permissions(dataFolder, fs::perms::owner_all);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.out, "zelmora: The password could not be changed. ")) << refused.out;
    EXPECT_EQ(ReadAll(State("identity.age")), keyFile);
    EXPECT_EQ(Listing(dataFolder),
              (std::vector<std::string>{"dbqor3", "dbqor4", "dbqor5", "identity.age", "preferences", "state.lock"}));
    EXPECT_EQ(Run({"key", "--password-stdin"}, "s3cret\n", asNobody).out, key.out);
}

// What zelmora writes to a terminal, the answers typed at it, its status.
struct Conversation {
    std::string screen;
    int status = -1;
};

// Runs zelmora on a terminal of its own: waits for each prompt in turn
// and types its answer, then reads to the end. `language` is set as LANGUAGE
// and LANG when given (the C locale otherwise, as the tests run).
Conversation Converse(const CliFaultTest& t, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& dialogue,
                      const std::pair<std::string, std::string>& language = {})
{
    Conversation c;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return c;
    if (pid == 0) {
        t.SetEnvironment();
        if (!language.first.empty()) {
            ::unsetenv("LC_ALL");
            ::unsetenv("LC_MESSAGES");
            ::setenv("LANGUAGE", language.first.c_str(), 1);
            ::setenv("LANG", language.second.c_str(), 1);
        }
        if (::chdir(t.work.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(kZelmora.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kZelmora.c_str(), argv.data());
        ::_exit(127);
    }
    const auto read = [&](int waitMs) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return false;
        char buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        c.screen.append(buf, static_cast<size_t>(n));
        return true;
    };
    size_t seenUpTo = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (const auto& [prompt, answer] : dialogue) {
        size_t at = std::string::npos;
        while ((at = c.screen.find(prompt, seenUpTo)) == std::string::npos && std::chrono::steady_clock::now() < end)
            if (!read(100) && WaitFor(pid, 0s) != -1)
                break;
        if (at == std::string::npos)
            break;   // the status and the screen tell the test what came instead
        seenUpTo = at + prompt.size();
        const std::string line = answer + "\n";
        if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            break;
    }
    while (std::chrono::steady_clock::now() < end && (c.status = WaitFor(pid, 0s)) == -1)
        read(100);
    while (read(0)) {
    }
    if (c.status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(master);
    return c;
}

// At a terminal a weak new password is shown with its estimate and kept only
// on a yes; a strong one is not questioned.
TEST_F(CliFaultTest, WeakNewPasswordsAreQuestionedAtATerminal)
{
    const std::string question = "Keep this password anyway? [y/N] ";
    const std::string weakSays = "Strength: very weak. Common words and names are easy to guess";

    Conversation no = Converse(*this, {"init"},
                               {{"Enter A Password: ", "password"}, {"Confirm Password: ", "password"},
                                {"(2 to 5 characters): ", "hint"}, {question, "n"}});
    EXPECT_EQ(no.status, 1) << no.screen;
    EXPECT_TRUE(Has(no.screen, weakSays)) << no.screen;
    EXPECT_TRUE(Has(no.screen, "Cancelled. No password was set.")) << no.screen;
    EXPECT_FALSE(fs::exists(State("dbqor3")));

    Conversation yes = Converse(*this, {"init"},
                                {{"Enter A Password: ", "password"}, {"Confirm Password: ", "password"},
                                 {"(2 to 5 characters): ", "hint"}, {question, "y"}});
    EXPECT_EQ(yes.status, 0) << yes.screen;
    EXPECT_TRUE(Has(yes.screen, "Password has been set.")) << yes.screen;

    const std::string passwordFile = ReadAll(State("dbqor3"));
    Conversation keepOld = Converse(*this, {"passwd"},
                                    {{"Enter Password: ", "password"}, {"Enter New Password: ", "12031998"},
                                     {"Confirm Password: ", "12031998"}, {"(2 to 5 characters): ", "hint"},
                                     {question, ""}});
    EXPECT_EQ(keepOld.status, 1) << keepOld.screen;
    EXPECT_TRUE(Has(keepOld.screen, "Strength: weak. Dates and years are easy to guess.")) << keepOld.screen;
    EXPECT_TRUE(Has(keepOld.screen, "Cancelled. The password was not changed.")) << keepOld.screen;
    EXPECT_EQ(ReadAll(State("dbqor3")), passwordFile);

    const std::string strong = "correct horse battery staple";
    Conversation changed = Converse(*this, {"passwd"},
                                    {{"Enter Password: ", "password"}, {"Enter New Password: ", strong},
                                     {"Confirm Password: ", strong}, {"(2 to 5 characters): ", "hint"}});
    EXPECT_EQ(changed.status, 0) << changed.screen;
    EXPECT_FALSE(Has(changed.screen, "Strength:")) << changed.screen;
    EXPECT_TRUE(Has(changed.screen, "Password is changed successfully")) << changed.screen;
    WriteAll(work / "a.txt", "plain");
    EXPECT_EQ(Run({"encrypt", "a.txt", "--password-stdin"}, strong + "\n").status, 0);
}

// The question is one translated sentence with its answers, and a yes is
// taken as typed in the user's language or in English, in either case.
TEST_F(CliFaultTest, TheWeakPasswordQuestionIsAnsweredInTheUsersLanguage)
{
    const std::pair<std::string, std::string> german{"de", "de_DE.UTF-8"};
    const std::string germanQuestion = "Dieses Passwort trotzdem behalten? [j/N] ";
    const std::string englishQuestion = "Keep this password anyway? [y/N] ";
    struct Case {
        bool inGerman;
        std::string answer;
        bool kept;
    };
    const Case cases[] = {
        {true, "j", true}, {true, "Ja", true}, {true, "y", true}, {true, "yes", true},
        {true, "n", false}, {true, "nein", false}, {true, "", false},
        {false, "YES", true}, {false, "Y", true}, {false, "j", false}, {false, "ja", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.inGerman ? "German, answer '" : "English, answer '") + c.answer + "'");
        std::error_code ignored;
        fs::remove(State("dbqor3"), ignored);
        const Conversation run =
            c.inGerman ? Converse(*this, {"init"},
                                  {{"Passwort eingeben: ", "password"}, {"Passwort bestätigen: ", "password"},
                                   {"(2 bis 5 Zeichen): ", "hint"}, {germanQuestion, c.answer}},
                                  german)
                       : Converse(*this, {"init"},
                                  {{"Enter A Password: ", "password"}, {"Confirm Password: ", "password"},
                                   {"(2 to 5 characters): ", "hint"}, {englishQuestion, c.answer}});
        EXPECT_TRUE(Has(run.screen, c.inGerman ? germanQuestion : englishQuestion)) << run.screen;
        EXPECT_EQ(run.status, c.kept ? 0 : 1) << run.screen;
        EXPECT_EQ(fs::exists(State("dbqor3")), c.kept) << run.screen;
    }
}

} // namespace
} // namespace zel::test
