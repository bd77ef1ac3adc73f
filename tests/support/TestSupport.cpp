/*
 * Gives the tests scratch surroundings that undo themselves, tools to build, read and compare
 * folder trees, and ways to run work in other processes. TempDir underlies ScratchHome, which also
 * points the environment at its folders, and both rely on RemoveTree to leave nothing behind,
 * whatever modes or depth a test produced. Commands go through RunCommand, which Python builds on,
 * while RunAge starts its process without a shell. InstallSyscallFaults makes chosen system calls
 * fail for good in the calling thread, so it belongs in a process that can be thrown away, such as
 * the child that InChild forks and that answers through Say.
 */
#include "support/TestSupport.h"

#include "base/FileSystem.h"
#include "base/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel::test {

fs::path ScratchRoot()
{
    // An empty TMPDIR counts as unset; otherwise the scratch folders would land in the current
    // folder.
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

TempDir::TempDir(const std::string& prefix, const fs::path& parent)
{
    const fs::path in = parent.empty() ? ScratchRoot() : parent;
    // mkdtemp replaces the six X in place, so it needs a writable buffer of its own, and the
    // finished name is read back from it.
    std::string tmpl = (in / (prefix + ".XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot make a scratch folder in " + in.string() + ": " + std::strerror(errno));
    m_path = tmpl;
    // mkdtemp makes the folder with mode 0700. Opening it to all lets another user work in it,
    // such as the one AsNobody switches to.
    fs::permissions(m_path, fs::perms::all);
}

TempDir::~TempDir()
{
    // The result is dropped, since a destructor is no place to throw; a tree that cannot be
    // removed stays on disk.
    RemoveTree(m_path);
}

ScratchHome::ScratchHome(const std::string& prefix, Runtime runtime) : m_dir(prefix)
{
    fs::create_directories(Home());
    fs::create_directories(DataHome());
    Set("HOME", Home());
    Set("XDG_DATA_HOME", DataHome());
    if (runtime == Runtime::Private) {
        fs::create_directories(RuntimeDir());
        // The XDG rules want the runtime folder to be the owner's alone, so the mode is replaced
        // with 0700 whatever the umask gave.
        fs::permissions(RuntimeDir(), fs::perms::owner_all, fs::perm_options::replace);
        Set("XDG_RUNTIME_DIR", RuntimeDir());
    }
}

ScratchHome::~ScratchHome()
{
    // Newest first, so that a variable set twice ends with the value it had before the first
    // change. One that did not exist is unset again, since programs may tell an empty value from a
    // missing one. The folder itself goes only after this body, with m_dir.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void ScratchHome::Set(const char* name, const fs::path& value)
{
    const char* old = std::getenv(name);
    // Copied before setenv runs, because the pointer from getenv may not outlive a change of the
    // variable.
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
}

SmallTmpfs::SmallTmpfs(const fs::path& where, const std::string& size) : m_path(where)
{
    fs::create_directories(m_path);
    // Mounting needs rights a test run may lack, so a failure is kept rather than thrown, and a
    // test can ask WhyNot and skip.
    if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
        m_error = errno;
}

SmallTmpfs::~SmallTmpfs()
{
    // A lazy unmount takes the file system out of the tree even while a descriptor in it is still
    // open. The folder it was mounted on stays.
    if (Mounted())
        ::umount2(m_path.c_str(), MNT_DETACH);
}

std::string SmallTmpfs::WhyNot() const
{
    return Mounted() ? std::string() : "cannot mount a small file system here: " + std::string(std::strerror(m_error));
}

wxString Wx(const fs::path& p)
{
    return FromFsPath(p);
}

std::string ReadAll(const fs::path& p)
{
    // In blocks: a character at a time costs seconds per 100 MB under the sanitizers.
    std::ifstream in(p, std::ios::binary);
    std::string bytes;
    std::vector<char> block(1 << 20);
    // The last, short block makes read fail but still leaves its length in gcount. For 1 MiB and 5
    // bytes the rounds give 1048576, then 5 with the stream failed, then 0, which ends the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        bytes.append(block.data(), static_cast<size_t>(in.gcount()));
    return bytes;
}

void WriteAll(const fs::path& p, const std::string& bytes)
{
    // A bare file name has an empty parent, and there is no folder to make for it.
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

std::string RandomBytes(size_t n, unsigned seed)
{
    // The standard fixes the sequence of mt19937, so the same seed gives the same bytes on each
    // run. Each byte is the low 8 bits of one 32-bit number.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

std::map<std::string, std::string> FilesBelow(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink())
            out[fs::relative(e.path(), root).string()] = ReadAll(e.path());
    return out;
}

std::map<std::string, std::string> TreeBelow(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0)
            throw std::runtime_error("cannot lstat " + e.path().string());
        // The mode is written in decimal, so a folder with mode 0750 modified at 1400086401 reads
        // "folder 488 1400086401".
        const std::string meta = std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_mtime);
        // The name is worked out from the text of the path alone. fs::relative would resolve links
        // and file a link under its target's name.
        std::string& what = out[e.path().lexically_relative(root).string()];
        if (S_ISDIR(st.st_mode))
            what = "folder " + meta;
        else if (S_ISREG(st.st_mode))
            what = "file " + meta + " " + ReadAll(e.path());
        else if (S_ISLNK(st.st_mode))
            what = "link -> " + fs::read_symlink(e.path()).string();
        else
            what = "other";
    }
    return out;
}

void MakeTreeWithEveryKind(const fs::path& root, const fs::path& absoluteTarget)
{
    fs::create_directories(root / "empty");
    WriteAll(root / "a" / "b" / "f.txt", "in a nested folder");
    WriteAll(root / "zero", "");
    fs::create_symlink("b/f.txt", root / "a" / "rel");
    fs::create_symlink(absoluteTarget, root / "abs");
    if (::mkfifo((root / "a" / "pipe").c_str(), 0600) != 0)
        throw std::runtime_error("cannot make a fifo");
    // Set explicitly because the modes given at creation depend on the umask.
    fs::permissions(root / "a", fs::perms(0750));
    fs::permissions(root / "a" / "b", fs::perms(0750));
    // The deepest first: setting a time inside a folder leaves the folder's own.
    int64_t when = 1400000000;
    for (const char* rel : {"a/b/f.txt", "a/b", "a/rel", "a", "zero", "empty", "abs"}) {
        // Links get times of their own, and the target of "abs" is left alone. The fifo is not in
        // the list and keeps the time it was made.
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, (root / rel).c_str(), times, AT_SYMLINK_NOFOLLOW);
        // A day and a second apart, so no two entries share a time and even and odd seconds
        // alternate: 1400000000 for "a/b/f.txt", 1400086401 for "a/b". Two-second DOS times and a
        // mix-up between entries can both show.
        when += 86400 + 1;
    }
}

std::vector<std::string> Listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // The order in which a folder is read is unspecified; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Works from folder descriptors, one step at a time, so the full path may grow longer than
// PATH_MAX. With `levels` 0 the leaf lies directly in `top`. A step that already exists makes
// mkdirat fail, so `top` must not hold one.
void MakeDeepFolder(const fs::path& top, int levels, const std::string& step, const std::string& leaf,
                    const std::string& content)
{
    fs::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        if (::mkdirat(fd, step.c_str(), 0755) != 0) {
            ::close(fd);
            throw std::runtime_error("mkdirat failed");
        }
        const int next = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        // If the open failed, the negative value ends the loop and is reported below it.
        fd = next;
    }
    if (fd < 0)
        throw std::runtime_error("cannot open a deep folder");
    const int out = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(fd);
    if (out < 0 || ::write(out, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        if (out >= 0)
            ::close(out);
        throw std::runtime_error("cannot write the deep file");
    }
    ::close(out);
}

namespace {

// Gives the owner of a folder in `dir` the right to list and empty it.
void OpenUp(int dir, const char* name)
{
    struct stat st;
    // A folder with mode 0050 becomes 0750: the owner's bits are added, the rest kept. Failure is
    // not reported here, because the caller's attempt to open or empty the folder will show it.
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(dir, name, (st.st_mode | S_IRWXU) & 07777, 0);
}

// Removes every entry of the open folder `dir` that is not a folder and
// names in `sub` a folder that is left, if any; false when an entry stays.
bool RemoveFilesIn(int dir, std::optional<std::string>& sub)
{
    sub.reset();
    // A descriptor of its own: the listing starts at the beginning each time.
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return false;
    // From here the stream owns the descriptor, and closedir closes both. If fdopendir fails there
    // is no stream to do so, hence the close by hand.
    const std::unique_ptr<DIR, int (*)(DIR*)> list(::fdopendir(listFd), ::closedir);
    if (!list) {
        ::close(listFd);
        return false;
    }
    while (const dirent* e = ::readdir(list.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool folder = e->d_type == DT_DIR;
        // Some file systems do not fill in the type, so it has to be asked for. Links are not
        // followed: a link to a folder is unlinked like a file.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            folder = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) {
            // Only the first folder is kept. The caller lists again after removing it, and so
            // comes to the next one.
            if (!sub)
                sub = name;
        } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
            return false;
        }
    }
    return true;
}

} // namespace

// Returns true when nothing is left at `root`, so a path that never existed counts as removed. A
// link given as `root` is unlinked and its target left alone.
bool RemoveTree(const fs::path& root)
{
    struct stat st;
    if (::lstat(root.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(root.c_str()) == 0;
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(root.c_str(), (st.st_mode | S_IRWXU) & 07777);
    // Depth first, one folder open at a time: its path from `root` is kept
    // as names, and the way back up is "..", so no path grows past PATH_MAX.
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> below;
    std::optional<std::string> sub;
    // For root/a/b/f the rounds go down to "a", then "b", where "f" is unlinked. With no folder
    // left there, the walk steps up and removes "b", lists "a" again, steps up and removes "a",
    // and at last removes the root. A folder that cannot be opened makes `dir` invalid, which ends
    // the loop with false.
    while (dir.Valid()) {
        if (!RemoveFilesIn(dir.Get(), sub))
            return false;
        if (sub) {
            // Must come before the open, which a folder without read permission would refuse.
            OpenUp(dir.Get(), sub->c_str());
            dir = UniqueFd(::openat(dir.Get(), sub->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            below.push_back(*sub);
            continue;
        }
        if (below.empty()) {
            dir.Reset();
            return ::rmdir(root.c_str()) == 0;
        }
        // Opened while the folder still exists, since ".." no longer leads anywhere once it is
        // removed. The folder is then removed by name from its parent.
        UniqueFd parent(::openat(dir.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent.Valid() || ::unlinkat(parent.Get(), below.back().c_str(), AT_REMOVEDIR) != 0)
            return false;
        below.pop_back();
        dir = std::move(parent);
    }
    return false;
}

// Makes one shell word of any text. Nothing is special between single quotes except the quote
// itself, so it is written by closing, adding an escaped quote and reopening: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string Hex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // The high half comes first: 0xa5 gives digit 10, "a", then digit 5.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string Hex(const std::string& bytes)
{
    return Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string FromHex(const std::string& hex)
{
    const auto value = [&](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::invalid_argument("not hexadecimal: " + hex);
    };
    // Checked first, so that each round below can read two digits. "4f" gives 4 * 16 + 15 = 79.
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("an odd number of hexadecimal digits: " + hex);
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    return out;
}

// Returns the exit code, or -1 if the shell could not be started or did not exit normally. Error
// output is mixed into `out`, so a failing test can show it.
int RunCommand(const std::string& command, std::string* out)
{
    const std::string full = "export LC_ALL=C.UTF-8 PYTHONIOENCODING=utf-8; " + command + " 2>&1";
    std::FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // Read to the end before pclose, which waits for the command: one that still had more to write
    // than the pipe holds would never finish.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        text.append(buf, n);
    const int status = ::pclose(pipe);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BinDir()
{
    return ZEL_BIN_DIR;
}

std::string FixturesDir()
{
    return ZEL_FIXTURES_DIR;
}

const std::string& Python3()
{
    // Debian's python3 (scripts/deps.sh), not a version manager's shim in
    // PATH, which costs most of a second per start.
    static const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    return python;
}

// The program is quoted here but `args` reaches the shell as it is, so callers quote or hex-encode
// what they put in it.
int Python(const std::string& program, const std::string& args, std::string* out)
{
    return RunCommand(Python3() + " -c " + Quote(program) + " " + args, out);
}

int RunAge(const std::vector<std::string>& args, const std::string& password, bool quiet)
{
    std::vector<std::string> argv = {Python3(), ZEL_AGE_DRIVER, "--timeout", "300"};
    if (quiet)
        argv.push_back("--quiet");
    argv.insert(argv.end(), {"--", "age"});
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    // An inherited value is left out, as two entries of one name would leave open which of them is
    // read.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ZEL_AGE_PASSWORD=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("ZEL_AGE_PASSWORD=" + password);
    // These point into the strings of `argv` and `env`, so they are filled only when both lists
    // are complete; a later push_back could move the strings.
    std::vector<char*> cargv, cenv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, Python3().c_str(), nullptr, nullptr, cargv.data(), cenv.data()) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

AsNobody::AsNobody()
{
    if (::geteuid() != 0)
        return;
    // The group goes first, because after seteuid the process no longer has the right to change
    // it. Only the effective ids change, so root can be taken back, in the opposite order.
    m_switched = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    if (!m_switched)
        throw std::runtime_error("cannot drop privileges");
}

AsNobody::~AsNobody()
{
    if (m_switched) {
        if (::seteuid(0) != 0 || ::setegid(0) != 0)
            std::abort();
    }
}

// Builds a seccomp filter, a small program the kernel runs on each system call. Jump counts say
// how many instructions to skip, so adding or removing one means recounting the jumps across it. A
// refused call is not carried out: it only returns the error. Returns whether the filter is in
// place; it cannot be taken out again, and child processes inherit it.
bool InstallSyscallFaults(const SyscallFaults& faults)
{
    std::vector<sock_filter> p;
    const auto load = [&](uint32_t offset) { p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); };
    const uint32_t nr = offsetof(seccomp_data, nr);
    const auto arg = [](int i) { return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * i); };   // low word
    load(offsetof(seccomp_data, arch));
    // Call numbers mean something else on another architecture, so there everything is allowed. A
    // match skips the return that follows.
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    load(nr);
    if (faults.noUnnamedFiles) {
        // O_TMPFILE contains the O_DIRECTORY bit, and the test below fires on any common bit.
        // Without taking it out, opening an ordinary folder would fail too.
        const uint32_t unnamed = O_TMPFILE & ~O_DIRECTORY;
        for (const auto& [call, flagsArg] : {std::pair<uint32_t, int>{__NR_openat, 2}, {__NR_open, 1}}) {
            // Another call skips the three instructions after this one. A match loads the flags
            // over the call number, which is why the number is loaded again before the next test.
            p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 3));
            load(arg(flagsArg));
            p.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed, 0, 1));
            p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)));
            load(nr);
        }
    }
    if (faults.closeFrom >= 0) {
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 4));
        load(arg(0));
        // With closeFrom 10 and closeTo 20, descriptor 9 skips both the upper test and the error,
        // 10 to 20 get EIO, and 21 skips the error. Both ends belong to the range.
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(faults.closeFrom), 0, 2));
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, static_cast<uint32_t>(faults.closeTo), 1, 0));
        p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)));
        load(nr);
    }
    if (faults.noFlush) {
        for (const uint32_t call : {__NR_fsync, __NR_fdatasync}) {
            p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
            p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)));
        }
    }
    p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(p.size()), p.data()};
    // Without root, the kernel accepts a filter only from a process that has given up gaining
    // privileges, so this call comes first.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::string InChild(const std::function<void(int report)>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // The body runs in the forked copy, so what it changes in memory, and any filter it
        // installs, never reaches the test process. _exit then ends the child without running exit
        // handlers or flushing stdio buffers copied from the parent.
        body(pipeFds[1]);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buf[256];
    ssize_t n;
    // The end of the data comes only when no process holds the write end, so the parent has closed
    // its own. Reading comes before waitpid, or a child with a full pipe would wait forever.
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        said.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status is not passed on: a child that crashed shows only by what it failed to say.
    return said;
}

void Say(int report, const std::string& text)
{
    (void)!::write(report, text.data(), text.size());
}

} // namespace zel::test
