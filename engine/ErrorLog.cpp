#include "engine/ErrorLog.h"

#include "engine/FileSystem.h"
#include "store/ScrambleCodec.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace zel {

wxString GetCommonDataFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {   // relative values are invalid and ignored
        std::string folder = fs::path(xdg).lexically_normal().string();
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();   // "/" itself becomes "", so joins give "/name"
        return FromFsPath(fs::path(folder));
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return FromFsPath(fs::path(home) / ".local" / "share");
    return wxString();
}

void WriteErrorLog(const wxString& fileName, const wxString& message)
{
    static std::mutex lock;   // workers may overlap in the command-line tool
    const std::lock_guard<std::mutex> guard(lock);

    const wxString path = GetCommonDataFolder() + "/" + kErrorLogFolder + "/" + fileName;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(ToFsPath(path).c_str(), "ab"), &std::fclose);
    if (!f)
        return;
    const std::string entry = "\r\n" + std::string(75, '-') + "\r\n" + ToUtf8(message);
    std::fwrite(entry.data(), 1, entry.size(), f.get());
}

} // namespace zel
