// zelmora: the command-line companion. Same data folder, store and jobs as
// the windowed program; messages as text, a progress line on a terminal.
#include "app/cli/Terminal.h"
#include "base/DataFolder.h"
#include "base/FileSystem.h"
#include "base/Product.h"
#include "base/Secrets.h"
#include "base/Text.h"
#include "base/Today.h"
#include "jobs/Jobs.h"
#include "store/StateStore.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace zel::cli {
namespace {

constexpr char kUsage[] =
    "Usage: zelmora init [--password-stdin]\n"
    "       zelmora encrypt PATH... [--password-stdin] [--replace]\n"
    "       zelmora decrypt PATH... [--password-stdin] [--unzip]\n"
    "       zelmora --help | --version\n"
    "\n"
    "Encrypts and decrypts files and folders under the master password of\n"
    "Zelmora File Encryption, with the options stored by the program.\n"
    "\n"
    "  init              set the master password and its hint (first use)\n"
    "  encrypt PATH...   encrypt files, or pack and encrypt folders\n"
    "  decrypt PATH...   decrypt \".qor\" files\n"
    "  --password-stdin  read the password from standard input (one line;\n"
    "                    for init: password, confirmation and hint)\n"
    "  --replace         replace an existing encrypted file without asking\n"
    "  --unzip           extract a decrypted zip archive into a folder\n"
    "\n"
    "The password is asked once for all paths. With several paths, each\n"
    "result line starts with its path.\n"
    "\n"
    "Exit status: 0 when every path succeeded, 1 when a job failed or was\n"
    "refused, 2 on a usage error.\n";

struct Command {
    std::string verb;
    std::vector<std::string> paths;
    bool passwordStdin = false;
    bool replace = false;
    bool unzip = false;
};

int UsageError(const std::string& text)
{
    std::fprintf(stderr, "zelmora: %s\n%s", text.c_str(), "Try 'zelmora --help'.\n");
    return 2;
}

// One line; `about`, when given, names the path the line is about.
std::string Line(const wxString& text, const std::string& about)
{
    wxString line = text;
    line.Replace("\n", " ");
    line.Trim(false).Trim(true);
    return (about.empty() ? std::string() : about + ": ") + ToNameBytes(line);
}

void PrintError(const wxString& text, const std::string& about = std::string())
{
    std::fprintf(stderr, "zelmora: %s\n", Line(text, about).c_str());
}

void PrintInfo(const wxString& text, const std::string& about = std::string())
{
    std::printf("%s\n", Line(text, about).c_str());
    std::fflush(stdout);
}

class CliServices final : public UserServices {
public:
    explicit CliServices(const Command& cmd) : m_cmd(cmd) {}

    // The path the following messages are about (empty: say none).
    void About(const std::string& path) { m_about = path; }

    void ShowMessage(const wxString& text, MessageKind kind, const wxString&) override
    {
        if (kind == MessageKind::Information)
            PrintInfo(text, m_about);
        else
            PrintError(text, m_about);
    }

    // The only such question is whether to unzip: --unzip answers it.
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
        PrintError(text + " Not replaced (use --replace).", m_about);
        return false;
    }

    void WaitFor(WorkKind kind, const wxString& title, const wxString&, Worker& worker) override
    {
        ProgressLine line(kind == WorkKind::Packing ? std::string("Packing") : ToUtf8(title));
        bool cancelled = false;
        while (!worker.Finished()) {
            line.Update(worker.Done(), worker.Total());
            if (WaitForSignal(std::chrono::milliseconds(100)) && !cancelled) {
                worker.Cancel();
                cancelled = true;
            }
        }
        line.Finish();
    }

private:
    const Command& m_cmd;
    std::string m_about;
};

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
    SecretString password, confirm;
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
    const NewPasswordProblem problem = CheckNewPassword(pw, FromUtf8Lenient(confirm.value), FromUtf8Lenient(hint));
    if (problem != NewPasswordProblem::None) {
        PrintError(NewPasswordNotice(problem, HintWording::FirstRun).text);
        return 1;
    }
    if (const Failure failed = store.FirstRunSetup(pw, FromUtf8Lenient(hint), LocalToday())) {
        PrintError("The password could not be stored: " + failed.Describe());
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
    SecretString typed;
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
    const LoginResult login = store.Login(FromUtf8Lenient(typed.value), LocalToday());
    if (login.problem != LoginProblem::None) {
        PrintError(LoginNotice(login.problem).text);
        return 1;
    }

    // One password check, then each path in turn with the same job code as
    // the window.
    CliServices services(cmd);
    const Options options = store.LoadFlags().options;
    bool allDone = true;
    for (const std::string& path : cmd.paths) {
        services.About(cmd.paths.size() > 1 ? path : std::string());
        JobContext ctx;
        // Relative paths are taken from the current folder, as a shell user expects.
        ctx.selection = FromFsPath(fs::path(path));
        ctx.fileMode = !IsDirectory(ctx.selection);
        ctx.options = options;
        ctx.masterPassword = login.master;
        ctx.store = &store;
        ctx.ui = &services;
        const JobOutcome outcome = cmd.verb == "encrypt" ? RunEncryption(ctx) : RunDecryption(ctx);
        allDone = allDone && outcome == JobOutcome::Done;
    }
    return allDone ? 0 : 1;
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
            std::printf("zelmora %s\n", kProductVersion);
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
        else
            cmd.paths.push_back(a);
    }
    if (cmd.verb != "init" && cmd.verb != "encrypt" && cmd.verb != "decrypt")
        return UsageError(cmd.verb.empty() ? "a command is needed" : "unknown command '" + cmd.verb + "'");
    if (cmd.verb == "init" && !cmd.paths.empty())
        return UsageError("init takes no path");
    if (cmd.verb != "init" && cmd.paths.empty())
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
    if (!EnsureCrypto()) {
        PrintError("libsodium could not be initialised.");
        return 1;
    }

    // The same data folder as the windowed program, whatever this tool is called.
    const StatePaths paths = StatePaths::ForDataFolder(DataFolderFor(kApplicationName));
    StateStore store(paths);
    StateStore::CreateWhenMissing(paths.dbqor4);
    StateStore::CreateWhenMissing(paths.dbqor5);
    return cmd.verb == "init" ? RunInit(cmd, store) : RunJob(cmd, store);
}

} // namespace zel::cli

int main(int argc, char** argv)
{
    return zel::cli::Main(argc, argv);
}
