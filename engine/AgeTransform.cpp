/*
 * Encrypts a file or another byte source into the age format and decrypts such files, with a
 * passphrase or with keys. Decryption goes through OpenAgeFile, which parses the header, then
 * Unlock, which recovers the file key, then a pipeline run with StreamCipher in Open mode;
 * encryption goes through SealSource and SealAll to the same pipeline in Seal mode. Source hides
 * whether the input is armored, and it must stand right after the header when the payload nonce is
 * read. Output is written through an AtomicFileWriter and takes its final name in CommitOutput,
 * only after the whole run succeeded.
 */
#include "engine/AgeTransform.h"
#include "engine/Pipeline.h"

#include "base/FileSystem.h"
#include "base/UniqueFd.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <sys/sysinfo.h>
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

// OpenAgeFile parses again after each step and puts back what it read past the header: a 150-byte
// header in a first read of 512 leaves 362 bytes to return.
constexpr size_t kHeaderStep = 512;             // then the header grows by this much at a time
constexpr size_t kArmorReadBytes = 64 * 1024;

// Failures of the format, named after the file read.
WorkResult Failed(Action what, const std::filesystem::path& path, int err = 0)
{
    return WorkResult::Failed({what, FromFsPath(path), err});
}

// Carries a Reason where Failed carries an errno, so that a cut file, a changed header and broken
// armor can be told apart.
WorkResult Damaged(const std::filesystem::path& path, Reason damage)
{
    return WorkResult::Failed({Action::Damaged, FromFsPath(path), damage});
}

WorkResult OutOfMemory(int err = ENOMEM)
{
    return WorkResult::Failed({Action::OutOfMemory, wxString(), err});
}

// Secret bytes on the stack, wiped on every path.
template <size_t N>
struct Secret {
    uint8_t bytes[N] = {};
    // sodium_memzero is used because a plain memset on memory about to die may be optimized away.
    ~Secret() { sodium_memzero(bytes, N); }
    uint8_t* data() { return bytes; }
};

// The decoded bytes of an age file, from a plain or an armored file, with
// room to put back what the header reader took too much.
class Source {
public:
    // The end of the data is not a status of its own: it shows as Ok with fewer bytes than asked.
    // FdSource gives only Ok or Error; Malformed comes from ArmorSource.
    enum class Status { Ok, Error, Malformed };
    virtual ~Source() = default;

    // Fills `size` bytes; fewer only at the end of the data.
    Status ReadFull(uint8_t* p, size_t size, size_t& got)
    {
        // Bytes put back by Unread go out first. A request they cover completely never reaches
        // ReadSome.
        got = std::min(size, Backlog());
        if (got > 0)
            std::memcpy(p, m_back.data() + m_backPos, got);
        m_backPos += got;
        if (Backlog() == 0) {
            m_back.clear();
            m_backPos = 0;
        }
        // ReadSome may deliver less than asked, so it is called until the request is full or the
        // data ends.
        while (got < size) {
            size_t n = 0;
            const Status s = ReadSome(p + got, size - got, n);
            if (s != Status::Ok)
                return s;
            // Zero bytes with Ok is taken as the end of the data, so a ReadSome must not return
            // that while more may still come.
            if (n == 0)
                break;
            got += n;
        }
        return Status::Ok;
    }

    // The bytes go in at m_backPos, ahead of any backlog not yet handed out, so they are the next
    // ones read. `p` must not point into m_back itself, because the insertion can move that
    // buffer.
    void Unread(const uint8_t* p, size_t size)
    {
        m_back.insert(m_back.begin() + static_cast<std::ptrdiff_t>(m_backPos), p, p + size);
    }

    // How far into the file the data handed out reaches, for progress.
    virtual uint64_t Position() const = 0;
    // Meaningful after a Status::Error; a Malformed result sets no errno.
    int Error() const { return m_err; }

protected:
    virtual Status ReadSome(uint8_t* p, size_t size, size_t& got) = 0;
    size_t Backlog() const { return m_back.size() - m_backPos; }
    int m_err = 0;

private:
    // The part before m_backPos was already handed out; the rest is still to be read.
    std::vector<uint8_t> m_back;
    size_t m_backPos = 0;
};

class FdSource : public Source {
public:
    // `start`: the first bytes of the file, already read from `fd`.
    FdSource(int fd, const std::vector<uint8_t>& start) : m_fd(fd), m_read(start.size())
    {
        // The start bytes become backlog, yet m_read already counts them, since they were taken
        // from `fd` before this object existed.
        Unread(start.data(), start.size());
    }

    // Bytes taken from the file less those still waiting: with 512 read and 362 of them put back,
    // the position is 150.
    uint64_t Position() const override { return m_read - Backlog(); }

protected:
    Status ReadSome(uint8_t* p, size_t size, size_t& got) override
    {
        // A read interrupted by a signal before it got any data is simply repeated. A short read
        // needs no care here, because ReadFull asks again.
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

// Decodes armor as it is read. Position counts the raw text given to the decoder, which is the
// unit of the file size used as the progress total. It can run ahead of the decoded bytes handed
// out, and Unread does not lower it.
class ArmorSource : public Source {
public:
    ArmorSource(int fd, std::vector<uint8_t> rawStart) : m_fd(fd), m_raw(std::move(rawStart)) {}
    uint64_t Position() const override { return m_rawConsumed; }

protected:
    Status ReadSome(uint8_t* p, size_t size, size_t& got) override
    {
        got = 0;
        // Repeats until there is at least one decoded byte or the file ends. A piece of the file
        // may decode to nothing, such as white space before the armor, and returning zero bytes
        // for it would look like the end of the data to ReadFull.
        while (m_pos == m_decoded.size() && !m_end) {
            m_decoded.clear();
            m_pos = 0;
            // On the first pass m_raw holds the bytes the constructor received, so they are
            // decoded before anything more is read. After every Feed it is cleared, and the next
            // pass reads from the file.
            if (m_raw.empty()) {
                m_raw.resize(kArmorReadBytes);
                size_t n = 0;
                // The assignment is intended: it keeps the errno for Error() and leaves 0 after a
                // successful read.
                if ((m_err = ReadAll(m_fd, m_raw.data(), m_raw.size(), n)))
                    return Status::Error;
                m_raw.resize(n);
                if (n == 0) {
                    // A file that stops before the armor's end line is broken, not merely short,
                    // so the end counts only when the decoder saw a complete block.
                    if (!m_decoder.Finish())
                        return Status::Malformed;
                    m_end = true;
                    break;
                }
            }
            m_rawConsumed += m_raw.size();
            const bool ok = m_decoder.Feed(m_raw.data(), m_raw.size(), m_decoded);
            m_raw.clear();
            // The call fails even when good bytes were decoded ahead of the bad spot; they are not
            // copied out.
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

// A read error keeps its errno. For broken content the caller chooses the reason, because the same
// status can arise while reading the header or the payload.
WorkResult SourceFailure(const Source& source, Source::Status status, const std::filesystem::path& path,
                         Reason malformed)
{
    if (status == Source::Status::Error)
        return Failed(Action::Read, path, source.Error());
    return Damaged(path, malformed);
}

// The payload of an opened age file as the pipeline's input.
class PayloadInput final : public PipelineInput {
public:
    // Keeps references only, so the source and the path must outlive the pipeline run.
    PayloadInput(Source& source, const std::filesystem::path& path) : m_source(source), m_path(path) {}
    Failure ReadFull(uint8_t* data, size_t size, size_t& got) override
    {
        const Source::Status s = m_source.ReadFull(data, size, got);
        // A short `got` passes through as success; that is how the pipeline learns of the end of
        // the input.
        if (s == Source::Status::Ok)
            return {};
        return SourceFailure(m_source, s, m_path, Reason::AgeArmor).failure;
    }
    uint64_t Position() const override { return m_source.Position(); }

private:
    Source& m_source;
    const std::filesystem::path& m_path;
};

// An age file opened for decryption, its header read and parsed.
struct OpenedFile {
    // Owns the descriptor that `source` reads from without closing it. Members are destroyed in
    // reverse order, so declaring it before `source` keeps the descriptor open for as long as the
    // source exists.
    OpenedSource file;
    bool armored = false;
    std::unique_ptr<Source> source;   // positioned right after the header
    // Exactly the header's bytes as read from the file, because the header MAC is computed over
    // them and not over the parsed form.
    std::vector<uint8_t> header;
    age::Header parsed;
};

// `forKeys`: the caller holds identities, so a header without a scrypt
// stanza is for them to try.
WorkResult OpenAgeFile(const std::filesystem::path& path, OpenedFile& f, bool forKeys = false)
{
    if (Failure failure = OpenSourceFile(FromFsPath(path), f.file))
        return WorkResult::Failed(std::move(failure));
    const int fd = f.file.fd.Get();

    std::vector<uint8_t> probe(age::kDetectBytes);
    size_t got = 0;
    if (const int err = ReadAll(fd, probe.data(), probe.size(), got))
        return Failed(Action::Read, path, err);
    // A probe that came back short holds the entire file, which tells DetectAge that no further
    // bytes could change its answer.
    const bool whole = got < probe.size();
    probe.resize(got);
    const age::AgeStart start = age::DetectAge(probe.data(), probe.size(), whole);
    if (start.look == age::AgeLook::NotAge)
        return Failed(Action::NotAge, path);
    // These leading bytes are dropped before a source is built, so neither the armor decoder nor
    // the header parser meets them.
    probe.erase(probe.begin(), probe.begin() + static_cast<std::ptrdiff_t>(start.bom));
    f.armored = start.look == age::AgeLook::Armored;
    if (f.armored) {
        f.source = std::make_unique<ArmorSource>(fd, std::move(probe));
    } else {
        f.source = std::make_unique<FdSource>(fd, probe);
    }

    HeaderParse parse;
    // Adds one step at a time and parses everything read so far from the beginning. A 700-byte
    // header is Incomplete after 512 bytes, parses after 1024, and leaves 324 bytes to put back.
    for (;;) {
        const size_t had = f.header.size();
        f.header.resize(had + kHeaderStep);
        const Source::Status s = f.source->ReadFull(f.header.data() + had, kHeaderStep, got);
        if (s != Source::Status::Ok)
            return SourceFailure(*f.source, s, path, f.armored ? Reason::AgeArmor : Reason::AgeHeader);
        // Trimmed before parsing; otherwise the zeros that resize added would be parsed as file
        // content after a short read.
        f.header.resize(had + got);
        parse = age::ParseHeader(f.header.data(), f.header.size());
        if (parse.status != HeaderStatus::Incomplete)
            break;
        // Tested after parsing, so a short last step still gets its chance to complete the header.
        // Only a further step that brings nothing proves that the file ended too early.
        if (got == 0)
            return Damaged(path, Reason::AgeHeader);   // the file ends inside its header
    }
    if (parse.status == HeaderStatus::NotAge && age::IsOtherVersion(f.header.data(), f.header.size()))
        return Failed(Action::AgeVersion, path);
    if (parse.status != HeaderStatus::Ok)
        return Damaged(path, Reason::AgeHeader);   // it started like an age file, so it is a broken one
    // The stanza's rules need no passphrase; they are checked before any key work.
    switch (age::ScryptIdentity({}).Check(parse.header.stanzas)) {
    // No scrypt stanza: a passphrase cannot open this file, so it goes on only when the caller has
    // identities to try.
    case UnwrapStatus::NotMine:
        if (!forKeys)
            return Failed(Action::AgeKeysOnly, path);
        break;
    case UnwrapStatus::WorkFactorTooHigh:
        return Failed(Action::WorkFactorTooHigh, path);
    case UnwrapStatus::Ok:
        break;
    // Any other answer means that the scrypt stanza breaks the format's rules.
    default:
        return Damaged(path, Reason::AgeHeader);
    }
    f.parsed = std::move(parse.header);
    // What was read past the header already belongs to the nonce and the payload. It has to be put
    // back before the resize below cuts it off, and then the source stands right after the header.
    const size_t excess = f.header.size() - f.parsed.headerBytes;
    f.source->Unread(f.header.data() + f.parsed.headerBytes, excess);
    f.header.resize(f.parsed.headerBytes);
    return {};
}

// Bytes of memory the system can give without swapping: MemAvailable,
// or what sysinfo calls free where /proc is not mounted; 0 when unknown.
uint64_t AvailableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    // Falls through to sysinfo also when the file opens but has no MemAvailable line.
    for (std::string line; std::getline(meminfo, line);) {
        unsigned long long kib = 0;
        // The kernel's kB here is 1024 bytes.
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kib) == 1)
            return uint64_t{kib} * 1024;
    }
    struct sysinfo info;
    if (::sysinfo(&info) != 0)
        return 0;
    // sysinfo counts in units of mem_unit bytes. Widening to 64 bits before the sum and the
    // product avoids overflow where unsigned long has 32 bits.
    return (uint64_t{info.freeram} + info.bufferram) * info.mem_unit;
}

// scrypt's table must stay in memory: swapped out, its random reads would
// take hours. A little more is kept free for everything else.
constexpr uint64_t kMemoryMargin = 64ull << 20;

// A header without a scrypt stanza, with the identities held.
WorkResult UnlockWithKeys(const OpenedFile& f, const std::filesystem::path& path, const age::IdentityList& identities,
                          uint8_t fileKey[kFileKeyBytes])
{
    // The result is mapped so that a failure speaks of keys, not of a wrong password: having no
    // matching stanza and failing to open one look the same to the user.
    switch (age::UnwrapWithAny(identities, f.parsed.stanzas, fileKey)) {
    case UnwrapStatus::Ok:
        break;
    case UnwrapStatus::NotMine:
    case UnwrapStatus::WrongKey:
        return Failed(Action::NotForYourKeys, path);
    case UnwrapStatus::NoResources:
        return OutOfMemory();
    default:
        return Damaged(path, Reason::AgeHeader);
    }
    // Each stanza's tag proved the key; only a changed header can fail here.
    if (!age::HeaderMacMatches(fileKey, f.parsed, f.header.data()))
        return Damaged(path, Reason::AgeHeaderMac);
    return {};
}

// Recovers the file key by the cheapest way that applies: a key already known, then the identities
// when there is no scrypt stanza, then the passphrase. `fileKey` may be relied on only when the
// result is ok.
WorkResult Unlock(const OpenedFile& f, const std::filesystem::path& path, std::string_view passphrase,
                  const AgeFileKey* hint, const AgeTuning& tuning, uint8_t fileKey[kFileKeyBytes],
                  WorkCounters* progress, const age::IdentityList& identities = {})
{
    // The hint is used only if it verifies this header's MAC. A key from another file, or from an
    // earlier state of this one, therefore falls through to the normal way and does no harm.
    if (hint && hint->valid() && age::HeaderMacMatches(hint->data(), f.parsed, f.header.data())) {
        std::memcpy(fileKey, hint->data(), kFileKeyBytes);
        return {};
    }
    // A work factor of 0 stands for a header without a scrypt stanza.
    if (age::ScryptWorkFactor(f.parsed.stanzas) == 0)
        return UnlockWithKeys(f, path, identities, fileKey);
    // At work factor 18 the table takes 2^18 x 1 KiB = 256 MiB, so with the margin 320 MiB must be
    // available.
    const uint64_t needed = age::ScryptTableBytes(age::ScryptWorkFactor(f.parsed.stanzas)) + kMemoryMargin;
    // A nonzero value in the tuning replaces the measurement.
    const uint64_t available = tuning.availableMemory ? tuning.availableMemory : AvailableMemory();
    // When the available memory is unknown (0), the derivation is attempted anyway.
    if (available != 0 && needed > available) {
        Failure tooMuch(Action::KeyNeedsMoreMemory, FromFsPath(path));
        tooMuch.size = needed;
        tooMuch.limit = available;
        return WorkResult::Failed(std::move(tooMuch));
    }
    const UnwrapStatus unwrapped = age::ScryptIdentity(passphrase, progress).Unwrap(f.parsed.stanzas, fileKey);
    // Called whatever the outcome, before the result is looked at.
    if (tuning.afterKeyDerivation)
        tuning.afterKeyDerivation();
    switch (unwrapped) {
    case UnwrapStatus::Ok:
        break;
    case UnwrapStatus::Cancelled:
        return WorkResult::Cancelled();
    case UnwrapStatus::WrongKey:
        return Failed(Action::WrongPassword, path);
    case UnwrapStatus::NoResources:
        return OutOfMemory();
    default:   // OpenAgeFile checked the stanza
        return Damaged(path, Reason::AgeHeader);
    }
    // The password is right; only a changed header can fail here.
    if (!age::HeaderMacMatches(fileKey, f.parsed, f.header.data()))
        return Damaged(path, Reason::AgeHeaderMac);
    return {};
}

// age's STREAM on the pipeline: each 64 KiB chunk is sealed or opened on
// its own under its counter, so blocks of chunks go to all cores at once.
class StreamCipher final : public BlockCipher {
public:
    enum class Mode { Seal, Open };

    // At least one chunk per block, since a block size of zero would never move any data. The key
    // is copied and wiped with the cipher, but the path is only referenced and must outlive it.
    StreamCipher(Mode mode, const uint8_t key[age::kKeyBytes], size_t chunksPerBlock,
                 const std::filesystem::path& source)
        : m_mode(mode), m_chunks(std::max<size_t>(chunksPerBlock, 1)), m_source(source)
    {
        std::memcpy(m_key, key, age::kKeyBytes);
    }
    ~StreamCipher() override { sodium_memzero(m_key, sizeof m_key); }

    // With 4 chunks per block, sealing takes 262144 bytes and yields up to 262208; opening takes
    // 262208.
    size_t InputBytes() const override
    {
        return m_chunks * (m_mode == Mode::Seal ? age::kChunkBytes : kSealedChunkBytes);
    }
    // The sealed size serves both modes; opening needs 16 bytes less per chunk.
    size_t OutputBytes() const override { return m_chunks * kSealedChunkBytes; }
    // Blocks may be processed in any order because Apply changes no member: the counters come from
    // the block's sequence number alone.
    bool Parallel() const override { return true; }
    WorkResult Apply(PipelineBlock& b) override { return m_mode == Mode::Seal ? Seal(b) : Open(b); }

private:
    WorkResult Seal(PipelineBlock& b)
    {
        // An empty file is one empty last chunk.
        const size_t n = b.inBytes == 0 ? 1 : (b.inBytes + age::kChunkBytes - 1) / age::kChunkBytes;
        size_t outBytes = 0;
        for (size_t j = 0; j < n; ++j) {
            // Only the last chunk can be short. For 100000 bytes there are two chunks, of 65536
            // and 34464 bytes, and 100032 bytes come out with the two tags.
            const size_t size = std::min(age::kChunkBytes, b.inBytes - j * age::kChunkBytes);
            // The counter numbers chunks through the whole stream: with 4 chunks per block, chunk
            // 1 of block 2 has counter 9. This holds only if every block before the final one is
            // full. The last flag goes to a single chunk, the end of the final block.
            age::SealChunk(m_key, b.seq * m_chunks + j, b.final && j == n - 1, b.in.data() + j * age::kChunkBytes,
                           size, b.out.data() + j * kSealedChunkBytes);
            outBytes += size + kTagBytes;
        }
        b.outBytes = outBytes;
        return {};
    }

    WorkResult Open(PipelineBlock& b)
    {
        if (b.inBytes == 0)
            return Damaged(m_source, Reason::AgeTruncated);   // not even one chunk
        // Rounded up, so a short rest counts as a chunk: 65560 bytes make one full sealed chunk
        // and a rest of 8, which is refused below as truncated.
        const size_t n = (b.inBytes + kSealedChunkBytes - 1) / kSealedChunkBytes;
        size_t outBytes = 0;
        for (size_t j = 0; j < n; ++j) {
            const size_t sealed = std::min(kSealedChunkBytes, b.inBytes - j * kSealedChunkBytes);
            const uint64_t counter = b.seq * m_chunks + j;
            // The flag is part of what a chunk authenticates. If the chunk at the end of the file
            // opens only as "not last", more chunks once followed it and the file was cut; if an
            // earlier one opens only as "last", something was added after the end.
            const bool last = b.final && j == n - 1;
            if (sealed < kTagBytes)
                return Damaged(m_source, Reason::AgeTruncated);
            // Cannot wrap around, because anything shorter than a tag was refused just above.
            const size_t size = sealed - kTagBytes;
            if (last && size == 0 && counter > 0)
                return Damaged(m_source, Reason::AgeChunk);   // only an empty file ends in an empty chunk
            // The strides differ: sealed chunks lie 65552 bytes apart in the input, plain ones are
            // packed 65536 apart in the output.
            const uint8_t* in = b.in.data() + j * kSealedChunkBytes;
            uint8_t* out = b.out.data() + j * age::kChunkBytes;
            if (age::OpenChunk(m_key, counter, last, in, size, out)) {
                outBytes += size;
                continue;
            }
            // `in` is intact: a full chunk that opens with the other flag
            // tells a cut or an extension of the file from a change.
            if (sealed == kSealedChunkBytes && age::OpenChunk(m_key, counter, !last, in, size, out))
                return Damaged(m_source, last ? Reason::AgeTruncated : Reason::AgeTrailingData);
            // Reached when neither flag fits, or when the chunk is short. A short chunk is not
            // tried again, as only the last one may be short.
            return Damaged(m_source, Reason::AgeChunk);
        }
        // Set only after every chunk in the block authenticated; a failed block reports no output
        // length.
        b.outBytes = outBytes;
        return {};
    }

    const Mode m_mode;
    const size_t m_chunks;   // chunks per block
    const std::filesystem::path& m_source;
    uint8_t m_key[age::kKeyBytes];
};

PipelineTuning RingTuning(const AgeTuning& tuning)
{
    PipelineTuning ring;
    ring.ringBlocks = tuning.ringBlocks;
    ring.cipherThreads = tuning.cipherThreads;
    ring.failWriteAfter = tuning.failWriteAfter;
    return ring;
}

} // namespace

// Growing a string to its own capacity does not reallocate, so the wipe hits the very buffer that
// held the passphrase.
AgeArgs::~AgeArgs()
{
    // Wipe the whole buffer, not only the characters still in use.
    passphrase.resize(passphrase.capacity());
    sodium_memzero(passphrase.data(), passphrase.size());
}

// The copy is a key of its own, wiped by its own destructor; clearing one leaves the other usable.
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

// Also drops the valid flag, so that Unlock does not take the wiped bytes for a hint.
void AgeFileKey::Clear()
{
    sodium_memzero(m_bytes.data(), m_bytes.size());
    m_valid = false;
}

// Proves the passphrase from the header alone, so a damaged payload goes unnoticed here. A file
// for key recipients only is refused. The returned key is set only on success, and DecryptAgeFile
// can take it to skip a second scrypt run.
AgeUnlock CheckAgePassword(const std::filesystem::path& source, std::string_view passphrase,
                           const AgeTuning& tuning, WorkCounters* progress)
{
    AgeUnlock u;
    OpenedFile f;
    u.result = OpenAgeFile(source, f);
    if (u.result.ok()) {
        Secret<kFileKeyBytes> fileKey;
        u.result = Unlock(f, source, passphrase, nullptr, tuning, fileKey.data(), progress);
        if (u.result.ok())
            u.key.Set(fileKey.data());
    }
    return u;
}

namespace {

// Age's armor around the sealed stream.
class ArmorEncoding final : public OutputEncoding {
public:
    void Feed(const uint8_t* data, size_t size, std::string& out) override { m_encoder.Feed(data, size, out); }
    // Called once, after the header and the whole payload went through the same encoder. They must
    // share it because an armor line holds 48 bytes: a 150-byte header with its nonce makes 166,
    // three lines and 22 bytes of a fourth.
    void Finish(std::string& out) { m_encoder.Finish(out); }

private:
    age::ArmorEncoder m_encoder;
};

// Writes `header` (with the payload nonce) and then the sealed payload, in
// stream order; armored when asked, the armor's last line after the payload.
WorkResult SealAfterHeader(PipelineInput& input, const AgeArgs& args, WorkCounters& progress,
                           const AgeTuning& tuning, AtomicFileWriter& out, const std::string& header,
                           const uint8_t payloadKey[age::kKeyBytes])
{
    std::optional<ArmorEncoding> armor;
    std::string text;
    if (args.armor) {
        armor.emplace();
        armor->Feed(reinterpret_cast<const uint8_t*>(header.data()), header.size(), text);
    } else {
        text = header;
    }
    if (const int err = WriteAllAt(out.Fd(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0))
        return Failed(Action::Write, args.destination, err);
    StreamCipher cipher(StreamCipher::Mode::Seal, payloadKey, tuning.chunksPerBlock, args.source);
    // The armored length is not known in advance, so the pipeline reports through this variable
    // where its encoded output stops, and the closing text is written there.
    uint64_t end = text.size();
    PipelineOutput output{out.Fd(), text.size(), FromFsPath(args.destination), FromFsPath(args.source), args.flush};
    if (armor) {
        output.encoding = &*armor;
        output.encodedEnd = &end;
    }
    WorkResult result = TransformPipeline(input, cipher, output, progress, RingTuning(tuning)).Run();
    if (!result.ok() || !armor)
        return result;
    // The buffer still holds the header text, which must not be written a second time.
    text.clear();
    armor->Finish(text);
    if (const int err = WriteAllAt(out.Fd(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), end))
        return Failed(Action::Write, args.destination, err);
    return {};
}

// A header of one stanza per recipient: wrapping takes microseconds, so the
// header is made and written first.
WorkResult SealForKeys(PipelineInput& input, const AgeArgs& args, WorkCounters& progress, const AgeTuning& tuning,
                       AtomicFileWriter& out, const uint8_t fileKey[kFileKeyBytes], const uint8_t nonce[kNonceBytes],
                       const uint8_t payloadKey[age::kKeyBytes])
{
    // One stanza per recipient, in the recipients' order; a single failed wrap abandons the whole
    // file.
    std::vector<age::Stanza> stanzas(args.recipients.size());
    for (size_t i = 0; i < stanzas.size(); ++i)
        if (!args.recipients[i]->Wrap(fileKey, stanzas[i]))
            return OutOfMemory();
    Secret<age::kKeyBytes> macKey;
    age::HeaderMacKey(fileKey, macKey.data());
    std::string header = age::WriteHeader(stanzas, macKey.data());
    // The nonce sits directly after the header, where DecryptAgeFile reads it.
    header.append(reinterpret_cast<const char*>(nonce), kNonceBytes);
    return SealAfterHeader(input, args, progress, tuning, out, header, payloadKey);
}

// Writes the header and the sealed payload of `input` into `out`, which
// is open and empty; the caller checks the source and commits.
WorkResult SealAll(PipelineInput& input, const AgeArgs& args, WorkCounters& progress, const AgeTuning& tuning,
                   AtomicFileWriter& out)
{
    // The payload needs only the random file key, so it can be encrypted
    // while scrypt wraps that key; the header has a fixed length and is
    // written last, in front.
    Secret<kFileKeyBytes> fileKey;
    Secret<age::kKeyBytes> payloadKey;
    // Stored in the clear in the file, so it needs no wiping.
    uint8_t nonce[kNonceBytes];
    if (!age::RandomBytes(fileKey.data(), kFileKeyBytes) || !age::RandomBytes(nonce, sizeof nonce))
        return OutOfMemory();
    age::PayloadKey(fileKey.data(), nonce, payloadKey.data());
    // Recipients take precedence: when there are any, the passphrase is not used.
    if (!args.recipients.empty())
        return SealForKeys(input, args, progress, tuning, out, fileKey.data(), nonce, payloadKey.data());
    const int workFactor = tuning.workFactor;
    if (workFactor < 1 || workFactor > age::kMaxWorkFactor)
        return OutOfMemory(EINVAL);
    // Known before the header exists, which fixes the layout: with a 150-byte header the nonce
    // goes to offset 150 and the sealed payload starts at 166.
    const uint64_t headerSize = age::HeaderSize(workFactor);
    // May run on the key thread while the payload is being sealed. It only reads the file key, and
    // the pipeline works with the payload key.
    auto makeHeader = [&](std::string& header) -> WorkResult {
        std::vector<age::Stanza> stanzas(1);
        const bool wrapped = age::ScryptRecipient(args.passphrase, workFactor).Wrap(fileKey.data(), stanzas[0]);
        if (tuning.afterKeyDerivation)
            tuning.afterKeyDerivation();
        if (!wrapped)
            return OutOfMemory();
        Secret<age::kKeyBytes> macKey;
        age::HeaderMacKey(fileKey.data(), macKey.data());
        header = age::WriteHeader(stanzas, macKey.data());
        return {};
    };
    if (args.armor) {
        // The armor has no fixed positions to leave the header's place
        // open at: the key is wrapped first, then the payload follows.
        std::string header;
        if (WorkResult made = makeHeader(header); !made.ok())
            return made;
        header.append(reinterpret_cast<const char*>(nonce), kNonceBytes);
        return SealAfterHeader(input, args, progress, tuning, out, header, payloadKey.data());
    }
    if (const int err = WriteAllAt(out.Fd(), nonce, sizeof nonce, headerSize))
        return Failed(Action::Write, args.destination, err);
    auto writeHeader = [&]() -> WorkResult {
        std::string header;
        if (WorkResult made = makeHeader(header); !made.ok())
            return made;
        // A header of another length would run into the nonce or leave a gap before it, so it is
        // refused and not written.
        if (header.size() != headerSize)
            return Failed(Action::Write, args.destination, EIO);
        if (const int err = WriteAllAt(out.Fd(), reinterpret_cast<const uint8_t*>(header.data()), header.size(), 0))
            return Failed(Action::Write, args.destination, err);
        return {};
    };

    StreamCipher cipher(StreamCipher::Mode::Seal, payloadKey.data(), tuning.chunksPerBlock, args.source);
    const PipelineOutput output{out.Fd(), headerSize + kNonceBytes, FromFsPath(args.destination),
                                FromFsPath(args.source), args.flush};
    const PipelineTuning ring = RingTuning(tuning);
    TransformPipeline pipeline(input, cipher, output, progress, ring);
    // Without overlap the header is finished first, and a failure there means no payload is sealed
    // at all.
    if (!tuning.overlapKeyDerivation) {
        WorkResult result = writeHeader();
        return result.ok() ? pipeline.Run() : result;
    }
    // Written by the key thread and read here only after the join, so it needs no lock.
    WorkResult headerResult;
    std::thread keyThread;
    try {
        keyThread = std::thread([&] {
            headerResult = writeHeader();
            // Stops the pipeline early, since a payload without a header is useless.
            if (!headerResult.ok())
                pipeline.Stop(headerResult);
        });
    } catch (const std::system_error& e) {
        return WorkResult::Failed({Action::StartThread, wxString(), e.code().value()});
    }
    // Runs on this thread while the key thread writes in front of it. The two never touch the same
    // bytes of the output, as one stays below headerSize and the other starts after the nonce.
    WorkResult result = pipeline.Run();
    // Must come before any return from here on: the thread uses this function's locals, and
    // destroying a joinable std::thread ends the process.
    keyThread.join();
    return result.ok() ? headerResult : result;   // the payload may have finished first
}

// Encrypts any byte source: the file to encrypt, or the folder packer.
WorkResult SealSource(const AgeArgs& args, ByteSource& source, WorkCounters& progress, const AgeTuning& tuning,
                      unsigned mode, const std::function<std::filesystem::path(int attempt)>& nextName,
                      std::filesystem::path& given)
{
    // Taken once at the start, and compared below with the bytes really read.
    const uint64_t total = source.Size();
    progress.total.store(total, std::memory_order_relaxed);
    AtomicFileWriter out;
    if (Failure f = out.Open(args.destination, mode, args.records))
        return WorkResult::Failed(std::move(f));
    out.CopyMode(mode);
    ByteSourceInput input(source);
    WorkResult result = SealAll(input, args, progress, tuning, out);
    if (!result.ok())
        return result;   // `out` drops the unfinished file
    // A source that grew or shrank during the run is caught here. This check and the next come
    // before the commit, so a changed source never replaces the destination.
    if (input.Position() != total)
        return Failed(Action::SourceChanged, args.source);
    if (Failure f = source.CheckUnchanged())
        return WorkResult::Failed(std::move(f));
    OutputNaming naming;
    naming.destination = args.destination;
    naming.replaceExisting = args.replaceExisting;
    naming.nextName = nextName;
    naming.flush = args.flush;
    if (Failure f = CommitOutput(out, naming, given))
        return WorkResult::Failed(std::move(f));
    // Set to the full total only once the output has its final name.
    progress.done.store(total, std::memory_order_relaxed);
    return {};
}

} // namespace

WorkResult EncryptAgeFile(const AgeArgs& args, WorkCounters& progress, const AgeTuning& tuning)
{
    OpenedSource file;
    const wxString path = FromFsPath(args.source);
    if (Failure f = OpenSourceFile(path, file))
        return WorkResult::Failed(std::move(f));
    FileSource source(file, path);
    // Filled by the commit but not reported to the caller; EncryptAgeSource is the variant that
    // passes the name on.
    std::filesystem::path given;
    // The output is as private as its source: a 0600 file stays 0600.
    return SealSource(args, source, progress, tuning, args.mode.value_or(file.st.st_mode & 0777), {}, given);
}

WorkResult EncryptAgeSource(const AgeArgs& args, ByteSource& source, WorkCounters& progress,
                            const AgeTuning& tuning, const AgeNaming& naming)
{
    std::filesystem::path given;
    WorkResult result = SealSource(args, source, progress, tuning, naming.mode, naming.nextName, given);
    // `taken` may be null, and it is left untouched on failure.
    if (result.ok() && naming.taken)
        *naming.taken = FromFsPath(given);
    return result;
}

// Opens the header, recovers the file key, derives the payload key and only then creates the
// output, so a wrong password leaves nothing at the destination.
WorkResult DecryptAgeFile(const AgeArgs& args, WorkCounters& progress, const AgeTuning& tuning,
                          const AgeFileKey* unlocked)
{
    OpenedFile f;
    WorkResult result = OpenAgeFile(args.source, f, !args.identities.empty());
    if (!result.ok())
        return result;
    // The mask keeps the permission bits and drops the file type and the set-id bits: 0100600
    // becomes 0600.
    const unsigned bits = args.mode.value_or(f.file.st.st_mode & 0777);

    // Declared outside the block below so that it outlives the file key, which is wiped as soon as
    // this key is derived.
    Secret<age::kKeyBytes> payloadKey;
    {
        // The counters follow scrypt's steps first, when it runs, then the file.
        Secret<kFileKeyBytes> fileKey;
        result = Unlock(f, args.source, args.passphrase, unlocked, tuning, fileKey.data(), &progress,
                        args.identities);
        if (!result.ok())
            return result;
        // Catches a request to cancel that the unlocking did not report itself, for example when
        // the hint was accepted at once.
        if (progress.CancelRequested())
            return WorkResult::Cancelled();
        progress.done.store(0, std::memory_order_relaxed);
        progress.total.store(f.file.Size(), std::memory_order_relaxed);
        uint8_t nonce[kNonceBytes];
        size_t got = 0;
        // Read through the source and not from the descriptor, since these bytes may be armored or
        // may be among those put back after the header.
        const Source::Status s = f.source->ReadFull(nonce, sizeof nonce, got);
        if (s != Source::Status::Ok)
            return SourceFailure(*f.source, s, args.source, Reason::AgeArmor);
        if (got < sizeof nonce)
            return Damaged(args.source, Reason::AgeTruncated);
        age::PayloadKey(fileKey.data(), nonce, payloadKey.data());
    }

    AtomicFileWriter out;
    if (Failure failure = out.Open(args.destination, bits, args.records))
        return WorkResult::Failed(std::move(failure));
    out.CopyMode(bits);
    StreamCipher cipher(StreamCipher::Mode::Open, payloadKey.data(), tuning.chunksPerBlock, args.source);
    PayloadInput input(*f.source, args.source);
    PipelineOutput output{out.Fd(), 0, FromFsPath(args.destination), FromFsPath(args.source), args.flush};
    if (args.growing) {
        output.growing = args.growing;
        args.growing->Begin(out.Fd());
    }
    const PipelineTuning ring = RingTuning(tuning);
    // Truncation can show as late as the last chunk, after many good ones were written, so the
    // output is committed only when the entire run is ok.
    result = TransformPipeline(input, cipher, output, progress, ring).Run();
    if (!result.ok())
        return result;
    OutputNaming naming;
    naming.destination = args.destination;
    naming.replaceExisting = args.replaceExisting;
    naming.flush = args.flush;
    std::filesystem::path given;
    if (Failure failure = CommitOutput(out, naming, given))
        return WorkResult::Failed(std::move(failure));
    progress.done.store(f.file.Size(), std::memory_order_relaxed);
    return {};
}

// The lambda uses the other members, so m_thread must be declared after them in the class: members
// are initialized in declaration order, whatever this list says.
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
    // The outcome is read only after the join, when the thread has stopped writing it.
    m_thread.Join();
    return Outcome();
}

AgePasswordWorker::AgePasswordWorker(AgeArgs args, AgeTuning tuning)
    : m_args(std::move(args)), m_tuning(std::move(tuning)), m_thread(*this, [this] {
          AgeUnlock u = CheckAgePassword(m_args.source, m_args.passphrase, m_tuning, &Counters());
          // Stored before Finish, so the key is in place by the time the work counts as done.
          m_key = u.key;
          Finish(u.result);
      })
{
}

AgeUnlock AgePasswordWorker::Wait()
{
    m_thread.Join();
    AgeUnlock u;
    u.result = Outcome();
    // On failure the returned key stays as it was constructed.
    if (u.result.ok())
        u.key = m_key;
    return u;
}

} // namespace zel
