// zelmora: the command-line companion. Same data folder, store and jobs as
// the windowed program; messages as text, a progress line on a terminal.
#include "app/AppState.h"
#include "app/cli/Terminal.h"
#include "archive/Packing.h"
#include "archive/gxFunctions.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "jobs/Jobs.h"
#include "store/ScrambleCodec.h"
#include "store/StateStore.h"

#include <wx/init.h>
#include <wx/log.h>

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace zel::cli {
namespace {

constexpr char kUsage[] =
    "Usage: zelmora init [--password-stdin]\n"
    "       zelmora encrypt PATH [--password-stdin] [--replace]\n"
    "       zelmora decrypt PATH [--password-stdin] [--unzip]\n"
    "       zelmora --help | --version\n"
    "\n"
    "Encrypts and decrypts files and folders under the master password of\n"
    "Zelmora File Encryption, with the options stored by the program.\n"
    "\n"
    "  init              set the master password and its hint (first use)\n"
    "  encrypt PATH      encrypt a file, or pack and encrypt a folder\n"
    "  decrypt PATH      decrypt a \".qor\" file\n"
    "  --password-stdin  read the password from standard input (one line;\n"
    "                    for init: password, confirmation and hint)\n"
    "  --replace         replace an existing encrypted file without asking\n"
    "  --unzip           extract a decrypted zip archive into a folder\n"
    "\n"
    "Exit status: 0 on success, 1 when the job failed or was refused, 2 on\n"
    "a usage error.\n";

struct Command {
    std::string verb;
    std::string path;
    bool passwordStdin = false;
    bool replace = false;
    bool unzip = false;
};

// Wipes a secret held in a std::string when it goes out of scope.
struct Secret {
    std::string value;
    ~Secret() { sodium_memzero(value.data(), value.size()); }
};

int UsageError(const std::string& text)
{
    std::fprintf(stderr, "zelmora: %s\n%s", text.c_str(), "Try 'zelmora --help'.\n");
    return 2;
}

void PrintError(const wxString& text)
{
    wxString line = text;
    line.Replace("\n", " ");
    line.Trim(false).Trim(true);
    std::fprintf(stderr, "zelmora: %s\n", ToUtf8(line).c_str());
}

void PrintInfo(const wxString& text)
{
    wxString line = text;
    line.Replace("\n", " ");
    line.Trim(false).Trim(true);
    std::printf("%s\n", ToUtf8(line).c_str());
    std::fflush(stdout);
}

std::tm Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

class CliServices final : public UserServices {
public:
    explicit CliServices(const Command& cmd) : m_cmd(cmd) {}

    void ShowMessage(const wxString& text, MessageKind kind, const wxString&) override
    {
        if (kind == MessageKind::Information)
            PrintInfo(text);
        else
            PrintError(text);
    }

    Answer AskYesNoCancel(const wxString&, const wxString&) override
    {
        return m_cmd.unzip ? Answer::Yes : Answer::No;
    }

    bool AskYesNo(const wxString& text, const wxString&) override
    {
        if (m_cmd.replace)
            return true;
        if (!m_cmd.passwordStdin && HaveTerminal()) {
            const auto answer = PromptLine(ToUtf8(text) + " [y/N] ", true);
            return answer && (*answer == "y" || *answer == "Y" || *answer == "yes");
        }
        PrintError(text + " Not replaced (use --replace).");
        return false;
    }

    void WaitForTransform(const wxString& title, const wxString&, EngineWorker& worker) override
    {
        Follow(ToUtf8(title), worker, [&] { worker.Cancel(); },
               [&] { return std::make_pair(worker.BytesDone(), worker.TotalBytes()); });
    }

    void WaitForPacking(const wxString&, const wxString&, ZipWorker& worker) override
    {
        Follow("Packing", worker, [&] { worker.RequestCancel(); },
               [&] { return std::make_pair(worker.BytesDone(), worker.TotalBytes()); });
    }

    void WaitForExtraction(const wxString& title, const wxString&, uint64_t, UnzipWorker& worker) override
    {
        Follow(ToUtf8(title), worker, [&] { worker.RequestCancel(); },
               [&] { return std::make_pair(worker.BytesDone(), worker.TotalBytes()); });
    }

private:
    template <typename Worker, typename CancelFn, typename CountFn>
    void Follow(const std::string& label, Worker& worker, CancelFn cancel, CountFn counts)
    {
        ProgressLine line(label);
        bool cancelled = false;
        while (!worker.Finished()) {
            const auto [done, total] = counts();
            line.Update(done, total);
            if (WaitForSignal(std::chrono::milliseconds(100)) && !cancelled) {
                cancel();
                cancelled = true;
            }
        }
        line.Finish();
    }

    const Command& m_cmd;
};

void ResetPeakMemory()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

long PeakMemoryKib()
{
    long kib = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib;
}

std::optional<std::string> ReadStdinLine()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

int RunInit(const Command& cmd, StateStore& store)
{
    if (store.PasswordIsSet()) {
        PrintError("A master password is already set. Change it in the program's settings.");
        return 1;
    }
    Secret password, confirm;
    std::string hint;
    if (cmd.passwordStdin) {
        auto p = ReadStdinLine(), c = ReadStdinLine(), h = ReadStdinLine();
        if (!p || !c || !h) {
            PrintError("Expected three lines on standard input: password, confirmation and hint.");
            return 1;
        }
        password.value = *p;
        confirm.value = *c;
        hint = *h;
    } else {
        auto p = PromptLine("Enter A Password: ", false);
        auto c = p ? PromptLine("Confirm Password: ", false) : std::nullopt;
        auto h = c ? PromptLine("A Password Hint (2 to 5 characters): ", true) : std::nullopt;
        if (!h) {
            PrintError(HaveTerminal() ? "Cancelled." : "No terminal to ask on; use --password-stdin.");
            return 1;
        }
        password.value = *p;
        confirm.value = *c;
        hint = *h;
    }
    const wxString pw = FromUtf8Lenient(password.value);
    switch (CheckNewPassword(pw, FromUtf8Lenient(confirm.value), FromUtf8Lenient(hint))) {
    case NewPasswordProblem::EmptyPassword:
        PrintError("Please enter a password.");
        return 1;
    case NewPasswordProblem::Mismatch:
        PrintError("Confirm Password not matched !");
        return 1;
    case NewPasswordProblem::BadHint:
    case NewPasswordProblem::HintTooLong:
        PrintError("Please enter a minimum two or maximum five character hint for your password.");
        return 1;
    case NewPasswordProblem::None:
        break;
    }
    const FileStatus st = store.FirstRunSetup(pw, FromUtf8Lenient(hint), Today());
    if (!st.ok) {
        PrintError("The password could not be stored: " + st.Describe());
        return 1;
    }
    PrintInfo("Password has been set.");
    return 0;
}

int RunJob(const Command& cmd, StateStore& store)
{
    if (!store.PasswordIsSet()) {
        PrintError("No master password is set yet. Run 'zelmora init' first.");
        return 1;
    }
    Secret typed;
    if (cmd.passwordStdin) {
        auto line = ReadStdinLine();
        typed.value = line.value_or(std::string());
    } else {
        auto line = PromptLine("Enter Password: ", false);
        if (!line) {
            PrintError(HaveTerminal() ? "Cancelled." : "No terminal to ask on; use --password-stdin.");
            return 1;
        }
        typed.value = *line;
    }
    if (typed.value.empty()) {
        PrintError("Please enter the password !");
        return 1;
    }
    store.CheckDayStamp(Today());
    const std::optional<wxString> master = store.CheckPassword(FromUtf8Lenient(typed.value));
    if (!master) {
        PrintError("Incorrect password !!!");
        return 1;
    }

    // For the benchmark: the password check holds Argon2id's memory for a
    // moment; what follows is the job, whose peak is measured on its own.
    const bool stats = std::getenv("ZELMORA_BENCH_STATS") != nullptr;
    if (stats)
        ResetPeakMemory();

    CliServices services(cmd);
    const StoredFlags flags = store.LoadFlags();
    JobContext ctx;
    // Relative paths are taken from the current folder, as a shell user expects.
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(cmd.path), ec);
    ctx.selection = FromFsPath(ec ? fs::path(cmd.path) : absolute.lexically_normal());
    // Trailing separators would hide the folder's name.
    while (ctx.selection.length() > 1 && ctx.selection.EndsWith("/"))
        ctx.selection.RemoveLast();
    ctx.fileMode = !IsDirectory(ctx.selection);
    ctx.options = flags.options;
    ctx.masterPassword = *master;
    ctx.store = &store;
    ctx.ui = &services;
    ctx.unzipAnswerGiven = true;
    ctx.unzip = cmd.unzip;
    const JobOutcome outcome = cmd.verb == "encrypt" ? RunEncryption(ctx) : RunDecryption(ctx);
    if (stats)
        std::fprintf(stderr, "job-peak-rss-kib: %ld\n", PeakMemoryKib());
    return outcome == JobOutcome::Done ? 0 : 1;
}

// Archive errors are reported through the job's result; keep the toolkit
// from printing them a second time.
class QuietLog final : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

// Installs a log target for a scope and puts the previous one back.
class ScopedLogTarget {
public:
    explicit ScopedLogTarget(wxLog* target) : m_previous(wxLog::SetActiveTarget(target)) {}
    ~ScopedLogTarget() { wxLog::SetActiveTarget(m_previous); }
    ScopedLogTarget(const ScopedLogTarget&) = delete;
    ScopedLogTarget& operator=(const ScopedLogTarget&) = delete;

private:
    wxLog* m_previous;
};

} // namespace

int Main(int argc, char** argv)
{
    BlockTerminationSignals();
    std::vector<std::string> args(argv + 1, argv + argc);
    Command cmd;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::puts("zelmora 1.6");
            return 0;
        }
    }
    for (const std::string& a : args) {
        if (a == "--password-stdin")
            cmd.passwordStdin = true;
        else if (a == "--replace")
            cmd.replace = true;
        else if (a == "--unzip")
            cmd.unzip = true;
        else if (a.size() > 1 && a[0] == '-' && a != "-")
            return UsageError("unknown option '" + a + "'");
        else if (cmd.verb.empty())
            cmd.verb = a;
        else if (cmd.path.empty())
            cmd.path = a;
        else
            return UsageError("too many arguments");
    }
    if (cmd.verb != "init" && cmd.verb != "encrypt" && cmd.verb != "decrypt")
        return UsageError(cmd.verb.empty() ? "a command is needed" : "unknown command '" + cmd.verb + "'");
    if (cmd.verb == "init" && !cmd.path.empty())
        return UsageError("init takes no path");
    if (cmd.verb != "init" && cmd.path.empty())
        return UsageError(cmd.verb + " needs a PATH");
    if (cmd.unzip && cmd.verb != "decrypt")
        return UsageError("--unzip goes with decrypt");
    if (cmd.replace && cmd.verb != "encrypt")
        return UsageError("--replace goes with encrypt");

    wxInitializer wx;
    if (!wx.IsOk()) {
        PrintError("The toolkit could not be initialised.");
        return 1;
    }
    QuietLog quiet;
    ScopedLogTarget logTarget(&quiet);
    if (sodium_init() < 0) {
        PrintError("libsodium could not be initialised.");
        return 1;
    }

    // The same data folder as the windowed program, whatever this tool is called.
    statePaths = StatePaths::ForDataFolder(DataFolderFor(kApplicationName));
    StateStore store(statePaths);
    StateStore::CreateWhenMissing(statePaths.dbqor4);
    StateStore::CreateWhenMissing(statePaths.dbqor5);
    return cmd.verb == "init" ? RunInit(cmd, store) : RunJob(cmd, store);
}

} // namespace zel::cli

int main(int argc, char** argv)
{
    return zel::cli::Main(argc, argv);
}
