/*
 * Turns a folder listing into a stored (uncompressed) zip archive, handed out piece by piece
 * through Read. The constructor works out the exact length from the listing alone, so the length
 * functions must agree byte for byte with the header writers. Read drains m_pending, then the open
 * file's data, and asks NextPart for more once both are used up; NextPart goes through entries,
 * central directory and end records in that order. Without crcFirst a file's CRC is known only
 * after its header was made, so TakeLateBytes may hand over bytes to write back. Files and links
 * are compared with the listing as they are packed.
 */
#include "archive/FolderPacker.h"

#include "archive/ZipFormat.h"
#include "base/FileSystem.h"
#include "base/Text.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

using namespace zip;

// The high byte names the host system, 3 for Unix, and the low byte is zip version 4.5. The Unix
// host tells readers to take the high half of the external attributes as st_mode.
constexpr uint16_t kMadeByUnix = (3 << 8) | 45;
constexpr uint16_t kNeedsStored = 10;
constexpr uint16_t kNeedsZip64 = 45;
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr size_t kCrcField = 14;   // offset of the CRC in a local header

// The extended timestamp holds a signed 32-bit time. Outside that range, from 2147483648 in 2038
// for example, the extra is left out and the entry has just its MS-DOS time.
bool HasUnixTime(int64_t t)
{
    return t >= INT32_MIN && t <= INT32_MAX;
}

// kNo32 itself counts as too big: in a 32-bit field it is the marker that sends a reader to the
// zip64 extra.
bool SizeNeedsZip64(uint64_t size)
{
    return size >= kNo32;
}

bool OffsetNeedsZip64(uint64_t offset)
{
    return offset >= kNo32;
}

// The zip64 extra takes 20 bytes: tag 2, length 2 and two 8-byte sizes. The timestamp takes 9: tag
// 2, length 2, a flag byte and a 4-byte time. The header's offset plays no part, since a local
// header has no field for it.
uint64_t LocalLength(const EntryShape& e)
{
    return kLocalSize + e.nameLength + (SizeNeedsZip64(e.size) ? 20 : 0) + (HasUnixTime(e.mtime) ? 9 : 0);
}

// `offset` is where the entry's local header starts. Sizes and offset share one zip64 extra, so
// its tag and length count once: a big file at a big offset adds 4 + 16 + 8 = 28 bytes, a small
// file there 4 + 8 = 12.
uint64_t CentralLength(const EntryShape& e, uint64_t offset)
{
    const bool bigSize = SizeNeedsZip64(e.size);
    const bool bigOffset = OffsetNeedsZip64(offset);
    uint64_t extra = HasUnixTime(e.mtime) ? 9 : 0;
    if (bigSize || bigOffset)
        extra += 4 + (bigSize ? 16 : 0) + (bigOffset ? 8 : 0);
    return kCentralSize + e.nameLength + extra;
}

// 65534 entries still fit the plain end record, 65535 do not, as 0xFFFF is the marker.
// StoredZipLength and PutEndRecords must pass the same three values, or the announced length is
// wrong by the zip64 records.
bool EndNeedsZip64(uint64_t count, uint64_t centralLength, uint64_t centralAt)
{
    return count >= 0xFFFF || centralLength >= kNo32 || centralAt >= kNo32;
}

// Little-endian whatever the machine: 0x1234 becomes 34 12. Higher bits are dropped silently, so a
// value that may not fit has to be capped by the caller.
void Put16(std::string& s, uint64_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& s, uint64_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, (v >> 16) & 0xFFFF);
}

void Put64(std::string& s, uint64_t v)
{
    Put32(s, v & 0xFFFFFFFF);
    Put32(s, v >> 32);
}

// The flag promises UTF-8, so a name with other non-ASCII bytes is stored as it is, without the
// flag. Plain ASCII reads the same either way and needs none.
bool NeedsUtf8Flag(const std::string& name)
{
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    return !ascii && IsValidUtf8(name);
}

EntryShape ShapeOf(const FolderListing& listing, const ListedFile& file)
{
    return {listing.EntryNameLength(file), file.size, file.MtimeSeconds()};
}

// External attributes "made by Unix": st_mode in the high half, as Info-ZIP
// and bsdtar read them (a link is 0120777 with its target as the data), and
// the MS-DOS read-only and folder attributes for readers that look.
uint32_t ExternalAttributes(const ListedFile& file)
{
    // Only the owner's write bit decides: mode 0100644 gives 0x81A40000 in all, 0100444 gives
    // 0x81240001.
    const uint32_t readOnly = (file.mode & 0200) ? 0 : 0x01;
    const uint32_t folder = file.IsFolder() ? 0x10 : 0;
    return (static_cast<uint32_t>(file.mode) << 16) | readOnly | folder;
}

// MS-DOS date and time of a moment in local time, as zip headers hold it:
// two-second steps, from 1980 to 2107. The date is in the high half.
uint32_t DosDateTime(int64_t seconds)
{
    struct tm t {};
    const time_t when = static_cast<time_t>(seconds);
    if (!localtime_r(&when, &t) || t.tm_year < 80)
        return (1u << 21) | (1u << 16);   // 1980-01-01 00:00:00
    // Years have 7 bits counted from 1980, so 2107 (tm_year 207) is the last; anything later
    // becomes 2107-12-31 23:59:58.
    if (t.tm_year > 207)
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    // For 2024-05-17 13:45:31 the date is 44 << 9 | 5 << 5 | 17 = 0x58B1 and the time is 13 << 11
    // | 45 << 5 | 15 = 0x6DAF; the odd second is lost.
    const uint32_t date = (static_cast<uint32_t>(t.tm_year - 80) << 9) | (static_cast<uint32_t>(t.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(t.tm_mday);
    const uint32_t time = (static_cast<uint32_t>(t.tm_hour) << 11) | (static_cast<uint32_t>(t.tm_min) << 5) |
                          static_cast<uint32_t>(t.tm_sec / 2);
    return (date << 16) | time;
}

void PutTimestamp(std::string& s, int64_t mtime)
{
    if (!HasUnixTime(mtime))
        return;
    Put16(s, 0x5455);   // extended timestamp: the modification time only
    Put16(s, 5);
    s += '\x01';
    // Going through int32_t keeps times before 1970 in two's complement: -1 is written as FF FF FF
    // FF.
    Put32(s, static_cast<uint32_t>(static_cast<int32_t>(mtime)));
}

} // namespace

// One file "a.txt" of 10 bytes with a usual time takes 30 + 5 + 9 + 10 = 54 bytes, its central
// header 46 + 5 + 9 = 60 and the end record 22: 136 in all. No entries give the end record alone.
uint64_t StoredZipLength(size_t count, const std::function<EntryShape(size_t)>& shapeOf)
{
    uint64_t offset = 0;
    uint64_t central = 0;
    for (size_t i = 0; i < count; ++i) {
        const EntryShape e = shapeOf(i);
        // Must come before `offset` moves on: the central header records where this entry starts,
        // not where it ends.
        central += CentralLength(e, offset);
        offset += LocalLength(e) + e.size;
    }
    const bool zip64 = EndNeedsZip64(count, central, offset);
    return offset + central + (zip64 ? kZip64EndSize + kZip64LocatorSize : 0) + kEndSize;
}

FolderPacker::FolderPacker(const FolderListing& listing, PackOptions options)
    : m_listing(listing), m_options(std::move(options))
{
    const std::deque<ListedFile>& files = listing.Files();
    m_size = StoredZipLength(files.size(), [&](size_t i) { return ShapeOf(listing, files[i]); });
    m_crcs.reserve(files.size());
}

// The result refers to m_name, which the next call overwrites. m_nameFolderPath is kept between
// calls and has to match m_nameFolder.
const std::string& FolderPacker::EntryName(const ListedFile& file)
{
    if (file.folder != m_nameFolder) {
        // Entries come in listing order, each folder's right after its own
        // entry and its parent's after all it holds: the path of the
        // previous entry's folder mostly grows or shrinks by one name,
        // which keeps a deep chain of folders from being walked once per
        // level.
        const std::vector<ListedFolder>& folders = m_listing.Folders();
        const ListedFolder& next = folders[file.folder];
        if (file.folder != 0 && m_nameFolder < folders.size() && next.parent == m_nameFolder) {
            if (!m_nameFolderPath.empty())
                m_nameFolderPath += '/';
            m_nameFolderPath += m_listing.Name(next);
        } else if (m_nameFolder < folders.size() && m_nameFolder != 0 &&
                   folders[m_nameFolder].parent == file.folder) {
            // One level up: from "a/b" to "a", whose pathLength is 1, the cut drops the name and
            // its separator together. For the selected folder the length is 0 and the path becomes
            // empty.
            m_nameFolderPath.resize(next.pathLength);
        } else {
            m_nameFolderPath.clear();
            m_listing.AppendFolderPath(file.folder, m_nameFolderPath);
        }
        m_nameFolder = file.folder;
    }
    m_name = m_nameFolderPath;
    if (!m_name.empty())
        m_name += '/';
    m_name += m_listing.Name(file);
    if (file.IsFolder())
        m_name += '/';
    return m_name;
}

// Replaces m_pending, so everything in it must have been delivered. That also makes m_position the
// offset of this header's first byte, on which bigOffset and m_crcAt rely.
void FolderPacker::PutLocalHeader(const ListedFile& file)
{
    const std::string& name = EntryName(file);
    const bool bigSize = SizeNeedsZip64(file.size);
    const bool bigOffset = OffsetNeedsZip64(m_position);
    std::string extra;
    if (bigSize) {
        Put16(extra, 0x0001);
        Put16(extra, 16);
        Put64(extra, file.size);   // original, then compressed: the same when stored
        Put64(extra, file.size);
    }
    PutTimestamp(extra, file.MtimeSeconds());
    const uint32_t dos = DosDateTime(file.MtimeSeconds());

    m_pending.clear();
    m_pendingAt = 0;
    Put32(m_pending, kLocalMagic);
    Put16(m_pending, bigSize || bigOffset ? kNeedsZip64 : kNeedsStored);
    Put16(m_pending, NeedsUtf8Flag(name) ? kUtf8Flag : 0);
    Put16(m_pending, 0);   // stored
    Put16(m_pending, dos & 0xFFFF);   // time, then date
    Put16(m_pending, dos >> 16);
    Put32(m_pending, 0);   // the CRC, known once the data has been read
    Put32(m_pending, bigSize ? kNo32 : file.size);
    Put32(m_pending, bigSize ? kNo32 : file.size);
    Put16(m_pending, name.size());
    Put16(m_pending, extra.size());
    m_pending += name;
    m_pending += extra;
    m_crcAt = m_position + kCrcField;
}

// `offset` is that of the entry's local header. Sizes, times and name must come out as in
// PutLocalHeader, since readers may compare the two.
void FolderPacker::PutCentralHeader(const ListedFile& file, uint32_t crc, uint64_t offset)
{
    const std::string& name = EntryName(file);
    const bool bigSize = SizeNeedsZip64(file.size);
    const bool bigOffset = OffsetNeedsZip64(offset);
    std::string extra;
    if (bigSize || bigOffset) {
        Put16(extra, 0x0001);
        // Only values whose 32-bit field holds the marker go in the extra, sizes before the
        // offset: readers tell them apart by the markers and this order.
        Put16(extra, (bigSize ? 16 : 0) + (bigOffset ? 8 : 0));
        if (bigSize) {
            Put64(extra, file.size);
            Put64(extra, file.size);
        }
        if (bigOffset)
            Put64(extra, offset);
    }
    PutTimestamp(extra, file.MtimeSeconds());
    const uint32_t dos = DosDateTime(file.MtimeSeconds());

    m_pending.clear();
    m_pendingAt = 0;
    Put32(m_pending, kCentralMagic);
    Put16(m_pending, kMadeByUnix);
    Put16(m_pending, bigSize || bigOffset ? kNeedsZip64 : kNeedsStored);
    Put16(m_pending, NeedsUtf8Flag(name) ? kUtf8Flag : 0);
    Put16(m_pending, 0);
    Put16(m_pending, dos & 0xFFFF);
    Put16(m_pending, dos >> 16);
    Put32(m_pending, crc);
    Put32(m_pending, bigSize ? kNo32 : file.size);
    Put32(m_pending, bigSize ? kNo32 : file.size);
    Put16(m_pending, name.size());
    Put16(m_pending, extra.size());
    Put16(m_pending, 0);   // comment
    Put16(m_pending, 0);   // disk
    Put16(m_pending, 0);   // internal attributes
    Put32(m_pending, ExternalAttributes(file));
    Put32(m_pending, bigOffset ? kNo32 : offset);
    m_pending += name;
    m_pending += extra;
}

// Runs once all central headers are delivered, so that m_position - m_centralAt is their whole
// length.
void FolderPacker::PutEndRecords()
{
    const uint64_t count = m_listing.Files().size();
    const uint64_t centralLength = m_position - m_centralAt;
    m_pending.clear();
    m_pendingAt = 0;
    if (EndNeedsZip64(count, centralLength, m_centralAt)) {
        const uint64_t zip64End = m_position;
        Put32(m_pending, kZip64EndMagic);
        // The record's length field leaves out the 4-byte magic and the 8 bytes of the field
        // itself.
        Put64(m_pending, kZip64EndSize - 12);
        Put16(m_pending, kMadeByUnix);
        Put16(m_pending, kNeedsZip64);
        Put32(m_pending, 0);
        Put32(m_pending, 0);
        Put64(m_pending, count);
        Put64(m_pending, count);
        Put64(m_pending, centralLength);
        Put64(m_pending, m_centralAt);
        Put32(m_pending, kZip64LocatorMagic);
        Put32(m_pending, 0);
        Put64(m_pending, zip64End);
        Put32(m_pending, 1);
    }
    Put32(m_pending, kEndMagic);
    Put16(m_pending, 0);
    Put16(m_pending, 0);
    // Capped values are the markers: 70000 entries give 0xFFFF here and 70000 in the zip64 record
    // above. The two counts are those of this disk and of the whole archive.
    Put16(m_pending, std::min<uint64_t>(count, 0xFFFF));
    Put16(m_pending, std::min<uint64_t>(count, 0xFFFF));
    Put32(m_pending, std::min<uint64_t>(centralLength, kNo32));
    Put32(m_pending, std::min<uint64_t>(m_centralAt, kNo32));
    Put16(m_pending, 0);   // comment
}

// Opens a regular file, checks it against the listing and queues its header; the data follows
// through ReadData and FinishEntry. Folders and links are queued whole and never set m_inData.
Failure FolderPacker::StartEntry()
{
    const ListedFile& file = m_listing.Files()[m_index];
    if (!S_ISREG(file.mode))
        return PutWholeEntry(file);
    const std::string name = m_listing.Name(file);
    int dir = -1;
    if (Failure f = m_cursor.Open(file.folder, dir))
        return f;
    // Words for messages only: built when needed, not for every file.
    const auto path = [&] { return m_listing.DisplayPath(file.folder, name); };
    const PackFaults& faults = m_options.faults;
    if (!faults.failOpenOf.empty() && path().EndsWith(faults.failOpenOf)) {
        m_file.Reset();
        errno = EACCES;
    } else {
        // O_NONBLOCK: a fifo put in a file's place must not hang the run.
        m_file.Reset(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (!m_file.Valid()) {
        // ENOENT means the name is gone, and ELOOP is what O_NOFOLLOW gives when a link has taken
        // its place: both are changes, not read errors.
        if (errno == ENOENT || errno == ELOOP)
            return {Action::ChangedWhilePacked, path()};
        return {Action::Read, path(), errno};
    }
    struct stat st;
    if (::fstat(m_file.Get(), &st) != 0)
        return {Action::Read, path(), errno};
    // Checked on the open descriptor, so the status is that of the very file the data will come
    // from, even if the name is replaced meanwhile.
    if (!file.SameAs(st))
        return {Action::ChangedWhilePacked, path()};
    if (faults.afterOpening)
        faults.afterOpening(path());
    if (file.size > (1u << 20))
        ::posix_fadvise(m_file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The file is read twice here. pread leaves the file offset at 0, so ReadData still starts at
    // the first byte; FinishEntry compares the CRCs of both passes.
    if (m_options.crcFirst) {
        uint32_t crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(file.size, 1u << 20)));
        for (uint64_t at = 0; at < file.size;) {
            const ssize_t n = ::pread(m_file.Get(), buffer.data(),
                                      static_cast<size_t>(std::min<uint64_t>(buffer.size(), file.size - at)),
                                      static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return {Action::Read, path(), errno};
            if (n == 0)
                return {Action::ChangedWhilePacked, path()};
            crc = static_cast<uint32_t>(crc32_z(crc, buffer.data(), static_cast<size_t>(n)));
            at += static_cast<uint64_t>(n);
        }
        m_headerCrc = crc;
    }
    PutLocalHeader(file);
    if (m_options.crcFirst) {
        for (size_t k = 0; k < 4; ++k)
            m_pending[kCrcField + k] = static_cast<char>(m_headerCrc >> (8 * k));
    }
    m_crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    m_left = file.size;
    m_atEnd = false;
    m_inData = true;
    return {};
}

// Queues header and data together, with the CRC already in place, so nothing is late. It also does
// what FinishEntry does for files: adds the CRC and moves m_index on.
Failure FolderPacker::PutWholeEntry(const ListedFile& entry)
{
    // A folder holds no data; a link's data is its target, read again now:
    // the archive holds the link as it is when packed, or the run fails.
    std::string data;
    if (entry.IsLink()) {
        const std::string name = m_listing.Name(entry);
        const auto path = [&] { return m_listing.DisplayPath(entry.folder, name); };
        int dir = -1;
        if (Failure f = m_cursor.Open(entry.folder, dir))
            return f;
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Failure(Action::ChangedWhilePacked, path()) : Failure(Action::Read, path(), errno);
        // readlinkat cuts a long target without an error. The spare byte shows it: for a listed
        // length of 3, a longer target now returns 4, which is not the listed size.
        data.assign(static_cast<size_t>(entry.size) + 1, '\0');
        const ssize_t n = ::readlinkat(dir, name.c_str(), data.data(), data.size());
        if (!entry.SameAs(st) || n < 0 || static_cast<uint64_t>(n) != entry.size)
            return {Action::ChangedWhilePacked, path()};
        data.resize(static_cast<size_t>(n));
        if (data != m_listing.Target(entry))
            return {Action::ChangedWhilePacked, path()};
    }
    const uint32_t crc = static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0),
                                                       reinterpret_cast<const Bytef*>(data.data()), data.size()));
    PutLocalHeader(entry);
    for (size_t k = 0; k < 4; ++k)
        m_pending[kCrcField + k] = static_cast<char>(crc >> (8 * k));
    m_pending += data;
    m_crcs.push_back(crc);
    ++m_index;
    return {};
}

// `buffer` is the start of the current Read's output and `next` the place after its last byte.
// Both are needed to tell whether the CRC field can still be reached.
Failure FolderPacker::FinishEntry(const uint8_t* buffer, uint8_t* next)
{
    const ListedFile& file = m_listing.Files()[m_index];
    // Not one byte more than listed, and still the file listed.
    uint8_t probe;
    ssize_t n = 0;
    while (!m_atEnd && (n = ::read(m_file.Get(), &probe, 1)) < 0 && errno == EINTR) {
    }
    struct stat st;
    // When ReadData has already met the end, n is still 0 and counts as the end here. The status
    // is taken after the last read, so that a change made during the reading can show.
    const bool same = n == 0 && ::fstat(m_file.Get(), &st) == 0 && file.SameAs(st);
    if (!same) {
        const wxString path = m_listing.DisplayPath(file.folder, m_listing.Name(file));
        if (n < 0)
            return {Action::Read, path, errno};
        return {Action::ChangedWhilePacked, path};
    }
    m_file.Reset();
    // Catches content that changed between the two passes while size and time stayed the same.
    if (m_options.crcFirst && m_crc != m_headerCrc)
        return {Action::ChangedWhilePacked, m_listing.DisplayPath(file.folder, m_listing.Name(file))};
    m_crcs.push_back(m_crc);
    m_inData = false;
    ++m_index;
    if (m_crc == 0 || m_options.crcFirst)
        return {};   // the zeros delivered are right already
    LateBytes late;
    late.offset = m_crcAt;
    for (size_t k = 0; k < 4; ++k)
        late.bytes[k] = static_cast<uint8_t>(m_crc >> (8 * k));
    // Still in the caller's buffer: put it in place; otherwise it is late.
    const uint64_t bufferAt = m_position - static_cast<uint64_t>(next - buffer);
    // With the buffer starting at 1000 and 300 bytes in it, a field at 1014 is 1300 - 1014 = 286
    // bytes before `next`. A field split between two buffers starts before this one and goes to
    // m_late whole.
    if (m_crcAt >= bufferAt)
        std::memcpy(next - (m_position - m_crcAt), late.bytes, sizeof late.bytes);
    else
        m_late.push_back(late);
    return {};
}

// On success fewer bytes than `capacity` means the archive is complete. A call that fills the
// buffer exactly says nothing about the end, so the caller has to go on until a short count.
Failure FolderPacker::Read(uint8_t* data, size_t capacity, size_t& got)
{
    got = 0;
    if (!m_started) {
        m_started = true;
        if (Failure f = m_cursor.Start(m_listing))
            return f;
    }
    while (got < capacity) {
        // Pending bytes go first: after StartEntry m_inData is already set while the file's header
        // is still waiting here.
        if (m_pendingAt < m_pending.size()) {
            got += TakePending(data + got, capacity - got);
        } else if (m_inData) {
            if (m_left == 0) {
                if (Failure f = FinishEntry(data, data + got))
                    return f;
            } else if (Failure f = ReadData(data, capacity, got)) {
                return f;
            }
        } else {
            bool done = false;
            if (Failure f = NextPart(done))
                return f;
            if (done)
                return {};
        }
    }
    return {};
}

size_t FolderPacker::TakePending(uint8_t* out, size_t room)
{
    const size_t n = std::min(room, m_pending.size() - m_pendingAt);
    std::memcpy(out, m_pending.data() + m_pendingAt, n);
    m_pendingAt += n;
    m_position += n;
    return n;
}

// Returns with nothing added after EINTR; Read's loop then calls again.
Failure FolderPacker::ReadData(uint8_t* data, size_t capacity, size_t& got)
{
    // Asking for one byte more than is left tells the end of the file
    // without a read of its own: a regular file reads short only at its end.
    const bool probe = capacity - got > m_left;
    // With 100 bytes left and room for 4096 it asks for 101: 100 means the file ends as listed,
    // 101 that it grew, fewer that it shrank. With room for 100 or less it asks for no extra byte,
    // and FinishEntry does the check.
    const size_t want = static_cast<size_t>(probe ? m_left + 1 : std::min<uint64_t>(capacity - got, m_left));
    const ssize_t n = ::read(m_file.Get(), data + got, want);
    if (n < 0) {
        if (errno == EINTR)
            return {};
        const ListedFile& file = m_listing.Files()[m_index];
        return {Action::Read, m_listing.DisplayPath(file.folder, m_listing.Name(file)), errno};
    }
    if (n == 0 || static_cast<uint64_t>(n) > m_left || (probe && static_cast<uint64_t>(n) < m_left)) {
        const ListedFile& file = m_listing.Files()[m_index];
        return {Action::ChangedWhilePacked, m_listing.DisplayPath(file.folder, m_listing.Name(file))};
    }
    m_crc = static_cast<uint32_t>(crc32_z(m_crc, data + got, static_cast<size_t>(n)));
    got += static_cast<size_t>(n);
    m_position += static_cast<uint64_t>(n);
    m_left -= static_cast<uint64_t>(n);
    m_dataDone += static_cast<uint64_t>(n);
    // Reached with `probe` set only if exactly m_left bytes came, so the end of the file has been
    // seen.
    m_atEnd = probe;
    if (m_options.onProgress)
        m_options.onProgress(m_dataDone);
    return {};
}

// Called when nothing is pending and no file is being read. One call queues at most one entry or
// header, which keeps m_pending small however many entries there are.
Failure FolderPacker::NextPart(bool& done)
{
    const std::deque<ListedFile>& files = m_listing.Files();
    switch (m_phase) {
    case Phase::Entries:
        if (m_index < files.size()) {
            if (Failure f = StartEntry())
                return f;
        } else {
            // m_index starts over for a second pass through the same files, and m_crcs has one
            // value for each by now.
            m_phase = Phase::Central;
            m_index = 0;
            m_entryAt = 0;
            m_centralAt = m_position;
        }
        break;
    case Phase::Central:
        if (m_index < files.size()) {
            // Local headers and data came in this order, so each offset follows from the last.
            const ListedFile& file = files[m_index];
            PutCentralHeader(file, m_crcs[m_index], m_entryAt);
            // Not stored per entry but recomputed, so LocalLength has to match what PutLocalHeader
            // wrote, or this and later offsets point to the wrong place.
            m_entryAt += LocalLength(ShapeOf(m_listing, file)) + file.size;
            ++m_index;
        } else {
            PutEndRecords();
            m_phase = Phase::End;
        }
        break;
    case Phase::End:
        m_phase = Phase::Done;
        break;
    case Phase::Done:
        done = true;
        // By now the end records are delivered too. A length function that disagrees with its
        // header writer shows up here as a failure.
        if (m_position != m_size)
            return {Action::WriteArchive, m_listing.Root(), Reason::LengthNotAsAnnounced};
        break;
    }
    return {};
}

// Hands over one CRC field at a time, oldest first, with its offset in the archive. Write it after
// the bytes of the Read that produced it: a split field overlaps them, and their zeros would
// otherwise overwrite its end.
bool FolderPacker::TakeLateBytes(LateBytes& late)
{
    if (m_late.empty())
        return false;
    late = m_late.front();
    m_late.pop_front();
    return true;
}

} // namespace zel
