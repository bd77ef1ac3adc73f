#include "base/DataFolder.h"

#include "base/FileSystem.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace zel {
namespace {

// The account's home folder from the password database; empty when the
// account has none (or only a relative one).
std::string AccountHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return std::string();
    return found->pw_dir;
}

} // namespace

wxString GetCommonDataFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {   // relative values are invalid and ignored
        std::string folder = fs::path(xdg).lexically_normal().string();
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        if (!folder.empty())   // "/" would put the data folder at the root
            return FromFsPath(fs::path(folder));
    }
    const char* env = std::getenv("HOME");
    const std::string home = env && env[0] == '/' ? std::string(env) : AccountHome();
    if (home.empty())
        return wxString();
    return FromFsPath(fs::path(home) / ".local" / "share");
}

wxString DataFolderFor(const wxString& applicationName)
{
    const wxString common = GetCommonDataFolder();
    return common.empty() ? wxString() : common + "/" + applicationName;
}

} // namespace zel
