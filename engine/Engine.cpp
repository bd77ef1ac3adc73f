#include "engine/Engine.h"

#include "base/FileSystem.h"
#include "base/Secrets.h"
#include "base/Text.h"
#include "base/UniqueFd.h"
#include "engine/ErrorLog.h"

#include <nettle/md5.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel {
namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;
constexpr uint64_t kWritebackWindow = uint64_t{8} << 20;

void LogEngineError(const char* message)
{
    WriteErrorLog(kErrorLogFile, message);
}

bool IsDecrypt(const wxString& modeSwitch)
{
    return modeSwitch.IsSameAs("-d", false);
}

WorkResult Fail(Action what, const wxString& path, int err = 0)
{
    return WorkResult::Failed({what, path, err});
}

} // namespace

KeyContext AcquireKey(const wxString& password, KeyStep failAt)
{
    KeyContext ctx;
    if (failAt == KeyStep::Provider) {
        LogEngineError("CryptAcquireContext failed.");
        return ctx;
    }
    ctx.provider = true;
    if (failAt == KeyStep::CreateHash) {
        LogEngineError("CryptCreateHash failed.");
        return ctx;
    }
    md5_ctx md5;
    md5_init(&md5);
    if (failAt == KeyStep::HashData) {
        LogEngineError("CryptHashData failed.");
        return ctx;
    }
    // Explicit little-endian code units: wchar_t is 32 bits here.
    std::u16string units = ToUtf16(password);
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    Wipe(units);
    md5_update(&md5, bytes.size(), bytes.data());
    Wipe(bytes.data(), bytes.size());
    if (failAt == KeyStep::DeriveKey) {
        LogEngineError("CryptDeriveKey failed.");
        Wipe(&md5, sizeof md5);
        return ctx;
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&md5, sizeof digest, digest);
    std::memcpy(ctx.bytes, digest, 5);   // 40-bit key, zero salt
    Wipe(digest, sizeof digest);
    Wipe(&md5, sizeof md5);
    ctx.key = true;
    return ctx;
}

void ReleaseKey(KeyContext& context)
{
    Wipe(context.bytes, sizeof context.bytes);
    context.key = false;
    context.provider = false;
}

bool ChunkIsFinal(uint64_t positionAfter, uint64_t totalSize)
{
    const uint32_t q = positionAfter >= k4GiB ? 0xFFFFFFFFu : static_cast<uint32_t>(positionAfter);
    const uint32_t z = static_cast<uint32_t>(totalSize);
    return q >= z;
}

ChunkCipher::ChunkCipher(const uint8_t key[kKeyBytes], uint64_t totalSize)
{
    arcfour_set_key(&m_initial, kKeyBytes, key);
    std::memset(m_freshStream, 0, sizeof m_freshStream);
    arcfour_ctx tmp = m_initial;
    arcfour_crypt(&tmp, sizeof m_freshStream, m_freshStream, m_freshStream);
    m_state = m_initial;

    // The flag is monotone in the position, so find the first flagged chunk.
    // Under 4 GiB that is the last chunk; from 4 GiB on it can be any chunk.
    const uint64_t chunks = totalSize == 0 ? 0 : (totalSize + kChunkBytes - 1) / kChunkBytes;
    uint64_t lo = 0, hi = chunks;   // search in [lo, hi) for the first k with a final flag
    auto endOf = [&](uint64_t k) { return std::min<uint64_t>((k + 1) * kChunkBytes, totalSize); };
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (ChunkIsFinal(endOf(mid), totalSize))
            hi = mid;
        else
            lo = mid + 1;
    }
    m_continuousEnd = lo < chunks ? endOf(lo) : UINT64_MAX;
}

void ChunkCipher::Apply(uint8_t* data, size_t length)
{
    while (length > 0) {
        if (m_position < m_continuousEnd) {
            // One continuous key stream up to the end of the first flagged chunk.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(length, m_continuousEnd - m_position));
            arcfour_crypt(&m_state, n, data, data);
            data += n;
            length -= n;
            m_position += n;
        } else {
            // Every later chunk carries the flag, so each one starts the stream afresh.
            const size_t offset = static_cast<size_t>((m_position - m_continuousEnd) % kChunkBytes);
            const size_t n = std::min(length, kChunkBytes - offset);
            for (size_t i = 0; i < n; ++i)
                data[i] ^= m_freshStream[offset + i];
            data += n;
            length -= n;
            m_position += n;
        }
    }
}


Preflight PreflightFiles(const EngineArgs& args)
{
    const auto refuse = [](int code, Failure f) { return Preflight{code, std::move(f)}; };
    {
        const UniqueFd src(::open(ToFsPath(args.source).c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st;
        if (!src.Valid() || ::fstat(src.Get(), &st) != 0)
            return refuse(kSourceUnavailable, {Action::Open, args.source, errno});
        if (S_ISDIR(st.st_mode))
            return refuse(kSourceUnavailable, {Action::Open, args.source, EISDIR});
    }
    const fs::path dest = ToFsPath(args.destination);
    // A name the file system cannot hold would only show at the very end,
    // after the whole file was transformed.
    const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = 255;
    if (dest.filename().native().size() > static_cast<size_t>(nameMax) || dest.native().size() >= PATH_MAX)
        return refuse(kDestinationUnavailable, {Action::Create, args.destination, ENAMETOOLONG});
    struct stat dst;
    if (::stat(dest.c_str(), &dst) == 0) {
        if (S_ISDIR(dst.st_mode))
            return refuse(kDestinationUnavailable, {Action::Create, args.destination, EISDIR});
        if (!args.replaceExisting)
            return refuse(kDestinationUnavailable, {Action::Create, args.destination, EEXIST});
    }
    AtomicFileWriter probe;
    if (Failure f = probe.Open(dest))
        return refuse(kDestinationUnavailable, std::move(f));
    probe.Abort();
    try {
        std::vector<uint8_t> buffer(kDefaultIoBlock);
        (void)buffer;
    } catch (const std::bad_alloc&) {
        return refuse(kNoWorkingBuffer, {Action::OutOfMemory, wxString(), ENOMEM});
    }
    return {};
}

namespace {

// A FIFO of buffer indices between two stages of the transform. Close() lets
// the consumer drain what is queued; Abort() stops both sides at once.
class IndexQueue {
public:
    void Push(size_t index)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed)
                return;
            m_queue.push_back(index);
        }
        m_ready.notify_one();
    }
    // False once the queue is closed and empty, or aborted.
    bool Pop(size_t& index)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
        if (m_queue.empty())
            return false;
        index = m_queue.front();
        m_queue.pop_front();
        return true;
    }
    void Close()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }
    void Abort()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            m_queue.clear();
        }
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<size_t> m_queue;
    bool m_closed = false;
};

// Reading, the key stream and writing run on three threads over a small fixed
// ring of buffers, so the sequential cipher never waits for the disk. Memory
// stays at ring size times block size, whatever the file's size.
class TransformPipeline {
public:
    TransformPipeline(const EngineArgs& args, ByteSource& source, AtomicFileWriter& out, ChunkCipher& cipher,
                      WorkCounters& counters, const TransformTuning& tuning)
        : m_args(args), m_source(source), m_out(out), m_cipher(cipher), m_counters(counters), m_tuning(tuning),
          m_blocks(std::max<size_t>(tuning.ringBlocks, 2), std::vector<uint8_t>(tuning.ioBlock)),
          m_lengths(m_blocks.size(), 0), m_late(m_blocks.size())
    {
    }

    WorkResult Run()
    {
        for (size_t i = 0; i < m_blocks.size(); ++i)
            m_free.Push(i);
        std::thread reader([this] { ReadStage(); });
        std::thread writer;
        try {
            writer = std::thread([this] { WriteStage(); });
        } catch (const std::system_error&) {
            Stop(WorkResult::Cancelled());
            reader.join();
            throw;
        }
        CipherStage();
        reader.join();
        writer.join();
        const std::lock_guard<std::mutex> lock(m_resultMutex);
        return m_result;
    }

private:
    void Stop(WorkResult result)
    {
        {
            const std::lock_guard<std::mutex> lock(m_resultMutex);
            if (m_result.ok())   // the first failure is the reason
                m_result = result;
        }
        m_free.Abort();
        m_filled.Abort();
        m_ciphered.Abort();
    }

    void ReadStage()
    {
        uint64_t readSoFar = 0;
        size_t i;
        while (m_free.Pop(i)) {
            std::vector<uint8_t>& block = m_blocks[i];
            size_t length = 0;
            if (Failure f = m_source.Read(block.data(), block.size(), length)) {
                Stop(WorkResult::Failed(std::move(f)));
                return;
            }
            m_late[i].clear();
            LateBytes late;
            while (m_source.TakeLateBytes(late))
                m_late[i].push_back(late);
            if (length == 0 && m_late[i].empty())
                break;
            readSoFar += length;
            m_lengths[i] = length;
            m_filled.Push(i);
            if (m_tuning.faults.afterRead)
                m_tuning.faults.afterRead(readSoFar);
            if (length < block.size())
                break;   // end of the stream
        }
        m_filled.Close();
    }

    void CipherStage()
    {
        size_t i;
        while (m_filled.Pop(i)) {
            if (m_counters.CancelRequested()) {
                Stop(WorkResult::Cancelled());
                return;
            }
            m_cipher.Apply(m_blocks[i].data(), m_lengths[i]);
            m_ciphered.Push(i);
        }
        m_ciphered.Close();
    }

    // XORs late bytes into the output: in the block about to be written, or
    // where an earlier block was written. The cipher is an XOR with a key
    // stream fixed by position, and the source delivered zeros there, so
    // this gives exactly what the real bytes would have given.
    Failure CombineLate(const std::vector<LateBytes>& lates, uint8_t* block, size_t length, uint64_t blockStart)
    {
        constexpr size_t n = sizeof(LateBytes::bytes);
        for (const LateBytes& late : lates) {
            if (late.offset + n <= blockStart) {
                // Written already: read those bytes back, combine, write them again.
                uint8_t bytes[n];
                const off_t where = static_cast<off_t>(late.offset);
                ssize_t done = ::pread(m_out.Fd(), bytes, n, where);
                if (done != static_cast<ssize_t>(n))
                    return {Action::Write, m_args.destination, done < 0 ? errno : EIO};
                for (size_t k = 0; k < n; ++k)
                    bytes[k] ^= late.bytes[k];
                done = ::pwrite(m_out.Fd(), bytes, n, where);
                if (done != static_cast<ssize_t>(n))
                    return {Action::Write, m_args.destination, done < 0 ? errno : ENOSPC};
                continue;
            }
            for (size_t k = 0; k < n; ++k) {
                const uint64_t at = late.offset + k;
                if (at >= blockStart && at < blockStart + length) {
                    block[at - blockStart] ^= late.bytes[k];
                    continue;
                }
                uint8_t byte = 0;
                const off_t where = static_cast<off_t>(at);
                ssize_t done = ::pread(m_out.Fd(), &byte, 1, where);
                if (done != 1)
                    return {Action::Write, m_args.destination, done < 0 ? errno : EIO};
                byte ^= late.bytes[k];
                done = ::pwrite(m_out.Fd(), &byte, 1, where);
                if (done != 1)
                    return {Action::Write, m_args.destination, done < 0 ? errno : ENOSPC};
            }
        }
        return {};
    }

    void WriteStage()
    {
        uint64_t written = 0;
        uint64_t startedWriteback = 0;
        size_t i;
        const int64_t limit = m_tuning.faults.failWriteAfter;
        while (m_ciphered.Pop(i)) {
            const size_t n = m_lengths[i];
            if (limit >= 0 && written + n > static_cast<uint64_t>(limit)) {
                Stop(Fail(Action::Write, m_args.destination, ENOSPC));
                return;
            }
            if (!m_late[i].empty()) {
                if (Failure f = CombineLate(m_late[i], m_blocks[i].data(), n, written)) {
                    Stop(WorkResult::Failed(std::move(f)));
                    return;
                }
            }
            if (Failure f = m_out.Write(m_blocks[i].data(), n)) {
                Stop(WorkResult::Failed(std::move(f)));
                return;
            }
            written += n;
            m_counters.done.store(written, std::memory_order_relaxed);
            m_free.Push(i);
            if (m_args.flush && written - startedWriteback >= kWritebackWindow) {
                // Start writing back what is done, so the flush before the
                // rename does not wait for the whole file at the end. An
                // output that is not flushed (an archive about to be
                // extracted) is left to the page cache: the disk is the
                // extraction's then.
                ::sync_file_range(m_out.Fd(), static_cast<off_t>(startedWriteback),
                                  static_cast<off_t>(written - startedWriteback), SYNC_FILE_RANGE_WRITE);
                startedWriteback = written;
            }
        }
    }

    const EngineArgs& m_args;
    ByteSource& m_source;
    AtomicFileWriter& m_out;
    ChunkCipher& m_cipher;
    WorkCounters& m_counters;
    const TransformTuning& m_tuning;
    std::vector<std::vector<uint8_t>> m_blocks;
    std::vector<size_t> m_lengths;   // each entry is touched by one stage at a time
    std::vector<std::vector<LateBytes>> m_late;   // found while each block was read
    IndexQueue m_free, m_filled, m_ciphered;
    std::mutex m_resultMutex;
    WorkResult m_result;
};

} // namespace

namespace {

// A regular file: exactly the length it had when it was opened. A file that
// ends early, goes on, or was written to meanwhile has changed under us.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, const struct stat& opened, const wxString& path) : m_fd(fd), m_opened(opened), m_path(path)
    {
        m_left = static_cast<uint64_t>(opened.st_size);
    }
    uint64_t Size() const override { return static_cast<uint64_t>(m_opened.st_size); }
    Failure Read(uint8_t* data, size_t capacity, size_t& got) override
    {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, m_left));
        if (const int err = ReadAll(m_fd, data, want, got))
            return {Action::Read, m_path, err};
        if (got < want)
            return {Action::SourceChanged, m_path};
        m_left -= got;
        if (m_left == 0 && !m_probed) {
            m_probed = true;
            uint8_t probe;
            size_t more = 0;
            if (const int err = ReadAll(m_fd, &probe, 1, more))
                return {Action::Read, m_path, err};
            if (more > 0)
                return {Action::SourceChanged, m_path};
        }
        return {};
    }
    // Written to in place with the same length: only the time tells.
    Failure CheckUnchanged() override
    {
        struct stat after;
        if (::fstat(m_fd, &after) != 0)
            return {Action::Read, m_path, errno};
        if (after.st_size != m_opened.st_size || after.st_mtim.tv_sec != m_opened.st_mtim.tv_sec ||
            after.st_mtim.tv_nsec != m_opened.st_mtim.tv_nsec)
            return {Action::SourceChanged, m_path};
        return {};
    }

private:
    const int m_fd;
    const struct stat m_opened;
    const wxString& m_path;
    uint64_t m_left = 0;
    bool m_probed = false;
};

} // namespace

WorkResult TransformSource(const EngineArgs& args, ByteSource& source, WorkCounters& counters,
                           const TransformTuning& tuning, unsigned mode, wxString* taken)
{
    const bool decrypt = IsDecrypt(args.modeSwitch);
    const uint64_t total = source.Size();
    counters.total.store(total, std::memory_order_relaxed);

    AtomicFileWriter out;
    if (Failure f = out.Open(ToFsPath(args.destination), mode, ToFsPath(args.records)))
        return WorkResult::Failed(std::move(f));
    out.CopyMode(mode);

    KeyContext key = AcquireKey(args.password, tuning.faults.failKeyAt);
    struct KeyGuard {
        KeyContext& k;
        ~KeyGuard() { ReleaseKey(k); }
    } keyGuard{key};
    if (!key.key) {
        if (total > 0)
            LogEngineError(decrypt ? "Decrypt Function failed." : "Encrypt Function failed.");
        return Fail(Action::DeriveKey, wxString());
    }
    ChunkCipher cipher(key.bytes, total);

    TransformTuning sized = tuning;
    sized.ioBlock = std::max<size_t>(tuning.ioBlock, 1);
    WorkResult result;
    try {
        TransformPipeline pipeline(args, source, out, cipher, counters, sized);
        result = pipeline.Run();
    } catch (const std::bad_alloc&) {
        return Fail(Action::OutOfMemory, wxString(), ENOMEM);
    } catch (const std::system_error& e) {   // no thread could be started
        return Fail(Action::StartThread, wxString(), e.code().value());
    }
    if (!result.ok())
        return result;   // `out` removes the unfinished file
    if (Failure f = source.CheckUnchanged())
        return WorkResult::Failed(std::move(f));
    if (args.nextName) {
        if (::fsync(out.Fd()) != 0 && errno != EINVAL)
            return Fail(Action::Write, args.destination, errno);
        fs::path given;
        if (Failure f = out.CommitUnderFirstFreeName(
                [&](int attempt) { return ToFsPath(attempt == 0 ? args.destination : args.nextName(attempt)); },
                given))
            return WorkResult::Failed(std::move(f));
        if (taken)
            *taken = FromFsPath(given);
        return {};
    }
    if (Failure f = out.Commit(args.replaceExisting, args.flush))
        return WorkResult::Failed(std::move(f));
    if (taken)
        *taken = args.destination;
    return {};
}

WorkResult TransformFile(const EngineArgs& args, WorkCounters& counters, const TransformTuning& tuning)
{
    const UniqueFd src(::open(ToFsPath(args.source).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!src.Valid() || ::fstat(src.Get(), &st) != 0)
        return Fail(Action::Open, args.source, errno);
    if (!S_ISREG(st.st_mode))
        return Fail(Action::Open, args.source, EISDIR);
    ::posix_fadvise(src.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    FileSource source(src.Get(), st, args.source);
    // The output is as private as its source: a 0600 file stays 0600.
    return TransformSource(args, source, counters, tuning, st.st_mode & 0777);
}

EngineWorker::EngineWorker(EngineArgs args, TransformTuning tuning)
    : m_args(std::move(args)), m_tuning(std::move(tuning)),
      m_thread(*this, [this] { Finish(TransformFile(m_args, Counters(), m_tuning)); })
{
}

WorkResult EngineWorker::Wait()
{
    m_thread.Join();
    return Outcome();
}

Launch StartTransform(EngineArgs args, TransformTuning tuning)
{
    Launch launch;
    launch.preflight = PreflightFiles(args);
    if (launch.preflight.code != kPreflightOk)
        return launch;
    launch.worker = std::make_unique<EngineWorker>(std::move(args), std::move(tuning));
    return launch;
}

namespace {

Launch StartWithSwitch(const char* modeSwitch, wxString source, wxString destination, wxString password,
                       bool replaceExisting, TransformTuning tuning)
{
    EngineArgs args;
    args.modeSwitch = modeSwitch;
    args.password = std::move(password);
    args.source = std::move(source);
    args.destination = std::move(destination);
    args.replaceExisting = replaceExisting;
    return StartTransform(std::move(args), std::move(tuning));
}

} // namespace

Launch StartEncryption(wxString source, wxString destination, wxString password, bool replaceExisting,
                       TransformTuning tuning)
{
    return StartWithSwitch("-e", std::move(source), std::move(destination), std::move(password),
                          replaceExisting, tuning);
}

Launch StartDecryption(wxString source, wxString destination, wxString password, bool replaceExisting,
                       TransformTuning tuning)
{
    return StartWithSwitch("-d", std::move(source), std::move(destination), std::move(password),
                          replaceExisting, tuning);
}

} // namespace zel
