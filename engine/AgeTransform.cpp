#include "engine/AgeTransform.h"

#include "base/FileSystem.h"
#include "base/UniqueFd.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zel {

using age::kFileKeyBytes;
using age::kNonceBytes;
using age::kSealedChunkBytes;
using age::kTagBytes;
using age::ArmorDecoder;
using age::HeaderParse;
using age::HeaderStatus;
using age::UnwrapStatus;

namespace {

constexpr size_t kProbeBytes = 4096;            // first read: enough to tell binary from armor
constexpr size_t kHeaderStep = 512;             // then the header grows by this much at a time
constexpr size_t kArmorReadBytes = 64 * 1024;
constexpr uint64_t kWritebackWindow = uint64_t{8} << 20;

enum class AgeFailure {
    None,
    OpenSource,          // err says why
    NotAge,              // not an age v1 file (binary or armored)
    NotPassphrase,       // an age file for key recipients, not for a password
    WorkFactorTooHigh,   // scrypt work factor above age::kMaxWorkFactor
    WrongPassword,       // the stanza does not open with this password
    Damaged,             // see AgeDamage
    Key,                 // scrypt could not get its memory
    OpenDestination,
    Thread,              // a thread of the pipeline could not be started
    Read,
    Write,
    Commit,
    SourceChanged,       // the file to encrypt changed while it was read
};

// The transform's own account of how it ended; it becomes a WorkResult
// with the paths at the public functions.
struct AgeResult {
    WorkStatus status = WorkStatus::Done;
    AgeFailure failure = AgeFailure::None;
    AgeDamage damage = AgeDamage::None;
    int err = 0;   // errno of a failed system call
    bool ok() const { return status == WorkStatus::Done; }
};

WorkResult ToWork(const AgeResult& r, const std::filesystem::path& source, const std::filesystem::path& destination)
{
    if (r.status == WorkStatus::Cancelled)
        return WorkResult::Cancelled();
    const wxString from = FromFsPath(source), to = FromFsPath(destination);
    switch (r.failure) {
    case AgeFailure::None: return {};
    case AgeFailure::OpenSource: return WorkResult::Failed({Action::Open, from, r.err});
    case AgeFailure::NotAge: return WorkResult::Failed({Action::NotAge, from});
    case AgeFailure::NotPassphrase: return WorkResult::Failed({Action::AgeKeysOnly, from});
    case AgeFailure::WorkFactorTooHigh: return WorkResult::Failed({Action::WorkFactorTooHigh, from});
    case AgeFailure::WrongPassword: return WorkResult::Failed({Action::WrongPassword, from});
    case AgeFailure::Damaged: return WorkResult::Failed({Action::Damaged, from, 0, AgeDamageText(r.damage)});
    case AgeFailure::Key: return WorkResult::Failed({Action::OutOfMemory, wxString(), r.err});
    case AgeFailure::OpenDestination: return WorkResult::Failed({Action::Create, to, r.err});
    case AgeFailure::Thread: return WorkResult::Failed({Action::StartThread, wxString(), r.err});
    case AgeFailure::Read: return WorkResult::Failed({Action::Read, from, r.err});
    case AgeFailure::Write: return WorkResult::Failed({Action::Write, to, r.err});
    case AgeFailure::Commit: return WorkResult::Failed({Action::Save, to, r.err});
    case AgeFailure::SourceChanged: return WorkResult::Failed({Action::SourceChanged, from});
    }
    return WorkResult::Failed({Action::Read, from, r.err});
}

AgeResult Failed(AgeFailure failure, int err = 0, AgeDamage damage = AgeDamage::None)
{
    AgeResult r;
    r.status = WorkStatus::Failed;
    r.failure = failure;
    r.damage = damage;
    r.err = err;
    return r;
}

AgeResult Damaged(AgeDamage damage)
{
    return Failed(AgeFailure::Damaged, 0, damage);
}

AgeResult Cancelled()
{
    AgeResult r;
    r.status = WorkStatus::Cancelled;
    return r;
}

// Secret bytes on the stack, wiped on every path.
template <size_t N>
struct Secret {
    uint8_t bytes[N] = {};
    ~Secret() { sodium_memzero(bytes, N); }
    uint8_t* data() { return bytes; }
};

bool WriteAllAt(int fd, const uint8_t* p, size_t size, uint64_t offset, int& err)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// The decoded bytes of an age file, from a plain or an armored file, with
// room to put back what the header reader took too much.
class Source {
public:
    enum class Status { Ok, Error, Malformed };
    virtual ~Source() = default;

    // Fills `size` bytes; fewer only at the end of the data.
    Status ReadFull(uint8_t* p, size_t size, size_t& got)
    {
        got = std::min(size, Backlog());
        if (got > 0)
            std::memcpy(p, m_back.data() + m_backPos, got);
        m_backPos += got;
        if (Backlog() == 0) {
            m_back.clear();
            m_backPos = 0;
        }
        while (got < size) {
            size_t n = 0;
            const Status s = ReadSome(p + got, size - got, n);
            if (s != Status::Ok)
                return s;
            if (n == 0)
                break;
            got += n;
        }
        return Status::Ok;
    }

    void Unread(const uint8_t* p, size_t size)
    {
        m_back.insert(m_back.begin() + static_cast<std::ptrdiff_t>(m_backPos), p, p + size);
    }

    // How far into the file the data handed out reaches, for progress.
    virtual uint64_t Position() const = 0;
    int Error() const { return m_err; }

protected:
    virtual Status ReadSome(uint8_t* p, size_t size, size_t& got) = 0;
    size_t Backlog() const { return m_back.size() - m_backPos; }
    int m_err = 0;

private:
    std::vector<uint8_t> m_back;
    size_t m_backPos = 0;
};

class FdSource : public Source {
public:
    // `start`: the first bytes of the file, already read from `fd`.
    FdSource(int fd, const std::vector<uint8_t>& start) : m_fd(fd), m_read(start.size())
    {
        Unread(start.data(), start.size());
    }

    uint64_t Position() const override { return m_read - Backlog(); }

protected:
    Status ReadSome(uint8_t* p, size_t size, size_t& got) override
    {
        for (;;) {
            const ssize_t n = ::read(m_fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_err = errno;
                return Status::Error;
            }
            got = static_cast<size_t>(n);
            m_read += got;
            return Status::Ok;
        }
    }

private:
    const int m_fd;
    uint64_t m_read;
};

// The plain bytes of any byte source (the folder packer), for encryption.
class StreamSource : public Source {
public:
    explicit StreamSource(ByteSource& source) : m_source(source) {}

    uint64_t Position() const override { return m_read - Backlog(); }
    // Why the last read failed, in the source's own words.
    const Failure& ReadFailure() const { return m_failure; }

protected:
    Status ReadSome(uint8_t* p, size_t size, size_t& got) override
    {
        got = 0;
        if ((m_failure = m_source.Read(p, size, got))) {
            m_err = m_failure.err ? m_failure.err : EIO;
            return Status::Error;
        }
        m_read += got;
        return Status::Ok;
    }

private:
    ByteSource& m_source;
    uint64_t m_read = 0;
    Failure m_failure;
};

class ArmorSource : public Source {
public:
    ArmorSource(int fd, std::vector<uint8_t> rawStart) : m_fd(fd), m_raw(std::move(rawStart)) {}
    uint64_t Position() const override { return m_rawConsumed; }

protected:
    Status ReadSome(uint8_t* p, size_t size, size_t& got) override
    {
        got = 0;
        while (m_pos == m_decoded.size() && !m_end) {
            m_decoded.clear();
            m_pos = 0;
            if (m_raw.empty()) {
                m_raw.resize(kArmorReadBytes);
                size_t n = 0;
                if ((m_err = ReadAll(m_fd, m_raw.data(), m_raw.size(), n)))
                    return Status::Error;
                m_raw.resize(n);
                if (n == 0) {
                    if (!m_decoder.Finish())
                        return Status::Malformed;
                    m_end = true;
                    break;
                }
            }
            m_rawConsumed += m_raw.size();
            const bool ok = m_decoder.Feed(m_raw.data(), m_raw.size(), m_decoded);
            m_raw.clear();
            if (!ok)
                return Status::Malformed;
        }
        const size_t n = std::min(size, m_decoded.size() - m_pos);
        std::memcpy(p, m_decoded.data() + m_pos, n);
        m_pos += n;
        got = n;
        return Status::Ok;
    }

private:
    const int m_fd;
    std::vector<uint8_t> m_raw;
    std::string m_decoded;
    size_t m_pos = 0;
    bool m_end = false;
    uint64_t m_rawConsumed = 0;
    ArmorDecoder m_decoder;
};

AgeResult SourceFailure(const Source& source, Source::Status status, AgeDamage malformed)
{
    if (status == Source::Status::Error)
        return Failed(AgeFailure::Read, source.Error());
    return Damaged(malformed);
}

// An age file opened for decryption, its header read and parsed.
struct OpenedFile {
    UniqueFd fd;
    uint64_t size = 0;
    bool armored = false;
    std::unique_ptr<Source> source;   // positioned right after the header
    std::vector<uint8_t> header;
    age::Header parsed;
};

AgeResult OpenAgeFile(const std::filesystem::path& path, OpenedFile& f)
{
    f.fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!f.fd.Valid() || ::fstat(f.fd.Get(), &st) != 0)
        return Failed(AgeFailure::OpenSource, errno);
    if (!S_ISREG(st.st_mode))
        return Failed(AgeFailure::OpenSource, EISDIR);
    f.size = static_cast<uint64_t>(st.st_size);
    ::posix_fadvise(f.fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<uint8_t> probe(kProbeBytes);
    size_t got = 0;
    if (const int err = ReadAll(f.fd.Get(), probe.data(), probe.size(), got))
        return Failed(AgeFailure::Read, err);
    probe.resize(got);
    if (!age::LooksLikeAge(probe.data(), probe.size()))
        return Failed(AgeFailure::NotAge);
    f.armored = age::LooksLikeArmor(probe.data(), probe.size());
    if (f.armored) {
        f.source = std::make_unique<ArmorSource>(f.fd.Get(), std::move(probe));
    } else {
        f.source = std::make_unique<FdSource>(f.fd.Get(), probe);
    }

    HeaderParse parse;
    for (;;) {
        const size_t had = f.header.size();
        f.header.resize(had + kHeaderStep);
        const Source::Status s = f.source->ReadFull(f.header.data() + had, kHeaderStep, got);
        if (s != Source::Status::Ok)
            return SourceFailure(*f.source, s, f.armored ? AgeDamage::Armor : AgeDamage::Header);
        f.header.resize(had + got);
        parse = age::ParseHeader(f.header.data(), f.header.size());
        if (parse.status != HeaderStatus::Incomplete)
            break;
        if (got == 0)
            return Damaged(AgeDamage::Header);   // the file ends inside its header
    }
    if (parse.status != HeaderStatus::Ok)
        return Damaged(AgeDamage::Header);   // it started like an age file, so it is a broken one
    // The stanza's rules need no passphrase; they are checked before any key work.
    switch (age::ScryptIdentity({}).Check(parse.header.stanzas)) {
    case UnwrapStatus::NotMine:
        return Failed(AgeFailure::NotPassphrase);
    case UnwrapStatus::WorkFactorTooHigh:
        return Failed(AgeFailure::WorkFactorTooHigh);
    case UnwrapStatus::Ok:
        break;
    default:
        return Damaged(AgeDamage::Header);
    }
    f.parsed = std::move(parse.header);
    const size_t excess = f.header.size() - f.parsed.headerBytes;
    f.source->Unread(f.header.data() + f.parsed.headerBytes, excess);
    f.header.resize(f.parsed.headerBytes);
    return {};
}

AgeResult Unlock(const OpenedFile& f, std::string_view passphrase, const AgeFileKey* hint, const AgeTuning& tuning,
                 uint8_t fileKey[kFileKeyBytes])
{
    if (hint && hint->valid() && age::HeaderMacMatches(hint->data(), f.parsed, f.header.data())) {
        std::memcpy(fileKey, hint->data(), kFileKeyBytes);
        return {};
    }
    const UnwrapStatus unwrapped = age::ScryptIdentity(passphrase).Unwrap(f.parsed.stanzas, fileKey);
    if (tuning.afterKeyDerivation)
        tuning.afterKeyDerivation();
    switch (unwrapped) {
    case UnwrapStatus::Ok:
        break;
    case UnwrapStatus::WrongKey:
        return Failed(AgeFailure::WrongPassword);
    case UnwrapStatus::NoResources:
        return Failed(AgeFailure::Key, ENOMEM);
    default:   // OpenAgeFile checked the stanza
        return Damaged(AgeDamage::Header);
    }
    // The password is right; only a changed header can fail here.
    if (!age::HeaderMacMatches(fileKey, f.parsed, f.header.data()))
        return Damaged(AgeDamage::HeaderMac);
    return {};
}

// Reading, sealing or opening chunks, and writing run on their own threads
// over a fixed ring of blocks. Chunks are independent, so several threads
// cipher blocks at once; the writer puts them out in order.
class ChunkPipeline {
public:
    enum class Mode { Seal, Open };

    ChunkPipeline(Mode mode, Source& source, int outFd, uint64_t outOffset, const uint8_t key[age::kKeyBytes],
                  WorkCounters& progress, const AgeTuning& tuning)
        : m_mode(mode), m_source(source), m_outFd(outFd), m_outOffset(outOffset), m_progress(progress),
          m_tuning(tuning), m_chunks(std::max<size_t>(tuning.chunksPerBlock, 1))
    {
        std::memcpy(m_key, key, age::kKeyBytes);
        const size_t ring = std::max<size_t>(tuning.ringBlocks, 3);   // one held back, one being read, one in work
        m_blocks.resize(ring);
        for (Block& b : m_blocks) {
            b.in.resize(m_chunks * kSealedChunkBytes);
            b.out.resize(m_chunks * kSealedChunkBytes);
        }
        for (size_t i = 0; i < ring; ++i)
            m_free.push_back(i);
    }

    ~ChunkPipeline()
    {
        sodium_memzero(m_key, sizeof m_key);
        for (Block& b : m_blocks) {   // plain text of the file
            sodium_memzero(b.in.data(), b.in.size());
            sodium_memzero(b.out.data(), b.out.size());
        }
    }

    AgeResult Run()
    {
        unsigned threads = m_tuning.cipherThreads;
        if (threads == 0)
            threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        std::vector<std::thread> workers;
        workers.reserve(threads + 2);   // so only starting a thread can fail below
        try {
            workers.emplace_back([this] { ReadStage(); });
            workers.emplace_back([this] { WriteStage(); });
            for (unsigned i = 0; i < threads; ++i)
                workers.emplace_back([this] { CipherStage(); });
        } catch (const std::system_error& e) {
            Stop(Failed(AgeFailure::Thread, e.code().value()));
        }
        for (std::thread& t : workers)
            t.join();
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }

    // The first failure is the reason; every stage stops soon after.
    void Stop(const AgeResult& result)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_result.ok())
                m_result = result;
            m_stopped = true;
        }
        m_changed.notify_all();
    }

private:
    enum class State { Free, Filled, Ciphering, Done };
    struct Block {
        std::vector<uint8_t> in, out;
        size_t inBytes = 0, outBytes = 0;
        uint64_t seq = 0;
        bool final = false;
        uint64_t position = 0;   // of the source, once this block was read
        State state = State::Free;
    };

    bool CancelRequested()
    {
        if (!m_progress.CancelRequested())
            return false;
        Stop(Cancelled());
        return true;
    }

    // Hands a read block to the cipher threads, in file order.
    void Publish(size_t slot, bool final)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            Block& b = m_blocks[slot];
            b.final = final;
            b.seq = m_nextSeq++;
            b.state = State::Filled;
            m_filled.push_back(slot);
            m_order.push_back(slot);
            if (final)
                m_readDone = true;
        }
        m_changed.notify_all();
    }

    void ReadStage()
    {
        const size_t capacity = m_chunks * (m_mode == Mode::Seal ? age::kChunkBytes : kSealedChunkBytes);
        // A full block is published only once the next read shows more data
        // follows, since only the file's end tells which chunk is the last.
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
            Block& b = m_blocks[slot];
            size_t got = 0;
            const Source::Status s = m_source.ReadFull(b.in.data(), capacity, got);
            if (s != Source::Status::Ok) {
                Stop(SourceFailure(m_source, s, AgeDamage::Armor));
                return;
            }
            b.inBytes = got;
            b.position = m_source.Position();
            if (holding) {
                if (got == 0) {
                    Release(slot);
                    Publish(held, true);
                    return;
                }
                Publish(held, false);
            }
            holding = true;
            held = slot;
            if (got < capacity) {
                Publish(held, true);
                return;
            }
        }
    }

    void Release(size_t slot)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_blocks[slot].state = State::Free;
            m_free.push_back(slot);
        }
        m_changed.notify_all();
    }

    void CipherStage()
    {
        for (;;) {
            size_t slot;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stopped || !m_filled.empty() || m_readDone; });
                if (m_stopped || m_filled.empty())
                    return;
                slot = m_filled.front();
                m_filled.pop_front();
                m_blocks[slot].state = State::Ciphering;
            }
            if (CancelRequested())
                return;
            Block& b = m_blocks[slot];
            const AgeResult r = m_mode == Mode::Seal ? Seal(b) : Open(b);
            if (!r.ok()) {
                Stop(r);
                return;
            }
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                b.state = State::Done;
            }
            m_changed.notify_all();
        }
    }

    AgeResult Seal(Block& b)
    {
        // An empty file is one empty last chunk.
        const size_t n = b.inBytes == 0 ? 1 : (b.inBytes + age::kChunkBytes - 1) / age::kChunkBytes;
        size_t outBytes = 0;
        for (size_t j = 0; j < n; ++j) {
            const size_t size = std::min(age::kChunkBytes, b.inBytes - j * age::kChunkBytes);
            age::SealChunk(m_key, b.seq * m_chunks + j, b.final && j == n - 1, b.in.data() + j * age::kChunkBytes, size,
                      b.out.data() + j * kSealedChunkBytes);
            outBytes += size + kTagBytes;
        }
        b.outBytes = outBytes;
        return {};
    }

    AgeResult Open(Block& b)
    {
        if (b.inBytes == 0)
            return Damaged(AgeDamage::Truncated);   // not even one chunk
        const size_t n = (b.inBytes + kSealedChunkBytes - 1) / kSealedChunkBytes;
        size_t outBytes = 0;
        for (size_t j = 0; j < n; ++j) {
            const size_t sealed = std::min(kSealedChunkBytes, b.inBytes - j * kSealedChunkBytes);
            const uint64_t counter = b.seq * m_chunks + j;
            const bool last = b.final && j == n - 1;
            if (sealed < kTagBytes)
                return Damaged(AgeDamage::Truncated);
            const size_t size = sealed - kTagBytes;
            if (last && size == 0 && counter > 0)
                return Damaged(AgeDamage::Chunk);   // only an empty file ends in an empty chunk
            const uint8_t* in = b.in.data() + j * kSealedChunkBytes;
            uint8_t* out = b.out.data() + j * age::kChunkBytes;
            if (age::OpenChunk(m_key, counter, last, in, size, out)) {
                outBytes += size;
                continue;
            }
            // `in` is intact: a full chunk that opens with the other flag
            // tells a cut or an extension of the file from a change.
            if (sealed == kSealedChunkBytes && age::OpenChunk(m_key, counter, !last, in, size, out))
                return Damaged(last ? AgeDamage::Truncated : AgeDamage::TrailingData);
            return Damaged(AgeDamage::Chunk);
        }
        b.outBytes = outBytes;
        return {};
    }

    void WriteStage()
    {
        uint64_t offset = m_outOffset;
        uint64_t written = 0;
        uint64_t writebackFrom = m_outOffset;
        for (;;) {
            size_t slot;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_stopped || (!m_order.empty() && m_blocks[m_order.front()].state == State::Done) ||
                           (m_readDone && m_order.empty());
                });
                if (m_stopped || m_order.empty())
                    return;
                slot = m_order.front();
                m_order.pop_front();
            }
            Block& b = m_blocks[slot];
            const int64_t limit = m_tuning.failWriteAfter;
            if (limit >= 0 && written + b.outBytes > static_cast<uint64_t>(limit)) {
                Stop(Failed(AgeFailure::Write, ENOSPC));
                return;
            }
            int err = 0;
            if (!WriteAllAt(m_outFd, b.out.data(), b.outBytes, offset, err)) {
                Stop(Failed(AgeFailure::Write, err));
                return;
            }
            offset += b.outBytes;
            written += b.outBytes;
            m_progress.done.store(b.position, std::memory_order_relaxed);
            const bool final = b.final;
            Release(slot);
            if (offset - writebackFrom >= kWritebackWindow) {
                // Start writing back what is done, so the flush before the
                // output gets its name does not wait for the whole file.
                ::sync_file_range(m_outFd, static_cast<off_t>(writebackFrom),
                                  static_cast<off_t>(offset - writebackFrom), SYNC_FILE_RANGE_WRITE);
                writebackFrom = offset;
            }
            if (final)
                return;
        }
    }

    const Mode m_mode;
    Source& m_source;
    const int m_outFd;
    const uint64_t m_outOffset;
    WorkCounters& m_progress;
    const AgeTuning& m_tuning;
    const size_t m_chunks;   // chunks per block
    uint8_t m_key[age::kKeyBytes];
    std::vector<Block> m_blocks;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<size_t> m_free, m_filled, m_order;   // m_order: published blocks in file order
    uint64_t m_nextSeq = 0;
    bool m_readDone = false;
    bool m_stopped = false;
    AgeResult m_result;
};

} // namespace

AgeArgs::~AgeArgs()
{
    // Wipe the whole buffer, not only the characters still in use.
    passphrase.resize(passphrase.capacity());
    sodium_memzero(passphrase.data(), passphrase.size());
}

AgeFileKey::AgeFileKey(const AgeFileKey& other) : m_bytes(other.m_bytes), m_valid(other.m_valid) {}

AgeFileKey& AgeFileKey::operator=(const AgeFileKey& other)
{
    m_bytes = other.m_bytes;
    m_valid = other.m_valid;
    return *this;
}

AgeFileKey::~AgeFileKey()
{
    Clear();
}

void AgeFileKey::Set(const uint8_t bytes[kFileKeyBytes])
{
    std::memcpy(m_bytes.data(), bytes, kFileKeyBytes);
    m_valid = true;
}

void AgeFileKey::Clear()
{
    sodium_memzero(m_bytes.data(), m_bytes.size());
    m_valid = false;
}

wxString AgeDamageText(AgeDamage damage)
{
    switch (damage) {
    case AgeDamage::Header: return "its header is not valid";
    case AgeDamage::HeaderMac: return "its header does not match its check value";
    case AgeDamage::Armor: return "its text armor is not valid";
    case AgeDamage::Chunk: return "part of its content fails its check";
    case AgeDamage::Truncated: return "it is cut short";
    case AgeDamage::TrailingData: return "data follows its end";
    case AgeDamage::None: break;
    }
    return wxString();
}

AgeUnlock CheckAgePassword(const std::filesystem::path& source, std::string_view passphrase,
                           const AgeTuning& tuning)
{
    AgeUnlock u;
    OpenedFile f;
    AgeResult r = OpenAgeFile(source, f);
    if (r.ok()) {
        Secret<kFileKeyBytes> fileKey;
        r = Unlock(f, passphrase, nullptr, tuning, fileKey.data());
        if (r.ok())
            u.key.Set(fileKey.data());
    }
    u.result = ToWork(r, source, {});
    return u;
}

namespace {

// Writes the header and the sealed payload of `source` into `out`, which
// is open and empty; the caller checks the source and commits.
AgeResult SealAll(Source& source, const AgeArgs& args, WorkCounters& progress, const AgeTuning& tuning,
                  AtomicFileWriter& out)
{

    // The payload needs only the random file key, so it can be encrypted
    // while scrypt wraps that key; the header has a fixed length and is
    // written last, in front.
    Secret<kFileKeyBytes> fileKey;
    Secret<age::kKeyBytes> payloadKey;
    uint8_t nonce[kNonceBytes];
    if (!age::RandomBytes(fileKey.data(), kFileKeyBytes) || !age::RandomBytes(nonce, sizeof nonce))
        return Failed(AgeFailure::Key, ENOMEM);
    age::PayloadKey(fileKey.data(), nonce, payloadKey.data());
    const int workFactor = tuning.workFactor;
    if (workFactor < 1 || workFactor > age::kMaxWorkFactor)
        return Failed(AgeFailure::Key, EINVAL);
    const uint64_t headerSize = age::HeaderSize(workFactor);
    int err = 0;
    if (!WriteAllAt(out.Fd(), nonce, sizeof nonce, headerSize, err))
        return Failed(AgeFailure::Write, err);

    auto writeHeader = [&]() -> AgeResult {
        std::vector<age::Stanza> stanzas(1);
        const bool wrapped = age::ScryptRecipient(args.passphrase, workFactor).Wrap(fileKey.data(), stanzas[0]);
        if (tuning.afterKeyDerivation)
            tuning.afterKeyDerivation();
        if (!wrapped)
            return Failed(AgeFailure::Key, ENOMEM);
        Secret<age::kKeyBytes> macKey;
        age::HeaderMacKey(fileKey.data(), macKey.data());
        const std::string header = age::WriteHeader(stanzas, macKey.data());
        int werr = 0;
        if (header.size() != headerSize ||
            !WriteAllAt(out.Fd(), reinterpret_cast<const uint8_t*>(header.data()), header.size(), 0, werr))
            return Failed(AgeFailure::Write, werr ? werr : EIO);
        return {};
    };

    AgeResult result;
    try {
        ChunkPipeline pipeline(ChunkPipeline::Mode::Seal, source, out.Fd(), headerSize + kNonceBytes,
                               payloadKey.data(), progress, tuning);
        if (tuning.overlapKeyDerivation) {
            AgeResult headerResult;
            std::thread keyThread([&] {
                headerResult = writeHeader();
                if (!headerResult.ok())
                    pipeline.Stop(headerResult);
            });
            struct Joiner {
                std::thread& t;
                ~Joiner() { t.join(); }
            };
            {
                const Joiner joiner{keyThread};
                result = pipeline.Run();
            }
            if (result.ok())
                result = headerResult;   // the payload may have finished first
        } else {
            result = writeHeader();
            if (result.ok())
                result = pipeline.Run();
        }
    } catch (const std::bad_alloc&) {
        return Failed(AgeFailure::Key, ENOMEM);
    } catch (const std::system_error& e) {   // no thread could be started
        return Failed(AgeFailure::Thread, e.code().value());
    }
    return result;
}

AgeResult EncryptAge(const AgeArgs& args, WorkCounters& progress, const AgeTuning& tuning, Failure& writerFailure)
{
    const UniqueFd src(::open(args.source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!src.Valid() || ::fstat(src.Get(), &st) != 0)
        return Failed(AgeFailure::OpenSource, errno);
    if (!S_ISREG(st.st_mode))
        return Failed(AgeFailure::OpenSource, EISDIR);
    const uint64_t total = static_cast<uint64_t>(st.st_size);
    progress.total.store(total, std::memory_order_relaxed);
    ::posix_fadvise(src.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The output is as private as its source: a 0600 file stays 0600.
    const unsigned bits = st.st_mode & 0777;
    AtomicFileWriter out;
    if ((writerFailure = out.Open(args.destination, bits, args.records)))
        return Failed(AgeFailure::OpenDestination, writerFailure.err);
    out.CopyMode(bits);
    FdSource source(src.Get(), {});
    const AgeResult result = SealAll(source, args, progress, tuning, out);
    if (!result.ok())
        return result;   // `out` drops the unfinished file
    // What was read must be the file as it was at the start: same length and
    // time, so nothing was added, cut or rewritten meanwhile.
    struct stat after;
    if (::fstat(src.Get(), &after) != 0)
        return Failed(AgeFailure::Read, errno);
    if (static_cast<uint64_t>(after.st_size) != total || progress.done.load() != total ||
        after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
        return Failed(AgeFailure::SourceChanged);
    if ((writerFailure = out.Commit(args.replaceExisting)))
        return Failed(AgeFailure::Commit, writerFailure.err);
    progress.done.store(total, std::memory_order_relaxed);
    return {};
}

AgeResult DecryptAge(const AgeArgs& args, WorkCounters& progress, const AgeTuning& tuning,
                     const AgeFileKey* unlocked, Failure& writerFailure)
{
    OpenedFile f;
    AgeResult result = OpenAgeFile(args.source, f);
    if (!result.ok())
        return result;
    progress.total.store(f.size, std::memory_order_relaxed);
    struct stat encrypted;
    const unsigned bits = ::fstat(f.fd.Get(), &encrypted) == 0 ? (encrypted.st_mode & 0777) : 0600;

    Secret<age::kKeyBytes> payloadKey;
    {
        Secret<kFileKeyBytes> fileKey;
        result = Unlock(f, args.passphrase, unlocked, tuning, fileKey.data());
        if (!result.ok())
            return result;
        if (progress.CancelRequested())
            return Cancelled();
        uint8_t nonce[kNonceBytes];
        size_t got = 0;
        const Source::Status s = f.source->ReadFull(nonce, sizeof nonce, got);
        if (s != Source::Status::Ok)
            return SourceFailure(*f.source, s, AgeDamage::Armor);
        if (got < sizeof nonce)
            return Damaged(AgeDamage::Truncated);
        age::PayloadKey(fileKey.data(), nonce, payloadKey.data());
    }

    AtomicFileWriter out;
    if ((writerFailure = out.Open(args.destination, bits, args.records)))
        return Failed(AgeFailure::OpenDestination, writerFailure.err);
    out.CopyMode(bits);
    try {
        ChunkPipeline pipeline(ChunkPipeline::Mode::Open, *f.source, out.Fd(), 0, payloadKey.data(), progress,
                               tuning);
        result = pipeline.Run();
    } catch (const std::bad_alloc&) {
        return Failed(AgeFailure::Key, ENOMEM);
    } catch (const std::system_error& e) {
        return Failed(AgeFailure::Thread, e.code().value());
    }
    if (!result.ok())
        return result;
    if ((writerFailure = out.Commit(args.replaceExisting)))
        return Failed(AgeFailure::Commit, writerFailure.err);
    progress.done.store(f.size, std::memory_order_relaxed);
    return {};
}

} // namespace

WorkResult EncryptAgeFile(const AgeArgs& args, WorkCounters& progress, const AgeTuning& tuning)
{
    Failure writerFailure;
    const AgeResult r = EncryptAge(args, progress, tuning, writerFailure);
    // The writer names the file it could not create or save.
    if (writerFailure && (r.failure == AgeFailure::OpenDestination || r.failure == AgeFailure::Commit))
        return WorkResult::Failed(writerFailure);
    return ToWork(r, args.source, args.destination);
}

WorkResult EncryptAgeSource(const AgeArgs& args, ByteSource& source, WorkCounters& progress,
                            const AgeTuning& tuning, const AgeNaming& naming)
{
    const uint64_t total = source.Size();
    progress.total.store(total, std::memory_order_relaxed);
    AtomicFileWriter out;
    if (Failure f = out.Open(args.destination, naming.mode, args.records))
        return WorkResult::Failed(std::move(f));
    out.CopyMode(naming.mode);
    StreamSource stream(source);
    const AgeResult r = SealAll(stream, args, progress, tuning, out);
    if (!r.ok()) {
        if (r.status == WorkStatus::Failed && r.failure == AgeFailure::Read && stream.ReadFailure())
            return WorkResult::Failed(stream.ReadFailure());
        return ToWork(r, args.source, args.destination);
    }
    LateBytes late;
    if (stream.Position() != total || source.TakeLateBytes(late))   // a sealed chunk is never sealed again
        return WorkResult::Failed({Action::SourceChanged, FromFsPath(args.source)});
    if (Failure f = source.CheckUnchanged())
        return WorkResult::Failed(std::move(f));
    if (naming.nextName) {
        fs::path given;
        if (Failure f = out.CommitUnderFirstFreeName(
                [&](int attempt) { return attempt == 0 ? args.destination : naming.nextName(attempt); }, given))
            return WorkResult::Failed(std::move(f));
        if (naming.taken)
            *naming.taken = FromFsPath(given);
    } else {
        if (Failure f = out.Commit(args.replaceExisting))
            return WorkResult::Failed(std::move(f));
        if (naming.taken)
            *naming.taken = FromFsPath(args.destination);
    }
    progress.done.store(total, std::memory_order_relaxed);
    return {};
}

WorkResult DecryptAgeFile(const AgeArgs& args, WorkCounters& progress, const AgeTuning& tuning,
                          const AgeFileKey* unlocked)
{
    Failure writerFailure;
    const AgeResult r = DecryptAge(args, progress, tuning, unlocked, writerFailure);
    if (writerFailure && (r.failure == AgeFailure::OpenDestination || r.failure == AgeFailure::Commit))
        return WorkResult::Failed(writerFailure);
    return ToWork(r, args.source, args.destination);
}

AgeWorker::AgeWorker(Mode mode, AgeArgs args, AgeTuning tuning, AgeFileKey unlocked)
    : m_mode(mode), m_args(std::move(args)), m_tuning(std::move(tuning)), m_unlocked(std::move(unlocked)),
      m_thread(*this, [this] {
          Finish(m_mode == Mode::Encrypt ? EncryptAgeFile(m_args, Counters(), m_tuning)
                                         : DecryptAgeFile(m_args, Counters(), m_tuning, &m_unlocked));
      })
{
}

WorkResult AgeWorker::Wait()
{
    m_thread.Join();
    return Outcome();
}

} // namespace zel
