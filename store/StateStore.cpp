#include "store/StateStore.h"

#include "engine/FileSystem.h"
#include "store/ScrambleCodec.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace zel {
namespace {

void EnsureSodium()
{
    static const int ready = sodium_init();
    if (ready < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

// Reads, lets `change` edit, and writes back. A file that cannot be read is
// left alone: the change is lost rather than the file's other lines.
template <typename Change>
FileStatus EditFile(const wxString& path, Change change)
{
    LineFile file;
    FileStatus st = file.Read(path);
    if (!st.ok)
        return st;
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

wxString DayStampText(const std::tm& d)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", (d.tm_mon + 1) % 100, d.tm_mday % 100,
                  ((d.tm_year % 100) + 100) % 100);
    return wxString::FromAscii(buf);
}

wxString HashPasswordLine(const wxString& password)
{
    EnsureSodium();
    std::string utf8 = ToUtf8(password);
    char hashed[crypto_pwhash_STRBYTES];
    const int rc = crypto_pwhash_str(hashed, utf8.data(), utf8.size(),
                                     crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    sodium_memzero(utf8.data(), utf8.size());
    if (rc != 0)
        throw std::runtime_error("out of memory while hashing the password");
    return EncodeText(wxString::FromAscii(hashed));
}

bool VerifyPasswordLine(const wxString& line, const wxString& typed)
{
    EnsureSodium();
    const std::string hashed = ToUtf8(DecodeText(line));
    if (hashed.empty() || hashed.size() >= crypto_pwhash_STRBYTES)
        return false;
    std::string utf8 = ToUtf8(typed);
    const bool ok = crypto_pwhash_str_verify(hashed.c_str(), utf8.data(), utf8.size()) == 0;
    sodium_memzero(utf8.data(), utf8.size());
    return ok;
}

FileStatus StateStore::CreateWhenMissing(const wxString& path)
{
    if (IsRegularFile(path))
        return {};
    const int fd = ::open(ToFsPath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return FileStatus::Failed(path, errno);
    ::close(fd);
    return {};
}

wxString StateStore::ReadFirstLine(const wxString& path)
{
    LineFile file;
    if (!file.Read(path).ok || file.Count() == 0)
        return wxString();
    return file.Line(0);
}

FileStatus StateStore::ReplaceLine(const wxString& path, size_t n, const wxString& text, ReplaceOrder order)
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

FileStatus StateStore::AppendLine(const wxString& path, const wxString& text)
{
    return EditFile(path, [&](LineFile& f) { f.Append(text); });
}

wxString StateStore::ReadStateLine(size_t n) const
{
    LineFile file;
    if (!file.Read(m_paths.dbqor3).ok || n >= file.Count())
        return wxString();
    return file.Line(n);
}

std::vector<wxString> StateStore::ReadAllStateLines() const
{
    std::vector<wxString> out;
    LineFile file;
    if (file.Read(m_paths.dbqor3).ok)
        for (const TextLine& l : file.Lines())
            out.push_back(l.text);
    return out;
}

bool StateStore::PasswordIsSet() const
{
    return IsRegularFile(m_paths.dbqor3);
}

FileStatus StateStore::FirstRunSetup(const wxString& password, const wxString& hint, const std::tm& today)
{
    // Hash first: if that fails nothing has been written yet.
    wxString passwordLine;
    try {
        passwordLine = HashPasswordLine(password);
    } catch (const std::exception&) {
        return FileStatus::Failed(m_paths.dbqor3, ENOMEM);
    }

    std::error_code ec;
    fs::create_directories(ToFsPath(m_paths.dataFolder), ec);
    if (ec)
        return FileStatus::Failed(m_paths.dataFolder, ec.value());
    for (const wxString* p : {&m_paths.dbqor4, &m_paths.dbqor5}) {
        FileStatus st = CreateWhenMissing(*p);
        if (!st.ok)
            return st;
    }
    FileStatus st = EditFile(m_paths.dbqor4, [&](LineFile& f) {
        f.Clear();
        f.Append(EncodeText(DayStampText(today)));
    });
    if (!st.ok)
        return st;
    st = EditFile(m_paths.dbqor5, [&](LineFile& f) {
        f.Clear();
        f.Append(EncodeText(hint));
    });
    if (!st.ok)
        return st;
    // "dbqor3" marks a finished set-up, so it comes last and appears whole:
    // an empty one left by a failed step would lock the user out for good.
    LineFile f;
    if (IsRegularFile(m_paths.dbqor3)) {
        st = f.Read(m_paths.dbqor3);
        if (!st.ok)
            return st;
    }
    f.Append(kDayMarker);
    f.Append(passwordLine);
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

FileStatus StateStore::ChangePassword(const wxString& newPassword, const wxString& hint, wxString& masterOut)
{
    wxString passwordLine;
    try {
        passwordLine = HashPasswordLine(newPassword);
    } catch (const std::exception&) {
        return FileStatus::Failed(m_paths.dbqor3, ENOMEM);
    }
    FileStatus st = ReplaceLine(m_paths.dbqor3, kPasswordLine, passwordLine, ReplaceOrder::InsertThenRemove);
    if (!st.ok)
        return st;   // the old password still holds, and so does the old master password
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

FileStatus StateStore::WriteOptions(const Options& o)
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

FileStatus StateStore::WriteSelectionMode(bool fileMode)
{
    return ReplaceLine(m_paths.dbqor3, kSelectionModeLine, fileMode ? kOnMarker : kOffMarker,
                       ReplaceOrder::InsertThenRemove);
}

FileStatus StateStore::CheckDayStamp(const std::tm& today, bool* rewritten)
{
    if (rewritten)
        *rewritten = false;
    const wxString stamp = EncodeText(DayStampText(today));
    if (ReadFirstLine(m_paths.dbqor4) == stamp)
        return {};
    if (rewritten)
        *rewritten = true;
    FileStatus st = ReplaceLine(m_paths.dbqor3, kDayMarkerLine, kDayMarker, ReplaceOrder::InsertThenRemove);
    FileStatus st4 = EditFile(m_paths.dbqor4, [&](LineFile& f) {
        f.Remove(0);
        f.Append(stamp);
    });
    return st.ok ? st4 : st;
}

} // namespace zel
