// Extraction of arbitrary bytes: whatever the archive holds, nothing appears
// outside the folder made for it, and nothing but plain files, folders and
// links (made from link entries, never followed) appears inside it.
#include "archive/gxFunctions.h"
#include "base/FileSystem.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;
using fs::path;

namespace {

// One scratch folder for the whole run: "box" holds the archive and the
// folder it is extracted into; "outside" stays empty.
const path& Root()
{
    static const path root = [] {
        std::string tmpl = (fs::temp_directory_path() / "zel-extract-fuzz.XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        fs::create_directory(path(tmpl) / "outside");
        return path(tmpl);
    }();
    return root;
}

[[noreturn]] void Escaped(const std::string& what)
{
    std::fprintf(stderr, "extraction wrote outside its folder: %s\n", what.c_str());
    std::abort();
}

std::set<std::string> Names(const path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer wx;
    if (!wx.IsOk())
        std::abort();
    wxLog::EnableLogging(false);
    Root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const path box = Root() / "box";
    fs::create_directory(box);
    const path archive = box / "in.zip";
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    wxString dir;
    if (zel::CreateExtractDir(zel::FromFsPath(archive), dir))
        std::abort();

    zel::WorkCounters counters;
    zel::ExtractOptions options;
    options.logErrors = false;
    options.blockBytes = 64 * 1024;
    zel::ArchiveResult result;
    zel::ExtractRun run{counters, options, result};
    zel::gxZipExtract(zel::FromFsPath(archive), dir, run);

    if (Names(Root()) != std::set<std::string>{"box", "outside"})
        Escaped("beside the box");
    if (!fs::is_empty(Root() / "outside"))
        Escaped("into the outside folder");
    if (Names(box) != std::set<std::string>{"in.zip", "in"})
        Escaped("beside the target folder");
    if (fs::file_size(archive) != size)
        Escaped("into the archive");
    for (auto it = fs::recursive_directory_iterator(box / "in"); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status st = it->symlink_status();
        if (!fs::is_regular_file(st) && !fs::is_directory(st) && !fs::is_symlink(st))
            Escaped("something that is not a file, folder or link: " + it->path().string());
        // Folders may have been given modes that keep their owner out.
        if (fs::is_directory(st))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add);
    }
    fs::remove_all(box);
    return 0;
}
