#include "store/StateStore.h"

#include "base/FileSystem.h"
#include "base/Secrets.h"
#include "base/Text.h"
#include "store/ScrambleCodec.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace zel {
namespace {

// Reads, lets `change` edit, and writes back. A file that cannot be read is
// left alone: the change is lost rather than the file's other lines.
template <typename Change>
Failure EditFile(const wxString& path, Change change)
{
    LineFile file;
    if (Failure f = file.Read(path))
        return f;
    change(file);
    return file.Write(path);
}

} // namespace

StatePaths StatePaths::ForDataFolder(const wxString& dataFolder)
{
    StatePaths p;
    p.dataFolder = dataFolder;
    p.dbqor3 = dataFolder + "/dbqor3";
    p.dbqor4 = dataFolder + "/dbqor4";
    p.dbqor5 = dataFolder + "/dbqor5";
    return p;
}

size_t Utf16Length(const wxString& text)
{
    return ToUtf16(text).size();
}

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
        return {"Please enter a password.", MessageKind::Information};
    case NewPasswordProblem::Mismatch:
        return {"Confirm Password not matched !", MessageKind::Warning};
    case NewPasswordProblem::BadHint:
    case NewPasswordProblem::HintTooLong:
        return {wording == HintWording::FirstRun
                    ? "Please enter a minimum two or maximum five character hint for your password."
                    : "Please Enter a minimum two or maximum five character hint for your password.",
                MessageKind::Information};
    }
    return {};
}

Notice LoginNotice(LoginProblem problem)
{
    switch (problem) {
    case LoginProblem::None: return {};
    case LoginProblem::EmptyPassword: return {"Please enter the password !", MessageKind::Information};
    case LoginProblem::WrongPassword: return {"Incorrect password !!!", MessageKind::Warning};
    }
    return {};
}

wxString DayStampText(const std::tm& d)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", (d.tm_mon + 1) % 100, d.tm_mday % 100,
                  ((d.tm_year % 100) + 100) % 100);
    return wxString::FromAscii(buf);
}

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
    if (IsRegularFile(path))
        return {};
    const int fd = ::open(ToFsPath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return {Action::Create, path, errno};
    ::close(fd);
    return {};
}

wxString StateStore::ReadFirstLine(const wxString& path)
{
    LineFile file;
    if (file.Read(path) || file.Count() == 0)
        return wxString();
    return file.Line(0);
}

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

wxString StateStore::ReadStateLine(size_t n) const
{
    LineFile file;
    if (file.Read(m_paths.dbqor3) || n >= file.Count())
        return wxString();
    return file.Line(n);
}

std::vector<wxString> StateStore::ReadAllStateLines() const
{
    std::vector<wxString> out;
    LineFile file;
    if (!file.Read(m_paths.dbqor3))
        for (const TextLine& l : file.Lines())
            out.push_back(l.text);
    return out;
}

bool StateStore::PasswordIsSet() const
{
    return IsRegularFile(m_paths.dbqor3);
}

Failure StateStore::FirstRunSetup(const wxString& password, const wxString& hint, const std::tm& today)
{
    // Hash first: if that fails nothing has been written yet.
    const std::optional<wxString> passwordLine = HashPasswordLine(password);
    if (!passwordLine)
        return {Action::OutOfMemory, m_paths.dbqor3, ENOMEM};

    std::error_code ec;
    fs::create_directories(ToFsPath(m_paths.dataFolder), ec);
    if (ec)
        return {Action::CreateFolder, m_paths.dataFolder, ec.value()};
    for (const wxString* p : {&m_paths.dbqor4, &m_paths.dbqor5}) {
        if (Failure f = CreateWhenMissing(*p))
            return f;
    }
    if (Failure f = EditFile(m_paths.dbqor4, [&](LineFile& file) {
            file.Clear();
            file.Append(EncodeText(DayStampText(today)));
        }))
        return f;
    if (Failure f = EditFile(m_paths.dbqor5, [&](LineFile& file) {
            file.Clear();
            file.Append(EncodeText(hint));
        }))
        return f;
    // "dbqor3" marks a finished set-up, so it comes last and appears whole:
    // an empty one left by a failed step would lock the user out for good.
    LineFile f;
    if (IsRegularFile(m_paths.dbqor3)) {
        if (Failure failed = f.Read(m_paths.dbqor3))
            return failed;
    }
    f.Append(kDayMarker);
    f.Append(*passwordLine);
    f.Append(kOffMarker);
    f.Append(kOnMarker);
    f.Append(kOnMarker);
    f.Append(kOffMarker);
    return f.Write(m_paths.dbqor3);
}

std::optional<wxString> StateStore::CheckPassword(const wxString& typed) const
{
    if (typed.empty() || !VerifyPasswordLine(ReadStateLine(kPasswordLine), typed))
        return std::nullopt;
    return EncodeText(typed);
}

LoginResult StateStore::Login(const wxString& typed, const std::tm& today)
{
    // A stamp that cannot be kept current changes nothing for the user.
    CheckDayStamp(today);
    if (typed.empty())
        return {LoginProblem::EmptyPassword, wxString()};
    const std::optional<wxString> master = CheckPassword(typed);
    if (!master)
        return {LoginProblem::WrongPassword, wxString()};
    return {LoginProblem::None, *master};
}

Failure StateStore::ChangePassword(const wxString& newPassword, const wxString& hint, wxString& masterOut)
{
    const std::optional<wxString> passwordLine = HashPasswordLine(newPassword);
    if (!passwordLine)
        return {Action::OutOfMemory, m_paths.dbqor3, ENOMEM};
    if (Failure f = ReplaceLine(m_paths.dbqor3, kPasswordLine, *passwordLine, ReplaceOrder::InsertThenRemove))
        return f;   // the old password still holds, and so does the old master password
    masterOut = EncodeText(newPassword);
    return EditFile(m_paths.dbqor5, [&](LineFile& f) {
        f.Clear();
        f.Append(EncodeText(hint));
    });
}

wxString StateStore::ReadHint() const
{
    return DecodeText(ReadFirstLine(m_paths.dbqor5));
}

StoredFlags StateStore::LoadFlags() const
{
    const std::vector<wxString> lines = ReadAllStateLines();
    auto line = [&](size_t i) { return i < lines.size() ? lines[i] : wxString(); };
    StoredFlags f;
    f.options.deleteOriginalAfterEncryption = IsOn(line(kDeleteOriginalLine));
    f.options.deleteEncryptedAfterDecryption = IsOn(line(kDeleteEncryptedLine));
    f.options.encryptFileName = IsOn(line(kEncryptFileNameLine));
    f.fileMode = IsOn(line(kSelectionModeLine));
    return f;
}

Failure StateStore::WriteOptions(const Options& o)
{
    auto marker = [](bool on) { return wxString(on ? kOnMarker : kOffMarker); };
    return EditFile(m_paths.dbqor3, [&](LineFile& f) {
        const std::pair<size_t, bool> lines[] = {
            {kDeleteOriginalLine, o.deleteOriginalAfterEncryption},
            {kDeleteEncryptedLine, o.deleteEncryptedAfterDecryption},
            {kEncryptFileNameLine, o.encryptFileName},
        };
        for (const auto& [index, on] : lines) {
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
    const wxString stamp = EncodeText(DayStampText(today));
    if (ReadFirstLine(m_paths.dbqor4) == stamp)
        return {};
    if (rewritten)
        *rewritten = true;
    Failure marker = ReplaceLine(m_paths.dbqor3, kDayMarkerLine, kDayMarker, ReplaceOrder::InsertThenRemove);
    Failure stamped = EditFile(m_paths.dbqor4, [&](LineFile& f) {
        f.Remove(0);
        f.Append(stamp);
    });
    return marker ? marker : stamped;
}

} // namespace zel
