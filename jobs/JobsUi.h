// Entry points of the encryption and decryption jobs for the main window.
// They read currentSelectionPath and the process-wide flags (app/AppState.h).
#pragma once

namespace zel {

void RunEncryptJob();
void RunDecryptJob();

} // namespace zel
