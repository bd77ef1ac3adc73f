// zelmora: the command-line companion. Same data folder, store and jobs as
// the windowed program; messages as text, a progress line on a terminal.
#include "app/cli/Terminal.h"
#include "base/DataFolder.h"
#include "base/FileSystem.h"
#include "base/PasswordStrength.h"
#include "base/Product.h"
#include "base/Secrets.h"
#include "base/Text.h"
#include "base/Today.h"
#include "base/Translations.h"
#include "jobs/Jobs.h"
#include "jobs/Keys.h"
#include "store/Preferences.h"
#include "store/StateStore.h"

#include <wx/init.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zel::cli {
namespace {

// TRANSLATORS: The command line's --help. Keep the command names, the options and
// the lines below 80 columns; PATH may be translated.
constexpr char kUsage[] = wxTRANSLATE(
    "Usage: zelmora init [--password-stdin]\n"
    "       zelmora passwd [--password-stdin]\n"
    "       zelmora encrypt PATH... [--password-stdin] [--replace] [--strong | --legacy]\n"
    "                       [-r RECIPIENT]... [-R FILE]... [--no-self] [-a]\n"
    "       zelmora decrypt PATH... [--password-stdin] [--unzip] [--other-password]\n"
    "                       [-i FILE]...\n"
    "       zelmora key [--password-stdin]\n"
    "       zelmora contacts [list | add NAME KEY | remove NAME]\n"
    "       zelmora --help | --version\n"
    "\n"
    "Encrypts and decrypts files and folders under the master password of\n"
    "Zelmora File Encryption, with the options stored by the program.\n"
    "\n"
    "  init              set the master password and its hint (first use)\n"
    "  passwd            change the master password and its hint\n"
    "  encrypt PATH...   encrypt files, or pack and encrypt folders\n"
    "  decrypt PATH...   decrypt \".qor\" files (or \".age\" files made by age)\n"
    "  key               print your public key (age1...), to give to others; the\n"
    "                    key pair is made on first use\n"
    "  contacts          list, add or remove the public keys of others\n"
    "  -r RECIPIENT      encrypt for this public key (age1... or ssh-ed25519 ...)\n"
    "                    instead of the password; may be repeated\n"
    "  -R FILE           encrypt for the keys in a recipients file (one a line,\n"
    "                    as age -R takes it; the contacts file works too)\n"
    "  --no-self         with -r or -R: leave out your own key, so that only\n"
    "                    the recipients can open the files\n"
    "  -a, --armor       write the strong format as ASCII text (age -a), for\n"
    "                    pasting into a mail or a chat\n"
    "  -i FILE           decrypt with this identity file as well as your own key\n"
    "                    (age-keygen output, plain or under a passphrase, or an\n"
    "                    unencrypted OpenSSH ed25519 key); may be repeated\n"
    "  --password-stdin  read the password from standard input (one line;\n"
    "                    for init: password, confirmation and hint;\n"
    "                    for passwd: current password, new password,\n"
    "                    confirmation and hint)\n"
    "  --replace         replace an existing encrypted file without asking\n"
    "  --strong          encrypt in the strong format (age v1, opened by age -d)\n"
    "  --legacy          encrypt in the compatible legacy format\n"
    "                    (without either, the program's setting decides)\n"
    "  --unzip           extract a decrypted zip archive into a folder\n"
    "  --other-password  decrypt with the password the files were encrypted with\n"
    "                    (asked after the master password; with --password-stdin\n"
    "                    the second line), for files from before a password change\n"
    "\n"
    "  --                the arguments after it are not options\n"
    "\n"
    "The password is asked once for all paths. With several paths, each\n"
    "result line starts with its path.\n"
    "\n"
    "At a terminal, init and passwd show an estimate of the new password's\n"
    "strength when it is weak and ask whether to keep it; with\n"
    "--password-stdin nothing is asked.\n"
    "\n"
    "Exit status: 0 when every path succeeded, 1 when a job failed or was\n"
    "refused, 2 on a usage error, 128 + the signal's number when a signal\n"
    "ended it (130 for Ctrl-C).\n");

struct Command {
    std::string verb;
    std::vector<std::string> paths;
    std::vector<std::string> recipients;       // -r
    std::vector<std::string> recipientFiles;   // -R
    std::vector<std::string> identityFiles;    // -i
    bool noSelf = false;
    bool armor = false;                        // -a, --armor
    bool passwordStdin = false;
    bool replace = false;
    bool unzip = false;
    bool otherPassword = false;
    std::optional<bool> strong;   // --strong or --legacy; else the setting
};

// A translated text with its one %s replaced by bytes as given (an argument
// need not be UTF-8).
std::string WithBytes(const wxString& format, const std::string& bytes)
{
    std::string text = ToUtf8(format);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, bytes);
    return text;
}

int UsageError(const std::string& text)
{
    std::fprintf(stderr, "zelmora: %s\n%s\n", text.c_str(), ToUtf8(_("Try 'zelmora --help'.")).c_str());
    return 2;
}

// One line, as bytes (names that are not UTF-8 keep theirs); `about`,
// when given, names the path the line is about.
std::string OneLine(const wxString& text, const std::string& about = std::string())
{
    wxString line = text;
    line.Replace("\n", " ");
    line.Trim(false).Trim(true);
    return (about.empty() ? std::string() : about + ": ") + ToNameBytes(line);
}

// Where messages go. Standard output may be a pipe that nobody reads any
// more: SIGPIPE is ignored, and a failed write is remembered and reported
// once at the end instead of ending the process half-way through a job.
class Console {
public:
    void Error(const wxString& text, const std::string& about = std::string())
    {
        std::fprintf(stderr, "zelmora: %s\n", OneLine(text, about).c_str());
    }

    void Info(const wxString& text, const std::string& about = std::string()) { Out(OneLine(text, about) + "\n"); }

    void Out(const std::string& text)
    {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            if (m_outputError == 0)
                m_outputError = errno ? errno : EIO;
            std::clearerr(stdout);
        }
    }

    // The exit status, with a failed write on standard output reported.
    int Finish(int status)
    {
        if (m_outputError == 0)
            return status;
        Error(Failure(Action::WriteOutput, wxString(), m_outputError).Describe());
        return status == 0 ? 1 : status;
    }

private:
    int m_outputError = 0;
};

// The conventional status of a process ended by a signal.
int SignalStatus(int signal)
{
    return 128 + signal;
}

// A typed password that is not text is refused before anything uses it.
bool RefuseTypedPassword(Console& console, const std::string& bytes)
{
    const TypedPasswordProblem problem = CheckTypedPassword(bytes);
    if (problem == TypedPasswordProblem::None)
        return false;
    console.Error(TypedPasswordNotice(problem).text);
    return true;
}

class CliServices final : public UserServices {
public:
    CliServices(const Command& cmd, Console& console) : m_cmd(cmd), m_console(console) {}

    // The path the following messages are about (empty: say none).
    void About(const std::string& path) { m_about = path; }

    void ShowMessage(const wxString& text, MessageKind kind, const wxString&) override
    {
        if (kind == MessageKind::Information)
            m_console.Info(text, m_about);
        else
            m_console.Error(text, m_about);
    }

    // The only such question is whether to unzip: --unzip answers it.
    Answer AskYesNoCancel(const wxString&, const wxString&) override
    {
        return m_cmd.unzip ? Answer::Yes : Answer::No;
    }

    bool UnzipAnsweredBeforehand() const override { return true; }

    bool AskYesNo(const wxString& text, const wxString&) override
    {
        if (m_cmd.replace)
            return true;
        if (!m_cmd.passwordStdin && HaveTerminal()) {
            // The answer is always y or n, in every language.
            const Prompted answer = PromptLine(ToUtf8(text) + " [y/N] ", true);
            if (answer.signal) {
                m_signal = answer.signal;   // the run ends with its own status
                return false;
            }
            const bool yes = answer.line && (*answer.line == "y" || *answer.line == "Y" || *answer.line == "yes");
            // The only question is whether to replace: a No is said like any other result.
            if (!yes)
                m_console.Error(_("Not replaced."), m_about);
            return yes;
        }
        m_console.Error(text + " " + _("Not replaced (use --replace)."), m_about);
        return false;
    }

    // Only a terminal can be asked; a password from standard input was the
    // one chance.
    std::optional<wxString> AskPassword(const wxString& text, const wxString&) override
    {
        if (m_cmd.passwordStdin || !HaveTerminal() || m_signal)
            return std::nullopt;
        Prompted typed = PromptLine(ToUtf8(text) + " ", false);
        if (typed.signal)
            m_signal = typed.signal;   // the job ends with nothing written
        if (!typed.line)
            return std::nullopt;
        SecretString secret(std::move(*typed.line));
        if (RefuseTypedPassword(m_console, secret.value))
            return std::nullopt;
        return FromUtf8Lenient(secret.value);
    }

    void WaitFor(WorkKind kind, const wxString& title, const wxString&, Worker& worker) override
    {
        // TRANSLATORS: The label of the progress line while a folder is packed into an archive.
        ProgressLine line(kind == WorkKind::Packing ? ToUtf8(_("Packing")) : ToUtf8(title));
        // Short waits first: a small file is done in a millisecond, and a
        // hundred of them in one call must not wait a tenth of a second each.
        std::chrono::milliseconds pause(1);
        while (!worker.Finished()) {
            line.Update(worker.Done(), worker.Total());
            if (const int sig = WaitForSignal(pause); sig && !m_signal) {
                worker.Cancel();
                m_signal = sig;
            }
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
        }
        line.Finish();
    }

    // The termination signal that ended a question or a job, or 0.
    int Signal() const { return m_signal; }

private:
    const Command& m_cmd;
    Console& m_console;
    std::string m_about;
    int m_signal = 0;
};

constexpr char kSetAgain[] = wxTRANSLATE(
    "Set the password again with 'zelmora init': files encrypted before stay decryptable with the "
    "same password, and the damaged file is kept.");

// A yes typed at a question: y or yes, or the language's own word or letter
// for it, in either case.
bool SaidYes(const wxString& typed)
{
    const wxString answer = typed.Lower();
    // TRANSLATORS: The one-letter answer "yes" at a question of the command line, as in [y/N].
    const wxString letter = wxString(_("y")).Lower();
    // TRANSLATORS: The word "yes" typed as the answer at a question of the command line.
    const wxString word = wxString(_("yes")).Lower();
    return answer == "y" || answer == "yes" || answer == letter || answer == word;
}

// A weak new password typed at a terminal: the estimate, and whether to keep
// it (no by default). Advice only: the rules have already accepted it.
// Fills `signal` when a termination signal ended the question.
bool KeepNewPassword(const wxString& password, int& signal)
{
    const PasswordStrength strength = EstimateStrength(password);
    if (!strength.Weak())
        return true;
    const Prompted answer =
        // TRANSLATORS: [y/N] names the answers: write your language's letters for yes (as in "y") and
        // no, the capital one being the default (no).
        PromptLine(ToUtf8(DescribeStrength(strength) + " " + _("Keep this password anyway? [y/N]")) + " ", true);
    signal = answer.signal;
    return answer.line && SaidYes(wxString::FromUTF8(*answer.line));
}

// The window's rules for a new password, then, at a terminal, the question
// about a weak one. Returns the exit status when the password is not taken;
// nothing has been written then.
std::optional<int> RefuseNewPassword(const Command& cmd, Console& console, const wxString& pw, const wxString& confirm,
                                     const wxString& hint, HintWording wording, const wxString& cancelled)
{
    const NewPasswordProblem problem = CheckNewPassword(pw, confirm, hint);
    if (problem != NewPasswordProblem::None) {
        console.Error(NewPasswordNotice(problem, wording).text);
        return 1;
    }
    if (cmd.passwordStdin)
        return std::nullopt;
    int signal = 0;
    const bool keep = KeepNewPassword(pw, signal);
    if (signal)
        return SignalStatus(signal);
    if (!keep) {
        console.Error(cancelled);
        return 1;
    }
    return std::nullopt;
}

int RunInit(const Command& cmd, StateStore& store, Console& console)
{
    const PasswordStatus status = store.Status();
    if (status.state == PasswordState::Set) {
        console.Error(_("A master password is already set. Change it in the program's settings."));
        return 1;
    }
    if (status.state == PasswordState::Unreadable) {
        console.Error(status.failure.Describe());
        return 1;
    }
    // A damaged password file is the one case where init sets the password
    // again: FirstRunSetup keeps the damaged file beside the new one.
    SecretString password, confirm;
    std::string hint;
    if (cmd.passwordStdin) {
        Prompted p = ReadInputLine();
        Prompted c = p.line ? ReadInputLine() : Prompted{};
        Prompted h = c.line ? ReadInputLine() : Prompted{};
        if (const int sig = p.signal ? p.signal : c.signal ? c.signal : h.signal)
            return SignalStatus(sig);   // nothing was written
        if (!h.line) {
            console.Error(_("Expected three lines on standard input: password, confirmation and hint."));
            return 1;
        }
        password.value = std::move(*p.line);
        confirm.value = std::move(*c.line);
        hint = *h.line;
    } else {
        Prompted p = PromptLine(ToUtf8(_("Enter A Password: ")), false);
        Prompted c = p.line ? PromptLine(ToUtf8(_("Confirm Password: ")), false) : Prompted{};
        Prompted h = c.line ? PromptLine(ToUtf8(_("A Password Hint (2 to 5 characters): ")), true) : Prompted{};
        if (const int sig = p.signal ? p.signal : c.signal ? c.signal : h.signal)
            return SignalStatus(sig);   // nothing was written
        if (!h.line) {
            console.Error(HaveTerminal() ? _("Cancelled.") : _("No terminal to ask on; use --password-stdin."));
            return 1;
        }
        password.value = *p.line;
        confirm.value = *c.line;
        hint = *h.line;
        Wipe(*p.line);
        Wipe(*c.line);
    }
    if (RefuseTypedPassword(console, password.value) || RefuseTypedPassword(console, confirm.value))
        return 1;
    const wxString pw = FromUtf8Lenient(password.value);
    if (const std::optional<int> refused = RefuseNewPassword(cmd, console, pw, FromUtf8Lenient(confirm.value),
                                                             FromUtf8Lenient(hint), HintWording::FirstRun,
                                                             _("Cancelled. No password was set.")))
        return *refused;
    wxString keptAs;
    if (const Failure failed = store.FirstRunSetup(pw, FromUtf8Lenient(hint), LocalToday(), &keptAs)) {
        // TRANSLATORS: %s is one or more sentences saying why.
        console.Error(wxString::Format(_("The password could not be stored: %s"), failed.Describe()));
        return 1;
    }
    console.Info(_("Password has been set."));
    if (!keptAs.empty())
        // TRANSLATORS: %s is a file name.
        console.Info(wxString::Format(_("The damaged password file was kept as '%s'."), keptAs));
    return 0;
}

// The format of an encryption: --strong or --legacy, else the program's
// "Use Strong Encryption (age format)" setting. Where the preferences cannot
// tell it, nothing is guessed: nullopt after saying why.
std::optional<bool> EncryptionFormat(const Command& cmd, Console& console, const StatePaths& paths)
{
    if (cmd.strong)
        return cmd.strong;
    const StrongSettingRead read = ReadStrongSetting(Preferences::PathIn(paths.dataFolder));
    if (read.setting == StrongSetting::Unknown) {
        console.Error(read.failure.Describe() + " " +
                      _("Without the setting \"Use Strong Encryption\" the format is not known, so nothing was "
                        "encrypted. Give --strong or --legacy to choose it."));
        return std::nullopt;
    }
    return read.setting == StrongSetting::On;
}

// Failures of the day and hint files that the user must hear of: those that
// could not be read. Failed writes of the day stamp change nothing for the user.
void ReportUnreadable(Console& console, const Failure& f)
{
    if (f.what == Action::Read || f.what == Action::Open || f.what == Action::DamagedStateFile ||
        f.what == Action::LinkedStateFile)
        console.Error(f.Describe());
}

// Whether a master password is set and readable; says why not.
bool PasswordIsSet(const StateStore& store, Console& console)
{
    const PasswordStatus status = store.Status();
    switch (status.state) {
    case PasswordState::Set: return true;
    case PasswordState::NotSet:
        console.Error(_("No master password is set yet. Run 'zelmora init' first."));
        return false;
    case PasswordState::Unreadable:
        console.Error(status.failure.Describe());
        return false;
    case PasswordState::Damaged:
        console.Error(status.failure.Describe() + " " + wxGetTranslation(kSetAgain));
        return false;
    }
    return false;
}

// The typed password, from standard input or the terminal; otherwise the
// exit status (a signal ends the wait, nothing was written).
std::optional<int> ReadJobPassword(const Command& cmd, Console& console, SecretString& typed)
{
    if (cmd.passwordStdin) {
        Prompted line = ReadInputLine();
        if (line.signal)
            return SignalStatus(line.signal);
        if (line.line)
            typed.value = std::move(*line.line);
        return std::nullopt;
    }
    Prompted line = PromptLine(ToUtf8(_("Enter Password: ")), false);
    if (line.signal)
        return SignalStatus(line.signal);
    if (!line.line) {
        console.Error(HaveTerminal() ? _("Cancelled.") : _("No terminal to ask on; use --password-stdin."));
        return 1;
    }
    typed.value = *line.line;
    Wipe(*line.line);
    return std::nullopt;
}

// The password the files were encrypted with, for --other-password: the
// second line of standard input, or asked on the terminal. It only makes
// the files' key; otherwise the exit status.
std::optional<int> ReadOtherPassword(const Command& cmd, Console& console, SecretString& other)
{
    Prompted line = cmd.passwordStdin ? ReadInputLine()
                                      : PromptLine(ToUtf8(_("Password the files were encrypted with: ")), false);
    if (line.signal)
        return SignalStatus(line.signal);
    if (!line.line) {
        console.Error(cmd.passwordStdin ? _("Expected a second line on standard input: the password the files were "
                                            "encrypted with.")
                                        : _("Cancelled."));
        return 1;
    }
    other = SecretString(std::move(*line.line));
    if (other.value.empty()) {
        console.Error(_("Please enter the password the files were encrypted with."));
        return 1;
    }
    if (RefuseTypedPassword(console, other.value))
        return 1;
    return std::nullopt;
}

// A strong file's scrypt does not need the login's answer, only the
// password: on two cores both run at once. The thread fills `early`; its
// result is used only once the login succeeded.
std::thread StartEarlyUnlock(const Command& cmd, const wxString& typedText, AgeUnlock& early)
{
    if (cmd.verb != "decrypt" || cmd.otherPassword || cmd.paths.empty() || !IsRegularFile(FromFsPath(fs::path(cmd.paths.front()))))
        return {};
    const fs::path first = cmd.paths.front();
    std::string passphrase = ToUtf8(typedText);
    try {
        return std::thread([&early, first, secret = SecretString(std::move(passphrase))] {
            early = CheckAgePassword(first, secret.value);
        });
    } catch (const std::system_error&) {
        return {};   // no second thread: the job unlocks the file itself
    }
}

// The keys of -r and -R, checked before the password is asked for; false
// after saying what is wrong.
bool ReadRecipients(const Command& cmd, Console& console, age::RecipientList& recipients)
{
    for (const std::string& key : cmd.recipients) {
        if (const Failure f = age::ParseRecipient(key, wxString(), recipients)) {
            console.Error(f.Describe());
            return false;
        }
    }
    for (const std::string& file : cmd.recipientFiles) {
        if (const Failure f = LoadRecipientsFile(FromFsPath(fs::path(file)), recipients)) {
            console.Error(f.Describe());
            return false;
        }
    }
    return true;
}

// The password check of the commands that work on the user's key.
std::optional<int> CheckLogin(const Command& cmd, StateStore& store, Console& console, SecretString& typed)
{
    if (!PasswordIsSet(store, console))
        return 1;
    if (const std::optional<int> status = ReadJobPassword(cmd, console, typed))
        return *status;
    if (RefuseTypedPassword(console, typed.value))
        return 1;
    const LoginResult login = store.Login(FromUtf8Lenient(typed.value), LocalToday());
    ReportUnreadable(console, login.stamp);
    if (login.problem != LoginProblem::None) {
        console.Error(LoginNotice(login).text);
        return 1;
    }
    return std::nullopt;
}

// The user's public key, after the password check; the key pair is made
// when there is none.
int RunKey(const Command& cmd, StateStore& store, Console& console)
{
    SecretString typed;
    if (const std::optional<int> status = CheckLogin(cmd, store, console, typed))
        return *status;
    std::shared_ptr<const age::X25519Identity> key;
    if (const Failure f = UnlockOwnKey(store.Paths(), typed.value, true, age::kEncryptWorkFactor, key)) {
        console.Error(f.Describe());
        return 1;
    }
    console.Out(key->PublicKey().String() + "\n");
    return 0;
}

// Public keys of others: nothing secret, so no password is asked.
int RunContacts(const Command& cmd, StateStore& store, Console& console)
{
    if (!PasswordIsSet(store, console))
        return 1;
    const std::string sub = cmd.paths.empty() ? std::string("list") : cmd.paths.front();
    const size_t given = cmd.paths.size();
    if (sub == "list" && given <= 1) {
        std::vector<Contact> contacts;
        if (const Failure f = ReadContacts(store.Paths(), contacts)) {
            console.Error(f.Describe());
            return 1;
        }
        if (contacts.empty())
            console.Info(_("There are no contacts yet. Add one with 'zelmora contacts add NAME KEY'."));
        for (const Contact& c : contacts)
            console.Out(ToUtf8(c.name) + ": " + c.key + "\n");
        return 0;
    }
    if (sub == "add" && given >= 3) {
        // An ssh-ed25519 key may come as one argument or as its words.
        std::string key = cmd.paths[2];
        for (size_t i = 3; i < given; ++i)
            key += " " + cmd.paths[i];
        const wxString name = FromUtf8Lenient(cmd.paths[1]);
        if (const Failure f = AddContact(store.Paths(), name, key)) {
            console.Error(f.Describe());
            return 1;
        }
        console.Info(wxString::Format(_("The contact '%s' was added."), name));
        return 0;
    }
    if (sub == "remove" && given == 2) {
        const wxString name = FromUtf8Lenient(cmd.paths[1]);
        if (const Failure f = RemoveContact(store.Paths(), name)) {
            console.Error(f.Describe());
            return 1;
        }
        console.Info(wxString::Format(_("The contact '%s' was removed."), name));
        return 0;
    }
    return UsageError(ToUtf8(_("contacts takes list, add NAME KEY or remove NAME")));
}

int RunJob(const Command& cmd, StateStore& store, Console& console)
{
    if (!PasswordIsSet(store, console))
        return 1;
    // Settled before the password is asked for: a run that cannot go on
    // does not ask.
    bool strong = false;
    age::RecipientList recipients;
    if (!ReadRecipients(cmd, console, recipients))
        return 1;
    if (cmd.verb == "encrypt" && recipients.empty() && !cmd.armor) {
        const std::optional<bool> format = EncryptionFormat(cmd, console, store.Paths());
        if (!format)
            return 1;
        strong = *format;
    }
    SecretString typed;
    if (const std::optional<int> status = ReadJobPassword(cmd, console, typed))
        return *status;
    if (RefuseTypedPassword(console, typed.value))
        return 1;
    const wxString typedText = FromUtf8Lenient(typed.value);
    AgeUnlock early;
    std::thread unlocking = StartEarlyUnlock(cmd, typedText, early);
    const LoginResult login = store.Login(typedText, LocalToday());
    if (unlocking.joinable())
        unlocking.join();
    ReportUnreadable(console, login.stamp);
    if (login.problem != LoginProblem::None) {
        console.Error(LoginNotice(login).text);
        return 1;
    }
    const bool earlyUsable = early.result.ok() || early.result.failure.what == Action::WrongPassword;
    SecretString other;
    if (cmd.otherPassword) {
        if (const std::optional<int> status = ReadOtherPassword(cmd, console, other))
            return *status;
    }

    StoredFlags flags;
    if (const Failure unread = store.LoadFlags(flags)) {
        console.Error(unread.Describe());   // the options decide what is deleted: no guessing
        return 1;
    }
    // One password check, then each path in turn with the same job code as
    // the window.
    CliServices services(cmd, console);
    age::IdentityList identities;
    for (const std::string& file : cmd.identityFiles) {
        if (const Failure f = LoadIdentityFile(FromFsPath(fs::path(file)), services, identities)) {
            if (services.Signal())
                return SignalStatus(services.Signal());
            console.Error(f.Describe());
            return 1;
        }
    }
    const auto ownKey = std::make_shared<OwnKeyCache>();
    bool allDone = true;
    for (const std::string& path : cmd.paths) {
        services.About(cmd.paths.size() > 1 ? path : std::string());
        JobContext ctx;
        // Relative paths are taken from the current folder, as a shell user expects.
        ctx.selection = FromFsPath(fs::path(path));
        ctx.fileMode = !IsDirectory(ctx.selection);
        ctx.options = flags.options;
        ctx.masterPassword = login.master;
        ctx.store = &store;
        ctx.ui = &services;
        ctx.strongFormat = strong;
        if (earlyUsable && &path == &cmd.paths.front())
            ctx.unlockedWithMaster = &early;
        if (cmd.otherPassword)
            ctx.otherPassword = &other;
        ctx.recipients = recipients;
        ctx.toSelf = !cmd.noSelf;
        ctx.armor = cmd.armor;
        ctx.identities = identities;
        ctx.ownKey = ownKey;
        const JobOutcome outcome = cmd.verb == "encrypt" ? RunEncryption(ctx) : RunDecryption(ctx);
        if (services.Signal())
            return SignalStatus(services.Signal());   // the remaining paths are not started
        allDone = allDone && outcome == JobOutcome::Done;
    }
    return allDone ? 0 : 1;
}

// The change of the master password, as the settings' change-password
// window makes it: the current password first, then the same rules and
// messages for the new one.
int RunPasswd(const Command& cmd, StateStore& store, Console& console)
{
    if (!PasswordIsSet(store, console))
        return 1;
    SecretString current, password, confirm;
    std::string hint;
    if (cmd.passwordStdin) {
        Prompted lines[4];
        for (Prompted& line : lines) {
            line = ReadInputLine();
            if (line.signal)
                return SignalStatus(line.signal);   // nothing was written
            if (!line.line) {
                console.Error(_("Expected four lines on standard input: current password, new password, "
                                "confirmation and hint."));
                return 1;
            }
        }
        current.value = std::move(*lines[0].line);
        password.value = std::move(*lines[1].line);
        confirm.value = std::move(*lines[2].line);
        hint = *lines[3].line;
    } else {
        const std::pair<wxString, bool> prompts[] = {{_("Enter Password: "), false},
                                                     {_("Enter New Password: "), false},
                                                     {_("Confirm Password: "), false},
                                                     {_("Enter Password Hint (2 to 5 characters): "), true}};
        SecretString* into[] = {&current, &password, &confirm, nullptr};
        for (size_t i = 0; i < 4; ++i) {
            Prompted typed = PromptLine(ToUtf8(prompts[i].first), prompts[i].second);
            if (typed.signal)
                return SignalStatus(typed.signal);   // nothing was written
            if (!typed.line) {
                console.Error(HaveTerminal() ? _("Cancelled.") : _("No terminal to ask on; use --password-stdin."));
                return 1;
            }
            if (into[i])
                into[i]->value = std::move(*typed.line);
            else
                hint = *typed.line;
            Wipe(*typed.line);
        }
    }
    for (const SecretString* typed : {&current, &password, &confirm})
        if (RefuseTypedPassword(console, typed->value))
            return 1;
    const LoginResult login = store.Login(FromUtf8Lenient(current.value), LocalToday());
    ReportUnreadable(console, login.stamp);
    if (login.problem != LoginProblem::None) {
        console.Error(LoginNotice(login).text);
        return 1;
    }
    const wxString pw = FromUtf8Lenient(password.value);
    const wxString hintText = FromUtf8Lenient(hint);
    if (const std::optional<int> refused = RefuseNewPassword(cmd, console, pw, FromUtf8Lenient(confirm.value),
                                                             hintText, HintWording::ChangePassword,
                                                             _("Cancelled. The password was not changed.")))
        return *refused;
    wxString newMaster;
    // The user's key changes with the password, or neither does.
    OwnKeyFollower follower(store.Paths(), current.value, age::kEncryptWorkFactor);
    const Failure failed = store.ChangePassword(pw, hintText, newMaster, &follower);
    if (failed && failed.path != store.Paths().dbqor5) {
        // The password file was not replaced: the old password still holds.
        console.Error(_("The password could not be changed.") + "\n" + failed.Describe());
        return 1;
    }
    if (failed) {
        console.Error(_("The password is changed, but its hint could not be saved.") + "\n" + failed.Describe());
        return 1;
    }
    console.Info(_("Password is changed successfully"));
    return 0;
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

int Run(const std::vector<std::string>& args, Console& console)
{
    for (const std::string& a : args) {
        if (a == "--")
            break;
        if (a == "--help" || a == "-h") {
            console.Out(ToUtf8(wxGetTranslation(kUsage)));
            return 0;
        }
        if (a == "--version") {
            console.Out(std::string("zelmora ") + kProductVersion + "\n");
            return 0;
        }
    }
    Command cmd;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!optionsEnded && a == "--")
            optionsEnded = true;
        else if (!optionsEnded && a == "--password-stdin")
            cmd.passwordStdin = true;
        else if (!optionsEnded && a == "--replace")
            cmd.replace = true;
        else if (!optionsEnded && (a == "--strong" || a == "--legacy")) {
            if (cmd.strong && *cmd.strong != (a == "--strong"))
                return UsageError(ToUtf8(_("--strong and --legacy exclude each other")));
            cmd.strong = a == "--strong";
        }
        else if (!optionsEnded && a == "--unzip")
            cmd.unzip = true;
        else if (!optionsEnded && a == "--other-password")
            cmd.otherPassword = true;
        else if (!optionsEnded && a == "--no-self")
            cmd.noSelf = true;
        else if (!optionsEnded && (a == "-a" || a == "--armor"))
            cmd.armor = true;
        else if (!optionsEnded && (a == "-r" || a == "-R" || a == "-i")) {
            if (i + 1 == args.size())
                // TRANSLATORS: %s is the option as given (-r, -R or -i).
                return UsageError(WithBytes(_("%s needs a value"), a));
            std::vector<std::string>& into =
                a == "-r" ? cmd.recipients : a == "-R" ? cmd.recipientFiles : cmd.identityFiles;
            into.push_back(args[++i]);
        }
        else if (!optionsEnded && a.size() > 1 && a[0] == '-' && a != "-")
            // TRANSLATORS: %s is the option as given.
            return UsageError(WithBytes(_("unknown option '%s'"), a));
        else if (cmd.verb.empty())
            cmd.verb = a;
        else
            cmd.paths.push_back(a);
    }
    const bool passwordVerb = cmd.verb == "init" || cmd.verb == "passwd" || cmd.verb == "key";
    if (!passwordVerb && cmd.verb != "encrypt" && cmd.verb != "decrypt" && cmd.verb != "contacts")
        return UsageError(cmd.verb.empty() ? ToUtf8(_("a command is needed"))
                                           // TRANSLATORS: %s is the command as given.
                                           : WithBytes(_("unknown command '%s'"), cmd.verb));
    if (passwordVerb && !cmd.paths.empty())
        // TRANSLATORS: %s is init, passwd or key, not translated.
        return UsageError(WithBytes(_("%s takes no path"), cmd.verb));
    if (!passwordVerb && cmd.verb != "contacts" && cmd.paths.empty())
        // TRANSLATORS: %s is encrypt or decrypt, not translated.
        return UsageError(WithBytes(_("%s needs a PATH"), cmd.verb));
    if (cmd.unzip && cmd.verb != "decrypt")
        return UsageError(ToUtf8(_("--unzip goes with decrypt")));
    if (cmd.otherPassword && cmd.verb != "decrypt")
        return UsageError(ToUtf8(_("--other-password goes with decrypt")));
    if (cmd.replace && cmd.verb != "encrypt")
        return UsageError(ToUtf8(_("--replace goes with encrypt")));
    if (cmd.strong && cmd.verb != "encrypt")
        return UsageError(ToUtf8(*cmd.strong ? _("--strong goes with encrypt") : _("--legacy goes with encrypt")));
    const bool forKeys = !cmd.recipients.empty() || !cmd.recipientFiles.empty();
    if ((forKeys || cmd.noSelf) && cmd.verb != "encrypt")
        return UsageError(ToUtf8(_("-r, -R and --no-self go with encrypt")));
    if (cmd.noSelf && !forKeys)
        return UsageError(ToUtf8(_("--no-self goes with -r or -R")));
    if (forKeys && cmd.strong == false)
        return UsageError(ToUtf8(_("-r and -R encrypt in the strong format; --legacy cannot go with them")));
    if (cmd.armor && cmd.verb != "encrypt")
        return UsageError(ToUtf8(_("--armor goes with encrypt")));
    if (cmd.armor && cmd.strong == false)
        return UsageError(ToUtf8(_("--armor writes the strong format; --legacy cannot go with it")));
    if (!cmd.identityFiles.empty() && cmd.verb != "decrypt")
        return UsageError(ToUtf8(_("-i goes with decrypt")));

    QuietLog quiet;
    ScopedLogTarget logTarget(&quiet);
    if (!EnsureCrypto()) {
        console.Error(_("libsodium could not be initialised."));
        return 1;
    }

    // The same data folder as the windowed program, whatever this tool is called.
    const StatePaths paths = StatePaths::ForDataFolder(DataFolderFor(kApplicationName));
    if (paths.dataFolder.empty()) {
        console.Error(Failure(Action::NoDataFolder, wxString()).Describe());
        return 1;
    }
    if (const Failure linked = CleanAfterKilledRuns(paths))
        console.Error(linked.Describe());
    StateStore store(paths);
    for (const wxString& path : {paths.dbqor4, paths.dbqor5}) {
        // Before "zelmora init" there is no data folder yet: no news.
        const Failure failed = StateStore::CreateWhenMissing(path);
        if (failed && !(failed.err == ENOENT && failed.what != Action::LinkedStateFile))
            console.Error(failed.Describe());
    }
    if (cmd.verb == "init")
        return RunInit(cmd, store, console);
    if (cmd.verb == "key")
        return RunKey(cmd, store, console);
    if (cmd.verb == "contacts")
        return RunContacts(cmd, store, console);
    return cmd.verb == "passwd" ? RunPasswd(cmd, store, console) : RunJob(cmd, store, console);
}

int Main(int argc, char** argv)
{
    // A reader that went away must not end us half-way through a job (the
    // plain archive of a folder would stay): writes then fail with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    BlockTerminationSignals();
    Console console;
    // The toolkit first: the catalogue is found through it, and even a usage
    // error is said in the user's language.
    wxInitializer wx;
    if (!wx.IsOk()) {
        console.Error(_("The toolkit could not be initialised."));
        return console.Finish(1);
    }
    std::setlocale(LC_ALL, "");
    const Translations translations(ExecutableFolder(), false);
    const int status = Run(std::vector<std::string>(argv + 1, argv + argc), console);
    return console.Finish(status);
}

} // namespace zel::cli

int main(int argc, char** argv)
{
    return zel::cli::Main(argc, argv);
}
