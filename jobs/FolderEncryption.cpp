#include "jobs/FolderEncryption.h"

#include "base/FileSystem.h"

namespace zel {

FolderEncryptWorker::FolderEncryptWorker(FolderEncryptArgs args)
    : zipCancel(Counters().cancel), m_args(std::move(args)), m_thread(*this, [this] { zipThread(); })
{
}

WorkResult FolderEncryptWorker::Wait()
{
    m_thread.Join();
    return Outcome();
}

void FolderEncryptWorker::zipThread()
{
    WorkResult result = zipFolder();
    if (result.ok())
        zipDone.store(true);
    Finish(std::move(result));
}

WorkResult FolderEncryptWorker::zipFolder()
{
    const wxString first = m_args.destinationFor(0);
    {
        // Before a long listing: can the ".qor" be written there at all?
        AtomicFileWriter probe;
        if (Failure f = probe.Open(ToFsPath(first)))
            return WorkResult::Failed(std::move(f));
    }
    if (Failure f = m_listing.List(m_args.folder, &Counters().cancel, false, m_args.pack.listFaults))
        return WorkResult::Failed(std::move(f));
    if (CancelRequested())
        return WorkResult::Cancelled();
    if (m_listing.Files().empty())
        return WorkResult::Failed({Action::NothingToPack, m_args.folder});

    FolderPacker packer(m_listing, m_args.pack);
    EngineArgs engine;
    engine.modeSwitch = "-e";
    engine.password = m_args.password;
    engine.source = m_args.folder;
    engine.destination = first;
    engine.nextName = m_args.destinationFor;
    WorkResult result = TransformSource(engine, packer, Counters(), m_args.tuning, &m_destination);
    if (!result.ok() && CancelRequested())
        return WorkResult::Cancelled();
    return result;
}

} // namespace zel
