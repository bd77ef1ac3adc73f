/*
 * Lists a folder, then streams its archive through either the age or the legacy transform into one
 * encrypted output. The worker thread runs the whole job and passes its result to Finish, and Wait
 * joins that thread before it reads the outcome. The checks run from cheap to costly: name length,
 * a trial open, the listing, then the packing itself.
 */
#include "jobs/FolderEncryption.h"

#include "base/FileSystem.h"

#include <cerrno>
#include <unistd.h>

namespace zel {

// Members are initialised in declaration order, so the thread starts with the arguments, listing
// and destination already built.
FolderEncryptWorker::FolderEncryptWorker(FolderEncryptArgs args)
    : m_args(std::move(args)), m_thread(*this, [this] { zipThread(); })
{
}

WorkResult FolderEncryptWorker::Wait()
{
    m_thread.Join();
    return Outcome();
}

void FolderEncryptWorker::zipThread()
{
    Finish(zipFolder());
}

WorkResult FolderEncryptWorker::zipFolder()
{
    const wxString first = m_args.destinationFor(0);
    {
        // Before a long listing: can the ".qor" be written there at all,
        // under a name the file system can hold?
        const fs::path path = ToFsPath(first);
        long nameMax = ::pathconf(path.parent_path().c_str(), _PC_NAME_MAX);
        // pathconf gives -1 both on failure and when there is no fixed limit; either way 255 is
        // used.
        if (nameMax <= 0)
            nameMax = 255;
        // Counted in bytes, not characters: 200 two-byte letters make 400 and fail against 255.
        if (path.filename().native().size() > static_cast<size_t>(nameMax))
            return WorkResult::Failed({Action::Create, first, ENAMETOOLONG});
        AtomicFileWriter probe;
        if (Failure f = probe.Open(path))
            return WorkResult::Failed(std::move(f));
    }
    if (Failure f = m_listing.List(m_args.folder, &Counters().cancel, false, m_args.pack.listFaults))
        return WorkResult::Failed(std::move(f));
    // Tested before the empty check, so that a listing cut short by a cancel is not reported as
    // NothingToPack.
    if (CancelRequested())
        return WorkResult::Cancelled();
    if (m_listing.Files().empty())
        return WorkResult::Failed({Action::NothingToPack, m_args.folder});

    // The owner's alone: a folder open to others may hold private files, and
    // extraction gives each entry its own mode back.
    const unsigned mode = 0600;
    if (m_args.strong) {
        PackOptions pack = m_args.pack;
        pack.crcFirst = true;   // the age format seals each chunk once
        FolderPacker packer(m_listing, pack);
        AgeArgs age;
        age.source = ToFsPath(m_args.folder);
        age.destination = ToFsPath(first);
        age.passphrase = m_args.passphrase.value;
        age.recipients = m_args.recipients;
        age.armor = m_args.armor;
        age.records = ToFsPath(m_args.records);
        AgeNaming naming;
        naming.mode = mode;
        naming.nextName = [this](int attempt) { return ToFsPath(m_args.destinationFor(attempt)); };
        naming.taken = &m_destination;
        WorkResult result = EncryptAgeSource(age, packer, Counters(), m_args.strongTuning, naming);
        // A failure after a cancel request counts as the cancel, but a run that still succeeded
        // stays a success.
        if (!result.ok() && CancelRequested())
            return WorkResult::Cancelled();
        return result;
    }

    FolderPacker packer(m_listing, m_args.pack);
    EngineArgs engine;
    engine.modeSwitch = "-e";
    // m_args is const, so the engine gets its own copy of the password.
    engine.password = SecretString(std::string(m_args.password.value));
    engine.source = m_args.folder;
    engine.destination = first;
    engine.nextName = m_args.destinationFor;
    engine.records = m_args.records;
    WorkResult result = TransformSource(engine, packer, Counters(), m_args.tuning, mode, &m_destination);
    if (!result.ok() && CancelRequested())
        return WorkResult::Cancelled();
    return result;
}

} // namespace zel
