// What the windowed program shows first, once it is the only instance: the
// first-run dialog, the login dialog, or why it cannot start.
#pragma once

#include "base/Failure.h"

#include <wx/translation.h>

#include <functional>

namespace zel {

// Offered with a damaged password file.
inline constexpr char kDamagedPasswordWayOut[] = wxTRANSLATE(
    "You can set the password again: files encrypted before stay decryptable with the same "
    "password, and the damaged file is kept beside the new one.\n\nSet the password again now?");

// Uses statePaths (ResolveFolders first). Removes what killed runs left,
// creates the missing day and hint files, then opens the dialog the password
// file calls for. A password file that cannot be read ends the start with
// the reason; a damaged one may be set again. True when the main window is
// open afterwards.
// `beforeDialog` learns whether the login follows; `afterLogin` runs once
// the login dialog has ended.
struct SessionHooks {
    std::function<void(bool loginFollows)> beforeDialog;
    std::function<void()> afterLogin;
};
bool StartSession(const SessionHooks& hooks = {});

// A failure of a state file that the user must hear of: through the
// toolkit's error log, which shows it in its error box. Failures to keep
// the day stamp current only when the file could not be read or is a link.
void ReportStateFailure(const Failure& failure, bool onlyWhenUnreadable = false);

} // namespace zel
