/*
 * Keeps settings as key=value text, held in the map m_values between Load and Save. Load bounds
 * the file's size and hands its bytes to Parse; Set changes the map alone, and Save writes
 * Serialize's text through AtomicFileWriter. As the file is rebuilt from the map, a Load followed
 * by a Save drops lines without a key and puts the rest in the map's order. ReadStrongSetting does
 * a Load of its own and reduces one key to on, off or unknown.
 */
#include "store/Preferences.h"

#include "base/FileSystem.h"
#include "base/Text.h"
#include "base/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

wxString Preferences::PathIn(const wxString& dataFolder)
{
    return dataFolder + "/" + kPreferencesFile;
}

namespace {

bool IsBlank(wxUniChar c)
{
    return c == ' ' || c == '\t';
}

wxString TrimmedStart(const wxString& s)
{
    size_t i = 0;
    while (i < s.length() && IsBlank(s[i]))
        ++i;
    return s.Mid(i);
}

wxString TrimmedEnd(const wxString& s)
{
    size_t n = s.length();
    // n is unsigned, so it is tested before n - 1 is used; a string of blanks only ends at 0 and
    // gives an empty result.
    while (n > 0 && IsBlank(s[n - 1]))
        --n;
    return s.Left(n);
}

} // namespace

Failure Preferences::Load()
{
    // Cleared before the first check, so a failed Load leaves no values from an earlier one and
    // Get answers with its fallback.
    m_values.clear();
    // Opened as the state files are: a FIFO in its place must not block the
    // program until someone writes to it.
    const UniqueFd fd(::open(ToFsPath(m_path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == ENOENT)
            return {};
        return errno == ELOOP ? Failure(Action::LinkedStateFile, m_path) : Failure(Action::Read, m_path, errno);
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0)
        return {Action::Read, m_path, errno};
    if (S_ISDIR(st.st_mode))
        return {Action::Read, m_path, EISDIR};
    if (!S_ISREG(st.st_mode))
        return {Action::Read, m_path, EINVAL};
    if (static_cast<uint64_t>(st.st_size) > kMaxBytes)
        return {Action::Read, m_path, EFBIG};
    // One byte more than allowed tells a file that grew since fstat.
    std::string bytes(kMaxBytes + 1, '\0');
    size_t got = 0;
    if (const int err = ReadAll(fd.Get(), bytes.data(), bytes.size(), got))
        return {Action::Read, m_path, err};
    if (got > kMaxBytes)
        return {Action::Read, m_path, EFBIG};
    bytes.resize(got);
    Parse(bytes);
    return {};
}

void Preferences::Parse(const std::string& bytes)
{
    m_values.clear();
    std::string_view rest(bytes);
    // A byte-order mark, as some editors put at the start of a UTF-8 file.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF")
        rest.remove_prefix(3);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        wxString line = FromUtf8Lenient(rest.substr(0, end));
        // The last line may lack its LF. npos + 1 would wrap round to 0, nothing would be removed
        // and the loop would never end, so the whole rest goes instead.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // Files edited on Windows end their lines in CRLF.
        while (line.EndsWith("\r"))
            line.RemoveLast();
        // Only the first "=" splits the line: "a=b=c" is key "a" with value "b=c".
        const int eq = line.Find('=');
        if (eq == wxNOT_FOUND)
            continue;
        // " last-folder = /my dir " gives the key "last-folder" and the value "/my dir ", its end
        // blank kept. When a key occurs twice, the later line wins.
        const wxString key = TrimmedEnd(TrimmedStart(line.Left(static_cast<size_t>(eq))));
        if (key.empty())
            continue;
        // Only the blanks after "=" go: a value may end in one.
        m_values[key] = TrimmedStart(line.Mid(static_cast<size_t>(eq) + 1));
    }
}

std::string Preferences::Serialize() const
{
    std::string bytes;
    for (const auto& [key, value] : m_values)
        bytes += ToUtf8(key) + "=" + ToUtf8(value) + "\n";
    return bytes;
}

Failure Preferences::Save() const
{
    const std::string bytes = Serialize();
    const fs::path target = ToFsPath(m_path);
    unsigned mode = 0600;
    struct stat st;
    // A path that does not exist yet keeps the 0600 set above.
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return {Action::LinkedStateFile, m_path};
        if (S_ISREG(st.st_mode))
            mode = st.st_mode & 07777;   // a rewrite keeps the file's mode
    }
    AtomicFileWriter writer;
    if (Failure f = writer.Open(target, mode))
        return f;
    writer.CopyMode(mode);
    if (Failure f = writer.Write(bytes.data(), bytes.size()))
        return f;
    return writer.Commit(true);
}

wxString Preferences::Get(const wxString& key, const wxString& fallback) const
{
    const auto it = m_values.find(key);
    return it == m_values.end() ? fallback : it->second;
}

Preferences::Switch Preferences::GetSwitch(const wxString& key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return Switch::Missing;
    // " Yes " becomes "yes" and counts as On. A key with nothing after its "=" is Unknown, not
    // Missing.
    const wxString value = it->second.Strip(wxString::both).Lower();
    if (value == "1" || value == "true" || value == "yes")
        return Switch::On;
    if (value == "0" || value == "false" || value == "no")
        return Switch::Off;
    return Switch::Unknown;
}

// Missing and not understood look the same to the caller here; code that has to tell them apart
// uses GetSwitch, as ReadStrongSetting does.
bool Preferences::GetBool(const wxString& key, bool fallback) const
{
    switch (GetSwitch(key)) {
    case Switch::On: return true;
    case Switch::Off: return false;
    case Switch::Missing:
    case Switch::Unknown: break;
    }
    return fallback;
}

// A line break inside the value would make Parse see two lines, so each becomes a space: "a\nb" is
// stored as "a b". The key is stored as given, so callers must keep "=" and line breaks out of it.
void Preferences::Set(const wxString& key, const wxString& value)
{
    wxString clean = value;
    clean.Replace("\n", " ");   // one line per key
    clean.Replace("\r", " ");
    m_values[key] = clean;
}

// A missing file loads as no values, so the setting is Off without a failure. A file that cannot
// be read gives Unknown with Load's failure, and a value such as "maybe" gives Unknown with a
// failure that names the key.
StrongSettingRead ReadStrongSetting(const wxString& preferencesPath)
{
    Preferences prefs(preferencesPath);
    if (Failure failed = prefs.Load())
        return {StrongSetting::Unknown, std::move(failed)};
    switch (prefs.GetSwitch(kPrefStrongFormat)) {
    case Preferences::Switch::On: return {StrongSetting::On, {}};
    case Preferences::Switch::Missing:
    case Preferences::Switch::Off: return {StrongSetting::Off, {}};
    case Preferences::Switch::Unknown: break;
    }
    Failure unclear(Action::DamagedStateFile, preferencesPath, Reason::SwitchNotUnderstood);
    unclear.entry = kPrefStrongFormat;
    return {StrongSetting::Unknown, std::move(unclear)};
}

} // namespace zel
