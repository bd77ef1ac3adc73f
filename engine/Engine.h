// Key derivation and the file transform: RC4 under a 40-bit key taken from
// MD5 of the password text, applied in logical 512-byte chunks.
#pragma once

#include <wx/string.h>

#include <nettle/arcfour.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace zel {

constexpr size_t kKeyBytes = 16;
constexpr size_t kChunkBytes = 512;      // part of the file format
constexpr size_t kDefaultIoBlock = 8192; // measured: see bench/engine
constexpr size_t kDefaultRingBlocks = 8;

// Test seam: make a step of key derivation fail as the platform could.
enum class KeyStep { None, Provider, CreateHash, HashData, DeriveKey };

struct KeyContext {
    bool provider = false;   // "provider" acquired
    bool key = false;        // key derived
    uint8_t bytes[kKeyBytes] = {};
};

// 5 bytes of MD5(UTF-16LE code units of `password`) followed by 11 zero bytes.
// Failures are logged; the returned context tells which handles exist.
KeyContext AcquireKey(const wxString& password, KeyStep failAt = KeyStep::None);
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
    wxString password;      // key text: the master password
    wxString source;
    wxString destination;
    bool replaceExisting = false;   // only when the user agreed to replace it
};

enum PreflightCode {
    kPreflightOk = 0,
    kSourceUnavailable = 1,
    kDestinationUnavailable = 2,
    kNoWorkingBuffer = 3,
};

struct Preflight {
    int code = kPreflightOk;
    int err = 0;   // errno of the failed step
};

// Checks that the source can be read and that a file can be written in the
// destination's folder. Changes nothing on disk.
Preflight PreflightFiles(const EngineArgs& args);

enum class TransformStatus { Done, Failed, Cancelled };
enum class TransformFailure { None, OpenSource, OpenDestination, Read, Write, Key, Commit };

struct TransformResult {
    TransformStatus status = TransformStatus::Done;
    TransformFailure failure = TransformFailure::None;
    int err = 0;
    bool ok() const { return status == TransformStatus::Done; }
    // One sentence for the user: what failed and why.
    wxString Describe() const;
};

// What a running transform publishes; read from any thread.
struct TransformProgress {
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<uint64_t> totalBytes{0};
    std::atomic<bool> cancel{false};
};

// Test seams, all off by default.
struct TransformFaults {
    KeyStep failKeyAt = KeyStep::None;
    int64_t failWriteAfter = -1;   // fail the write that would pass this many bytes (ENOSPC)
};

struct TransformTuning {
    size_t ioBlock = kDefaultIoBlock;
    size_t ringBlocks = kDefaultRingBlocks;   // buffers shared by reader, cipher and writer
    TransformFaults faults;
};

// Runs the whole transform on the calling thread. The destination appears
// under its name only when complete; on failure nothing existing is changed.
TransformResult TransformFile(const EngineArgs& args, TransformProgress& progress,
                              const TransformTuning& tuning = {});

// A transform on its own thread. Destroying it waits for the thread.
class EngineWorker {
public:
    EngineWorker(EngineArgs args, TransformTuning tuning);
    ~EngineWorker();
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;

    uint64_t BytesDone() const { return m_progress.bytesDone.load(std::memory_order_relaxed); }
    uint64_t TotalBytes() const { return m_progress.totalBytes.load(std::memory_order_relaxed); }
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    void Cancel() { m_progress.cancel.store(true); }
    // Waits for the end; the files are closed when this returns.
    TransformResult Wait();
    const EngineArgs& Args() const { return m_args; }

private:
    const EngineArgs m_args;
    TransformProgress m_progress;
    std::atomic<bool> m_finished{false};
    TransformResult m_result;
    std::thread m_thread;
};

struct Launch {
    Preflight preflight;
    std::unique_ptr<EngineWorker> worker;   // null when the pre-flight failed
    int code() const { return preflight.code; }
};

Launch StartEncryption(wxString source, wxString destination, wxString password,
                       bool replaceExisting = false, TransformTuning tuning = {});
Launch StartDecryption(wxString source, wxString destination, wxString password,
                       bool replaceExisting = false, TransformTuning tuning = {});

} // namespace zel
