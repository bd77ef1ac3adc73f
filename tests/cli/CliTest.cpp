// The zelmora command as a user runs it: a real process, real files.
#include "base/FileSystem.h"
#include "support/TestSupport.h"

#include <wx/translation.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zel::test {
namespace {

const std::string kZelmora = BinDir() + "/zelmora";


std::string Random(size_t n)
{
    return zel::test::RandomBytes(n, 11);
}

struct RunResult {
    int status;
    std::string out;   // standard output and standard error together
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(work); }

    // Runs zelmora with `input` on standard input, no terminal; `locale`
    // replaces the language settings of the environment when given.
    RunResult Zelmora(const std::string& args, const std::string& input, const std::string& locale = std::string())
    {
        const fs::path in = root / "stdin.txt";
        WriteAll(in, input);
        const std::string language =
            locale.empty() ? std::string() : "-u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG " + locale + " ";
        const std::string cmd = "cd " + Quote(work.string()) + " && env -u DISPLAY " + language + "XDG_DATA_HOME=" +
                                Quote(home.DataHome().string()) + " HOME=" + Quote(home.Home().string()) +
                                " setsid " + Quote(kZelmora) + " " + args + " < " + Quote(in.string()) + " 2>&1";
        RunResult r{};
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            r.out.append(buf, n);
        const int st = ::pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return r;
    }

    void Init() { ASSERT_EQ(Zelmora("init --password-stdin", "s3cret\ns3cret\nhint\n").status, 0); }

    // Starts zelmora itself (no shell between, so its process id is ours
    // to signal) in the work folder, with `input` on standard input.
    pid_t StartZelmora(const std::vector<std::string>& args, const std::string& input)
    {
        const fs::path in = root / "stdin.txt";
        WriteAll(in, input);
        const std::string data = home.DataHome().string(), homeFolder = home.Home().string();
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        const int fd = ::open(in.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        if (fd < 0 || null < 0 || ::dup2(fd, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
            ::chdir(work.c_str()) != 0)
            ::_exit(126);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("HOME", homeFolder.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>("zelmora")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kZelmora.c_str(), argv.data());
        ::_exit(127);
    }

    std::set<std::string> WorkEntries() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(work))
            names.insert(e.path().filename().string());
        return names;
    }

    const ScratchHome home{"zel-cli"};
    const fs::path root = home.Root();   // the program's data home is root / "data"
    const fs::path work = root / "work";
};

TEST_F(CliTest, InitChecksInOrderAndRefusesASecondTime)
{
    struct Case {
        const char* input;
        const char* message;
    };
    for (const Case& c : {Case{"\nx\nhi\n", "Please enter a password."},
                          Case{"abc\nABC\nhi\n", "Confirm Password not matched !"},
                          Case{"abc\nabc\nh\n", "Please enter a minimum two or maximum five character hint"},
                          Case{"abc\nabc\nsixsix\n", "Please enter a minimum two or maximum five character hint"},
                          Case{"abc\nabc\n", "Expected three lines"}}) {
        SCOPED_TRACE(c.input);
        const RunResult r = Zelmora("init --password-stdin", c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(root / "data" / "ZelmoraFileEncryption" / "dbqor3"));
    }
    const RunResult ok = Zelmora("init --password-stdin", "s3cret\ns3cret\nhint\n");
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_EQ(ok.out, "Password has been set.\n");
    EXPECT_TRUE(fs::exists(root / "data" / "ZelmoraFileEncryption" / "dbqor3"));
    const RunResult again = Zelmora("init --password-stdin", "other\nother\nhint\n");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("already set"), std::string::npos) << again.out;
}

TEST_F(CliTest, EncryptDecryptRoundTripAndPasswordChecks)
{
    const RunResult before = Zelmora("encrypt x --password-stdin", "s3cret\n");
    EXPECT_EQ(before.status, 1);
    EXPECT_NE(before.out.find("zelmora init"), std::string::npos) << before.out;
    Init();

    const std::string content = Random(200000);
    WriteAll(work / "data.bin", content);
    const RunResult wrong = Zelmora("encrypt data.bin --password-stdin", "S3cret\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "zelmora: Incorrect password !!!\n");
    const RunResult empty = Zelmora("encrypt data.bin --password-stdin", "\n");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "zelmora: Please enter the password !\n");
    EXPECT_EQ(WorkEntries(), std::set<std::string>{"data.bin"});

    const RunResult enc = Zelmora("encrypt data.bin --password-stdin", "s3cret\n");
    EXPECT_EQ(enc.status, 0) << enc.out;
    EXPECT_EQ(enc.out, "File is encrypted successfully as \"data.bin.qor\"\n");
    ASSERT_EQ(fs::file_size(work / "data.bin.qor"), content.size());

    // A second encryption must not silently replace the first.
    const RunResult again = Zelmora("encrypt data.bin --password-stdin", "s3cret\n");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("already exists"), std::string::npos) << again.out;
    EXPECT_EQ(Zelmora("encrypt data.bin --password-stdin --replace", "s3cret\n").status, 0);

    const RunResult dec = Zelmora("decrypt data.bin.qor --password-stdin", "s3cret\n");
    EXPECT_EQ(dec.status, 0) << dec.out;
    // Random bytes: nothing in them can confirm the password.
    EXPECT_EQ(dec.out, "File is decrypted successfully as \"data(2).bin\" The password could not be confirmed: this "
                       "kind of file cannot be checked.\n");
    EXPECT_TRUE(ReadAll(work / "data(2).bin") == content);   // data.bin was still there
    EXPECT_TRUE(ReadAll(work / "data.bin") == content);
    EXPECT_FALSE(fs::exists(work / "data.bin.qor"));       // in the trash
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "files" / "data.bin.qor"));

    const RunResult refused = Zelmora("decrypt data.bin --password-stdin", "s3cret\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "zelmora: Either file is not encrypted or an invalid file\n");
}

TEST_F(CliTest, OutputEqualsOpenSslRc4UnderTheDerivedKey)
{
    Init();
    for (const size_t size : {size_t{1}, size_t{512}, size_t{70001}}) {
        SCOPED_TRACE(size);
        WriteAll(work / "p.bin", Random(size));
        ASSERT_EQ(Zelmora("encrypt p.bin --password-stdin", "s3cret\n").status, 0);
        // The key, computed apart from our code: MD5 over UTF-16LE of the
        // encoded password (a base64 with our alphabet), 5 bytes, 11 zeros.
        const std::string py =
            "import base64,hashlib;"
            "std='ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';"
            "our='cAItl5f3YxQbRiZeMXoJ2d1WOqgUSw9NyvmG78-ah6ksnuHBzpDj0+FrKPC4EVTL';"
            "enc=base64.b64encode('s3cret'.encode()).decode().translate(str.maketrans(std,our));"
            "print(hashlib.md5(enc.encode('utf-16-le')).hexdigest()[:10]+'0'*22)";
        const std::string cmd = "cd " + Quote(work.string()) + " && openssl enc -rc4 -nosalt -provider legacy " +
                                "-provider default -K $(" + Python3() + " -c \"" + py + "\") -in p.bin -out p.ssl 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_TRUE(ReadAll(work / "p.bin.qor") == ReadAll(work / "p.ssl"));
        fs::remove(work / "p.bin.qor");
    }
}

TEST_F(CliTest, UsageErrorsAndHelp)
{
    EXPECT_EQ(Zelmora("--version", "").out, "zelmora 1.6\n");
    const RunResult help = Zelmora("--help", "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("zelmora decrypt PATH... [--password-stdin] [--unzip]"), std::string::npos);
    EXPECT_NE(help.out.find("zelmora passwd [--password-stdin]"), std::string::npos);
    for (const char* args :
         {"", "frobnicate x", "encrypt", "init x", "passwd x", "encrypt x --unzip", "decrypt x --bogus"}) {
        SCOPED_TRACE(args);
        const RunResult r = Zelmora(args, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out.rfind("zelmora: ", 0), 0u) << r.out;
    }
}

// The language follows the environment as gettext reads it: LANGUAGE (a
// list; a language without a catalogue is passed over), then LC_ALL,
// LC_MESSAGES, LANG; the plain C locale keeps the English texts.
TEST_F(CliTest, HelpAndMessagesFollowTheUsersLanguage)
{
    struct Case {
        const char* locale;
        bool german;
    };
    const Case cases[] = {
        {"LANGUAGE=de LANG=de_DE.UTF-8", true},
        {"LANG=de_DE.UTF-8", true},
        {"LC_MESSAGES=de_DE.UTF-8 LANG=C.UTF-8", true},
        {"LANGUAGE=xx:de LANG=C.UTF-8", true},
        {"LC_ALL=C LANGUAGE=de", false},
        {"LANG=C.UTF-8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const RunResult help = Zelmora("--help", "", c.locale);
        EXPECT_EQ(help.status, 0);
        const RunResult unknown = Zelmora("frobnicate x", "", c.locale);
        EXPECT_EQ(unknown.status, 2);
        const RunResult noInit = Zelmora("encrypt x --password-stdin", "s3cret\n", c.locale);
        EXPECT_EQ(noInit.status, 1);
        if (c.german) {
            EXPECT_EQ(help.out.rfind("Aufruf: zelmora init [--password-stdin]\n", 0), 0u) << help.out;
            EXPECT_NE(help.out.find("Rückgabewert: 0, wenn jeder Pfad gelungen ist"), std::string::npos);
            EXPECT_EQ(unknown.out, "zelmora: unbekannter Befehl 'frobnicate'\nSiehe 'zelmora --help'.\n");
            EXPECT_EQ(noInit.out,
                      "zelmora: Es ist noch kein Master-Passwort festgelegt. Führen Sie zuerst 'zelmora init' aus.\n");
        } else {
            EXPECT_EQ(help.out.rfind("Usage: zelmora init [--password-stdin]\n", 0), 0u) << help.out;
            EXPECT_EQ(unknown.out, "zelmora: unknown command 'frobnicate'\nTry 'zelmora --help'.\n");
            EXPECT_EQ(noInit.out, "zelmora: No master password is set yet. Run 'zelmora init' first.\n");
        }
    }
}

// passwd: the current password, then the window's rules and messages for
// the new one; a refused change leaves the old password and hint in place.
TEST_F(CliTest, PasswdChangesThePasswordUnderTheRulesOfTheWindow)
{
    const RunResult unset = Zelmora("passwd --password-stdin", "s3cret\nnew one\nnew one\nhi\n");
    EXPECT_EQ(unset.status, 1);
    EXPECT_NE(unset.out.find("zelmora init"), std::string::npos) << unset.out;
    Init();
    const fs::path dataFolder = root / "data" / "ZelmoraFileEncryption";
    const std::string passwordFile = ReadAll(dataFolder / "dbqor3");
    const std::string hintFile = ReadAll(dataFolder / "dbqor5");
    WriteAll(work / "a.txt", "plain");

    struct Case {
        const char* input;
        const char* says;
    };
    for (const Case& c : {Case{"S3cret\nnew one\nnew one\nhi\n", "zelmora: Incorrect password !!!\n"},
                          Case{"\nnew one\nnew one\nhi\n", "zelmora: Please enter the password !\n"},
                          Case{"s3cret\n\n\nhi\n", "zelmora: Please enter a password.\n"},
                          Case{"s3cret\nnew one\nnew One\nhi\n", "zelmora: Confirm Password not matched !\n"},
                          Case{"s3cret\nnew one\nnew one\nh\n",
                               "zelmora: Please Enter a minimum two or maximum five character hint for your "
                               "password.\n"},
                          Case{"s3cret\nnew one\nnew one\nsixsix\n",
                               "zelmora: Please Enter a minimum two or maximum five character hint for your "
                               "password.\n"},
                          Case{"s3cret\nnew one\nnew one\n",
                               "zelmora: Expected four lines on standard input: current password, new password, "
                               "confirmation and hint.\n"}}) {
        SCOPED_TRACE(c.input);
        const RunResult r = Zelmora("passwd --password-stdin", c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.says);
        EXPECT_EQ(ReadAll(dataFolder / "dbqor3"), passwordFile);
        EXPECT_EQ(ReadAll(dataFolder / "dbqor5"), hintFile);
    }
    EXPECT_EQ(Zelmora("encrypt a.txt --password-stdin", "s3cret\n").status, 0);
    // Files made before the change, in both formats.
    std::string minutes;
    while (minutes.size() < 3000)
        minutes += "Minutes of the meeting, item " + std::to_string(minutes.size()) + ".\n";
    WriteAll(work / "legacy.txt", minutes);
    WriteAll(work / "strong.txt", minutes);
    ASSERT_EQ(Zelmora("encrypt legacy.txt --legacy --password-stdin", "s3cret\n").status, 0);
    ASSERT_EQ(Zelmora("encrypt strong.txt --strong --password-stdin", "s3cret\n").status, 0);
    fs::remove(work / "legacy.txt");
    fs::remove(work / "strong.txt");

    // A weak new password is taken without a question from standard input.
    const RunResult changed = Zelmora("passwd --password-stdin", "s3cret\nnew one\nnew one\nhi\n");
    EXPECT_EQ(changed.status, 0) << changed.out;
    EXPECT_EQ(changed.out, "Password is changed successfully\n");
    EXPECT_NE(ReadAll(dataFolder / "dbqor5"), hintFile);
    // What the old password made still opens with it, given as the other
    // password after the new master password.
    const RunResult reopened = Zelmora("decrypt legacy.txt.qor strong.txt.qor --other-password --password-stdin",
                                       "new one\ns3cret\n");
    EXPECT_EQ(reopened.status, 0) << reopened.out;
    EXPECT_EQ(reopened.out, "legacy.txt.qor: File is decrypted successfully as \"legacy.txt\"\n"
                            "strong.txt.qor: File is decrypted successfully as \"strong.txt\"\n");
    EXPECT_EQ(ReadAll(work / "legacy.txt"), minutes);
    EXPECT_EQ(ReadAll(work / "strong.txt"), minutes);
    const RunResult old = Zelmora("encrypt a.txt --password-stdin --replace", "s3cret\n");
    EXPECT_EQ(old.status, 1);
    EXPECT_EQ(old.out, "zelmora: Incorrect password !!!\n");
    const RunResult fresh = Zelmora("encrypt a.txt --password-stdin --replace", "new one\n");
    EXPECT_EQ(fresh.status, 0) << fresh.out;
    // And back: the new password is the current one now.
    EXPECT_EQ(Zelmora("passwd --password-stdin", "new one\ns3cret\ns3cret\nhint\n").status, 0);
    EXPECT_EQ(Zelmora("encrypt a.txt --password-stdin --replace", "s3cret\n").status, 0);
}

// Bytes a running process has written so far (its "wchar"), or -1 once it is gone.
long long WrittenBy(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

// A zelmora stopped half-way leaves nothing under the final name.
TEST_F(CliTest, InterruptedRunLeavesNoPartialFile)
{
    Init();
    const std::string big(96u << 20, 'z');
    WriteAll(work / "big.bin", big);
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        const pid_t pid = StartZelmora({"encrypt", "big.bin", "--password-stdin"}, "s3cret\n");
        ASSERT_GT(pid, 0);
        // Stopped once the transform is under way: an unnamed output file has
        // no name to watch, but the process's own count of written bytes
        // shows the first blocks, whatever the speed of the machine.
        int st = 0;
        bool ended = false;
        while (!(ended = ::waitpid(pid, &st, WNOHANG) == pid) && WrittenBy(pid) < (1 << 20))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_FALSE(ended) << "finished before it was stopped, status " << st;
        ::kill(pid, sig);
        ::waitpid(pid, &st, 0);
        EXPECT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "finished before it was stopped";
        EXPECT_EQ(WorkEntries(), std::set<std::string>{"big.bin"});
        EXPECT_EQ(fs::file_size(work / "big.bin"), big.size());
    }
}


TEST_F(CliTest, FolderEncryptAndDecryptWithUnzip)
{
    Init();
    fs::create_directories(work / "Photos" / "2024");
    WriteAll(work / "Photos" / "2024" / "beach.jpg", Random(300000));
    WriteAll(work / "Photos" / "notes.txt", "sunny");
    const RunResult enc = Zelmora("encrypt Photos/ --password-stdin", "s3cret\n");
    EXPECT_EQ(enc.status, 0) << enc.out;
    EXPECT_EQ(enc.out, "Folder is encrypted successfully as \"Photos.zip.qor\"\n");
    EXPECT_EQ(WorkEntries(), (std::set<std::string>{"Photos", "Photos.zip.qor"}));

    const RunResult dec = Zelmora("decrypt Photos.zip.qor --password-stdin --unzip", "s3cret\n");
    EXPECT_EQ(dec.status, 0) << dec.out;
    EXPECT_EQ(dec.out, "Folder is decrypted successfully into \"Photos(2)\" "
                       "The decrypted archive \"Photos.zip\" was kept beside it.\n");
    EXPECT_TRUE(ReadAll(work / "Photos(2)" / "2024" / "beach.jpg") == Random(300000));
    EXPECT_EQ(ReadAll(work / "Photos(2)" / "notes.txt"), "sunny");
    EXPECT_EQ(WorkEntries(), (std::set<std::string>{"Photos", "Photos(2)", "Photos.zip"}));

    const RunResult nothing = Zelmora("decrypt Photos --password-stdin", "s3cret\n");
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.out, "Please select only a file for decryption\n");
}

// In both formats: empty and nested folders with their modes and times,
// links as links, a 0-byte file; the fifo is named, and the encryption is
// then no plain success.
TEST_F(CliTest, AFolderOfEveryKindRoundTripsAndWhatCannotBeKeptIsNamed)
{
    Init();
    const fs::path target = root / "target.txt";
    WriteAll(target, "pointed to");
    for (const char* format : {"--legacy", "--strong"}) {
        SCOPED_TRACE(format);
        MakeTreeWithEveryKind(work / "Kinds", target);
        auto want = TreeBelow(work / "Kinds");
        ASSERT_EQ(want.erase("a/pipe"), 1u);

        const RunResult enc = Zelmora(std::string("encrypt Kinds ") + format + " --password-stdin", "s3cret\n");
        EXPECT_EQ(enc.status, 1) << enc.out;
        EXPECT_EQ(enc.out, "zelmora: \"Kinds\" is encrypted into \"Kinds.zip.qor\", but 1 entry was not packed: "
                           "fifos, sockets and devices cannot be kept in an archive.     " +
                               (work / "Kinds" / "a" / "pipe").string() + "\n");
        const RunResult dec = Zelmora("decrypt Kinds.zip.qor --password-stdin --unzip", "s3cret\n");
        EXPECT_EQ(dec.status, 0) << dec.out;
        EXPECT_EQ(TreeBelow(work / "Kinds(2)"), want);
        EXPECT_EQ(ReadAll(target), "pointed to");
        for (const char* made : {"Kinds", "Kinds(2)", "Kinds.zip", "Kinds.zip.qor"})
            fs::remove_all(work / made);
    }
}

// The strong format from the command line: what age opens, what age makes,
// the setting and its overrides, and a wrong password before anything is written.
TEST_F(CliTest, StrongFormatInteroperatesWithAgeAndFollowsTheSetting)
{
    const std::string password = "s3cret";
    Init();
    const std::string content = Random(70000);
    WriteAll(work / "a.txt", content);
    const auto isAge = [](const fs::path& p) { return ReadAll(p).rfind("age-encryption.org/v1\n", 0) == 0; };

    // Ours, opened by age -d with the typed password.
    RunResult r = Zelmora("encrypt a.txt --strong --password-stdin", password + "\n");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(isAge(work / "a.txt.qor"));
    ASSERT_EQ(RunAge({"-d", "-o", (root / "by-age.txt").string(), (work / "a.txt.qor").string()}, password), 0);
    EXPECT_TRUE(ReadAll(root / "by-age.txt") == content);
    fs::remove(work / "a.txt.qor");

    // The setting decides without a flag; --legacy overrides it.
    fs::create_directories(root / "data" / "ZelmoraFileEncryption");
    WriteAll(root / "data" / "ZelmoraFileEncryption" / "preferences", "strong-format=1\n");
    r = Zelmora("encrypt a.txt --password-stdin", password + "\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(isAge(work / "a.txt.qor"));
    r = Zelmora("encrypt a.txt --legacy --replace --password-stdin", password + "\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(isAge(work / "a.txt.qor"));
    EXPECT_EQ(fs::file_size(work / "a.txt.qor"), content.size());
    fs::remove(work / "a.txt.qor");
    fs::remove(work / "a.txt");

    // age -p's file, decrypted by us under its own ".age" name.
    WriteAll(root / "plain.txt", content);
    ASSERT_EQ(RunAge({"-p", "-o", (work / "b.txt.age").string(), (root / "plain.txt").string()}, password), 0);
    r = Zelmora("decrypt b.txt.age --password-stdin", password + "\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadAll(work / "b.txt") == content);

    // Another password: refused before writing; from standard input there is
    // no second chance, and the file stays.
    ASSERT_EQ(RunAge({"-p", "-o", (work / "c.txt.age").string(), (root / "plain.txt").string()}, "other"), 0);
    const std::set<std::string> before = WorkEntries();
    r = Zelmora("decrypt c.txt.age --password-stdin", password + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Incorrect password: this file was encrypted with another password."), std::string::npos)
        << r.out;
    EXPECT_EQ(WorkEntries(), before);

    r = Zelmora("encrypt a.txt --strong --legacy --password-stdin", password + "\n");
    EXPECT_EQ(r.status, 2) << r.out;
    r = Zelmora("decrypt b.txt.age --strong --password-stdin", password + "\n");
    EXPECT_EQ(r.status, 2) << r.out;
}

// A preferences file that cannot tell the format stops an encryption before
// the password is asked for and before anything is written; --strong and
// --legacy choose it, and decryption, which goes by the file, is not held up.
TEST_F(CliTest, PreferencesThatCannotTellTheFormatStopAnEncryptionUntilOneIsGiven)
{
    const std::string password = "s3cret";
    Init();
    const std::string content = Random(5000);
    WriteAll(work / "a.bin", content);
    const fs::path prefs = root / "data" / "ZelmoraFileEncryption" / "preferences";
    const auto isAge = [](const fs::path& p) { return ReadAll(p).rfind("age-encryption.org/v1\n", 0) == 0; };
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* says;
    };
    const Case cases[] = {
        {"oversized", [&] { WriteAll(prefs, "strong-format=1\n" + std::string(70 * 1024, '#')); }, "File too large"},
        {"link", [&] {
             WriteAll(root / "elsewhere", "strong-format=1\n");
             fs::create_symlink(root / "elsewhere", prefs);
         }, "is a symbolic link"},
        // Without a non-blocking open this run waits for a writer forever.
        {"fifo", [&] { ASSERT_EQ(::mkfifo(prefs.c_str(), 0600), 0); }, "Could not read"},
        {"no permission", [&] {
             WriteAll(prefs, "strong-format=1\n");
             fs::permissions(prefs, fs::perms::none);
         }, "Permission denied"},
        {"value not understood", [&] { WriteAll(prefs, "strong-format=sometimes\n"); }, "is neither on nor off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "no permission" && ::geteuid() == 0)
            continue;   // the superuser reads it anyway
        fs::remove(prefs);
        c.make();

        RunResult r = Zelmora("encrypt a.bin --password-stdin", password + "\n");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Without the setting \"Use Strong Encryption\" the format is not known, so nothing "
                             "was encrypted. Give --strong or --legacy to choose it.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(WorkEntries(), std::set<std::string>{"a.bin"});

        r = Zelmora("encrypt a.bin --legacy --replace --password-stdin", password + "\n");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(isAge(work / "a.bin.qor"));
        EXPECT_EQ(fs::file_size(work / "a.bin.qor"), content.size());
        fs::remove(work / "a.bin.qor");
    }
    // The last case's file is still there: --strong goes on, and so does a
    // decryption, which goes by the file.
    RunResult r = Zelmora("encrypt a.bin --strong --password-stdin", password + "\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(isAge(work / "a.bin.qor"));
    fs::remove(work / "a.bin");
    r = Zelmora("decrypt a.bin.qor --password-stdin", password + "\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadAll(work / "a.bin") == content);
    EXPECT_EQ(WorkEntries(), std::set<std::string>{"a.bin"});

    // A file edited on Windows, with blanks around "=", means what it says.
    fs::remove(prefs);
    WriteAll(prefs, "strong-format = yes\r\n");
    r = Zelmora("encrypt a.bin --password-stdin", password + "\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(isAge(work / "a.bin.qor"));
}

// One password check for several paths (one line on standard input), one
// line per path, success only when every path succeeded.
TEST_F(CliTest, SeveralPathsInOneCall)
{
    Init();
    WriteAll(work / "a.txt", "alpha");
    WriteAll(work / "b.txt", "beta");
    WriteAll(work / "Folder" / "c.txt", "gamma");
    const RunResult enc = Zelmora("encrypt a.txt b.txt Folder --password-stdin", "s3cret\n");
    EXPECT_EQ(enc.status, 0) << enc.out;
    EXPECT_EQ(enc.out, "a.txt: File is encrypted successfully as \"a.txt.qor\"\n"
                       "b.txt: File is encrypted successfully as \"b.txt.qor\"\n"
                       "Folder: Folder is encrypted successfully as \"Folder.zip.qor\"\n");
    EXPECT_EQ(WorkEntries(), (std::set<std::string>{"a.txt", "b.txt", "Folder", "a.txt.qor", "b.txt.qor",
                                                    "Folder.zip.qor"}));

    // One path fails: the others are still done, the status says it failed.
    fs::remove(work / "a.txt");
    const RunResult dec = Zelmora("decrypt a.txt.qor missing.qor Folder.zip.qor --unzip --password-stdin", "s3cret\n");
    EXPECT_EQ(dec.status, 1) << dec.out;
    EXPECT_EQ(dec.out, "a.txt.qor: File is decrypted successfully as \"a.txt\" The password could not be confirmed: "
                       "this kind of file cannot be checked.\n"
                       "zelmora: missing.qor: File does not exist\n"
                       "Folder.zip.qor: Folder is decrypted successfully into \"Folder(2)\" "
                       "The decrypted archive \"Folder.zip\" was kept beside it.\n");
    EXPECT_EQ(ReadAll(work / "a.txt"), "alpha");
    EXPECT_EQ(ReadAll(work / "Folder(2)" / "c.txt"), "gamma");

    // A wrong password stops before any path.
    WriteAll(work / "d.txt", "delta");
    const RunResult wrong = Zelmora("encrypt d.txt b.txt --password-stdin", "wrong\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "zelmora: Incorrect password !!!\n");
    EXPECT_FALSE(fs::exists(work / "d.txt.qor"));
}


// A folder encryption killed at any moment leaves no plain byte of the
// folder on disk: nothing new beside the folder, hidden names included.
// The moments are taken from what the process has written so far, from
// the password check to the end (a run that writes an archive and then
// its encrypted copy writes twice the folder's size).
TEST_F(CliTest, AFolderEncryptionKilledAtAnyMomentLeavesNothing)
{
    Init();
    const fs::path folder = work / "Big";
    const std::string block = Random(1 << 20);
    const long long size = 192ll << 20;
    for (int i = 0; i < 192; ++i)
        WriteAll(folder / ("part" + std::to_string(i / 16)) / ("f" + std::to_string(i)),
                 block.substr(static_cast<size_t>(i)) + block.substr(0, static_cast<size_t>(i)));
    const auto original = WorkEntries();
    int killedWhileRunning = 0;
    for (const double at : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 1.1, 1.3, 1.5, 1.7, 1.9}) {
        SCOPED_TRACE(at);
        const pid_t pid = StartZelmora({"encrypt", "Big", "--password-stdin"}, "s3cret\n");
        ASSERT_GT(pid, 0);
        int st = 0;
        bool ended = false;
        for (;;) {
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (WrittenBy(pid) >= static_cast<long long>(at * static_cast<double>(size)))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
        }
        if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
            // Finished first: then only the complete ".qor" is new.
            EXPECT_GT(static_cast<long long>(fs::file_size(work / "Big.zip.qor")), size);
            fs::remove(work / "Big.zip.qor");
        } else {
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
            ++killedWhileRunning;
        }
        EXPECT_EQ(WorkEntries(), original);
        EXPECT_EQ(Listing(folder).size(), 12u);
    }
    EXPECT_GE(killedWhileRunning, 6);
}

// Files made under the password from before a change open with
// --other-password, asked after the master password (here: the second
// line); without it a legacy text decrypts into noise and is refused as
// before, and a strong file's wrong password is told.
TEST_F(CliTest, OtherPasswordOpensFilesFromBeforeAPasswordChange)
{
    ASSERT_EQ(Zelmora("init --password-stdin", "old one\nold one\nhint\n").status, 0);
    std::string text;
    while (text.size() < 3000)
        text += "Minutes of the meeting, item " + std::to_string(text.size()) + ".\n";
    WriteAll(work / "legacy.txt", text);
    WriteAll(work / "strong.txt", text);
    ASSERT_EQ(Zelmora("encrypt legacy.txt --legacy --password-stdin", "old one\n").status, 0);
    ASSERT_EQ(Zelmora("encrypt strong.txt --strong --password-stdin", "old one\n").status, 0);
    fs::remove(work / "legacy.txt");
    fs::remove(work / "strong.txt");
    // Another master password, as after a change.
    fs::remove_all(root / "data" / "ZelmoraFileEncryption");
    Init();

    const RunResult without = Zelmora("decrypt legacy.txt.qor strong.txt.qor --password-stdin", "s3cret\n");
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.out.find("\"legacy.txt\" is decrypted, but it does not look like a text file"), std::string::npos)
        << without.out;
    EXPECT_NE(without.out.find("Incorrect password: this file was encrypted with another password."),
              std::string::npos) << without.out;
    fs::remove(work / "legacy.txt");   // the noise it decrypted to

    const RunResult noSecondLine = Zelmora("decrypt legacy.txt.qor --other-password --password-stdin", "s3cret\n");
    EXPECT_EQ(noSecondLine.status, 1);
    EXPECT_EQ(noSecondLine.out,
              "zelmora: Expected a second line on standard input: the password the files were encrypted with.\n");
    const RunResult oldAsMaster =
        Zelmora("decrypt legacy.txt.qor --other-password --password-stdin", "old one\nold one\n");
    EXPECT_EQ(oldAsMaster.status, 1);
    EXPECT_EQ(oldAsMaster.out, "zelmora: Incorrect password !!!\n");   // the master password comes first
    EXPECT_EQ(WorkEntries(), (std::set<std::string>{"legacy.txt.qor", "strong.txt.qor"}));

    const RunResult with =
        Zelmora("decrypt legacy.txt.qor strong.txt.qor --other-password --password-stdin", "s3cret\nold one\n");
    EXPECT_EQ(with.status, 0) << with.out;
    EXPECT_EQ(with.out, "legacy.txt.qor: File is decrypted successfully as \"legacy.txt\"\n"
                        "strong.txt.qor: File is decrypted successfully as \"strong.txt\"\n");
    EXPECT_EQ(ReadAll(work / "legacy.txt"), text);
    EXPECT_EQ(ReadAll(work / "strong.txt"), text);
    EXPECT_EQ(WorkEntries(), (std::set<std::string>{"legacy.txt", "strong.txt"}));

    EXPECT_EQ(Zelmora("encrypt legacy.txt --other-password --password-stdin", "s3cret\nold one\n").status, 2);
}

// The check of a decrypted file against its name lives in the job code, so
// the command says what the window says.
TEST_F(CliTest, DecryptedFileThatDoesNotLookLikeItsNameIsReportedAndKept)
{
    Init();
    // Not encrypted under this password: it decrypts to noise.
    WriteAll(work / "scan.pdf.qor", Random(5000));
    const RunResult r = Zelmora("decrypt scan.pdf.qor --password-stdin", "s3cret\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "zelmora: \"scan.pdf\" is decrypted, but it does not look like a PDF document, so the password "
                     "was probably not the one used for encryption. The encrypted file was kept.\n");
    EXPECT_EQ(WorkEntries(), (std::set<std::string>{"scan.pdf", "scan.pdf.qor"}));
}

} // namespace
} // namespace zel::test
