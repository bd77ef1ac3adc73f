#include "archive/ZipDirectory.h"

#include "archive/ArchiveCommon.h"
#include "archive/ZipFormat.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace zel {

namespace {

using namespace zip;

constexpr uint64_t kMaxComment = 65535;
constexpr uint16_t kSumsFollow = 0x0008;

uint16_t Get16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const unsigned char* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t Get64(const unsigned char* p)
{
    return uint64_t{Get32(p)} | uint64_t{Get32(p + 4)} << 32;
}

// Reads exact byte ranges of the stream.
class Reader {
public:
    explicit Reader(wxInputStream& in) : m_in(in) {}

    bool At(uint64_t pos, void* buffer, size_t size)
    {
        if (pos > static_cast<uint64_t>(std::numeric_limits<wxFileOffset>::max()))
            return false;
        m_in.Reset();
        const auto at = static_cast<wxFileOffset>(pos);
        if (m_in.SeekI(at) != at)
            return false;
        return size == 0 || m_in.Read(buffer, size).LastRead() == size;
    }

    bool Magic(uint64_t pos, uint32_t& magic)
    {
        unsigned char b[4];
        if (!At(pos, b, sizeof b))
            return false;
        magic = Get32(b);
        return true;
    }

private:
    wxInputStream& m_in;
};

// What the extra fields of a header say that matters here.
struct Extras {
    bool whole = true;   // every field within the extra data (the toolkit's reader runs past otherwise)
    const unsigned char* zip64 = nullptr;
    size_t zip64Length = 0;
    bool hasUnixTime = false;
    int64_t unixTime = 0;
};

Extras ParseExtras(const std::vector<unsigned char>& extra)
{
    Extras out;
    size_t i = 0;
    while (i + 4 <= extra.size()) {
        const uint16_t id = Get16(&extra[i]);
        const size_t length = Get16(&extra[i + 2]);
        if (i + 4 + length > extra.size()) {
            out.whole = false;
            break;
        }
        const unsigned char* data = extra.data() + i + 4;
        if (id == 0x0001) {
            out.zip64 = data;
            out.zip64Length = length;
        } else if (id == 0x5455 && length >= 5 && (data[0] & 1)) {
            // Flags, then the modification time as signed 32-bit seconds.
            out.hasUnixTime = true;
            out.unixTime = static_cast<int32_t>(Get32(data + 1));
        }
        i += 4 + length;
    }
    return out;
}

// Replaces each value that says "see the zip64 field" by the next 64-bit
// value of that field, in the order the values are given; false when the
// field holds too few.
bool TakeZip64(const Extras& extras, std::initializer_list<std::pair<uint64_t*, uint64_t>> values)
{
    size_t at = 0;
    for (const auto& [value, far] : values) {
        if (*value != far)
            continue;
        if (!extras.zip64 || at + 8 > extras.zip64Length)
            return !extras.zip64;   // no field at all: the value is taken as it is
        *value = Get64(extras.zip64 + at);
        at += 8;
    }
    return true;
}

wxString Named(const std::string& bytes)
{
    return DisplayName(bytes);
}

Failure Damaged(const wxString& archivePath, Reason why, const std::string* entry = nullptr)
{
    Failure f(Action::DamagedArchive, archivePath, why);
    if (entry)
        f.entry = Named(*entry);
    return f;
}

struct Span {
    uint64_t start;
    uint64_t end;
};

// What the end records say about the directory.
struct EndRecord {
    uint64_t position = 0;         // of the (plain) end record
    uint64_t total = 0;            // the entries it counts
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;
    uint64_t directoryLimit = 0;   // where the records must end
    bool zip64 = false;
};

// Where the directory's records are found in the stream.
struct DirectoryPlace {
    uint64_t length = 0;   // of the stream
    uint64_t start = 0;    // of the first record
    int64_t shift = 0;     // added to every offset the records give
};

// The end record: the last one within reach of the longest comment.
bool FindEndRecord(Reader& reader, uint64_t length, EndRecord& end)
{
    const uint64_t tailLength = std::min(length, kEndSize + kMaxComment);
    std::vector<unsigned char> tail(tailLength);
    if (!reader.At(length - tailLength, tail.data(), tail.size()))
        return false;
    for (uint64_t i = tailLength - kEndSize + 1; i-- > 0;) {
        if (Get32(&tail[i]) == kEndMagic) {
            const unsigned char* record = &tail[i];
            end.position = length - tailLength + i;
            end.total = Get16(record + 10);
            end.directorySize = Get32(record + 12);
            end.directoryOffset = Get32(record + 16);
            end.directoryLimit = end.position;
            return true;
        }
    }
    return false;
}

// A zip64 locator before the end record points to the record whose counts
// and offsets replace the plain one's.
Failure ReadZip64End(Reader& reader, const wxString& archivePath, EndRecord& end)
{
    unsigned char locator[kZip64LocatorSize];
    if (end.position < kZip64LocatorSize || !reader.At(end.position - kZip64LocatorSize, locator, sizeof locator) ||
        Get32(locator) != kZip64LocatorMagic)
        return {};
    const uint64_t zip64EndPos = Get64(locator + 8);
    unsigned char record[kZip64EndSize];
    if (zip64EndPos > end.position || !reader.At(zip64EndPos, record, sizeof record) ||
        Get32(record) != kZip64EndMagic)
        return Damaged(archivePath, Reason::Zip64EndMissing);
    end.zip64 = true;
    end.total = Get64(record + 32);
    end.directorySize = Get64(record + 40);
    end.directoryOffset = Get64(record + 48);
    end.directoryLimit = zip64EndPos;
    return {};
}

// Where the directory starts: where the end record says, or, for an archive
// with something put before it, its size before the end record (the
// toolkit's reader then shifts every offset by the same amount).
bool FindDirectoryStart(Reader& reader, const EndRecord& end, DirectoryPlace& place)
{
    const uint32_t firstMagic = end.total ? kCentralMagic : kEndMagic;
    uint32_t magic = 0;
    if (end.directoryOffset <= place.length && reader.Magic(end.directoryOffset, magic) && magic == firstMagic) {
        place.start = end.directoryOffset;
        return true;
    }
    if (end.directorySize <= end.position && reader.Magic(end.position - end.directorySize, magic) &&
        magic == firstMagic) {
        place.start = end.position - end.directorySize;
        place.shift = static_cast<int64_t>(place.start) - static_cast<int64_t>(end.directoryOffset);
        return true;
    }
    return false;
}

// One record of the directory at `pos`, which must end by `limit`;
// `offset` receives the offset of its local header as the record gives it,
// `recordEnd` where the next record starts.
Failure ReadCentralRecord(Reader& reader, const wxString& archivePath, uint64_t pos, uint64_t limit, ZipRecord& r,
                          uint64_t& offset, uint64_t& recordEnd)
{
    unsigned char h[kCentralSize];
    if (pos + kCentralSize > limit || !reader.At(pos, h, sizeof h))
        return Damaged(archivePath, Reason::DirectoryCutShort);
    const uint64_t nameLength = Get16(h + 28);
    const uint64_t extraLength = Get16(h + 30);
    const uint64_t commentLength = Get16(h + 32);
    recordEnd = pos + kCentralSize + nameLength + extraLength + commentLength;
    if (recordEnd > limit)
        return Damaged(archivePath, Reason::DirectoryCutShort);
    r.system = h[5];
    r.flags = Get16(h + 8);
    r.method = Get16(h + 10);
    r.dosTime = uint32_t{Get16(h + 14)} << 16 | Get16(h + 12);
    r.crc = Get32(h + 16);
    r.compressedSize = Get32(h + 20);
    r.size = Get32(h + 24);
    r.externalAttributes = Get32(h + 38);
    offset = Get32(h + 42);
    r.name.resize(nameLength);
    std::vector<unsigned char> extra(extraLength);
    if (!reader.At(pos + kCentralSize, r.name.data(), nameLength) ||
        !reader.At(pos + kCentralSize + nameLength, extra.data(), extraLength))
        return Damaged(archivePath, Reason::DirectoryCutShort);
    const Extras extras = ParseExtras(extra);
    if (!extras.whole)
        return Damaged(archivePath, Reason::ExtraFieldsCutShort, &r.name);
    if (!TakeZip64(extras, {{&r.size, kNo32}, {&r.compressedSize, kNo32}, {&offset, kNo32}}))
        return Damaged(archivePath, Reason::EntrySizesCutShort, &r.name);
    r.hasUnixTime = extras.hasUnixTime;
    r.unixTime = extras.unixTime;
    if (r.name.empty())
        return Damaged(archivePath, Reason::EntryWithoutName);
    return {};
}

// The local header of a record: where the data starts, and the sizes the
// toolkit's reader goes by when it reads the data.
Failure ReadLocalHeader(Reader& reader, const wxString& archivePath, const DirectoryPlace& place, uint64_t offset,
                        ZipRecord& r)
{
    const int64_t local = static_cast<int64_t>(offset) + place.shift;
    unsigned char l[kLocalSize];
    if (local < 0 || static_cast<uint64_t>(local) + kLocalSize > place.start ||
        !reader.At(static_cast<uint64_t>(local), l, sizeof l) || Get32(l) != kLocalMagic)
        return Damaged(archivePath, Reason::EntryMisplaced, &r.name);
    r.localOffset = static_cast<uint64_t>(local);
    const uint16_t localFlags = Get16(l + 6);
    uint64_t localCompressed = Get32(l + 18);
    uint64_t localSize = Get32(l + 22);
    const uint64_t localNameLength = Get16(l + 26);
    const uint64_t localExtraLength = Get16(l + 28);
    std::vector<unsigned char> localExtra(localExtraLength);
    if (!reader.At(r.localOffset + kLocalSize + localNameLength, localExtra.data(), localExtraLength))
        return Damaged(archivePath, Reason::EntryCutShort, &r.name);
    const Extras localExtras = ParseExtras(localExtra);
    if (!localExtras.whole)
        return Damaged(archivePath, Reason::ExtraFieldsCutShort, &r.name);
    if (!TakeZip64(localExtras, {{&localSize, kNo32}, {&localCompressed, kNo32}}))
        return Damaged(archivePath, Reason::EntrySizesCutShort, &r.name);
    if (!r.hasUnixTime) {
        r.hasUnixTime = localExtras.hasUnixTime;
        r.unixTime = localExtras.unixTime;
    }
    const bool sumsFollow = (localFlags & kSumsFollow) != 0;
    const bool sizesAgree = (localCompressed == r.compressedSize || (sumsFollow && localCompressed == 0)) &&
                            (localSize == r.size || (sumsFollow && localSize == 0));
    if (Get16(l + 8) != r.method || !sizesAgree)
        return Damaged(archivePath, Reason::HeadersDisagree, &r.name);
    r.dataOffset = r.localOffset + kLocalSize + localNameLength + localExtraLength;
    if (r.compressedSize > place.length || r.dataOffset + r.compressedSize > place.start)
        return Damaged(archivePath, Reason::DataReachesDirectory, &r.name);
    return {};
}

// Entries that share bytes let a small archive stand for much more.
bool AnyOverlap(std::vector<Span>& spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start < spans[i - 1].end)
            return true;
    }
    return false;
}

} // namespace

Failure ReadZipDirectory(wxInputStream& in, const wxString& archivePath, ZipDirectory& directory)
{
    directory = ZipDirectory();
    const Failure notAnArchive(Action::NotAnArchive, archivePath);
    if (!in.IsSeekable())
        return notAnArchive;
    Reader reader(in);

    wxFileOffset streamLength = in.GetLength();
    if (streamLength == wxInvalidOffset)
        streamLength = in.SeekI(0, wxFromEnd);
    if (streamLength == wxInvalidOffset || static_cast<uint64_t>(streamLength) < kEndSize)
        return notAnArchive;
    DirectoryPlace place;
    place.length = static_cast<uint64_t>(streamLength);

    EndRecord end;
    if (!FindEndRecord(reader, place.length, end))
        return notAnArchive;
    if (Failure f = ReadZip64End(reader, archivePath, end))
        return f;
    if (!FindDirectoryStart(reader, end, place))
        return Damaged(archivePath, Reason::DirectoryMisplaced);

    // Room for the entries counted, but never for more than the directory's
    // bytes can hold: growing by doubling would cost half as much again at
    // its peak, and a count alone is not trusted.
    const uint64_t bytes = end.directoryLimit > place.start ? end.directoryLimit - place.start : 0;
    const uint64_t room = std::min<uint64_t>(end.total, bytes / kCentralSize);
    directory.records.reserve(static_cast<size_t>(room));
    std::vector<Span> spans;
    spans.reserve(static_cast<size_t>(room));
    uint64_t pos = place.start;
    uint32_t magic = 0;
    while (pos + 4 <= end.directoryLimit && reader.Magic(pos, magic) && magic == kCentralMagic) {
        ZipRecord r;
        uint64_t offset = 0;
        uint64_t recordEnd = 0;
        if (Failure f = ReadCentralRecord(reader, archivePath, pos, end.directoryLimit, r, offset, recordEnd))
            return f;
        if (Failure f = ReadLocalHeader(reader, archivePath, place, offset, r))
            return f;
        spans.push_back({r.localOffset, r.dataOffset + r.compressedSize});

        directory.declaredTotal = r.size > std::numeric_limits<uint64_t>::max() - directory.declaredTotal
                                      ? std::numeric_limits<uint64_t>::max()
                                      : directory.declaredTotal + r.size;
        directory.records.push_back(std::move(r));
        pos = recordEnd;
    }
    // Archives with more than 65535 entries but no zip64 record count modulo 2^16.
    const uint64_t listed = directory.records.size();
    if (end.zip64 ? listed != end.total : listed % 65536 != end.total % 65536)
        return Damaged(archivePath, Reason::EntryCountDiffers);
    if (AnyOverlap(spans))
        return Damaged(archivePath, Reason::EntriesOverlap);
    return {};
}

} // namespace zel
