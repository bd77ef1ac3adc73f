#include "store/Preferences.h"

#include "base/FileSystem.h"
#include "base/Text.h"
#include "base/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

wxString Preferences::PathIn(const wxString& dataFolder)
{
    return dataFolder + "/" + kPreferencesFile;
}

Failure Preferences::Load()
{
    m_values.clear();
    const UniqueFd fd(::open(ToFsPath(m_path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == ENOENT)
            return {};
        return errno == ELOOP ? Failure(Action::LinkedStateFile, m_path) : Failure(Action::Read, m_path, errno);
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0)
        return {Action::Read, m_path, errno};
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxBytes)
        return {Action::Read, m_path, EFBIG};
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    if (const int err = ReadAll(fd.Get(), bytes.data(), bytes.size(), got))
        return {Action::Read, m_path, err};
    bytes.resize(got);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            m_values[FromUtf8Lenient(line.substr(0, eq))] = FromUtf8Lenient(line.substr(eq + 1));
        start = end + 1;
    }
    return {};
}

Failure Preferences::Save() const
{
    std::string bytes;
    for (const auto& [key, value] : m_values)
        bytes += ToUtf8(key) + "=" + ToUtf8(value) + "\n";
    const fs::path target = ToFsPath(m_path);
    unsigned mode = 0600;
    struct stat st;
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

bool Preferences::GetBool(const wxString& key, bool fallback) const
{
    const wxString value = Get(key);
    if (value == "1")
        return true;
    if (value == "0")
        return false;
    return fallback;
}

void Preferences::Set(const wxString& key, const wxString& value)
{
    wxString clean = value;
    clean.Replace("\n", " ");   // one line per key
    clean.Replace("\r", " ");
    m_values[key] = clean;
}

} // namespace zel
