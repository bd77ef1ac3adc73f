// Packing and extracting in one call, for the tests of the archive and
// of what is built on it. The program never writes a folder's archive in
// the clear; tests do, to look inside it with other tools.
#pragma once

#include "archive/Packing.h"
#include "archive/gxFunctions.h"
#include "base/FileSystem.h"
#include "support/TestSupport.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace zel::test {

// Writes a byte source to an open file, putting its late bytes in place.
inline Failure DrainToFile(ByteSource& source, int fd, const wxString& path)
{
    std::vector<uint8_t> block(256 * 1024 + 3);   // an odd size: entries straddle blocks
    uint64_t written = 0;
    for (;;) {
        size_t got = 0;
        if (Failure f = source.Read(block.data(), block.size(), got))
            return f;
        LateBytes late;
        while (source.TakeLateBytes(late)) {
            for (size_t k = 0; k < 4; ++k) {
                const uint64_t at = late.offset + k;
                if (at >= written)
                    block[at - written] = late.bytes[k];
                else if (::pwrite(fd, &late.bytes[k], 1, static_cast<off_t>(at)) != 1)
                    return {Action::Write, path, errno};
            }
        }
        if (got == 0)
            break;
        if (const int err = zel::WriteAll(fd, block.data(), got))
            return {Action::Write, path, err};
        written += got;
        if (got < block.size())
            break;
    }
    if (written != source.Size())
        return {Action::Write, path, Reason::LengthNotAsAnnounced};
    return {};
}

// Packs a folder into Name.zip beside it (or the first free Name(N).zip).
inline ArchiveResult Pack(const fs::path& folder, PackOptions options = {})
{
    ArchiveResult result;
    const auto fail = [&](Failure f) {
        static_cast<WorkResult&>(result) = WorkResult::Failed(std::move(f));
        return result;
    };
    ArchiveName name;
    if (Failure f = NameArchive(Wx(folder), name))
        return fail(std::move(f));
    FolderListing listing;
    if (Failure f = listing.List(name.folderPath, nullptr, false, options.listFaults))
        return fail(std::move(f));
    FolderPacker packer(listing, options);
    AtomicFileWriter out;
    if (Failure f = out.Open(ToFsPath(name.archivePath)))
        return fail(std::move(f));
    if (Failure f = DrainToFile(packer, out.Fd(), name.archivePath))
        return fail(std::move(f));
    fs::path given;
    if (Failure f = out.CommitUnderFirstFreeName(
            [&](int attempt) { return ToFsPath(ArchivePathFor(name, attempt)); }, given))
        return fail(std::move(f));
    result.path = FromFsPath(given);
    return result;
}

inline ArchiveResult Extract(const fs::path& archive, ExtractOptions options = {})
{
    options.logErrors = false;
    UnzipWorker worker(Wx(archive), std::move(options));
    return worker.Wait();
}

// Checks an archive against the folder it was made from with Python's
// zipfile: every regular file, folder ("name/", no data) and link (its
// target as data, not followed) is an entry with the same name bytes,
// bytes, st_mode and modification time, made by Unix, with the UTF-8 flag
// exactly on names that are valid non-ASCII UTF-8.
// Prints "OK" or what differs.
inline const char* const kCheckArchive = R"PY(
import os, stat, struct, sys, time, zipfile
archive, root = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
z = zipfile.ZipFile(open(archive, "rb"))
problems = []
if z.testzip() is not None:
    problems.append("bad CRC")
want = {}
for d, dirs, files in os.walk(root):
    for f in dirs:
        p = os.path.join(d, f)
        want[os.path.relpath(p, root) + (b"" if os.path.islink(p) else b"/")] = p
    for f in files:
        p = os.path.join(d, f)
        if stat.S_ISREG(os.lstat(p).st_mode) or stat.S_ISLNK(os.lstat(p).st_mode):
            want[os.path.relpath(p, root)] = p
seen = set()
for i in z.infolist():
    raw = i.orig_filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437")
    seen.add(raw)
    if raw not in want:
        problems.append("extra entry %r" % raw); continue
    st = os.lstat(want[raw])
    if stat.S_ISDIR(st.st_mode):
        data = b""
    elif stat.S_ISLNK(st.st_mode):
        data = os.readlink(want[raw])
    else:
        data = open(want[raw], "rb").read()
    if z.read(i) != data:
        problems.append("bytes of %r" % raw)
    if i.compress_type != 0: problems.append("not stored: %r" % raw)
    if i.create_system != 3: problems.append("made by system %d: %r" % (i.create_system, raw))
    if i.external_attr >> 16 != st.st_mode:
        problems.append("mode %o of %r" % (i.external_attr >> 16, raw))
    local = time.localtime(st.st_mtime)
    if i.date_time != local[:5] + (local[5] // 2 * 2,):
        problems.append("DOS time %r of %r" % (i.date_time, raw))
    stamp, ex = None, i.extra
    while len(ex) >= 4:
        tag, n = struct.unpack("<HH", ex[:4])
        if tag == 0x5455 and n >= 5 and ex[4] & 1:
            stamp = struct.unpack("<i", ex[5:9])[0]
        ex = ex[4 + n:]
    if stamp != int(st.st_mtime): problems.append("extended time %r of %r" % (stamp, raw))
    try:
        text = raw.decode("utf-8"); utf8 = not text.isascii()
    except UnicodeDecodeError:
        utf8 = False
    if bool(i.flag_bits & 0x800) != utf8: problems.append("UTF-8 flag of %r" % raw)
for name in want:
    if name not in seen: problems.append("missing %r" % name)
print("\n".join(problems) if problems else "OK")
)PY";

// "OK\n", or what Python's zipfile finds different between the archive
// and the folder (see kCheckArchive).
inline std::string CheckArchive(const fs::path& zip, const fs::path& folder)
{
    std::string out;
    Python(kCheckArchive, Hex(zip.string()) + " " + Hex(folder.string()), &out);
    return out;
}

// Writes a zip archive with Python's zipfile, from a Python body that ends in
// save(data). It has these helpers: entry(name, data, utf8, system, mode,
// date, extra, deflate) gives one entry whose name may be any bytes (utf8:
// the UTF-8 flag; system: 3 Unix, 0 MS-DOS; mode: the Unix mode with its
// type bits); make([entries]) the archive's bytes (a bytearray, to patch);
// ut(mtime) an extended-timestamp extra field; u16/u32 pack little-endian;
// split(data) and join(local, records, count) take an archive apart and
// put it together again.
inline void MakeZipWith(const fs::path& zip, const std::string& body)
{
    static const char* const prelude = R"PY(
import io, struct, sys, zipfile

class Entry(zipfile.ZipInfo):
    raw = None
    utf8 = False
    def _encodeFilenameFlags(self):
        if self.raw is not None:
            return self.raw, self.flag_bits | (0x800 if self.utf8 else 0)
        return super()._encodeFilenameFlags()

def u16(n): return struct.pack("<H", n)
def u32(n): return struct.pack("<I", n)
def ut(mtime): return struct.pack("<HHBi", 0x5455, 5, 1, mtime)

def entry(name, data=b"", utf8=False, system=3, mode=None, date=(2020, 1, 2, 3, 4, 6), extra=b"", deflate=False):
    raw = name if isinstance(name, bytes) else name.encode("utf-8")
    zi = Entry(raw.decode("utf-8", "replace").replace("\0", "?") or "x", date)
    zi.raw = raw
    zi.utf8 = utf8
    zi.create_system = system
    zi.external_attr = ((mode or 0) << 16) | (0x10 if raw.endswith(b"/") else 0)
    zi.extra = extra
    zi.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
    return zi, data if isinstance(data, bytes) else data.encode()

def make(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for zi, data in entries:
            z.writestr(zi, data)
    return bytearray(buf.getvalue())

# The archive's three parts: local headers with their data, the central
# directory, the end record (no zip64, no comment).
def split(data):
    end = data.rfind(b"PK\x05\x06")
    size, off = struct.unpack("<II", data[end + 12:end + 20])
    return bytearray(data[:off]), bytearray(data[off:off + size]), bytearray(data[end:])

def join(local, records, count):
    end = b"PK\x05\x06" + u16(0) + u16(0) + u16(count) + u16(count) + u32(len(records)) + u32(len(local)) + u16(0)
    return bytearray(local + records + end)

def save(data):
    open(sys.argv[1], "wb").write(bytes(data))
)PY";
    std::string out;
    ASSERT_EQ(Python(std::string(prelude) + body, Quote(zip.string()), &out), 0) << body << "\n" << out;
}

// The texts one per line, for a readable failure message.
inline std::string Joined(const std::vector<wxString>& texts)
{
    std::string all;
    for (const wxString& t : texts)
        all += std::string(t.utf8_str()) + "\n";
    return all;
}

} // namespace zel::test
