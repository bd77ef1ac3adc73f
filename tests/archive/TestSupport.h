// Real folders, real files and real tools for the archive tests.
#pragma once

#include "archive/Packing.h"
#include "archive/gxFunctions.h"
#include "base/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace ztest {

namespace fs = std::filesystem;

// Gives the archive tests a scratch folder, helpers that fill it and read it back, a shell for
// outside tools, and wrappers that pack or extract in one call. A test usually makes a TempDir,
// writes files below it, passes a path to Pack or Extract, and compares the result with what Tree
// or ReadFile returns. Both wrappers wait for their worker before they return, so a test can look
// at the disk straight afterwards.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/zel-archive-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir()
    {
        // The error_code overloads keep the destructor from throwing, which would end the whole
        // test program. Owner rights come back first, since a folder made read-only by a test
        // would not let its entries be removed.
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    // A copy would remove the same folder a second time, perhaps while the other object still uses
    // it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path path;
};

// Paths below are UTF-8 std::strings; this builds them without locale games.
inline fs::path U8(const fs::path& base, const std::string& rel) { return base / fs::path(rel); }

inline wxString W(const fs::path& p) { return zel::FromFsPath(p); }

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Deterministic bytes that differ from file to file.
inline std::string Bytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Every regular file under a folder, by relative path, with its bytes.
inline std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // is_regular_file() follows links, so a link to a file needs the second check to stay out.
        // Empty folders leave no trace in the map.
        if (e.is_regular_file() && !e.is_symlink())
            files[fs::relative(e.path(), root).string()] = ReadFile(e.path());
    }
    return files;
}

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, a quote
        // added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs a shell command; returns its exit status, output and errors in `out`.
inline int RunCommand(const std::string& command, std::string* out = nullptr)
{
    const std::string full = "export LC_ALL=C.UTF-8 PYTHONIOENCODING=utf-8; " + command + " 2>&1";
    std::FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // Reads until the command closes its output; waiting in pclose first could block forever on a
    // full pipe.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        text.append(buf, n);
    const int status = ::pclose(pipe);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a Python program given as text, with arguments.
inline int Python(const std::string& program, const std::string& args, std::string* out = nullptr)
{
    return RunCommand("python3 -c " + Quote(program) + " " + args, out);
}

inline zel::ArchiveResult Pack(const fs::path& folder, zel::PackOptions options = {})
{
    zel::ArchiveName name;
    if (zel::Failure f = zel::NameArchive(W(folder), name)) {
        zel::ArchiveResult refused;
        // Assigns only the WorkResult base, so the fields ArchiveResult adds keep their defaults.
        // No worker is started for a refused name.
        static_cast<zel::WorkResult&>(refused) = zel::WorkResult::Failed(std::move(f));
        return refused;
    }
    zel::ZipWorker worker(name.folderPath, name.archivePath, std::move(options));
    return worker.Wait();
}

inline zel::ArchiveResult Extract(const fs::path& archive, zel::ExtractOptions options = {})
{
    // Overrides whatever the caller set.
    options.logErrors = false;
    zel::UnzipWorker worker(W(archive), std::move(options));
    return worker.Wait();
}

inline std::string Joined(const std::vector<wxString>& texts)
{
    std::string all;
    for (const wxString& t : texts)
        all += std::string(t.utf8_str()) + "\n";
    return all;
}

} // namespace ztest
