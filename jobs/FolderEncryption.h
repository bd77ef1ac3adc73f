// Encrypting a folder in one pass: the folder is listed, and its archive
// streams from the packer through the transform into the ".qor". No plain
// archive exists on disk at any moment, under any name.
//
// Threads: the constructor starts `zipThread`; Done(), Total(), Finished()
// and Cancel() may be called from any thread, as for every Worker. Done()
// counts the bytes of the ".qor" written, Total() is the archive's length,
// 0 while the folder is being listed. A cancel, a failure or a file that
// changes while it is packed ends the run with nothing written.
#pragma once

#include "archive/Packing.h"
#include "base/Secrets.h"
#include "engine/AgeTransform.h"
#include "engine/Engine.h"

#include <wx/string.h>

#include <functional>

namespace zel {

struct FolderEncryptArgs {
    wxString folder;     // absolute, normalised
    SecretString password;   // KeyText() of the master password
    // The ".qor" names to try, first free wins; nothing is ever replaced.
    std::function<wxString(int attempt)> destinationFor;
    wxString records;    // where a named temporary is noted (see EngineArgs)
    TransformTuning tuning;
    PackOptions pack;
    // The strong (age) format instead of the legacy one, under this passphrase.
    bool strong = false;
    SecretString passphrase;
    age::RecipientList recipients;   // when not empty: for these keys, not the passphrase
    bool armor = false;              // the strong output in age's ASCII armor
    AgeTuning strongTuning;
};

class FolderEncryptWorker final : public Worker {
public:
    explicit FolderEncryptWorker(FolderEncryptArgs args);

    // Waits for the end. Done: the ".qor" is complete under Destination().
    WorkResult Wait();
    // After Wait: the name the ".qor" got, and what was packed into it.
    const wxString& Destination() const { return m_destination; }
    const FolderListing& Packed() const { return m_listing; }

private:
    void zipThread();
    WorkResult zipFolder();

    const FolderEncryptArgs m_args;
    FolderListing m_listing;
    wxString m_destination;
    WorkerThread m_thread;   // last: cancels and joins before the members above go
};

} // namespace zel
