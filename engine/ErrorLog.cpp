#include "engine/ErrorLog.h"

#include "base/DataFolder.h"
#include "base/FileSystem.h"
#include "base/Text.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace zel {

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
