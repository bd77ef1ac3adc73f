// The central directory of a zip archive, read and checked before anything
// is extracted from it: the toolkit's reader trusts every offset and size,
// so overlapping entries would let a small archive write without end.
#pragma once

#include "base/Failure.h"

#include <wx/stream.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

struct ZipRecord {
    std::string name;            // the name's bytes as stored
    uint16_t flags = 0;
    uint16_t method = 0;
    uint8_t system = 0;          // who made the entry (3: Unix)
    uint32_t externalAttributes = 0;
    uint32_t dosTime = 0;        // date << 16 | time
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;    // of the local header in the stream, as the toolkit reports it
    uint64_t dataOffset = 0;     // of the entry's data
    bool hasUnixTime = false;
    int64_t unixTime = 0;        // modification time from the extended-timestamp field

    bool Utf8Flag() const { return (flags & 0x0800) != 0; }
    bool MadeByUnix() const { return system == 3; }
};

struct ZipDirectory {
    std::vector<ZipRecord> records;   // in directory order
    uint64_t declaredTotal = 0;       // the sum of the entries' sizes
};

// Reads the directory from a seekable stream and checks it: every record
// whole and named, every local header where its record says with the same
// method and sizes, no entry's data overlapping another's or reaching into
// the directory. Fails with NotAnArchive when there is no end record, and
// with DamagedArchive and the reason otherwise. `archivePath` only names
// the archive in the failure.
Failure ReadZipDirectory(wxInputStream& in, const wxString& archivePath, ZipDirectory& directory);

} // namespace zel
