/*
 * Moves a stream through a fixed set of reusable blocks on several threads: one reads, one or more
 * cipher, one writes. Slot numbers travel from m_free to the reader, through m_filled to a cipher
 * thread, and in m_order to the writer, which frees them again. Whoever holds a slot works on its
 * block without the lock; m_mutex guards the queues and states. The first failure or cancel sets
 * m_stopped, which ends the waits of all stages. The remaining functions open the source, read
 * exactly the length it had then, notice changes to it, and name the finished output.
 */
#include "engine/Pipeline.h"

#include "base/Secrets.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zel {
namespace {

// 8 MiB, or 8388608 bytes: how much output gathers before WriteStage asks the kernel to start
// writing it back.
constexpr uint64_t kWritebackWindow = uint64_t{8} << 20;

} // namespace

// Holds the blocks and the threads' shared state. Since a slot returns to m_free only after it was
// written, a slow disk makes the reader wait instead of using more memory.
class TransformPipeline::Ring {
public:
    // Keeps references only, so all five arguments have to outlive the ring; a temporary
    // PipelineTuning would be gone by the time Run() reads it.
    Ring(PipelineInput& input, BlockCipher& cipher, const PipelineOutput& output, WorkCounters& counters,
         const PipelineTuning& tuning)
        : m_input(input), m_cipher(cipher), m_output(output), m_counters(counters), m_tuning(tuning)
    {
    }

    ~Ring()
    {
        // Wipes the whole buffers, not just inBytes or outBytes: a short block leaves data of an
        // earlier one behind its end.
        for (PipelineBlock& b : m_blocks) {   // the file's plain text
            Wipe(b.in.data(), b.in.size());
            Wipe(b.out.data(), b.out.size());
        }
    }

    // Joins every thread it started before it returns, so none outlives the call. Good for one
    // run: m_readDone, m_stopped and the queues are not reset.
    WorkResult Run()
    {
        try {
            // One held back, one being read, one in work.
            m_blocks.resize(std::max<size_t>(m_tuning.ringBlocks, 3));
            m_state.assign(m_blocks.size(), State::Free);
            // With a capacity of 0 every read would return nothing, which ReadStage takes for the
            // end of the stream.
            const size_t in = std::max<size_t>(m_cipher.InputBytes(), 1);
            for (PipelineBlock& b : m_blocks) {
                b.in.resize(in);
                b.out.resize(m_cipher.OutputBytes());
            }
        } catch (const std::bad_alloc&) {
            Stop(WorkResult::Failed({Action::OutOfMemory, wxString(), ENOMEM}));
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Set by a failed allocation above or by a Stop() that came before Run(); no thread
            // has been started yet.
            if (m_stopped)
                return m_result;
            for (size_t i = 0; i < m_blocks.size(); ++i)
                m_free.push_back(i);
        }
        unsigned threads = 1;
        if (m_cipher.Parallel()) {
            threads = m_tuning.cipherThreads;
            // hardware_concurrency() returns 0 when the number is unknown. The clamp turns 0 into
            // 1, keeps 2, and turns 16 into 4.
            if (threads == 0)
                threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        }
        std::vector<std::thread> workers;
        workers.reserve(threads + 2);   // so only starting a thread can fail below
        try {
            workers.emplace_back([this] { ReadStage(); });
            workers.emplace_back([this] { WriteStage(); });
            for (unsigned i = 0; i < threads; ++i)
                workers.emplace_back([this] { CipherStage(); });
        } catch (const std::system_error& e) {
            // Threads that did start find m_stopped set and return, so the joins below come to an
            // end.
            Stop(WorkResult::Failed({Action::StartThread, wxString(), e.code().value()}));
        }
        for (std::thread& t : workers)
            t.join();
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }

    // The first failure is the reason; every stage stops soon after.
    void Stop(WorkResult result)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_result.ok())
                m_result = std::move(result);
            m_stopped = true;
        }
        // All stages wait on this one condition for different things. notify_one could wake a
        // thread that has nothing to do and leave the right one asleep.
        m_changed.notify_all();
    }

private:
    // A slot goes round in this order and back to Free. While the reader fills or holds a block
    // its state is still Free, but the slot is no longer in m_free, so nobody else can take it.
    enum class State { Free, Filled, Ciphering, Done };

    // Turns a cancel into an ordinary stop. The reader and the cipher threads ask before each
    // block; the writer does not ask, but sees m_stopped at its next wait.
    bool CancelRequested()
    {
        if (!m_counters.CancelRequested())
            return false;
        Stop(WorkResult::Cancelled());
        return true;
    }

    // Hands a read block to the cipher, in stream order.
    void Publish(size_t slot, bool final)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            PipelineBlock& b = m_blocks[slot];
            b.final = final;
            b.seq = m_nextSeq++;
            m_state[slot] = State::Filled;
            m_filled.push_back(slot);
            m_order.push_back(slot);
            // Set under the same lock as the last push, so a cipher thread that sees m_readDone
            // and an empty m_filled knows that no block will follow.
            if (final)
                m_readDone = true;
        }
        m_changed.notify_all();
    }

    // Gives a written or unused slot back to the reader, which may overwrite the block at once.
    // The caller must not touch the block afterwards.
    void Release(size_t slot)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_state[slot] = State::Free;
            m_free.push_back(slot);
        }
        m_changed.notify_all();
    }

    // Fills free blocks and publishes them one read behind. With a capacity of 64, a stream of 100
    // bytes reads 64 and 36, and the short second block is final; a stream of 128 reads 64, 64 and
    // 0, and the empty read makes the held second block final.
    void ReadStage()
    {
        const size_t capacity = m_blocks.front().in.size();
        uint64_t offset = 0;
        // A full block is published only once the next read shows whether
        // more follows: some ciphers treat the last block apart.
        bool holding = false;
        size_t held = 0;
        for (;;) {
            if (CancelRequested())
                return;
            size_t slot;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stopped || !m_free.empty(); });
                if (m_stopped)
                    return;
                slot = m_free.front();
                m_free.pop_front();
            }
            PipelineBlock& b = m_blocks[slot];
            size_t got = 0;
            if (Failure f = m_input.ReadFull(b.in.data(), capacity, got)) {
                Stop(WorkResult::Failed(std::move(f)));
                return;
            }
            b.late.clear();
            LateBytes late;
            // Drained after every read, the empty one at the end too, so bytes that turn up only
            // then still reach the output.
            while (m_input.TakeLateBytes(late)) {
                if (!m_cipher.TakesLateBytes()) {   // what was sealed would change
                    Stop(WorkResult::Failed({Action::SourceChanged, m_output.sourcePath}));
                    return;
                }
                b.late.push_back(late);
            }
            b.inBytes = got;
            b.inOffset = offset;
            b.position = m_input.Position();
            offset += got;
            if (m_tuning.afterRead)
                m_tuning.afterRead(offset);
            if (got == 0) {
                if (!holding) {
                    Publish(slot, true);   // an empty stream is one empty block
                    return;
                }
                // The empty block is dropped, so its late bytes and its position move to the held
                // block. Without this they would be lost, and progress would stop short of what
                // the input reported last.
                PipelineBlock& last = m_blocks[held];
                last.late.insert(last.late.end(), b.late.begin(), b.late.end());
                last.position = b.position;
                Release(slot);
                Publish(held, true);
                return;
            }
            // More data came, so the held block was not the last. It has to go out before the new
            // one, since Publish fixes the stream order.
            if (holding)
                Publish(held, false);
            holding = true;
            held = slot;
            // A short read means the input has ended, so there is no need for another read to find
            // that out.
            if (got < capacity) {
                Publish(held, true);
                return;
            }
        }
    }

    // Takes blocks in stream order, so a single thread also ciphers them in order. With several
    // threads they may finish in any order, which the writer sorts out through m_order.
    void CipherStage()
    {
        for (;;) {
            size_t slot;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stopped || !m_filled.empty() || m_readDone; });
                // Blocks still queued when m_readDone is set are ciphered first; a thread leaves
                // only once m_filled is empty.
                if (m_stopped || m_filled.empty())
                    return;
                slot = m_filled.front();
                m_filled.pop_front();
                m_state[slot] = State::Ciphering;
            }
            if (CancelRequested())
                return;
            PipelineBlock& b = m_blocks[slot];
            // Runs without the lock; otherwise parallel cipher threads would take turns and the
            // other stages would stand still.
            WorkResult r = m_cipher.Apply(b);
            if (!r.ok()) {
                Stop(std::move(r));
                return;
            }
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_state[slot] = State::Done;
            }
            m_changed.notify_all();
        }
    }

    // XORs late bytes into the output: in the block about to be written, or
    // where an earlier block was written. Only for a cipher that XORs a key
    // stream fixed by position, whose output lies where its input did: the
    // source delivered zeros there, so this gives exactly what the real
    // bytes would have given.
    Failure CombineLate(const PipelineBlock& b, uint8_t* block)
    {
        const int fd = m_output.fd;
        for (const LateBytes& late : b.late) {
            constexpr size_t n = sizeof late.bytes;
            // Blocks are written in order by this one thread, so everything before b.inOffset is
            // already in the file. The file has to be open for reading as well as writing.
            if (late.offset + n <= b.inOffset) {
                // Written already: read those bytes back, combine, write them again.
                uint8_t bytes[n];
                const off_t where = static_cast<off_t>(m_output.start + late.offset);
                ssize_t done = ::pread(fd, bytes, n, where);
                // A short transfer does not set errno, so it gets a code of its own: EIO for
                // reading, ENOSPC for writing.
                if (done != static_cast<ssize_t>(n))
                    return {Action::Write, m_output.path, done < 0 ? errno : EIO};
                for (size_t k = 0; k < n; ++k)
                    bytes[k] ^= late.bytes[k];
                done = ::pwrite(fd, bytes, n, where);
                if (done != static_cast<ssize_t>(n))
                    return {Action::Write, m_output.path, done < 0 ? errno : ENOSPC};
                continue;
            }
            // Late bytes may straddle the start of the block. With inOffset 100 and late bytes
            // from 98 on, those for 98 and 99 are combined in the file, and those from 100 on in
            // memory before the block is written.
            for (size_t k = 0; k < sizeof late.bytes; ++k) {
                const uint64_t at = late.offset + k;
                if (at >= b.inOffset && at < b.inOffset + b.outBytes) {
                    block[at - b.inOffset] ^= late.bytes[k];
                    continue;
                }
                uint8_t byte = 0;
                const off_t where = static_cast<off_t>(m_output.start + at);
                ssize_t done = ::pread(fd, &byte, 1, where);
                if (done != 1)
                    return {Action::Write, m_output.path, done < 0 ? errno : EIO};
                byte ^= late.bytes[k];
                done = ::pwrite(fd, &byte, 1, where);
                if (done != 1)
                    return {Action::Write, m_output.path, done < 0 ? errno : ENOSPC};
            }
        }
        return {};
    }

    // Waits for the oldest published block, not for just any finished one: if block 1 is done
    // before block 0, it stays in m_order until block 0 has been written.
    void WriteStage()
    {
        uint64_t written = 0;
        uint64_t writebackFrom = 0;
        std::string encoded;
        for (;;) {
            size_t slot;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_stopped || (!m_order.empty() && m_state[m_order.front()] == State::Done) ||
                           (m_readDone && m_order.empty());
                });
                if (m_stopped || m_order.empty())
                    return;
                slot = m_order.front();
                m_order.pop_front();
            }
            PipelineBlock& b = m_blocks[slot];
            const int64_t limit = m_tuning.failWriteAfter;
            // Checked before the write, so the block that would pass the limit leaves nothing in
            // the file. With a limit of 100 and blocks of 64, the first is written and the second
            // fails, as 128 is over 100.
            if (limit >= 0 && written + b.outBytes > static_cast<uint64_t>(limit)) {
                Stop(WorkResult::Failed({Action::Write, m_output.path, ENOSPC}));
                return;
            }
            uint8_t* data = b.out.empty() ? b.in.data() : b.out.data();
            if (!b.late.empty()) {
                if (Failure f = CombineLate(b, data)) {
                    Stop(WorkResult::Failed(std::move(f)));
                    return;
                }
            }
            if (m_output.encoding) {
                // Holds one block's encoded text at a time. It may be shorter or longer than the
                // block, or empty, when the encoder keeps bytes back for the next call.
                encoded.clear();
                m_output.encoding->Feed(data, b.outBytes, encoded);
                data = reinterpret_cast<uint8_t*>(encoded.data());
            }
            const size_t bytes = m_output.encoding ? encoded.size() : b.outBytes;
            if (const int err = WriteAllAt(m_output.fd, data, bytes, m_output.start + written)) {
                Stop(WorkResult::Failed({Action::Write, m_output.path, err}));
                return;
            }
            // Counts what went to the file, encoded or not, so the next block lands right behind
            // it.
            written += bytes;
            if (m_output.encodedEnd)
                *m_output.encodedEnd = m_output.start + written;
            // Told only after the write succeeded, so a reader of the growing file is not sent to
            // bytes that are not there yet.
            if (m_output.growing)
                m_output.growing->Grew(m_output.start + written);
            m_counters.done.store(b.position, std::memory_order_relaxed);
            // Copied before Release, because the reader may refill the block and change its flag
            // right after.
            const bool final = b.final;
            Release(slot);
            // Only starts the write-back and does not wait. The result is ignored, as this is a
            // head start and not the flush that CommitOutput asks for.
            if (m_output.writeBack && written - writebackFrom >= kWritebackWindow) {
                ::sync_file_range(m_output.fd, static_cast<off_t>(m_output.start + writebackFrom),
                                  static_cast<off_t>(written - writebackFrom), SYNC_FILE_RANGE_WRITE);
                writebackFrom = written;
            }
            if (final)
                return;
        }
    }

    PipelineInput& m_input;
    BlockCipher& m_cipher;
    const PipelineOutput& m_output;
    WorkCounters& m_counters;
    const PipelineTuning& m_tuning;
    std::vector<PipelineBlock> m_blocks;
    // One entry per block, same index. Guarded by m_mutex, unlike the contents of m_blocks, which
    // belong to the slot's holder.
    std::vector<State> m_state;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<size_t> m_free, m_filled, m_order;   // m_order: published blocks in stream order
    uint64_t m_nextSeq = 0;
    bool m_readDone = false;
    bool m_stopped = false;
    WorkResult m_result;
};

Failure ByteSourceInput::ReadFull(uint8_t* data, size_t size, size_t& got)
{
    // A ByteSource fills what it is asked for unless it ends.
    got = 0;
    // Bytes delivered before a failure still count in m_read, so Position() matches what the
    // source handed out.
    Failure f = m_source.Read(data, size, got);
    m_read += got;
    return f;
}

TransformPipeline::TransformPipeline(PipelineInput& input, BlockCipher& cipher, const PipelineOutput& output,
                                     WorkCounters& counters, const PipelineTuning& tuning)
    : m_ring(std::make_unique<Ring>(input, cipher, output, counters, tuning))
{
}

// Defined here because unique_ptr needs the complete Ring to delete it, and the header only
// declares that class.
TransformPipeline::~TransformPipeline() = default;

WorkResult TransformPipeline::Run()
{
    return m_ring->Run();
}

// May come before Run(), which then returns this result without starting a thread.
void TransformPipeline::Stop(WorkResult result)
{
    m_ring->Stop(std::move(result));
}

Failure OpenSourceFile(const wxString& path, OpenedSource& source)
{
    source.fd.Reset(::open(ToFsPath(path).c_str(), O_RDONLY | O_CLOEXEC));
    // The type is checked on the open descriptor, not on the path, so the file checked is the file
    // that will be read.
    if (!source.fd.Valid() || ::fstat(source.fd.Get(), &source.st) != 0)
        return {Action::Open, path, errno};
    if (!S_ISREG(source.st.st_mode))
        return {Action::Open, path, EISDIR};
    ::posix_fadvise(source.fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return {};
}

// Borrows the descriptor, so the OpenedSource has to stay open as long as this is used. m_left
// starts from m_size, which works because m_size is declared before it.
FileSource::FileSource(const OpenedSource& file, wxString path)
    : m_fd(file.fd.Get()), m_opened(file.st), m_size(file.Size()), m_path(std::move(path)), m_left(m_size)
{
}

Failure FileSource::Read(uint8_t* data, size_t capacity, size_t& got)
{
    // Never asks for more than the opened length. A file of 100 bytes read with a capacity of 64
    // gives 64, then 36, then 0.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, m_left));
    if (const int err = ReadAll(m_fd, data, want, got))
        return {Action::Read, m_path, err};
    if (got < want)
        return {Action::SourceChanged, m_path};
    m_left -= got;
    // At the expected end one more byte is tried, once: if it exists, the file has grown. An empty
    // file gets here on its first read.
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
Failure FileSource::CheckUnchanged()
{
    // Asks the descriptor, so another file put under the same path does not count as a change. The
    // time is compared down to the nanosecond, to catch a write within the same second.
    struct stat after;
    if (::fstat(m_fd, &after) != 0)
        return {Action::Read, m_path, errno};
    if (after.st_size != m_opened.st_size || after.st_mtim.tv_sec != m_opened.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != m_opened.st_mtim.tv_nsec)
        return {Action::SourceChanged, m_path};
    return {};
}

Failure CommitOutput(AtomicFileWriter& out, const OutputNaming& naming, fs::path& given)
{
    // Without nextName the name is fixed and replaceExisting decides about an existing file. With
    // it, replaceExisting is not looked at.
    if (!naming.nextName) {
        if (Failure f = out.Commit(naming.replaceExisting, naming.flush))
            return f;
        given = naming.destination;
        return {};
    }
    // Taking the first free name does not flush by itself.
    if (naming.flush && ::fsync(out.Fd()) != 0 && errno != EINVAL)
        return {Action::Write, FromFsPath(naming.destination), errno};
    // The sync above comes first, so the name does not appear before the data is on disk. EINVAL
    // is let through there: fsync gives it for files that cannot be synced.
    return out.CommitUnderFirstFreeName(
        [&](int attempt) { return attempt == 0 ? naming.destination : naming.nextName(attempt); }, given);
}

} // namespace zel
