#include "engine/ErrorLog.h"

#include "base/DataFolder.h"
#include "base/FileSystem.h"
#include "base/Text.h"
#include "base/UniqueFd.h"

#include <fcntl.h>
#include <mutex>
#include <string>

namespace zel {

void WriteErrorLog(const wxString& fileName, const wxString& message)
{
    static std::mutex lock;   // workers may overlap in the command-line tool
    const std::lock_guard<std::mutex> guard(lock);

    const wxString common = GetCommonDataFolder();
    if (common.empty())
        return;   // never a log at the root of the file system
    const wxString path = common + "/" + kErrorLogFolder + "/" + fileName;
    // Readable by its owner only, like everything else in the data folder.
    const UniqueFd fd(::open(ToFsPath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid())
        return;
    const std::string entry = "\r\n" + std::string(75, '-') + "\r\n" + ToUtf8(message);
    WriteAll(fd.Get(), entry.data(), entry.size());
}

} // namespace zel
