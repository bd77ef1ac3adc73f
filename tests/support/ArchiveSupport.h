// Packing and extracting in one call, for the tests of the archive and
// of what is built on it.
#pragma once

#include "archive/Packing.h"
#include "archive/gxFunctions.h"
#include "support/TestSupport.h"

#include <string>
#include <vector>

namespace zel::test {

inline ArchiveResult Pack(const fs::path& folder, PackOptions options = {})
{
    ArchiveName name;
    if (Failure f = NameArchive(Wx(folder), name)) {
        ArchiveResult refused;
        static_cast<WorkResult&>(refused) = WorkResult::Failed(std::move(f));
        return refused;
    }
    ZipWorker worker(name.folderPath, name.archivePath, std::move(options));
    return worker.Wait();
}

inline ArchiveResult Extract(const fs::path& archive, ExtractOptions options = {})
{
    options.logErrors = false;
    UnzipWorker worker(Wx(archive), std::move(options));
    return worker.Wait();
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
