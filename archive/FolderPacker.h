// The folder's zip archive as a byte stream, written by us rather than the
// toolkit so that its exact length is known from the listing before the
// first byte (the legacy format's final-flag rule needs it up front).
//
// Layout: stored entries "made by Unix" (files, folders as "name/", links
// as their target), each a local header with its name as the file system's
// bytes (UTF-8 flag only on valid non-ASCII UTF-8), the entry's st_mode
// and modification time (MS-DOS time and the extended
// timestamp field), real sizes, and the file's bytes; then the central
// directory and the end records; Zip64 fields and records exactly where a
// size, an offset or the number of entries needs them. No data
// descriptors: each CRC goes into its local header, in place when the
// entry's data ends within the same read, otherwise as late bytes
// (ByteSource::TakeLateBytes) for the consumer to combine in, or, with
// PackOptions::crcFirst, read ahead of the entry.
#pragma once

#include "archive/ArchiveCommon.h"
#include "archive/FolderListing.h"
#include "base/ByteSource.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zel {

// What the length of one stored entry depends on.
struct EntryShape {
    uint64_t nameLength = 0;
    uint64_t size = 0;
    int64_t mtime = 0;   // the extended timestamp holds it when it fits in 32 bits
};

// Exact length of the archive FolderPacker writes for entries of these
// shapes, in this order.
uint64_t StoredZipLength(size_t count, const std::function<EntryShape(size_t)>& shapeOf);

// Test seams, off by default.
struct PackFaults {
    // Opening a file whose path ends with this text fails with EACCES.
    wxString failOpenOf;
    // Called with a file's path right after it was opened for packing.
    std::function<void(const wxString& path)> afterOpening;
};

struct PackOptions {
    ProgressHook onProgress;   // after each read of file data, with the file bytes delivered so far
    // Each file is read once before its entry so that its CRC is in the
    // local header from the start and no late bytes are ever handed out:
    // for a consumer that must never seal a chunk twice (a chunk sealed
    // again under the same nonce would leak). The second read must match.
    bool crcFirst = false;
    PackFaults faults;
    ListFaults listFaults;
};

class FolderPacker final : public ByteSource {
public:
    // The listing must outlive the packer.
    FolderPacker(const FolderListing& listing, PackOptions options = {});

    uint64_t Size() const override { return m_size; }
    // Fails when a file cannot be read, or when it is not as listed (other
    // size, time or file, or more bytes than listed): the archive would not
    // be the one whose size the stream announced.
    Failure Read(uint8_t* data, size_t capacity, size_t& got) override;
    bool TakeLateBytes(LateBytes& late) override;

    // Bytes of file data delivered so far.
    uint64_t DataDone() const { return m_dataDone; }

private:
    enum class Phase { Entries, Central, End, Done };

    // Header bytes already built into `out`; how many.
    size_t TakePending(uint8_t* out, size_t room);
    // One read of the current file's data into `data + got`.
    Failure ReadData(uint8_t* data, size_t capacity, size_t& got);
    // Starts the next entry or builds the next headers; `done` at the end.
    Failure NextPart(bool& done);
    Failure StartEntry();
    // A folder's or a link's entry, its data included, into m_pending.
    Failure PutWholeEntry(const ListedFile& entry);
    // `buffer` is the caller's, `next` where its next byte goes.
    Failure FinishEntry(const uint8_t* buffer, uint8_t* next);
    void PutLocalHeader(const ListedFile& file);
    void PutCentralHeader(const ListedFile& file, uint32_t crc, uint64_t offset);
    void PutEndRecords();
    const std::string& EntryName(const ListedFile& file);

    const FolderListing& m_listing;
    const PackOptions m_options;
    uint64_t m_size = 0;
    FolderCursor m_cursor;
    bool m_started = false;

    Phase m_phase = Phase::Entries;
    size_t m_index = 0;           // entry being written (local part or central part)
    uint64_t m_position = 0;      // stream offset of the next byte delivered
    std::string m_pending;        // header bytes not yet delivered
    size_t m_pendingAt = 0;

    // The entry whose data is being delivered.
    bool m_inData = false;
    UniqueFd m_file;
    uint64_t m_left = 0;
    bool m_atEnd = false;         // a read already found the file's end
    uint32_t m_crc = 0;
    uint64_t m_crcAt = 0;         // stream offset of its header's CRC field
    uint32_t m_headerCrc = 0;     // with crcFirst: the CRC already in the header

    std::vector<uint32_t> m_crcs;      // per entry, for the central directory
    uint64_t m_entryAt = 0;            // central phase: the entry's local header's offset
    uint64_t m_centralAt = 0;
    std::deque<LateBytes> m_late;
    uint64_t m_dataDone = 0;

    uint32_t m_nameFolder = UINT32_MAX;   // folder whose path m_nameFolderPath holds
    std::string m_nameFolderPath;
    std::string m_name;
};

} // namespace zel
