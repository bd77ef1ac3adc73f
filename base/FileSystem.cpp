#include "base/FileSystem.h"

#include "base/Text.h"
#include "base/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

fs::path ToFsPath(const wxString& path)
{
    // Not utf8_str(): it caches its result inside the string, which races
    // when a worker and the UI thread convert the same path.
    return fs::path(ToNameBytes(path));
}

wxString FromFsPath(const fs::path& path)
{
    return FromNameBytes(path.native());
}

bool IsRegularFile(const wxString& path)
{
    struct stat st;
    return ::stat(ToFsPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const wxString& path)
{
    struct stat st;
    return ::stat(ToFsPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const wxString& path)
{
    struct stat st;
    return ::lstat(ToFsPath(path).c_str(), &st) == 0;
}

int64_t FileSize(const wxString& path)
{
    struct stat st;
    if (::stat(ToFsPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

wxString AbsolutePath(const wxString& path)
{
    const fs::path p = ToFsPath(path);
    if (p.is_absolute() || path.empty())
        return path;
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    return ec ? path : FromFsPath(absolute);
}

wxString NormalizeSelection(const wxString& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    const fs::path absolute = fs::absolute(ToFsPath(path), ec);
    wxString out = FromFsPath(ec ? ToFsPath(path) : absolute.lexically_normal());
    while (out.length() > 1 && out.EndsWith("/"))
        out.RemoveLast();
    return out;
}

int WriteAll(int fd, const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

int WriteAllAt(int fd, const void* data, size_t length, uint64_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, p, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        p += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

int ReadAll(int fd, void* data, size_t length, size_t& got)
{
    char* p = static_cast<char*>(data);
    got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, p + got, length - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return 0;
}

namespace {

std::string RandomName(size_t length)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name;
    for (size_t i = 0; i < length; ++i)
        name += digits[rng() % 36];
    return name;
}

constexpr size_t kTempRandom = 8;
constexpr char kTempEnd[] = ".part";
// Room for the dot, the random part and ".part" within a 255-byte name.
constexpr size_t kTempStemMax = 200;
constexpr size_t kNoteRandom = 16;
constexpr char kRecordEnd[] = ".rec";
constexpr char kDraftEnd[] = ".new";

bool IsRandomPart(const std::string& name, size_t from, size_t length)
{
    if (name.size() < from + length)
        return false;
    for (size_t i = from; i < from + length; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// The names NoteTemporary gives: "<16 random>.rec", and its draft ".<16 random>.new".
bool IsNoteName(const std::string& name)
{
    return name.size() == kNoteRandom + 4 && IsRandomPart(name, 0, kNoteRandom) &&
           name.compare(kNoteRandom, 4, kRecordEnd) == 0;
}

bool IsDraftName(const std::string& name)
{
    return name.size() == 1 + kNoteRandom + 4 && name[0] == '.' && IsRandomPart(name, 1, kNoteRandom) &&
           name.compare(1 + kNoteRandom, 4, kDraftEnd) == 0;
}

// The process's umask, or -1 when the system does not tell it (reading it
// with umask() would change it for every thread for a moment).
int CurrentUmask()
{
    const UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return -1;
    char buf[4096];
    size_t got = 0;
    if (ReadAll(fd.Get(), buf, sizeof buf - 1, got) != 0)
        return -1;
    buf[got] = '\0';
    const char* line = std::strstr(buf, "\nUmask:");
    if (line == nullptr)
        return -1;
    char* end = nullptr;
    const long mask = std::strtol(line + 7, &end, 8);
    return end == line + 7 || mask < 0 || mask > 0777 ? -1 : static_cast<int>(mask);
}

// Notes a named temporary in the records folder; the note's path, or empty
// when none could be made (the temporary is then still removed by its own
// writer, only a killed run would leave it).
fs::path NoteTemporary(const fs::path& records, const fs::path& temp)
{
    if (::mkdir(records.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Never through a link: the notes, and later their removal, would go
    // where it points.
    const UniqueFd dir(::open(records.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid())
        return {};
    std::error_code ec;
    const fs::path absolute = fs::absolute(temp, ec);
    if (ec)
        return {};
    const std::string line = absolute.native() + "\n";
    const std::string name = RandomName(kNoteRandom);
    // Written under a name the cleaner skips, then renamed: a note is whole or absent.
    const std::string draft = "." + name + kDraftEnd;
    const std::string note = name + kRecordEnd;
    const int fd = ::openat(dir.Get(), draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    const int err = WriteAll(fd, line.data(), line.size());
    ::close(fd);
    if (err != 0 || ::renameat(dir.Get(), draft.c_str(), dir.Get(), note.c_str()) != 0) {
        ::unlinkat(dir.Get(), draft.c_str(), 0);
        return {};
    }
    return records / note;
}

void DropNote(fs::path& note)
{
    if (!note.empty()) {
        ::unlink(note.c_str());
        note.clear();
    }
}

} // namespace

fs::path TempSiblingName(const fs::path& finalPath)
{
    std::string stem = finalPath.filename().string();
    if (stem.size() > kTempStemMax)
        stem.resize(kTempStemMax);
    for (;;) {
        fs::path candidate = finalPath.parent_path() / ("." + stem + "." + RandomName(kTempRandom) + kTempEnd);
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0)
            return candidate;
    }
}

bool IsTemporaryName(const std::string& name)
{
    const size_t endLength = sizeof kTempEnd - 1;
    const size_t tail = 1 + kTempRandom + endLength;   // ".xxxxxxxx.part"
    if (name.size() < 1 + 1 + tail || name[0] != '.' || name.compare(name.size() - endLength, endLength, kTempEnd) != 0)
        return false;
    const size_t dot = name.size() - tail;
    return name[dot] == '.' && IsRandomPart(name, dot + 1, kTempRandom);
}

namespace {

enum class Settled {
    Yes,         // removed now, or no longer there
    Later,       // its writer still runs, or it changed while looked at
    OutOfReach,  // its folder cannot be reached (an unmounted medium)
};

// Removes the temporary `name` in the open folder `dir` when no writer holds
// it: a file, or with `folder` a folder (the note says which).
Settled RemoveIfAbandoned(int dir, const std::string& name, int& removed, bool folder = false)
{
    struct stat named;
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Settled::Yes : Settled::OutOfReach;
    if (!(folder ? S_ISDIR(named.st_mode) : S_ISREG(named.st_mode)) || named.st_uid != ::geteuid())
        return Settled::Yes;   // not a temporary of ours: the note is stale
    const int flags = folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
    const UniqueFd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0)
        return errno == ENOENT ? Settled::Yes : Settled::Later;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return Settled::Later;   // replaced meanwhile; look again next time
    // Its writer holds this lock for as long as it runs.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return Settled::Later;
    if (folder) {
        if (!RemoveTreeAt(dir, name))
            return Settled::Later;
        ++removed;
        return Settled::Yes;
    }
    if (::unlinkat(dir, name.c_str(), 0) == 0)
        ++removed;
    else if (errno != ENOENT)
        return Settled::Later;
    return Settled::Yes;
}

Settled RemoveIfAbandoned(const fs::path& temp, int& removed, bool folder)
{
    const UniqueFd dir(::open(temp.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid())
        return Settled::OutOfReach;
    return RemoveIfAbandoned(dir.Get(), temp.filename().string(), removed, folder);
}

// The names in an open folder (the descriptor stays open and usable).
std::vector<std::string> NamesIn(int dir)
{
    std::vector<std::string> names;
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return names;
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(stream);
    return names;
}

// A regular file of ours in `dir`, opened without following a link; none otherwise.
UniqueFd OpenOwnFile(int dir, const std::string& name, struct stat& st)
{
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Valid() && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
        fd.Reset();
    return fd;
}

} // namespace

bool RemoveTreeAt(int dir, const std::string& name)
{
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
    {
        const UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.Valid())
            return false;
        // Extraction may have made it read-only; it is ours.
        if ((st.st_mode & 0700) != 0700)
            ::fchmod(sub.Get(), 0700);
        for (const std::string& child : NamesIn(sub.Get()))
            RemoveTreeAt(sub.Get(), child);
    }
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

TemporaryFolder::~TemporaryFolder()
{
    Abort();
}

Failure TemporaryFolder::Create(const fs::path& parent, const std::string& finalName, const wxString& shown,
                                const fs::path& records)
{
    Abort();
    m_parent.Reset(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_parent.Valid())
        return {Action::CreateFolder, shown, errno};
    int err = EEXIST;
    for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
        const std::string name = TempSiblingName(parent / finalName).filename().string();
        if (::mkdirat(m_parent.Get(), name.c_str(), 0700) != 0) {
            err = errno;
            continue;
        }
        m_temp = name;
        err = 0;
    }
    if (err != 0) {
        m_parent.Reset();
        return {Action::CreateFolder, shown, err};
    }
    // Noted before anything goes in, so that no kill leaves it unnoted with data.
    if (!records.empty())
        m_record = NoteTemporary(records, parent / m_temp / "");
    m_dir.Reset(::openat(m_parent.Get(), m_temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_dir.Valid()) {
        err = errno;
        Abort();
        return {Action::CreateFolder, shown, err};
    }
    // Tells a later start that the writer of this folder still runs.
    ::flock(m_dir.Get(), LOCK_EX | LOCK_NB);
    return {};
}

Failure TemporaryFolder::CommitUnderFirstFreeName(const std::function<std::string(int attempt)>& nameFor,
                                                  std::string& given)
{
    if (!m_dir.Valid())
        return {Action::Save, FromFsPath(nameFor(0)), EBADF};
    // The hidden name must still be the folder that was filled.
    struct stat held, named;
    if (::fstat(m_dir.Get(), &held) != 0 ||
        ::fstatat(m_parent.Get(), m_temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return {Action::Save, FromFsPath(nameFor(0)), ENOENT};
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string name = nameFor(attempt);
        int err = 0;
        if (::renameat2(m_parent.Get(), m_temp.c_str(), m_parent.Get(), name.c_str(), RENAME_NOREPLACE) != 0)
            err = errno;
        if (err == EINVAL || err == ENOSYS) {
            // Without a no-replace rename: a folder made here now is ours and
            // empty, and rename replaces exactly such a folder.
            if (::mkdirat(m_parent.Get(), name.c_str(), 0700) != 0)
                err = errno;
            else if (::renameat(m_parent.Get(), m_temp.c_str(), m_parent.Get(), name.c_str()) != 0)
                err = errno;
            else
                err = 0;
        }
        if (err == EEXIST || err == ENOTEMPTY || err == ENOTDIR)
            continue;
        if (err != 0)
            return {Action::Save, FromFsPath(name), err};
        given = name;
        m_temp.clear();
        DropNote(m_record);
        m_dir.Reset();
        m_parent.Reset();
        return {};
    }
    return {Action::Save, FromFsPath(nameFor(0)), EEXIST};
}

void TemporaryFolder::Abort()
{
    // The tree goes before the lock, so no cleaner takes a live folder for a left one.
    if (!m_temp.empty() && m_parent.Valid())
        RemoveTreeAt(m_parent.Get(), m_temp);
    m_temp.clear();
    m_dir.Reset();
    m_parent.Reset();
    DropNote(m_record);
}

LeftTemporaries CleanLeftTemporaries(const fs::path& records, const fs::path& folder)
{
    LeftTemporaries left;
    const UniqueFd notes(::open(records.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!notes.Valid() && ::lstat(records.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        left.failure = Failure(Action::LinkedStateFolder, FromFsPath(records));
    const time_t oldest = std::time(nullptr) - static_cast<time_t>(kNoteLifetimeDays) * 24 * 60 * 60;
    for (const std::string& name : notes.Valid() ? NamesIn(notes.Get()) : std::vector<std::string>()) {
        const bool draft = IsDraftName(name);
        if (!draft && !IsNoteName(name))
            continue;   // not a note of ours
        const UniqueFd fd = OpenOwnFile(notes.Get(), name, st);
        if (!fd.Valid())
            continue;
        if (draft) {
            ::unlinkat(notes.Get(), name.c_str(), 0);   // a note its writer never finished
            continue;
        }
        char buf[8192];
        size_t n = 0;
        Settled settled = Settled::Yes;   // a note cut short or of another shape is dropped
        if (ReadAll(fd.Get(), buf, sizeof buf, n) == 0 && n > 1 && buf[n - 1] == '\n') {
            // A folder's note ends in "/"; only a folder goes for it.
            std::string line(buf, n - 1);
            const bool folder = line.size() > 1 && line.back() == '/';
            if (folder)
                line.pop_back();
            const fs::path temp(line);
            if (temp.is_absolute() && temp.has_parent_path() && IsTemporaryName(temp.filename().string()))
                settled = RemoveIfAbandoned(temp, left.removed, folder);
            if (settled == Settled::OutOfReach && st.st_mtime < oldest) {
                left.givenUp.push_back(temp);
                settled = Settled::Yes;
            }
        }
        if (settled == Settled::Yes)
            ::unlinkat(notes.Get(), name.c_str(), 0);
    }

    const UniqueFd own(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& name : own.Valid() ? NamesIn(own.Get()) : std::vector<std::string>())
        if (IsTemporaryName(name))
            RemoveIfAbandoned(own.Get(), name, left.removed);
    return left;
}

AtomicFileWriter::~AtomicFileWriter()
{
    Abort();
}

Failure AtomicFileWriter::Open(const fs::path& finalPath, unsigned mode, const fs::path& records)
{
    Abort();
    m_final = finalPath;
    m_records = records;
    const wxString where = FromFsPath(finalPath);
    fs::path dir = finalPath.parent_path();
    if (dir.empty())
        dir = ".";
#ifdef O_TMPFILE
    m_fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
    if (m_fd >= 0) {
        m_unnamed = true;
        // Held while the file may get a temporary name (see Commit).
        ::flock(m_fd, LOCK_EX | LOCK_NB);
        return {};
    }
    // ENOENT/ENOTDIR/EACCES are final; other errors mean no O_TMPFILE support.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS || errno == ENOSPC)
        return {Action::Create, where, errno};
#endif
    m_unnamed = false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_temp = TempSiblingName(finalPath);
        // Plain bytes may go in before the final name: owner only until then.
        m_fd = ::open(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            break;
        if (errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int err = errno;
        m_temp.clear();
        return {Action::Create, where, err};
    }
    // What open would have given it; unknown, it stays owner only.
    const int mask = CurrentUmask();
    m_mode = mask < 0 ? -1 : static_cast<int>(mode & 07777 & ~static_cast<unsigned>(mask));
    // Tells a later start that the writer of this file still runs.
    ::flock(m_fd, LOCK_EX | LOCK_NB);
    if (!records.empty())
        m_record = NoteTemporary(records, m_temp);
    return {};
}

void AtomicFileWriter::CopyMode(unsigned mode)
{
    if (m_fd >= 0 && !m_unnamed)
        m_mode = static_cast<int>(mode & 07777);
    else if (m_fd >= 0)
        ::fchmod(m_fd, static_cast<mode_t>(mode & 07777));
}

void AtomicFileWriter::TakeFinalMode()
{
    if (!m_unnamed && m_mode >= 0 && m_mode != 0600)
        ::fchmod(m_fd, static_cast<mode_t>(m_mode));
}

Failure AtomicFileWriter::Write(const void* data, size_t length)
{
    const int err = m_fd < 0 ? EBADF : WriteAll(m_fd, data, length);
    if (err != 0)
        return {Action::Write, FromFsPath(m_final), err};
    return {};
}

int AtomicFileWriter::LinkNoReplace(const fs::path& target)
{
    if (m_unnamed) {
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", m_fd);
        return ::linkat(AT_FDCWD, procPath, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    // Plain rename() would replace an existing file; these refuse to.
    if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(m_temp.c_str(), target.c_str()) != 0)
        return errno;
    ::unlink(m_temp.c_str());
    return 0;
}

int AtomicFileWriter::FlushByClosing()
{
    const int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return errno;
    // EINTR leaves the descriptor closed; the data was synced before.
    if (::close(copy) != 0 && errno != EINTR)
        return errno;
    return 0;
}

void AtomicFileWriter::Finish()
{
    ::close(m_fd);
    m_fd = -1;
    m_temp.clear();   // it has become the final name
    DropNote(m_record);
}

Failure AtomicFileWriter::Commit(bool replace, bool flush)
{
    const wxString where = FromFsPath(m_final);
    if (m_fd < 0)
        return {Action::Save, where, EBADF};
    TakeFinalMode();
    if (flush && ::fsync(m_fd) != 0 && errno != EINVAL)
        return {Action::Write, where, errno};
    if (const int err = FlushByClosing())
        return {Action::Write, where, err};

    int err = 0;
    if (!replace) {
        err = LinkNoReplace(m_final);
    } else if (m_unnamed) {
        // Link under a temporary name first: rename() is the only step that
        // replaces, and it replaces in one go.
        const fs::path temp = TempSiblingName(m_final);
        fs::path note = m_records.empty() ? fs::path() : NoteTemporary(m_records, temp);
        err = LinkNoReplace(temp);
        if (err == 0 && ::rename(temp.c_str(), m_final.c_str()) != 0) {
            err = errno;
            ::unlink(temp.c_str());
        }
        DropNote(note);
    } else if (::rename(m_temp.c_str(), m_final.c_str()) != 0) {
        err = errno;
    }
    if (err != 0)
        return {Action::Save, where, err};
    Finish();
    return {};
}

Failure AtomicFileWriter::CommitUnderFirstFreeName(const std::function<fs::path(int attempt)>& nameFor,
                                                   fs::path& given)
{
    if (m_fd < 0)
        return {Action::Save, FromFsPath(m_final), EBADF};
    TakeFinalMode();
    if (const int err = FlushByClosing())
        return {Action::Write, FromFsPath(m_final), err};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path target = nameFor(attempt);
        const int err = LinkNoReplace(target);
        if (err == 0) {
            given = target;
            m_final = target;
            Finish();
            return {};
        }
        if (err != EEXIST)
            return {Action::Save, FromFsPath(target), err};
    }
    return {Action::Save, FromFsPath(m_final), EEXIST};
}

void AtomicFileWriter::Abort()
{
    // The name goes before the lock, so no cleaner takes a live file for a left one.
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_mode = -1;
    DropNote(m_record);
}

} // namespace zel
