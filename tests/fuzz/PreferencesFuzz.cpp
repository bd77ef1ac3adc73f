// The preferences reader on arbitrary bytes: parsing never fails, what we
// write reads back as it was, the strong setting is on or off only for a
// value that says so, and reading the bytes from disk gives the same values
// (or refuses a file over the size bound).
#include "store/Preferences.h"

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

std::string& Folder()
{
    static std::string folder = "/dev/shm/zel-prefs-fuzz-" + std::to_string(::getpid());
    return folder;
}

void RemoveFolder()
{
    std::error_code ec;
    zel::fs::remove_all(Folder(), ec);
}

const wxString& PreferencesPath()
{
    static const wxString path = [] {
        zel::fs::create_directories(Folder());
        std::atexit(RemoveFolder);
        return zel::Preferences::PathIn(zel::FromFsPath(Folder()));
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    zel::Preferences parsed("unused");
    parsed.Parse(bytes);
    for (const auto& [key, value] : parsed.Values()) {
        Check(!key.empty() && !key.Contains("=") && !key.Contains("\n") && !value.Contains("\n"));
        Check(key[0] != ' ' && key[0] != '\t' && key.Last() != ' ' && key.Last() != '\t');
    }

    // What we write reads back unchanged (but for a key that starts with a
    // byte-order mark, which only a hand-edited file has: written first, it
    // is taken for the mark).
    const std::string written = parsed.Serialize();
    zel::Preferences again("unused");
    again.Parse(written);
    const bool leadingMark = !parsed.Values().empty() && parsed.Values().begin()->first[0] == 0xFEFF;
    if (!leadingMark)
        Check(again.Values() == parsed.Values());

    // On or off only for a value that says so, whatever its case and blanks.
    const zel::Preferences::Switch strong = parsed.GetSwitch(zel::kPrefStrongFormat);
    const wxString value = parsed.Get(zel::kPrefStrongFormat).Strip(wxString::both).Lower();
    Check((strong == zel::Preferences::Switch::On) == (value == "1" || value == "true" || value == "yes"));
    Check((strong == zel::Preferences::Switch::Off) == (value == "0" || value == "false" || value == "no"));

    // The same bytes from disk.
    std::ofstream(zel::ToFsPath(PreferencesPath()), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(size));
    zel::Preferences read(PreferencesPath());
    const zel::Failure failed = read.Load();
    const zel::StrongSettingRead setting = zel::ReadStrongSetting(PreferencesPath());
    if (size > zel::Preferences::kMaxBytes) {
        Check(failed.what == zel::Action::Read);
        Check(setting.setting == zel::StrongSetting::Unknown && setting.failure);
        return 0;
    }
    Check(!failed);
    Check(read.Values() == parsed.Values());
    switch (strong) {
    case zel::Preferences::Switch::On: Check(setting.setting == zel::StrongSetting::On); break;
    case zel::Preferences::Switch::Missing:
    case zel::Preferences::Switch::Off: Check(setting.setting == zel::StrongSetting::Off); break;
    case zel::Preferences::Switch::Unknown: Check(setting.setting == zel::StrongSetting::Unknown); break;
    }
    Check(static_cast<bool>(setting.failure) == (strong == zel::Preferences::Switch::Unknown));
    return 0;
}
