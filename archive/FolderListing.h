// What a folder holds, listed once before it is packed: the packer streams
// exactly these files, and "Delete Original" removes exactly these.
//
// The walk is iterative and opens folders one step at a time from the
// selected folder without following links, keeping a bounded number of
// descriptors open, so a folder of any depth is listed in memory linear in
// its size and depth. Names are kept as the file system's bytes.
#pragma once

#include "base/Failure.h"
#include "base/UniqueFd.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zel {

// A folder below the selected one; index 0 is the selected folder itself.
struct ListedFolder {
    uint32_t parent = 0;
    uint32_t depth = 0;        // 0 for the selected folder
    uint32_t nameLength = 0;
    uint64_t nameAt = 0;       // in FolderListing's name bytes
    uint64_t pathLength = 0;   // bytes of its path relative to the selected folder
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtimeNs = 0;       // for its entry
    uint16_t mode = 0;         // st_mode
};

// An entry to pack: a regular file, a folder below the selected one (its
// entry "name/" holds no data) or a symbolic link (its data is the target,
// kept in the listing's name bytes right after the name). Kept small: a
// listing holds one per entry (48 bytes and the name).
struct ListedFile {
    uint64_t nameAt = 0;
    uint64_t size = 0;          // a link: its target's length; a folder: 0
    int64_t mtimeNs = 0;        // modification time, nanoseconds since the epoch
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t folder = 0;        // the folder holding it
    uint16_t nameLength = 0;    // a file name has at most 255 bytes
    uint16_t mode = 0;          // st_mode, with the type bits

    bool IsFolder() const { return S_ISDIR(mode); }
    bool IsLink() const { return S_ISLNK(mode); }

    int64_t MtimeSeconds() const { return mtimeNs >= 0 ? mtimeNs / 1000000000 : -((-mtimeNs + 999999999) / 1000000000); }
    // True when the status is of this entry, unchanged since it was listed.
    bool SameAs(const struct stat& st) const;
};

// What a folder holds that no archive entry can keep: a fifo, a socket or a
// device, named by the folder holding it and its name.
struct LeftOutEntry {
    uint32_t folder = 0;
    std::string name;
};

// Test seams, off by default.
struct ListFaults {
    // Called with a folder's path relative to the selected one (empty for
    // the selected folder) after its names were read, before their status.
    std::function<void(const std::string& relativeFolder)> afterReadingNames;
};

// Longest entry name a zip archive can hold, in bytes.
constexpr uint64_t kMaxEntryName = 0xFFFF;

class FolderListing {
public:
    // Lists `folder` (absolute, no trailing separator). Folders come first
    // within each folder, each entry followed by what it holds, then the
    // folder's own files and links, all in the order the file system gives.
    // Links are listed as links, never followed. Fifos, sockets and devices
    // go to LeftOut(); a name that vanishes before its status is taken is
    // passed over. Returns early, without a failure, once `cancel` is
    // raised; with `stopAtEntry` once anything is found. A selected folder
    // that is a link is refused.
    Failure List(const wxString& folder, const std::atomic<bool>* cancel = nullptr, bool stopAtEntry = false,
                 const ListFaults& faults = {});

    const wxString& Root() const { return m_root; }
    const std::vector<ListedFolder>& Folders() const { return m_folders; }
    // Every entry to pack, in archive order.
    const std::deque<ListedFile>& Files() const { return m_files; }
    const std::vector<LeftOutEntry>& LeftOut() const { return m_leftOut; }
    uint64_t DataBytes() const { return m_dataBytes; }

    // The entry name: its path below the selected folder, the components
    // joined by "/", as bytes; a folder's ends with "/".
    uint64_t EntryNameLength(const ListedFile& file) const;
    void AppendEntryName(const ListedFile& file, std::string& out) const;
    void AppendFolderPath(uint32_t folder, std::string& out) const;
    std::string Name(const ListedFile& file) const { return m_names.substr(file.nameAt, file.nameLength); }
    // A link's target as listed.
    std::string Target(const ListedFile& link) const
    {
        return m_names.substr(link.nameAt + link.nameLength, static_cast<size_t>(link.size));
    }
    std::string Name(const ListedFolder& folder) const
    {
        return m_names.substr(folder.nameAt, folder.nameLength);
    }
    // A path for messages: the selected folder and the relative path.
    wxString DisplayPath(uint32_t folder, const std::string& leaf = std::string()) const;

private:
    Failure ReadFolder(uint32_t index, int fd, bool stopAtEntry, const ListFaults& faults,
                       std::vector<uint32_t>& subfolders, std::vector<ListedFile>& files);
    // Each adds an entry of folder `index`, whose path in the archive is
    // `pathLength` bytes long, to the listing.
    void AddFolder(uint32_t index, const std::string& name, const struct stat& st, uint64_t pathLength,
                   std::vector<uint32_t>& subfolders);
    ListedFile AddFile(uint32_t index, const std::string& name, const struct stat& st);
    Failure AddLink(uint32_t index, int fd, const std::string& name, const struct stat& st,
                    std::vector<ListedFile>& files);
    // The entry of folder `index` (not the selected one).
    ListedFile FolderEntry(uint32_t index) const;

    wxString m_root;
    std::string m_names;
    std::vector<ListedFolder> m_folders;
    std::deque<ListedFile> m_files;   // no copy of them all when it grows
    std::vector<LeftOutEntry> m_leftOut;
    uint64_t m_dataBytes = 0;
    bool m_foundEntry = false;
};

// Descriptors of a listing's folders, each checked to be the folder listed
// and opened without following a link: down by name (O_NOFOLLOW) or up by
// "..", which is never a link. Keeps the folders on the path to the last
// one asked for, at most kWindow of them open, so walking a listing down or
// back up costs about one open per folder whatever its depth.
class FolderCursor {
public:
    static constexpr size_t kWindow = 64;

    // Opens the selected folder; refuses a link and a folder that is not
    // the one listed.
    Failure Start(const FolderListing& listing);
    // A descriptor of the folder, valid until the next call.
    Failure Open(uint32_t folder, int& fd);

private:
    // Opens m_chain[at] from the nearest open folder above or below it.
    Failure Ensure(size_t at);
    Failure Step(int from, const char* name, size_t at);

    const FolderListing* m_listing = nullptr;
    UniqueFd m_root;
    std::vector<uint32_t> m_chain;   // folders from a child of the root down to the last one asked for
    std::vector<UniqueFd> m_fds;     // the same; only the deepest few are open
};

// True when the folder can be listed and holds nothing at all: a folder
// holding an empty file, an empty folder or a link is not empty. Stops at
// the first name.
bool FolderIsEmpty(const wxString& folder);

// What "Delete Original" removed of a packed folder.
struct RemovalReport {
    bool complete = true;   // everything listed is gone, the folder too
    bool changed = false;   // something stays because it was added or changed since the listing
    Failure failure;        // the first removal that failed for another reason than a change
};

// Removes exactly what the listing holds: each file and link that is still
// the one packed (same file, size and time; a link itself, never what it
// points to), then the folders that are then empty, the selected one last.
// Anything added or changed since stays, and so does what was left out
// with the folders holding it. Never goes through a link.
RemovalReport RemovePacked(const FolderListing& listing);

} // namespace zel
