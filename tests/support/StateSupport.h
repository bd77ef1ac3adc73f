// The state files ("dbqor3", "dbqor4", "dbqor5") a test starts from.
#pragma once

#include "base/FileSystem.h"
#include "base/Today.h"
#include "store/StateStore.h"

#include <filesystem>
#include <optional>

namespace zel::test {

struct StartState {
    // Set: the state a finished first run leaves (the password's Argon2id
    // hash, the hint, today's stamp), made by the store itself. Unset: only
    // "dbqor3", with a placeholder on the password line that no password
    // matches, for tests that never log in and need not wait for the hash.
    std::optional<wxString> password;
    wxString hint;
    Options options;   // a first run's defaults unless changed

    static StartState FirstRun(const wxString& password, const wxString& hint)
    {
        StartState state;
        state.password = password;
        state.hint = hint;
        return state;
    }
};

// Writes the state files of `state` in the data folder of `paths`.
inline Failure WriteStateFiles(const StatePaths& paths, const StartState& state)
{
    const Options defaults;
    const bool otherOptions = state.options.deleteOriginalAfterEncryption != defaults.deleteOriginalAfterEncryption ||
                              state.options.deleteEncryptedAfterDecryption != defaults.deleteEncryptedAfterDecryption ||
                              state.options.encryptFileName != defaults.encryptFileName;
    if (state.password) {
        StateStore store(paths);
        if (Failure f = store.FirstRunSetup(*state.password, state.hint, LocalToday()))
            return f;
        return otherOptions ? store.WriteOptions(state.options) : Failure{};
    }
    std::filesystem::create_directories(ToFsPath(paths.dataFolder));
    const auto mark = [](bool on) { return on ? kOnMarker : kOffMarker; };
    LineFile f;
    // The lines in the order of StateLineIndex; the selection mode is the
    // first run's (files).
    for (const char* line : {kDayMarker, "x", mark(state.options.deleteOriginalAfterEncryption),
                             mark(state.options.deleteEncryptedAfterDecryption), kOnMarker,
                             mark(state.options.encryptFileName)})
        f.Append(line);
    return f.Write(paths.dbqor3);
}

} // namespace zel::test
