/*
 * Encrypts and decrypts with one and the same RC4 pass, since XORing the key stream twice restores
 * the data. The key text is hashed to a short key, a ChunkCipher is set up from that key and the
 * total size, and a pipeline feeds it blocks in order, each changed in place. The output goes to
 * an AtomicFileWriter, and it gets its name only after the pipeline succeeded and the source
 * proved unchanged. Every earlier return leaves the unfinished output to the writer's destructor.
 * The worker at the end runs the same transform on its own thread.
 */
#include "engine/Engine.h"

#include "base/FileSystem.h"
#include "base/Secrets.h"
#include "base/Text.h"
#include "base/UniqueFd.h"
#include "engine/ErrorLog.h"
#include "engine/Pipeline.h"

#include <nettle/md5.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel {
namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;

void LogEngineError(const char* message)
{
    WriteErrorLog(kErrorLogFile, message);
}

bool IsDecrypt(const wxString& modeSwitch)
{
    return modeSwitch.IsSameAs("-d", false);
}

// `err` stays 0 for failures that no system call reported, such as a key that could not be
// derived.
WorkResult Fail(Action what, const wxString& path, int err = 0)
{
    return WorkResult::Failed({what, path, err});
}

} // namespace

SecretString KeyText(const wxString& password)
{
    // Explicit little-endian code units: wchar_t is 32 bits here.
    std::u16string units = ToUtf16(password);
    SecretString text;
    // Reserving the full length up front keeps the buffer from being reallocated while it grows,
    // which would leave pieces of the key text in freed memory.
    text.value.reserve(units.size() * 2);
    for (const char16_t u : units) {
        // Low byte first: "A" (U+0041) becomes 41 00, and a character outside the basic plane
        // gives two surrogates, so four bytes.
        text.value.push_back(static_cast<char>(u & 0xFF));
        text.value.push_back(static_cast<char>(u >> 8));
    }
    Wipe(units);
    return text;
}

KeyContext AcquireKey(const SecretString& keyText, KeyStep failAt)
{
    // The context starts with a zeroed key and `key` false, so each early return below hands back
    // "no key". The flag is set last, once the bytes are in place.
    KeyContext ctx;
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
    md5_update(&md5, keyText.value.size(), reinterpret_cast<const uint8_t*>(keyText.value.data()));
    if (failAt == KeyStep::DeriveKey) {
        LogEngineError("CryptDeriveKey failed.");
        Wipe(&md5, sizeof md5);
        return ctx;
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&md5, sizeof digest, digest);
    // Bytes 5 to 15 keep their zeros from the initializer. RC4 is still keyed with all 16 bytes,
    // and a 5-byte RC4 key would give a different stream.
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
}

bool ChunkIsFinal(uint64_t positionAfter, uint64_t totalSize)
{
    // The position saturates while the size wraps. With a size of 4 GiB + 1000, z is 1000, so the
    // chunk ending at 512 is not final but the one ending at 1024 is, and so is every chunk after
    // it.
    const uint32_t q = positionAfter >= k4GiB ? 0xFFFFFFFFu : static_cast<uint32_t>(positionAfter);
    const uint32_t z = static_cast<uint32_t>(totalSize);
    return q >= z;
}

ChunkCipher::ChunkCipher(const uint8_t key[kKeyBytes], uint64_t totalSize)
{
    // `m_initial` is kept as keyed and never advanced; the working state and the scratch copy both
    // start from it.
    arcfour_set_key(&m_initial, kKeyBytes, key);
    std::memset(m_freshStream, 0, sizeof m_freshStream);
    arcfour_ctx tmp = m_initial;
    // Encrypting zeros yields the bare key stream, so a later chunk needs a plain XOR instead of a
    // new key setup.
    arcfour_crypt(&tmp, sizeof m_freshStream, m_freshStream, m_freshStream);
    m_state = m_initial;

    // The flag is monotone in the position, so find the first flagged chunk.
    // Under 4 GiB that is the last chunk; from 4 GiB on it can be any chunk.
    const uint64_t chunks = totalSize == 0 ? 0 : (totalSize + kChunkBytes - 1) / kChunkBytes;
    // Binary search for the first flagged chunk. For 1000 bytes there are two chunks, ending at
    // 512 and 1000; only the second is flagged, so lo ends at 1. An empty source has no chunks and
    // skips the loop.
    uint64_t lo = 0, hi = chunks;   // search in [lo, hi) for the first k with a final flag
    auto endOf = [&](uint64_t k) { return std::min<uint64_t>((k + 1) * kChunkBytes, totalSize); };
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (ChunkIsFinal(endOf(mid), totalSize))
            hi = mid;
        else
            lo = mid + 1;
    }
    // For 1000 bytes this is 1000, for exactly 4 GiB it is 512 because the size then reads as 0.
    // With no chunks at all the stream simply never restarts.
    m_continuousEnd = lo < chunks ? endOf(lo) : UINT64_MAX;
}

// Buffers need not line up with chunks, but they must come in stream order, because `m_state` and
// `m_position` carry over between calls. With a size of 4 GiB + 1000, a first buffer of 2000 bytes
// takes 1024 from the continuous stream, then 512 and 464 from the fresh one; the next call
// resumes at offset 464.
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


Failure PreflightFiles(const EngineArgs& args)
{
    {
        OpenedSource source;
        if (Failure f = OpenSourceFile(args.source, source))
            return f;
    }
    const fs::path dest = ToFsPath(args.destination);
    // A name the file system cannot hold would only show at the very end,
    // after the whole file was transformed.
    const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    // pathconf gives -1 when the folder cannot be queried or has no fixed limit; 255 is then
    // assumed.
    long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = 255;
    // Both lengths are in bytes, so an accented letter in UTF-8 counts as two. PATH_MAX includes
    // the terminating zero, hence `>=`.
    if (dest.filename().native().size() > static_cast<size_t>(nameMax) || dest.native().size() >= PATH_MAX)
        return {Action::Create, args.destination, ENAMETOOLONG};
    struct stat dst;
    if (::stat(dest.c_str(), &dst) == 0) {
        if (S_ISDIR(dst.st_mode))
            return {Action::Create, args.destination, EISDIR};
        if (!args.replaceExisting)
            return {Action::Create, args.destination, EEXIST};
    }
    // Opening an output and dropping it at once is what tests the folder for writing; permission
    // bits alone would miss a read-only file system.
    AtomicFileWriter probe;
    if (Failure f = probe.Open(dest))
        return f;
    probe.Abort();
    return {};
}

namespace {

// The legacy key stream on the pipeline: sequential and in place. Its
// output lies where its input did, so late bytes XOR in where they belong.
class LegacyCipher final : public BlockCipher {
public:
    // Holds only a reference, so the ChunkCipher must outlive the pipeline run.
    LegacyCipher(ChunkCipher& cipher, size_t block) : m_cipher(cipher), m_block(block) {}
    size_t InputBytes() const override { return m_block; }
    // Zero because the result stays in the input buffer.
    size_t OutputBytes() const override { return 0; }
    // Each block continues the RC4 state left by the one before, so blocks cannot be ciphered side
    // by side.
    bool Parallel() const override { return false; }
    bool TakesLateBytes() const override { return true; }
    WorkResult Apply(PipelineBlock& block) override
    {
        m_cipher.Apply(block.in.data(), block.inBytes);
        block.outBytes = block.inBytes;
        return {};
    }

private:
    ChunkCipher& m_cipher;
    const size_t m_block;
};

} // namespace

WorkResult TransformSource(const EngineArgs& args, ByteSource& source, WorkCounters& counters,
                           const TransformTuning& tuning, unsigned mode, wxString* taken)
{
    // Only selects the wording of a log message; the cipher work is the same in both directions.
    const bool decrypt = IsDecrypt(args.modeSwitch);
    const uint64_t total = source.Size();
    counters.total.store(total, std::memory_order_relaxed);

    // Declared before everything that uses its descriptor, so it is destroyed after them on every
    // return.
    AtomicFileWriter out;
    if (Failure f = out.Open(ToFsPath(args.destination), mode, ToFsPath(args.records)))
        return WorkResult::Failed(std::move(f));
    out.CopyMode(mode);

    KeyContext key = AcquireKey(args.password, tuning.faults.failKeyAt);
    // Wipes the key on each way out, the failed derivation included.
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

    // A block size of 0 would leave no room to read into, so at least one byte is used.
    LegacyCipher stream(cipher, std::max<size_t>(tuning.ioBlock, 1));
    ByteSourceInput input(source);
    PipelineOutput output{out.Fd(), 0, args.destination, args.source, args.flush};
    // The follower is given the descriptor before the pipeline writes its first byte.
    if (args.growing) {
        output.growing = args.growing;
        args.growing->Begin(out.Fd());
    }
    PipelineTuning ring;
    ring.ringBlocks = tuning.ringBlocks;
    ring.failWriteAfter = tuning.faults.failWriteAfter;
    ring.afterRead = tuning.faults.afterRead;
    const WorkResult result = TransformPipeline(input, stream, output, counters, ring).Run();
    if (!result.ok())
        return result;   // `out` removes the unfinished file
    // Must come before the commit: a source that changed during the read must not produce a named
    // output.
    if (Failure f = source.CheckUnchanged())
        return WorkResult::Failed(std::move(f));
    OutputNaming naming;
    naming.destination = ToFsPath(args.destination);
    naming.replaceExisting = args.replaceExisting;
    naming.flush = args.flush;
    // The lambda refers to `args` and is used only within this call.
    if (args.nextName)
        naming.nextName = [&](int attempt) { return ToFsPath(args.nextName(attempt)); };
    fs::path given;
    if (Failure f = CommitOutput(out, naming, given))
        return WorkResult::Failed(std::move(f));
    // Written on success only; after a failure the caller's string is untouched.
    if (taken)
        *taken = FromFsPath(given);
    return {};
}

WorkResult TransformFile(const EngineArgs& args, WorkCounters& counters, const TransformTuning& tuning)
{
    OpenedSource file;
    if (Failure f = OpenSourceFile(args.source, file))
        return WorkResult::Failed(std::move(f));
    // The mask in the call below drops the set-user-ID, set-group-ID and sticky bits.
    FileSource source(file, args.source);
    // The output is as private as its source: a 0600 file stays 0600.
    return TransformSource(args, source, counters, tuning, args.mode.value_or(file.st.st_mode & 0777));
}

// The thread starts in the initializer list and uses the arguments and tuning at once, so both
// must be declared, and thus built, before `m_thread`.
EngineWorker::EngineWorker(EngineArgs args, TransformTuning tuning)
    : m_args(std::move(args)), m_tuning(std::move(tuning)),
      m_thread(*this, [this] { Finish(TransformFile(m_args, Counters(), m_tuning)); })
{
}

WorkResult EngineWorker::Wait()
{
    // The outcome is read only after the join, when the thread can no longer be setting it.
    m_thread.Join();
    return Outcome();
}

} // namespace zel
