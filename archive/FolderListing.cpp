/*
 * Lists a folder tree for packing and can later delete what was listed, telling objects apart by
 * device and inode and not by path alone. List walks the tree depth first and keeps folders in one
 * array, entries in archive order in another, and the names of both as raw bytes in one string.
 * FolderCursor opens listed folders one name at a time and checks each against the listing; both
 * the walk and the removal go through it. Its Start must come before Open, and the listing must
 * outlive it. RemovePacked takes files first, then folders, children before parents, and keeps
 * what has changed.
 */
#include "archive/FolderListing.h"

#include "base/FileSystem.h"
#include "base/Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

// O_NOFOLLOW guards only the last part of a path, so the cursor opens one name at a time below the
// root instead of a whole path.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool SameObject(const struct stat& st, uint64_t device, uint64_t inode)
{
    return static_cast<uint64_t>(st.st_dev) == device && static_cast<uint64_t>(st.st_ino) == inode;
}

// Opens the selected folder itself; a link there is refused, not followed.
Failure OpenRoot(const wxString& folder, UniqueFd& fd)
{
    const fs::path path = ToFsPath(folder);
    fd.Reset(::open(path.c_str(), kFolderFlags));
    if (fd.Valid())
        return {};
    // Saved before lstat can overwrite errno. With O_DIRECTORY and O_NOFOLLOW together, a link may
    // be reported as ENOTDIR instead of ELOOP, so lstat settles what it is.
    const int err = errno;
    struct stat st;
    if (err == ELOOP || (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
        return {Action::FolderIsLink, folder};
    return {Action::OpenFolder, folder, err};
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in the folder open at `fd`; 0, or the errno of the failure.
// readdir() reports its own failures through errno, so errno is cleared
// before each call and read at once, never left over from another call.
int ReadNames(int fd, std::vector<std::string>& names)
{
    // fdopendir takes its descriptor over and closedir closes it, so the folder is opened again
    // through "."; the caller's fd stays open for the fstatat calls that follow, and its read
    // position does not move.
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, DirCloser> dir(own >= 0 ? ::fdopendir(own) : nullptr);
    if (!dir) {
        const int err = errno;
        if (own >= 0)
            ::close(own);
        return err;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            return errno;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        names.emplace_back(name);
    }
}

int64_t MtimeNs(const struct stat& st)
{
    // The cast comes before the multiplication, which is then done in 64 bits. Half a second
    // before 1970 is tv_sec -1 and tv_nsec 500000000, which gives -500000000, so the order of
    // times is kept.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

} // namespace

// Compares the type but not the permission bits, so a chmod alone is no change.
bool ListedFile::SameAs(const struct stat& st) const
{
    // A link's target is compared by whoever reads it: its status size is
    // not the target's length on every file system.
    return (st.st_mode & S_IFMT) == (mode & S_IFMT) && static_cast<uint64_t>(st.st_dev) == device &&
           static_cast<uint64_t>(st.st_ino) == inode && (IsLink() || static_cast<uint64_t>(st.st_size) == size) &&
           MtimeNs(st) == mtimeNs;
}

// Has to match the length of what AppendEntryName writes, without building the string. For a file
// c.txt in a/b that is 3 + 1 + 5 = 9; a folder c there gives 3 + 1 + 1 + 1 = 6, for a/b/c/.
uint64_t FolderListing::EntryNameLength(const ListedFile& file) const
{
    const uint64_t dir = m_folders[file.folder].pathLength;
    return dir + (dir > 0 ? 1 : 0) + file.nameLength + (file.IsFolder() ? 1 : 0);
}

void FolderListing::AppendFolderPath(uint32_t folder, std::string& out) const
{
    // Folders know only their parent, so the indices are collected upwards and written in reverse.
    // Folder 0, the root, adds nothing.
    std::vector<uint32_t> chain;
    for (uint32_t f = folder; f != 0; f = m_folders[f].parent)
        chain.push_back(f);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin())
            out += '/';
        out.append(m_names, m_folders[*it].nameAt, m_folders[*it].nameLength);
    }
}

void FolderListing::AppendEntryName(const ListedFile& file, std::string& out) const
{
    if (file.folder != 0) {
        AppendFolderPath(file.folder, out);
        out += '/';
    }
    out.append(m_names, file.nameAt, file.nameLength);
    if (file.IsFolder())
        out += '/';
}

wxString FolderListing::DisplayPath(uint32_t folder, const std::string& leaf) const
{
    std::string relative;
    AppendFolderPath(folder, relative);
    if (!leaf.empty()) {
        if (!relative.empty())
            relative += '/';
        relative += leaf;
    }
    return relative.empty() ? m_root : m_root + "/" + FromNameBytes(relative);
}

// Sorts the entries of one folder into subfolders and files and leaves the descent to List. The
// descriptor is borrowed and stays open.
Failure FolderListing::ReadFolder(uint32_t index, int fd, bool stopAtEntry, const ListFaults& faults,
                                  std::vector<uint32_t>& subfolders, std::vector<ListedFile>& files)
{
    // The names first, then their status.
    std::vector<std::string> names;
    if (const int err = ReadNames(fd, names))
        return {Action::ReadFolder, DisplayPath(index), err};
    if (faults.afterReadingNames) {
        std::string relative;
        AppendFolderPath(index, relative);
        faults.afterReadingNames(relative);
    }

    // Copied, not referenced: AddFolder below appends to m_folders, which may move its elements.
    const uint64_t dirPath = m_folders[index].pathLength;
    for (const std::string& name : names) {
        struct stat st;
        // A link is judged as itself, so one that points to a folder is listed as a link and not
        // entered.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;   // gone since it was listed: nothing to pack
            return {Action::ReadFolder, DisplayPath(index, name), errno};
        }
        const uint64_t path = dirPath + (dirPath > 0 ? 1 : 0) + name.size();
        if (S_ISDIR(st.st_mode)) {
            if (path + 1 > kMaxEntryName)   // its entry's name ends with "/"
                return {Action::TooDeepToPack, m_root};
            AddFolder(index, name, st, path, subfolders);
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            if (path > kMaxEntryName)
                return {Action::TooDeepToPack, m_root};
            if (S_ISREG(st.st_mode))
                files.push_back(AddFile(index, name, st));
            else if (Failure f = AddLink(index, fd, name, st, files))
                return f;
        } else {
            m_leftOut.push_back({index, name});   // a fifo, a socket, a device
        }
        if (stopAtEntry) {
            m_foundEntry = true;
            return {};
        }
    }
    return {};
}

Failure FolderListing::AddLink(uint32_t index, int fd, const std::string& name, const struct stat& st,
                               std::vector<ListedFile>& files)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(fd, name.c_str(), target.data(), target.size());
    if (n < 0) {
        if (errno == ENOENT || errno == EINVAL)
            return {};   // gone, or no longer a link, since it was listed
        return {Action::ReadFolder, DisplayPath(index, name), errno};
    }
    // readlinkat cuts a long target short without an error, so a buffer filled to its end counts
    // as too long.
    if (static_cast<size_t>(n) >= target.size())
        return {Action::ReadFolder, DisplayPath(index, name), ENAMETOOLONG};
    target.resize(static_cast<size_t>(n));
    // The order matters: AddFile stores the name and counts st_size as data, which is taken back
    // before size becomes the target's length. The target then follows its name in m_names: with
    // the name ln at offset 10, it starts at 12.
    ListedFile link = AddFile(index, name, st);
    m_dataBytes -= link.size;   // a link holds no file data
    link.size = target.size();
    m_names += target;
    files.push_back(link);
    return {};
}

// Gives a folder the shape of a file entry, so that it can stand in m_files; the entry's folder
// field is the parent.
ListedFile FolderListing::FolderEntry(uint32_t index) const
{
    const ListedFolder& folder = m_folders[index];
    ListedFile entry;
    entry.folder = folder.parent;
    entry.nameAt = folder.nameAt;
    entry.nameLength = static_cast<uint16_t>(folder.nameLength);
    entry.mtimeNs = folder.mtimeNs;
    entry.mode = folder.mode;
    entry.device = folder.device;
    entry.inode = folder.inode;
    return entry;
}

void FolderListing::AddFolder(uint32_t index, const std::string& name, const struct stat& st, uint64_t pathLength,
                              std::vector<uint32_t>& subfolders)
{
    ListedFolder folder;
    folder.parent = index;
    folder.depth = m_folders[index].depth + 1;
    folder.nameAt = m_names.size();
    folder.nameLength = static_cast<uint32_t>(name.size());
    folder.pathLength = pathLength;
    folder.device = static_cast<uint64_t>(st.st_dev);
    folder.inode = static_cast<uint64_t>(st.st_ino);
    folder.mtimeNs = MtimeNs(st);
    folder.mode = static_cast<uint16_t>(st.st_mode);
    m_names += name;
    // The new folder's index is the array's size before the push. A child is thus numbered after
    // its parent, which RemoveSubfolders depends on.
    subfolders.push_back(static_cast<uint32_t>(m_folders.size()));
    m_folders.push_back(folder);
}

// Stores the name and counts the size but leaves adding the entry to the caller, because List
// holds a folder's files back until its subfolders are done.
ListedFile FolderListing::AddFile(uint32_t index, const std::string& name, const struct stat& st)
{
    ListedFile file;
    file.folder = index;
    file.nameAt = m_names.size();
    file.nameLength = static_cast<uint16_t>(name.size());
    file.size = static_cast<uint64_t>(st.st_size);
    file.mtimeNs = MtimeNs(st);
    file.mode = static_cast<uint16_t>(st.st_mode);
    file.device = static_cast<uint64_t>(st.st_dev);
    file.inode = static_cast<uint64_t>(st.st_ino);
    m_names += name;
    m_dataBytes += file.size;
    return file;
}

// Starts from an empty listing, so an object can be used again. A run stopped through cancel
// returns no failure and leaves the listing partial, so the caller has to look at its own flag.
Failure FolderListing::List(const wxString& folder, const std::atomic<bool>* cancel, bool stopAtEntry,
                            const ListFaults& faults)
{
    *this = FolderListing();
    m_root = folder;
    UniqueFd root;
    if (Failure f = OpenRoot(folder, root))
        return f;
    struct stat st;
    if (::fstat(root.Get(), &st) != 0)
        return {Action::OpenFolder, folder, errno};
    ListedFolder top;
    top.device = static_cast<uint64_t>(st.st_dev);
    top.inode = static_cast<uint64_t>(st.st_ino);
    // The root takes index 0 and must be in place before the cursor starts, which compares the
    // folder it opens with this record.
    m_folders.push_back(top);

    FolderCursor cursor;
    if (Failure f = cursor.Start(*this))
        return f;

    // One frame per folder on the way down: its subfolders still to list
    // and its own files, which follow them in the archive.
    struct Frame {
        std::vector<uint32_t> subfolders;
        size_t next = 0;
        std::vector<ListedFile> files;
    };
    std::vector<Frame> stack(1);
    if (Failure f = ReadFolder(0, root.Get(), stopAtEntry, faults, stack.back().subfolders, stack.back().files))
        return f;
    // A root holding a file a and a folder b with a file c gives b/, b/c, a: entering b adds its
    // entry, its finished frame adds c, and the root's frame adds a last. The stack is a vector,
    // so deep trees do not use up the call stack.
    while (!stack.empty() && !m_foundEntry) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return {};
        if (stack.back().next < stack.back().subfolders.size()) {
            const uint32_t sub = stack.back().subfolders[stack.back().next++];
            int fd = -1;
            if (Failure f = cursor.Open(sub, fd))
                return f;
            m_files.push_back(FolderEntry(sub));   // before what it holds, as zip tools write it
            stack.emplace_back();
            if (Failure f = ReadFolder(sub, fd, stopAtEntry, faults, stack.back().subfolders, stack.back().files))
                return f;
        } else {
            std::vector<ListedFile>& files = stack.back().files;
            m_files.insert(m_files.end(), files.begin(), files.end());
            stack.pop_back();
        }
    }
    // Subfolders found so far wait in the frame; without this copy, FolderIsEmpty would take a
    // folder holding only a subfolder for empty.
    if (m_foundEntry) {   // stopped early: what was found is all that is asked for
        for (const uint32_t sub : stack.back().subfolders)
            m_files.push_back(FolderEntry(sub));
        m_files.insert(m_files.end(), stack.back().files.begin(), stack.back().files.end());
    }
    return {};
}

// Opens the root anew by its path and checks that the path still leads to the folder listed. The
// cursor keeps a pointer to the listing and looks folders up afresh in each call, so List can add
// folders while using it.
Failure FolderCursor::Start(const FolderListing& listing)
{
    m_listing = &listing;
    m_chain.clear();
    m_fds.clear();
    if (Failure f = OpenRoot(listing.Root(), m_root))
        return f;
    struct stat st;
    if (::fstat(m_root.Get(), &st) != 0)
        return {Action::OpenFolder, listing.Root(), errno};
    const ListedFolder& top = listing.Folders().front();
    if (!SameObject(st, top.device, top.inode))
        return {Action::ChangedWhilePacked, listing.Root()};
    return {};
}

// Opens m_chain[at] from the descriptor `from` (its parent, or its child
// when `name` is ".."), checking it is the folder listed.
Failure FolderCursor::Step(int from, const char* name, size_t at)
{
    const ListedFolder& want = m_listing->Folders()[m_chain[at]];
    UniqueFd fd(::openat(from, name, kFolderFlags));
    if (!fd.Valid()) {
        const int err = errno;
        // These mean that the name is gone or is no longer a folder; other errors, such as a
        // missing permission, are failures in their own right.
        if (err == ENOENT || err == ENOTDIR || err == ELOOP)
            return {Action::ChangedWhilePacked, m_listing->DisplayPath(m_chain[at])};
        return {Action::ReadFolder, m_listing->DisplayPath(m_chain[at]), err};
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0 || !SameObject(st, want.device, want.inode))
        return {Action::ChangedWhilePacked, m_listing->DisplayPath(m_chain[at])};
    // Stored only after the identity check, which also catches a ".." that leads elsewhere because
    // the folder was moved.
    m_fds[at] = std::move(fd);
    return {};
}

// Makes the descriptor of one chain entry valid again after it was closed to limit how many are
// open. m_chain and m_fds run in parallel, and entry 0 lies directly in the root.
Failure FolderCursor::Ensure(size_t at)
{
    if (m_fds[at].Valid())
        return {};
    // Up from the nearest open folder below costs one open per step, down
    // from the nearest open one above (or the root) one per step too.
    size_t below = at + 1;
    // Say at is 4 and the nearest open entry below is 6: upCost is 2. The search above then tries
    // only entry 3, since entry 2 would cost just as much.
    while (below < m_fds.size() && !m_fds[below].Valid())
        ++below;
    const size_t upCost = below < m_fds.size() ? below - at : SIZE_MAX;
    size_t start = 0;   // where going down starts: one below the open folder above
    size_t downCost = SIZE_MAX;
    for (size_t k = at; k-- > 0 && at - k < upCost;) {
        if (m_fds[k].Valid()) {
            start = k + 1;
            downCost = at - k;
            break;
        }
    }
    // With nothing open below, upCost is SIZE_MAX and the root is accepted here if no open folder
    // was found above, so there is a way to go in every case.
    if (downCost == SIZE_MAX && at + 1 <= upCost)
        downCost = at + 1;   // from the root
    if (upCost <= downCost) {
        // In the example, 5 is opened from 6 and then 4 from 5. Entries far enough behind are
        // closed on the way, so the number of open descriptors does not grow with the distance.
        for (size_t k = below; k-- > at;) {
            if (Failure f = Step(m_fds[k + 1].Get(), "..", k))
                return f;
            if (k + 1 + kWindow < m_fds.size())
                m_fds[k + 1 + kWindow].Reset();
        }
        return {};
    }
    for (size_t k = start; k <= at; ++k) {
        const int parent = k == 0 ? m_root.Get() : m_fds[k - 1].Get();
        const std::string name = m_listing->Name(m_listing->Folders()[m_chain[k]]);
        if (Failure f = Step(parent, name.c_str(), k))
            return f;
        if (k >= kWindow)
            m_fds[k - kWindow].Reset();
    }
    return {};
}

// The descriptor stays the cursor's: the caller must not close it, nor use it after the next Open.
// Asking again for the folder just opened costs no system call, which suits entries grouped by
// folder.
Failure FolderCursor::Open(uint32_t folder, int& fd)
{
    fd = -1;
    if (folder == 0) {
        fd = m_root.Get();
        return {};
    }
    // The folders below the deepest one the chain shares with the path asked for.
    const std::vector<ListedFolder>& folders = m_listing->Folders();
    std::vector<uint32_t> down;
    uint32_t f = folder;
    // With the chain a, a/b and a request for a/c, c goes into down and the walk stops at a, whose
    // depth 1 matches m_chain[0]; common is then 1.
    while (f != 0) {
        const uint32_t depth = folders[f].depth;
        if (depth <= m_chain.size() && m_chain[depth - 1] == f)
            break;
        down.push_back(f);
        f = folders[f].parent;
    }
    const size_t common = f == 0 ? 0 : folders[f].depth;
    Failure failure;
    if (common > 0)
        failure = Ensure(common - 1);   // while the deeper ones can still lead up to it
    m_chain.resize(common);
    m_fds.resize(common);
    for (auto it = down.rbegin(); !failure && it != down.rend(); ++it) {
        m_chain.push_back(*it);
        m_fds.emplace_back();
        const size_t at = m_chain.size() - 1;
        const int parent = at == 0 ? m_root.Get() : m_fds[at - 1].Get();
        const std::string name = m_listing->Name(folders[*it]);
        failure = Step(parent, name.c_str(), at);
        if (at >= kWindow)
            m_fds[at - kWindow].Reset();
    }
    if (failure) {
        // The next call then starts again from the root, which stays open, so removal can go on
        // with other folders after one has failed.
        m_chain.clear();
        m_fds.clear();
        return failure;
    }
    fd = m_fds.back().Get();
    return {};
}

// Entries left out of the packing count as content: a folder holding only a fifo is not empty.
bool FolderIsEmpty(const wxString& folder)
{
    FolderListing listing;
    if (listing.List(folder, nullptr, true))
        return false;   // not even listed: the packing says what is wrong
    return listing.Files().empty() && listing.LeftOut().empty();
}

namespace {

// Removes what a listing holds, leaving whatever changed since.
class PackedRemoval {
public:
    explicit PackedRemoval(const FolderListing& listing)
        : m_listing(listing),
          m_changed(listing.Folders().size(), false),
          m_holdsLeftOut(listing.Folders().size(), false)
    {
        // What was left out stays, and so do the folders on its way.
        for (const LeftOutEntry& entry : listing.LeftOut()) {
            // The climb stops at a folder already marked, since those above it were marked along
            // with it. A fifo in a/b marks b, a and the root.
            for (uint32_t f = entry.folder; !m_holdsLeftOut[f]; f = listing.Folders()[f].parent) {
                m_holdsLeftOut[f] = true;
                if (f == 0)
                    break;
            }
        }
    }

    RemovalReport Run()
    {
        if (Failure f = m_cursor.Start(m_listing)) {
            // A root that was replaced, or is a link by now, counts as a change and not as an
            // error; nothing has been removed at this point.
            Keep(f.what == Action::ChangedWhilePacked || f.what == Action::FolderIsLink ? Failure() : f);
            return m_report;
        }
        // Files go first because the system removes only empty folders. The root is tried only
        // when no change or failure was noted before.
        RemoveFiles();
        RemoveSubfolders();
        if (!m_report.changed && !m_report.failure)
            RemoveRoot();
        return m_report;
    }

private:
    // Something stays; the first failure that is not a change is told.
    void Keep(Failure why = Failure())
    {
        m_report.complete = false;
        if (!why)
            m_report.changed = true;
        else if (!m_report.failure)
            m_report.failure = std::move(why);
    }

    // A folder that cannot go because it holds what was left out.
    void KeepNotEmpty(uint32_t folder)
    {
        // What was left out is expected to stay, so it makes the removal incomplete without
        // marking it as changed.
        if (m_holdsLeftOut[folder])
            m_report.complete = false;
        else
            Keep();
    }

    // The folder `index` open in `dir`, or false when it changed or failed.
    bool OpenFolder(uint32_t index, int& dir)
    {
        if (Failure f = m_cursor.Open(index, dir)) {
            // Set for a failed open of whatever kind, so that the folder is not opened again for
            // each of its files.
            m_changed[index] = true;
            Keep(f.what == Action::ChangedWhilePacked ? Failure() : f);
            return false;
        }
        return true;
    }

    // A folder changed since the listing holds nothing we may remove.
    void RemoveFiles()
    {
        for (const ListedFile& file : m_listing.Files()) {
            if (file.IsFolder())
                continue;   // the folders go once they are empty
            if (m_changed[file.folder]) {
                Keep();
                continue;
            }
            int dir = -1;
            if (!OpenFolder(file.folder, dir))
                continue;
            const std::string name = m_listing.Name(file);
            struct stat st;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    Keep({Action::Remove, m_listing.DisplayPath(file.folder, name), errno});
                continue;   // removed meanwhile: nothing to do
            }
            if (!file.SameAs(st)) {
                Keep();
                continue;
            }
            // This removes the name itself, so a link goes and its target stays.
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
                Keep({Action::Remove, m_listing.DisplayPath(file.folder, name), errno});
        }
    }

    // Children come after their parents in the listing: remove from the end.
    void RemoveSubfolders()
    {
        const std::vector<ListedFolder>& folders = m_listing.Folders();
        for (size_t i = folders.size(); i-- > 1;) {
            const uint32_t parent = folders[i].parent;
            if (m_changed[i] || m_changed[parent]) {
                // Marks climb with the loop: if c in a/b/c changed, it marks b, b marks a, and a
                // marks the root. Parents have smaller indices, so they are reached after their
                // mark is set.
                m_changed[parent] = true;
                Keep();
                continue;
            }
            int dir = -1;
            if (!OpenFolder(parent, dir))
                continue;
            const std::string name = m_listing.Name(folders[i]);
            struct stat st;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    Keep({Action::Remove, m_listing.DisplayPath(static_cast<uint32_t>(i)), errno});
                continue;
            }
            if (!S_ISDIR(st.st_mode) || !SameObject(st, folders[i].device, folders[i].inode)) {
                Keep();
                continue;
            }
            // The system refuses to remove a folder that is not empty, so entries that appeared
            // since the listing stay, together with their folder.
            if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) {
                if (errno == ENOTEMPTY || errno == EEXIST)
                    KeepNotEmpty(static_cast<uint32_t>(i));
                else if (errno != ENOENT)
                    Keep({Action::Remove, m_listing.DisplayPath(static_cast<uint32_t>(i)), errno});
            }
        }
    }

    // The selected folder itself, through its parent, if it is still the one listed.
    void RemoveRoot()
    {
        const ListedFolder& listed = m_listing.Folders()[0];
        const fs::path root = ToFsPath(m_listing.Root());
        // A folder is removed by its name in its parent, so the parent is opened here. Links on
        // the way to the parent are followed; the root itself is checked below without following
        // one.
        const UniqueFd parent(::open(root.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        const std::string leaf = root.filename().string();
        if (!parent.Valid() || ::fstatat(parent.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            Keep({Action::Remove, m_listing.Root(), errno});
            return;
        }
        if (!S_ISDIR(st.st_mode) || !SameObject(st, listed.device, listed.inode)) {
            Keep();
            return;
        }
        if (::unlinkat(parent.Get(), leaf.c_str(), AT_REMOVEDIR) != 0) {
            if (errno == ENOTEMPTY || errno == EEXIST)
                KeepNotEmpty(0);
            else
                Keep({Action::Remove, m_listing.Root(), errno});
        }
    }

    const FolderListing& m_listing;
    FolderCursor m_cursor;
    std::vector<bool> m_changed;
    std::vector<bool> m_holdsLeftOut;
    RemovalReport m_report;
};

} // namespace

// Deletes at once and does not look at the archive, so it must be called only when the archive is
// complete.
RemovalReport RemovePacked(const FolderListing& listing)
{
    return PackedRemoval(listing).Run();
}

} // namespace zel
