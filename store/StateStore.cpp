/*
 * Keeps the password hash, hint, day stamp and option switches as lines of dbqor3, dbqor4 and
 * dbqor5, and checks logins against them. Existing files are changed through EditLocked, which
 * reads, edits and rewrites one file while a StateLock is held; EditFile takes that lock itself,
 * so code already holding it calls EditLocked directly. Lines of dbqor3 are found by fixed index,
 * so an edit there must put back as many lines as it takes out. A successful login hands out the
 * typed password in EncodeText form as the master password.
 */
#include "store/StateStore.h"

#include "base/FileSystem.h"
#include "base/Secrets.h"
#include "base/Text.h"
#include "store/ScrambleCodec.h"
#include "store/StateLock.h"

#include <wx/translation.h>

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zel {
namespace {

// Reads, lets `change` edit, and writes back; the caller holds the lock. A
// file that cannot be read is left alone: the change is lost rather than
// the file's other lines.
template <typename Change>
Failure EditLocked(const wxString& path, Change change)
{
    LineFile file;
    if (Failure f = file.Read(path))
        return f;
    change(file);
    return file.Write(path);
}

// The folder whose lock guards the file; none for no file at all.
wxString FolderOf(const wxString& path)
{
    if (path.empty())
        return wxString();
    // Searches from the end: "/home/u/dbqor3" gives "/home/u", "/dbqor3" gives "/" and "dbqor3"
    // gives ".". The folder has to come out as the one other methods lock as m_paths.dataFolder,
    // or the two would use different lock files.
    const int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? wxString(".") : slash == 0 ? wxString("/") : path.Left(slash);
}

// Holds the lock from before the read until after the write, so no change by another lock holder
// is lost in between. Calling it while this process already holds a StateLock on the folder would
// wait for ever.
template <typename Change>
Failure EditFile(const wxString& path, Change change)
{
    const StateLock lock(FolderOf(path));
    if (lock.Failed())
        return lock.Failed();
    return EditLocked(path, change);
}

// The caller holds the lock. A regular file already there counts as success and keeps its content;
// anything else in its place is a failure.
Failure CreateUnlocked(const wxString& path)
{
    const fs::path file = ToFsPath(path);
    struct stat st;
    if (::lstat(file.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return {Action::LinkedStateFile, path};
        return S_ISREG(st.st_mode) ? Failure() : Failure(Action::Create, path, S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
    }
    // O_EXCL: never creates anything through a link that appeared meanwhile.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // EEXIST means that something appeared between lstat and open, so the check runs again and
    // judges it by its type.
    if (fd < 0)
        return errno == EEXIST ? CreateUnlocked(path) : Failure(Action::Create, path, errno);
    ::close(fd);
    return {};
}

// The first free name of "dbqor3.damaged", "dbqor3.damaged(2)", ...
wxString DamagedCopyName(const wxString& path)
{
    for (unsigned n = 1;; ++n) {
        const wxString candidate = path + ".damaged" + (n == 1 ? wxString() : wxString::Format("(%u)", n));
        if (!PathExists(candidate))
            return candidate;
    }
}

} // namespace

StatePaths StatePaths::ForDataFolder(const wxString& dataFolder)
{
    StatePaths p;
    if (dataFolder.empty())
        return p;   // no data folder: no paths at the root of the file system either
    p.dataFolder = dataFolder;
    p.dbqor3 = dataFolder + "/dbqor3";
    p.dbqor4 = dataFolder + "/dbqor4";
    p.dbqor5 = dataFolder + "/dbqor5";
    p.pending = dataFolder + "/pending";
    return p;
}

// Counts UTF-16 units, not characters: an emoji beyond U+FFFF counts as two towards the hint's
// limits.
size_t Utf16Length(const wxString& text)
{
    return ToUtf16(text).size();
}

// The order decides which problem is reported when there are several: with both password fields
// empty it is EmptyPassword, although they match.
NewPasswordProblem CheckNewPassword(const wxString& password, const wxString& confirm, const wxString& hint)
{
    if (password.empty())
        return NewPasswordProblem::EmptyPassword;
    if (confirm != password)
        return NewPasswordProblem::Mismatch;
    const size_t hintLength = Utf16Length(hint);
    if (hintLength < kMinHintLength)
        return NewPasswordProblem::BadHint;
    if (hintLength > kMaxHintLength)
        return NewPasswordProblem::HintTooLong;
    return NewPasswordProblem::None;
}

Notice NewPasswordNotice(NewPasswordProblem problem, HintWording wording)
{
    switch (problem) {
    case NewPasswordProblem::None:
        return {};
    case NewPasswordProblem::EmptyPassword:
        return {_("Please enter a password."), MessageKind::Information};
    case NewPasswordProblem::Mismatch:
        return {_("Confirm Password not matched !"), MessageKind::Warning};
    case NewPasswordProblem::BadHint:
    case NewPasswordProblem::HintTooLong:
        return {wording == HintWording::FirstRun
                    ? _("Please enter a minimum two or maximum five character hint for your password.")
                    // TRANSLATORS: The same request as the one before, as the password change words it.
                    : _("Please Enter a minimum two or maximum five character hint for your password."),
                MessageKind::Information};
    }
    // Reached only by a value outside the enumeration. Without a default case the compiler can
    // warn when a new enumerator is not handled above.
    return {};
}

Notice LoginNotice(LoginProblem problem)
{
    switch (problem) {
    case LoginProblem::None: return {};
    case LoginProblem::EmptyPassword: return {_("Please enter the password !"), MessageKind::Information};
    case LoginProblem::WrongPassword: return {_("Incorrect password !!!"), MessageKind::Warning};
    case LoginProblem::Unreadable:
    case LoginProblem::Damaged: return {_("The password file cannot be read."), MessageKind::Error};
    }
    return {};
}

// Login fills in the failure for these two problems, so its description can replace the general
// sentence; the other problems carry none.
Notice LoginNotice(const LoginResult& result)
{
    if (result.problem == LoginProblem::Unreadable || result.problem == LoginProblem::Damaged)
        return {result.failure.Describe(), MessageKind::Error};
    return LoginNotice(result.problem);
}

TypedPasswordProblem CheckTypedPassword(std::string_view bytes)
{
    // Tested on its own because a zero byte is valid UTF-8.
    if (bytes.find('\0') != std::string_view::npos)
        return TypedPasswordProblem::HasZero;
    if (!IsValidUtf8(bytes))
        return TypedPasswordProblem::NotUtf8;
    return TypedPasswordProblem::None;
}

Notice TypedPasswordNotice(TypedPasswordProblem problem)
{
    switch (problem) {
    case TypedPasswordProblem::None: return {};
    case TypedPasswordProblem::NotUtf8: return {_("The password is not valid UTF-8"), MessageKind::Error};
    case TypedPasswordProblem::HasZero: return {_("The password contains a zero byte"), MessageKind::Error};
    }
    return {};
}

wxString DayStampText(const std::tm& d)
{
    char buf[16];
    // tm_mon counts from 0 and tm_year from 1900, so month 2, day 9, year 107 give "03/09/07".
    // Adding 100 before the second modulo keeps a year before 1900 from printing a minus sign: -1
    // becomes 99.
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", (d.tm_mon + 1) % 100, d.tm_mday % 100,
                  ((d.tm_year % 100) + 100) % 100);
    return wxString::FromAscii(buf);
}

// The hash string carries a random salt and its cost limits, so the same password gives a
// different line each time and lines must be checked with VerifyPasswordLine, never compared. It
// fails mainly when the memory for hashing cannot be had, which callers report as OutOfMemory.
std::optional<wxString> HashPasswordLine(const wxString& password)
{
    if (!EnsureCrypto())
        return std::nullopt;
    SecretString utf8(ToUtf8(password));
    char hashed[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hashed, utf8.value.data(), utf8.value.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return EncodeText(wxString::FromAscii(hashed));
}

// Tells whether the line has the form of a hash without needing the password or the costly
// hashing. Status uses it to tell a damaged file from a set password.
bool IsPasswordLine(const wxString& line)
{
    if (!EnsureCrypto())
        return false;
    const std::string hashed = ToUtf8(DecodeText(line));
    // crypto_pwhash_STRBYTES includes the closing zero, so a real hash is at least one character
    // shorter. A hash made with other limits still passes below, as needs_rehash then returns 1
    // and not -1.
    if (hashed.empty() || hashed.size() >= crypto_pwhash_STRBYTES)
        return false;
    // -1 only for a string that is not a hash this library can check.
    return crypto_pwhash_str_needs_rehash(hashed.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

// Salt and limits are taken from the stored hash, so a line made with other limits than today's
// can still be verified.
bool VerifyPasswordLine(const wxString& line, const wxString& typed)
{
    if (!EnsureCrypto())
        return false;
    const std::string hashed = ToUtf8(DecodeText(line));
    if (hashed.empty() || hashed.size() >= crypto_pwhash_STRBYTES)
        return false;
    SecretString utf8(ToUtf8(typed));
    return crypto_pwhash_str_verify(hashed.c_str(), utf8.value.data(), utf8.value.size()) == 0;
}

Failure StateStore::CreateWhenMissing(const wxString& path)
{
    struct stat st;
    // Spares the lock in the usual case that the file is there. Otherwise CreateUnlocked looks
    // again under the lock, since another process may have created it meanwhile.
    if (::lstat(ToFsPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return {};
    const StateLock lock(FolderOf(path));
    if (lock.Failed())
        return lock.Failed();
    return CreateUnlocked(path);
}

// An empty file and a failed read both leave the line empty; only the returned Failure tells them
// apart.
Failure StateStore::ReadFirstLine(const wxString& path, wxString& line)
{
    line.clear();
    LineFile file;
    if (Failure f = file.Read(path))
        return f;
    if (file.Count() > 0)
        line = file.Line(0);
    return {};
}

// Both orders replace line n where it exists; they differ when the file is too short. With three
// lines and n = 3, InsertThenRemove asks for index 4, which is ignored, and changes nothing, while
// the other order appends the text as the fourth line.
Failure StateStore::ReplaceLine(const wxString& path, size_t n, const wxString& text, ReplaceOrder order)
{
    return EditFile(path, [&](LineFile& f) {
        if (order == ReplaceOrder::InsertThenRemove) {
            f.Insert(n + 1, text);
            f.Remove(n);
        } else {
            f.Remove(n);
            f.Insert(n, text);
        }
    });
}

Failure StateStore::AppendLine(const wxString& path, const wxString& text)
{
    return EditFile(path, [&](LineFile& f) { f.Append(text); });
}

Failure StateStore::ReadStateLine(size_t n, wxString& line) const
{
    line.clear();
    LineFile file;
    if (Failure f = file.Read(m_paths.dbqor3))
        return f;
    if (n < file.Count())
        line = file.Line(n);
    return {};
}

Failure StateStore::ReadAllStateLines(std::vector<wxString>& lines) const
{
    lines.clear();
    LineFile file;
    if (Failure f = file.Read(m_paths.dbqor3))
        return f;
    for (const TextLine& l : file.Lines())
        lines.push_back(l.text);
    return {};
}

PasswordStatus StateStore::Status() const
{
    struct stat st;
    if (::lstat(ToFsPath(m_paths.dbqor3).c_str(), &st) != 0) {
        // Only a file that is surely not there means "no password yet"; an
        // unreadable data folder says nothing either way.
        if (errno == ENOENT)
            return {PasswordState::NotSet, {}};
        return {PasswordState::Unreadable, {Action::Read, m_paths.dbqor3, errno}};
    }
    wxString line;
    // LineFile::Read gives DamagedStateFile for a file that is too large; a link or a refused
    // permission is Unreadable. The difference matters to FirstRunSetup, which moves a damaged
    // file aside but stops at an unreadable one.
    if (Failure f = ReadStateLine(kPasswordLine, line))
        return {f.what == Action::DamagedStateFile ? PasswordState::Damaged : PasswordState::Unreadable, f};
    // A file too short to have a password line arrives here with an empty line and counts as
    // damaged too.
    if (!IsPasswordLine(line))
        return {PasswordState::Damaged, {Action::DamagedStateFile, m_paths.dbqor3, Reason::NoValidPassword}};
    return {PasswordState::Set, {}};
}

Failure StateStore::FirstRunSetup(const wxString& password, const wxString& hint, const std::tm& today,
                                  wxString* keptAs)
{
    // Hash first: if that fails nothing has been written yet.
    const std::optional<wxString> passwordLine = HashPasswordLine(password);
    if (!passwordLine)
        return {Action::OutOfMemory, m_paths.dbqor3, ENOMEM};

    const fs::path folder = ToFsPath(m_paths.dataFolder);
    // The error code is not looked at: where a parent could not be made, the mkdir below fails and
    // reports it.
    std::error_code ec;
    if (folder.has_parent_path())
        fs::create_directories(folder.parent_path(), ec);
    // Only the data folder itself is ours to make private.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {Action::CreateFolder, m_paths.dataFolder, errno};
    // The lock file lies in the data folder, so the folder has to exist first.
    const StateLock lock(m_paths.dataFolder);
    if (lock.Failed())
        return lock.Failed();

    // Asked only once the lock is held: another process may have finished its set-up during the
    // wait, and its password must not be overwritten.
    const PasswordStatus status = Status();
    if (status.state == PasswordState::Set)
        return {Action::PasswordAlreadySet, m_paths.dbqor3};
    if (status.state == PasswordState::Unreadable)
        return status.failure;
    if (status.state == PasswordState::Damaged) {
        // rename silently replaces an existing target, so a free name keeps earlier damaged
        // copies. With dbqor3 out of the way, the write at the end creates a new one.
        const wxString aside = DamagedCopyName(m_paths.dbqor3);
        if (::rename(ToFsPath(m_paths.dbqor3).c_str(), ToFsPath(aside).c_str()) != 0)
            return {Action::Save, aside, errno};
        if (keptAs)
            *keptAs = aside;
    }

    // EditLocked reads before it writes and fails on a missing file, so both files must exist by
    // now. Content left by an interrupted set-up is cleared in the edits below.
    for (const wxString* p : {&m_paths.dbqor4, &m_paths.dbqor5}) {
        if (Failure f = CreateUnlocked(*p))
            return f;
    }
    if (Failure f = EditLocked(m_paths.dbqor4, [&](LineFile& file) {
            file.Clear();
            file.Append(EncodeText(DayStampText(today)));
        }))
        return f;
    if (Failure f = EditLocked(m_paths.dbqor5, [&](LineFile& file) {
            file.Clear();
            file.Append(EncodeText(hint));
        }))
        return f;
    // "dbqor3" marks a finished set-up, so it comes last and appears whole:
    // an empty one left by a failed step would lock the user out for good.
    LineFile f;
    // The order of these lines is the layout of the file and has to agree with kPasswordLine and
    // the other line indexes.
    f.Append(kDayMarker);
    f.Append(*passwordLine);
    f.Append(kOffMarker);
    f.Append(kOnMarker);
    f.Append(kOnMarker);
    f.Append(kOffMarker);
    return f.Write(m_paths.dbqor3);
}

// Also gives nullopt when the file cannot be read, so Login asks Status first to tell that from a
// wrong password. ReadStateLine must stand before VerifyPasswordLine in the condition, as it fills
// in the line.
std::optional<wxString> StateStore::CheckPassword(const wxString& typed) const
{
    wxString line;
    if (typed.empty() || ReadStateLine(kPasswordLine, line) || !VerifyPasswordLine(line, typed))
        return std::nullopt;
    return EncodeText(typed);
}

LoginResult StateStore::Login(const wxString& typed, const std::tm& today)
{
    LoginResult result;
    // An empty field is answered before any state file is read or written.
    if (typed.empty()) {
        result.problem = LoginProblem::EmptyPassword;
        return result;
    }
    // Runs before the password is checked, so a failed attempt updates the stamp as well. Its
    // failure is only recorded in the result and does not stop the login.
    result.stamp = CheckDayStamp(today);
    const PasswordStatus status = Status();
    if (status.state != PasswordState::Set) {
        result.problem = status.state == PasswordState::Damaged ? LoginProblem::Damaged : LoginProblem::Unreadable;
        // Status gives no failure with NotSet, so one is made here; LoginNotice would otherwise
        // have nothing to describe.
        result.failure = status.state == PasswordState::NotSet ? Failure(Action::Read, m_paths.dbqor3, ENOENT)
                                                                : status.failure;
        return result;
    }
    const std::optional<wxString> master = CheckPassword(typed);
    if (!master) {
        result.problem = LoginProblem::WrongPassword;
        return result;
    }
    result.master = *master;
    return result;
}

Failure StateStore::ChangePassword(const wxString& newPassword, const wxString& hint, wxString& masterOut,
                                   PasswordFollower* follower)
{
    // Hashing is slow by design and may fail, so it is done before the lock is taken and before
    // anything has changed.
    const std::optional<wxString> passwordLine = HashPasswordLine(newPassword);
    if (!passwordLine)
        return {Action::OutOfMemory, m_paths.dbqor3, ENOMEM};
    const StateLock lock(m_paths.dataFolder);
    if (lock.Failed())
        return lock.Failed();
    // A failed Prepare ends the change with the files untouched, and Abandon is not called then,
    // so a follower has to clean up after its own failure.
    if (follower) {
        if (Failure f = follower->Prepare(newPassword))
            return f;
    }
    // This write is the turning point: the follower's Commit may run only once the new hash is
    // stored, and Abandon only when storing it failed.
    if (Failure f = EditLocked(m_paths.dbqor3, [&](LineFile& file) {
            file.Insert(kPasswordLine + 1, *passwordLine);
            file.Remove(kPasswordLine);
        })) {
        if (follower)
            follower->Abandon();
        return f;   // the old password still holds, and so does the old master password
    }
    if (follower)
        follower->Commit();
    // Set before the hint is written, because the new password already holds. A failure from the
    // last step therefore comes with masterOut filled in, while the earlier failures leave it as
    // it was.
    masterOut = EncodeText(newPassword);
    return EditLocked(m_paths.dbqor5, [&](LineFile& f) {
        f.Clear();
        f.Append(EncodeText(hint));
    });
}

Failure StateStore::ReadHint(wxString& hint) const
{
    wxString line;
    const Failure f = ReadFirstLine(m_paths.dbqor5, line);
    hint = DecodeText(line);
    return f;
}

Failure StateStore::LoadFlags(StoredFlags& f) const
{
    // These defaults are what the caller gets when the read fails.
    f = StoredFlags{Options{}, true};
    std::vector<wxString> lines;
    if (Failure failed = ReadAllStateLines(lines))
        return failed;
    // A file with fewer lines gives empty text for the missing ones instead of an index out of
    // range. All four flags come from one read, so they belong to the same version of the file.
    auto line = [&](size_t i) { return i < lines.size() ? lines[i] : wxString(); };
    f.options.deleteOriginalAfterEncryption = IsOn(line(kDeleteOriginalLine));
    f.options.deleteEncryptedAfterDecryption = IsOn(line(kDeleteEncryptedLine));
    f.options.encryptFileName = IsOn(line(kEncryptFileNameLine));
    f.fileMode = IsOn(line(kSelectionModeLine));
    return {};
}

Failure StateStore::StoredEncryptFileName(bool& on) const
{
    wxString line;
    const Failure f = ReadStateLine(kEncryptFileNameLine, line);
    on = IsOn(line);
    return f;
}

Failure StateStore::WriteOptions(const Options& o)
{
    auto marker = [](bool on) { return wxString(on ? kOnMarker : kOffMarker); };
    // The three options go into a single edit, so no other process sees some of them changed and
    // others not.
    return EditFile(m_paths.dbqor3, [&](LineFile& f) {
        const std::pair<size_t, bool> lines[] = {
            {kDeleteOriginalLine, o.deleteOriginalAfterEncryption},
            {kDeleteEncryptedLine, o.deleteEncryptedAfterDecryption},
            {kEncryptFileNameLine, o.encryptFileName},
        };
        for (const auto& [index, on] : lines) {
            // Removing and inserting at the same index leaves the lines behind it where they were.
            f.Remove(index);
            f.Insert(index, marker(on));
        }
    });
}

Failure StateStore::WriteSelectionMode(bool fileMode)
{
    return ReplaceLine(m_paths.dbqor3, kSelectionModeLine, fileMode ? kOnMarker : kOffMarker,
                       ReplaceOrder::InsertThenRemove);
}

Failure StateStore::CheckDayStamp(const std::tm& today, bool* rewritten)
{
    if (rewritten)
        *rewritten = false;
    // Whether to write is decided under the lock too, so two processes
    // starting on a new day do not both rewrite.
    const StateLock lock(m_paths.dataFolder);
    if (lock.Failed())
        return lock.Failed();
    return CheckDayStampLocked(today, rewritten);
}

// The caller holds the lock. The encoding gives the same text for the same day, so the encoded
// stamps can be compared directly; a different stamp counts as a new day even when the clock went
// back.
Failure StateStore::CheckDayStampLocked(const std::tm& today, bool* rewritten)
{
    const wxString stamp = EncodeText(DayStampText(today));
    wxString current;
    if (Failure unreadable = ReadFirstLine(m_paths.dbqor4, current))
        return unreadable;   // a stamp that cannot be read is not rewritten blindly
    if (current == stamp)
        return {};
    // Set before the writes, so it says that a rewrite was due and tried, not that it succeeded.
    if (rewritten)
        *rewritten = true;
    Failure marker = EditLocked(m_paths.dbqor3, [&](LineFile& f) {
        f.Insert(kDayMarkerLine + 1, kDayMarker);
        f.Remove(kDayMarkerLine);
    });
    Failure stamped = EditLocked(m_paths.dbqor4, [&](LineFile& f) {
        // On an empty file this does nothing and the stamp becomes the first line.
        f.Remove(0);
        f.Append(stamp);
    });
    // Both edits are tried even when the first fails; the first failure is the one reported.
    return marker ? marker : stamped;
}

} // namespace zel
