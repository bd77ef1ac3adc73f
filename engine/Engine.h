// Key derivation and the file transform: RC4 under a 40-bit key taken from
// MD5 of the password text, applied in logical 512-byte chunks.
#pragma once

#include "base/ByteSource.h"
#include "base/GrowingFile.h"
#include "base/Secrets.h"
#include "base/Worker.h"

#include <wx/string.h>

#include <nettle/arcfour.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace zel {

constexpr size_t kKeyBytes = 16;
constexpr size_t kChunkBytes = 512;      // part of the file format
// Measured with bench/engine: with reading and writing overlapped, 256 KiB
// blocks beat 8 KiB (too many hand-overs and system calls), 64 KiB and 1 MiB.
constexpr size_t kDefaultIoBlock = 256 * 1024;
constexpr size_t kDefaultRingBlocks = 8;   // 2 MiB in flight, whatever the file size

// Test seam: make a step of key derivation fail, with the message it logs.
enum class KeyStep { None, CreateHash, HashData, DeriveKey };

struct KeyContext {
    bool key = false;        // key derived
    uint8_t bytes[kKeyBytes] = {};
};

// What the key derivation hashes: the UTF-16LE code units of the key text
// (the master password), exactly, lone surrogates included.
SecretString KeyText(const wxString& password);

// 5 bytes of MD5(`keyText`) followed by 11 zero bytes. Failures are
// logged; the returned context tells whether a key exists.
KeyContext AcquireKey(const SecretString& keyText, KeyStep failAt = KeyStep::None);
void ReleaseKey(KeyContext& context);

// Whether the chunk ending at `positionAfter` carries the final flag, with
// the 32-bit size and position of the file format (a position at or past
// 4 GiB reads as 0xFFFFFFFF, the size is taken modulo 2^32).
bool ChunkIsFinal(uint64_t positionAfter, uint64_t totalSize);

// Applies the key stream to a byte stream of a known total size, in buffers
// of any length. After a chunk with the final flag the RC4 state starts over.
class ChunkCipher {
public:
    ChunkCipher(const uint8_t key[kKeyBytes], uint64_t totalSize);
    void Apply(uint8_t* data, size_t length);
    uint64_t Position() const { return m_position; }

private:

    arcfour_ctx m_initial;
    arcfour_ctx m_state;
    uint8_t m_freshStream[kChunkBytes];   // S[0..511], used by every chunk after the first flagged one
    uint64_t m_position = 0;
    uint64_t m_continuousEnd;             // end of the chunk that first carries the flag
};

// The worker's own copy of what it works on.
struct EngineArgs {
    wxString modeSwitch;    // "-e" or "-d" ("-D" decrypts too; anything else encrypts)
    SecretString password;  // KeyText() of the master password
    wxString source;        // the file read (for a TransformSource: what it reads, for messages)
    wxString destination;
    bool replaceExisting = false;   // only when the user agreed to replace it
    // Folder where a named temporary output is noted, so that the next start
    // removes it if this run is killed (see AtomicFileWriter); may be empty.
    wxString records;
    // When set, the output never replaces anything: it takes `destination`,
    // or when that exists the first free of nextName(1), nextName(2), ...
    std::function<wxString(int attempt)> nextName;
    // False: the output gets its name without being forced to disk first
    // (a decrypted archive extracted at once while the encrypted file is
    // kept until that succeeded).
    bool flush = true;
    // When set, TransformFile gives the output these permission bits rather
    // than the source's (a decrypted archive, whose entries carry their own).
    std::optional<unsigned> mode;
    // When set, follows the output as it is written (a decrypted archive
    // extracted meanwhile); the caller ends it.
    GrowingFile* growing = nullptr;
};

// Checks that the source can be read and that a file can be written in the
// destination's folder under the destination's name (its length included).
// Changes nothing on disk.
Failure PreflightFiles(const EngineArgs& args);

// Test seams, all off by default.
struct TransformFaults {
    KeyStep failKeyAt = KeyStep::None;
    int64_t failWriteAfter = -1;   // fail the write that would pass this many bytes (ENOSPC)
    // Called on the reading thread after each block read from the source,
    // with the bytes read so far (to change the source at a known moment).
    std::function<void(uint64_t bytesRead)> afterRead;
};

struct TransformTuning {
    size_t ioBlock = kDefaultIoBlock;
    size_t ringBlocks = kDefaultRingBlocks;   // buffers shared by reader, cipher and writer
    TransformFaults faults;
};

// Runs the whole transform on the calling thread, counting the bytes done
// in `counters` and stopping when they ask for a cancel. Exactly the length
// the source has when it is opened is transformed; a source that changes
// while it is read (its size, its modification time, or bytes beyond that
// length) fails the transform. The destination takes the source's permission
// bits (or args.mode) and appears under its name only when complete; on failure nothing
// existing is changed.
WorkResult TransformFile(const EngineArgs& args, WorkCounters& counters, const TransformTuning& tuning = {});

// The same transform over any byte source (args.source only names it in
// messages): the final-flag rule takes the source's Size() before the first
// chunk, and late bytes are combined into the output where they belong.
// The output gets the permission bits `mode`; `taken`, when given,
// receives the name it got.
WorkResult TransformSource(const EngineArgs& args, ByteSource& source, WorkCounters& counters,
                           const TransformTuning& tuning = {}, unsigned mode = 0600, wxString* taken = nullptr);

// A transform on its own thread.
class EngineWorker final : public Worker {
public:
    EngineWorker(EngineArgs args, TransformTuning tuning);

    // Waits for the end; the files are closed when this returns.
    WorkResult Wait();
    const EngineArgs& Args() const { return m_args; }

private:
    const EngineArgs m_args;
    const TransformTuning m_tuning;
    WorkerThread m_thread;   // last: cancels and joins before the members above go
};

} // namespace zel
