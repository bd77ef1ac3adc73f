/*
 * Creates entries whose names may be taken, and handles link entries in two steps: ReadLinkTarget
 * reads and checks a target while the stream stands at the entry, and CreateLinks later makes the
 * symbolic links from the pending list. The counter for taken names belongs to the caller and
 * carries on from one name to the next.
 */
#include "archive/EntryKinds.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

std::string CreateUnderFreeName(const std::string& given, unsigned long& counter,
                                const std::function<bool(const std::string& leaf)>& create)
{
    // A failure other than EEXIST also returns the given name, so the result does not tell
    // success; the callback has to record its own outcome, as CreateLinks does in err.
    if (create(given) || errno != EEXIST)
        return given;
    const size_t dot = given.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string stem = hasExt ? given.substr(0, dot) : given;
    const std::string ext = hasExt ? given.substr(dot + 1) : std::string();
    std::string leaf;
    do {
        leaf = stem + std::to_string(counter++);
        if (!ext.empty())
            leaf += "." + ext;
    } while (!create(leaf) && errno == EEXIST);
    return leaf;
}

LinkRead ReadLinkTarget(wxInputStream& entry, uint64_t size, std::string& target)
{
    target.clear();
    // PATH_MAX counts the closing zero, so a target has at most PATH_MAX - 1 bytes. Testing before
    // the resize keeps a huge declared size from being allocated.
    if (size == 0 || size >= PATH_MAX)
        return LinkRead::NoTarget;
    target.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < target.size()) {
        entry.Read(&target[got], target.size() - got);
        const size_t n = entry.LastRead();
        if (n == 0 || entry.GetLastError() == wxSTREAM_READ_ERROR)
            return LinkRead::Unreadable;
        got += n;
    }
    // To the end, where the reader checks the CRC; not one byte more.
    char probe;
    entry.Read(&probe, 1);
    if (entry.LastRead() != 0 || !entry.Eof() || entry.GetLastError() == wxSTREAM_READ_ERROR)
        return LinkRead::Unreadable;
    if (target.find('\0') != std::string::npos)
        return LinkRead::NoTarget;
    return LinkRead::Ok;
}

void CreateLinks(const std::vector<PendingLink>& links,
                 const std::function<int(const std::vector<std::string>& parts, size_t count)>& folderOf,
                 unsigned long& counter, const std::function<void(const PendingLink&, int err)>& failed)
{
    for (const PendingLink& link : links) {
        // The last part is the link's own name and the ones before it are its folder: for a/b/ln,
        // the first two parts are opened.
        const int folder = folderOf(link.parts, link.parts.size() - 1);
        if (folder < 0) {
            failed(link, errno);
            continue;
        }
        int err = 0;
        const std::string leaf = CreateUnderFreeName(link.parts.back(), counter, [&](const std::string& name) {
            const bool made = ::symlinkat(link.target.c_str(), folder, name.c_str()) == 0;
            err = made ? 0 : errno;
            return made;
        });
        if (err != 0) {
            failed(link, err);
            continue;
        }
        // The access time is left alone, and a link whose time cannot be set still counts as
        // created.
        if (link.hasTime) {
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = link.mtime;
            times[1].tv_nsec = 0;
            (void)::utimensat(folder, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
}

} // namespace zel
