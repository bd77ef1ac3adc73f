// Helpers shared by the core tests: scratch folders, whole-file I/O, and a
// way to lose root's privileges so permission checks mean something.
#pragma once

#include <gtest/gtest.h>

#include <wx/string.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace zeltest {

namespace fs = std::filesystem;

// A fresh folder that is removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "zeltest.XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
        // Reachable by the unprivileged user of AsNobody.
        fs::permissions(m_path, fs::perms::all);
    }
    ~TempDir()
    {
        std::error_code ec;
        // Folders made read-only by a test must become writable to be removed.
        for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

inline wxString Wx(const fs::path& p)
{
    return wxString::FromUTF8(p.string().c_str());
}

inline std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

// Deterministic bytes that differ from seed to seed.
inline std::string RandomBytes(size_t n, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Every regular file below a folder: relative path -> content.
inline std::map<std::string, std::string> FilesBelow(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = ReadAll(e.path());
    return out;
}

// Names in a folder, sorted, so a leftover temporary file shows up.
inline std::vector<std::string> Listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Root ignores file modes. While this lives the process acts as "nobody",
// so an unreadable file or a read-only folder fails as it would for a user.
class AsNobody {
public:
    AsNobody()
    {
        if (::geteuid() != 0)
            return;
        m_switched = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
        if (!m_switched)
            throw std::runtime_error("cannot drop privileges");
    }
    ~AsNobody()
    {
        if (m_switched) {
            if (::seteuid(0) != 0 || ::setegid(0) != 0)
                std::abort();
        }
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    bool m_switched = false;
};

// Points XDG_DATA_HOME and HOME at a scratch folder for one test.
class IsolatedHome {
public:
    IsolatedHome()
    {
        ::setenv("HOME", (m_dir / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        fs::create_directories(m_dir / "home");
        fs::create_directories(m_dir / "data");
    }
    fs::path DataHome() const { return m_dir / "data"; }
    fs::path Home() const { return m_dir / "home"; }

private:
    TempDir m_dir;
};

} // namespace zeltest
