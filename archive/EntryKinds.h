// What extraction does per kind of entry beyond plain files: links are
// read whole and created only after every file is written (so no entry is
// ever written through one), and entries whose names are taken get the
// run's counter.
#pragma once

#include "base/Failure.h"

#include <wx/stream.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace zel {

// Creates an entry under `given`, or when that is taken (create fails with
// EEXIST), under the first free name with the run's counter before its
// extension: README becomes README0, a.tar.gz a.tar0.gz, .profile
// .profile0. Returns the name used; `create` returns false with errno set.
std::string CreateUnderFreeName(const std::string& given, unsigned long& counter,
                                const std::function<bool(const std::string& leaf)>& create);

// A Unix link entry read, waiting for the files to be written.
struct PendingLink {
    std::vector<std::string> parts;   // below the target folder
    std::string target;               // as stored: never resolved, never followed
    bool hasTime = false;
    time_t mtime = 0;
};

enum class LinkRead {
    Ok,
    Unreadable,   // the entry's data cannot be read: the archive is damaged
    NoTarget,     // empty, longer than a path, or holding a zero byte: it can be no link
};

// Reads a link entry's data, `size` bytes as its record declares, to the
// end of the entry (so the reader checks its CRC).
LinkRead ReadLinkTarget(wxInputStream& entry, uint64_t size, std::string& target);

// Creates the links, each in its folder as `folderOf` opens it (by its
// parts, without following links; -1 with errno when it cannot). A link
// whose name is taken gets the counter. A link to anywhere, absolute or
// out of the target folder, is created as it stands; nothing here goes
// through one. Each link that cannot be created is passed to `failed`.
void CreateLinks(const std::vector<PendingLink>& links,
                 const std::function<int(const std::vector<std::string>& parts, size_t count)>& folderOf,
                 unsigned long& counter, const std::function<void(const PendingLink&, int err)>& failed);

} // namespace zel
