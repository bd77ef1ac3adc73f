// The state-file reader on arbitrary bytes: parsing never fails, a file as
// we write it reads back as it was written, reading the bytes from disk
// gives the same lines (or refuses a file over the size bound), and the
// store's reads of "dbqor3", "dbqor4" and "dbqor5" agree with those lines.
#include "store/LineFile.h"
#include "store/StateStore.h"

#include "base/FileSystem.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

bool SameLines(const zel::LineFile& a, const zel::LineFile& b)
{
    if (a.Count() != b.Count())
        return false;
    for (size_t i = 0; i < a.Count(); ++i)
        if (a.Lines()[i].text != b.Lines()[i].text || a.Lines()[i].end != b.Lines()[i].end)
            return false;
    return true;
}

std::string& Folder()
{
    static std::string folder = "/dev/shm/zel-state-fuzz-" + std::to_string(::getpid());
    return folder;
}

void RemoveFolder()
{
    std::error_code ec;
    zel::fs::remove_all(Folder(), ec);
}

const zel::StatePaths& Paths()
{
    static const zel::StatePaths paths = [] {
        zel::fs::create_directories(Folder());
        std::atexit(RemoveFolder);
        return zel::StatePaths::ForDataFolder(zel::FromFsPath(Folder()));
    }();
    return paths;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    zel::LineFile parsed;
    parsed.Parse(bytes);

    // What we write reads back unchanged. (A first line that starts with
    // U+FEFF is written as the bytes of a byte-order mark, which reading
    // takes for one; such a line only comes from a hand-edited file.)
    const std::string written = parsed.Serialize();
    zel::LineFile again;
    again.Parse(written);
    const bool leadingMark = parsed.Count() > 0 && !parsed.Line(0).empty() && parsed.Line(0)[0] == 0xFEFF;
    if (!leadingMark) {
        Check(again.Serialize() == written);
        for (size_t i = 0; i < again.Count(); ++i)
            Check(again.Line(i) == parsed.Line(i));
    }

    // The same bytes from disk, as each of the three files.
    const zel::StatePaths& p = Paths();
    for (const wxString* file : {&p.dbqor3, &p.dbqor4, &p.dbqor5}) {
        std::ofstream(zel::ToFsPath(*file), std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                                     static_cast<std::streamsize>(size));
    }
    zel::LineFile read;
    const zel::Failure failed = read.Read(p.dbqor3);
    if (size > zel::LineFile::kMaxBytes) {
        Check(failed.what == zel::Action::DamagedStateFile);
        return 0;
    }
    Check(!failed);
    Check(SameLines(read, parsed));

    zel::StateStore store(p);
    zel::StoredFlags flags;
    Check(!store.LoadFlags(flags));
    const auto line = [&](size_t i) { return i < parsed.Count() ? parsed.Line(i) : wxString(); };
    Check(flags.options.deleteOriginalAfterEncryption == zel::IsOn(line(zel::kDeleteOriginalLine)));
    Check(flags.options.deleteEncryptedAfterDecryption == zel::IsOn(line(zel::kDeleteEncryptedLine)));
    Check(flags.options.encryptFileName == zel::IsOn(line(zel::kEncryptFileNameLine)));
    Check(flags.fileMode == zel::IsOn(line(zel::kSelectionModeLine)));
    wxString first;
    Check(!zel::StateStore::ReadFirstLine(p.dbqor4, first) && first == line(0));
    wxString hint;
    Check(!store.ReadHint(hint));
    // The password file is set, damaged or (never here) unreadable; a
    // damaged one is never taken for a password.
    const zel::PasswordStatus status = store.Status();
    Check(status.state == zel::PasswordState::Set || status.state == zel::PasswordState::Damaged);
    Check(status.state != zel::PasswordState::Set || zel::IsPasswordLine(line(zel::kPasswordLine)));
    return 0;
}
