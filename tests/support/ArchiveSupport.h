// Packing and extracting in one call, for the tests of the archive and
// of what is built on it.
#pragma once

#include "archive/Packing.h"
#include "archive/gxFunctions.h"
#include "support/TestSupport.h"

#include <string>
#include <vector>

namespace zel::test {

inline ArchiveResult Pack(const fs::path& folder, PackOptions options = {})
{
    ArchiveName name;
    if (Failure f = NameArchive(Wx(folder), name)) {
        ArchiveResult refused;
        static_cast<WorkResult&>(refused) = WorkResult::Failed(std::move(f));
        return refused;
    }
    ZipWorker worker(name.folderPath, name.archivePath, std::move(options));
    return worker.Wait();
}

inline ArchiveResult Extract(const fs::path& archive, ExtractOptions options = {})
{
    options.logErrors = false;
    UnzipWorker worker(Wx(archive), std::move(options));
    return worker.Wait();
}

// The texts one per line, for a readable failure message.
inline std::string Joined(const std::vector<wxString>& texts)
{
    std::string all;
    for (const wxString& t : texts)
        all += std::string(t.utf8_str()) + "\n";
    return all;
}

} // namespace zel::test
