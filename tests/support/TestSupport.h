// What every test shares: scratch folders and homes, a small file system
// to fill, whole-file I/O, deterministic bytes, hexadecimal, listings,
// running the real peers (python3, openssl, bsdtar, ...), and a way to lose
// root's privileges so permission checks mean something.
#pragma once

#include <gtest/gtest.h>

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::test {

namespace fs = std::filesystem;

// Where scratch folders go: $TMPDIR when set, else /tmp. Setting TMPDIR to
// a tmpfs keeps the large trees some tests write off the disk.
fs::path ScratchRoot();

// A fresh folder named `prefix` and six random characters, in `parent`
// (ScratchRoot() when empty), removed with everything in it however deep
// or read-only (RemoveTree). Open to all, so that a test acting as "nobody"
// (AsNobody) can reach what it makes there.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zeltest", const fs::path& parent = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

// A home for the program in a TempDir: HOME is its "home" folder and
// XDG_DATA_HOME its "data" folder; with Runtime::Private XDG_RUNTIME_DIR is
// its "run" folder (owner only), where the program keeps its instance
// socket, so the programs a test starts meet only each other. The variables
// hold these values while it lives (children inherit them) and get their
// old ones back after.
class ScratchHome {
public:
    enum class Runtime { Inherited, Private };
    explicit ScratchHome(const std::string& prefix = "zel-home", Runtime runtime = Runtime::Inherited);
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const fs::path& Root() const { return m_dir.path(); }
    fs::path Home() const { return Root() / "home"; }
    fs::path DataHome() const { return Root() / "data"; }
    fs::path RuntimeDir() const { return Root() / "run"; }

private:
    void Set(const char* name, const fs::path& value);

    TempDir m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;   // in the order set
};

// A small tmpfs on `where` (made when missing) while this lives, to meet a
// full disk for real; `size` as mount's size= option takes it ("64k", "1m").
// Mounting needs a privilege not every machine grants: a test checks
// Mounted() and skips with WhyNot() when it is false.
class SmallTmpfs {
public:
    SmallTmpfs(const fs::path& where, const std::string& size);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return m_error == 0; }
    std::string WhyNot() const;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
    int m_error = 0;
};

// A path as the program's code takes it.
wxString Wx(const fs::path& p);

std::string ReadAll(const fs::path& p);
// Writes the whole file, creating its folders; throws when it cannot.
void WriteAll(const fs::path& p, const std::string& bytes);
// Deterministic bytes that differ from seed to seed.
std::string RandomBytes(size_t n, unsigned seed = 7);
// Every regular file below a folder (links not followed): relative path -> content.
std::map<std::string, std::string> FilesBelow(const fs::path& root);
// Names in a folder, sorted, so a leftover temporary file shows up.
std::vector<std::string> Listing(const fs::path& dir);

// Everything below a folder (links not followed), relative path -> what a
// round trip must keep: "folder <mode> <mtime>", "file <mode> <mtime>
// <bytes>", "link -> <target>", or "other" (fifos, sockets, devices).
std::map<std::string, std::string> TreeBelow(const fs::path& root);

// A folder as a folder's archive must keep it: an empty folder, nested
// folders of mode 0750, a link to a file by a relative path and one to
// `absoluteTarget`, a 0-byte file and a fifo "a/pipe" (which no archive
// keeps); times in the past, set last.
void MakeTreeWithEveryKind(const fs::path& root, const fs::path& absoluteTarget);

// A chain of `levels` nested folders named `step` below `top` (made with
// descriptors, as its path is longer than the system allows), with one file
// `leaf` holding `content` at the bottom. Remove it with RemoveTree.
void MakeDeepFolder(const fs::path& top, int levels, const std::string& step, const std::string& leaf,
                    const std::string& content);
// Removes a file, or a folder with everything in it: any depth (paths past
// PATH_MAX included) with a few descriptors open, read-only folders too.
// Nothing to remove counts as done; false when something stayed.
bool RemoveTree(const fs::path& root);

// A word for the shell, in single quotes.
std::string Quote(const std::string& s);
// Bytes as lower-case hexadecimal digits, and back; FromHex throws
// std::invalid_argument on anything but pairs of hexadecimal digits.
std::string Hex(const std::string& bytes);
std::string Hex(const uint8_t* bytes, size_t n);
std::string FromHex(const std::string& hex);
// Runs a shell command in the C.UTF-8 locale; its exit status, and its
// output and errors in `out`.
int RunCommand(const std::string& command, std::string* out = nullptr);
// Where the build put the programs (zelmora, the windowed program) and the
// assets, and where the committed fixtures are. Functions, not macros in
// every test, so that the tests' objects do not depend on the clone's path
// and a compiler cache shares them between clones.
std::string BinDir();
std::string FixturesDir();

// The python3 to run: Debian's, where it is installed.
const std::string& Python3();
// Runs a Python program given as text, with arguments.
int Python(const std::string& program, const std::string& args, std::string* out = nullptr);

// Runs Debian's `age` with `args`, typing `password` at its prompts through a
// pseudo-terminal; its exit status (124 when it timed out). `quiet` keeps a
// failing run's terminal output off stderr, for runs meant to fail.
int RunAge(const std::vector<std::string>& args, const std::string& password, bool quiet = false);

// Root ignores file modes. While this lives the process acts as "nobody",
// so an unreadable file or a read-only folder fails as it would for a user.
class AsNobody {
public:
    AsNobody();
    ~AsNobody();
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    bool m_switched = false;
};

// Makes later system calls of this process fail as some file systems and
// devices do, through a seccomp filter that cannot be removed again (so for
// a child process, and inherited by what it runs):
// - noUnnamedFiles: open with O_TMPFILE fails with EOPNOTSUPP, as on a file
//   system without unnamed files (vfat, NFS, most FUSE file systems);
// - closeFrom..closeTo: close() of those descriptors fails with EIO, as on a
//   file system that reports write errors only when a file is closed (the
//   descriptor then stays open);
// - noFlush: fsync() and fdatasync() fail with EIO, as on a disk that
//   reports a write error only when the data is forced to it.
struct SyscallFaults {
    bool noUnnamedFiles = false;
    int closeFrom = -1;   // -1: close is left alone
    int closeTo = -1;
    bool noFlush = false;
};
// False when the filter could not be installed.
bool InstallSyscallFaults(const SyscallFaults& faults);

// Runs `body` in a child process (where a seccomp filter may be installed
// for good) and returns what it wrote to `report` (with Say).
std::string InChild(const std::function<void(int report)>& body);
void Say(int report, const std::string& text);

} // namespace zel::test
