// Whole-file transforms in the strong (age v1, passphrase) format. Like the
// legacy TransformFile: constant memory, reading, ciphering and writing
// overlapped, progress and cancel through WorkCounters, and the output
// appears under its name only when complete (AtomicFileWriter).
//
// Threads: each call runs on the calling thread and starts its own helper
// threads, which have ended when it returns. WorkCounters may be read,
// and its cancel flag set, from any thread while it runs. Cancelling stops
// within one block of data, or within a few thousand of scrypt's steps.
#pragma once

#include "engine/age/Armor.h"
#include "engine/age/Header.h"
#include "engine/age/KeyFiles.h"
#include "engine/age/Recipients.h"
#include "engine/age/Stream.h"
#include "engine/Engine.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

struct AgeArgs {
    std::filesystem::path source;
    std::filesystem::path destination;
    std::string passphrase;          // the typed password's UTF-8 bytes; wiped on destruction
    // Encryption: when not empty, the file is for these keys (one stanza
    // each) and the passphrase is not used; age never mixes the two.
    age::RecipientList recipients;
    // Decryption: a file for keys is opened with any of these; a file with
    // a passphrase still takes the passphrase.
    age::IdentityList identities;
    bool replaceExisting = false;    // only when the user agreed to replace it
    // Encryption: the file in age's ASCII armor (what `age -a` writes).
    bool armor = false;
    // Folder where a named temporary output is noted (see AtomicFileWriter); may be empty.
    std::filesystem::path records;
    // False: the output gets its name without being forced to disk first
    // (a decrypted archive extracted at once while the encrypted file is kept).
    bool flush = true;
    // When set, the output of a file's transform gets these permission bits
    // rather than the source's (a decrypted archive, whose entries carry their own).
    std::optional<unsigned> mode;
    // When set, follows a decryption's output as it is written; the caller ends it.
    GrowingFile* growing = nullptr;

    AgeArgs() = default;
    AgeArgs(const AgeArgs&) = default;
    AgeArgs(AgeArgs&&) = default;
    AgeArgs& operator=(const AgeArgs&) = default;
    AgeArgs& operator=(AgeArgs&&) = default;
    ~AgeArgs();
};

// The unwrapped file key of one file, for reuse by its decryption so that
// scrypt runs once per file. Wiped on destruction.
class AgeFileKey {
public:
    AgeFileKey() = default;
    AgeFileKey(const AgeFileKey& other);
    AgeFileKey& operator=(const AgeFileKey& other);
    ~AgeFileKey();
    bool valid() const { return m_valid; }
    const uint8_t* data() const { return m_bytes.data(); }
    void Set(const uint8_t bytes[age::kFileKeyBytes]);
    void Clear();

private:
    std::array<uint8_t, age::kFileKeyBytes> m_bytes{};
    bool m_valid = false;
};

struct AgeUnlock {
    WorkResult result;
    AgeFileKey key;   // valid when result.ok()
};

// Test and benchmark seams; the defaults are what the program uses.
struct AgeTuning {
    size_t chunksPerBlock = 4;           // 256 KiB of plain text per block
    size_t ringBlocks = 8;               // blocks in flight
    unsigned cipherThreads = 0;          // 0: one per core, at most 4
    // Encryption: wrap the file key (scrypt) while the payload is encrypted,
    // and write the fixed-length header last.
    bool overlapKeyDerivation = true;
    int workFactor = age::kEncryptWorkFactor;   // encryption only; tests lower it for speed
    int64_t failWriteAfter = -1;         // fail the write that would pass this many payload bytes (ENOSPC)
    // Called on the thread that ran scrypt, once its memory is released.
    std::function<void()> afterKeyDerivation;
    // Bytes of memory free for scrypt's table; 0: what the system says it
    // can give without swapping. A file that needs more is refused.
    uint64_t availableMemory = 0;
};

// Reads the header of an age file, derives the key from the passphrase and
// checks the header's MAC. Writes nothing; failures are those of the
// decryption before its first byte of output. `progress`, when given,
// counts scrypt's steps, and its cancel flag stops them (the result is
// then Cancelled).
AgeUnlock CheckAgePassword(const std::filesystem::path& source, std::string_view passphrase,
                           const AgeTuning& tuning = {}, WorkCounters* progress = nullptr);

// Encrypts `source` into an age file with one scrypt stanza, or with one
// stanza per recipient when args.recipients is not empty; binary, or
// armored when args.armor is set.
WorkResult EncryptAgeFile(const AgeArgs& args, WorkCounters& progress, const AgeTuning& tuning = {});

// How the output of EncryptAgeSource is named and made.
struct AgeNaming {
    unsigned mode = 0600;   // its permission bits
    // When given: args.destination, else the first free of nextName(1),
    // nextName(2), ...; nothing existing is replaced.
    std::function<std::filesystem::path(int attempt)> nextName;
    wxString* taken = nullptr;   // receives the name the output got
};

// Encrypts the bytes of `source` (args.source only names it in messages).
// The source must hand out no late bytes: a sealed chunk is never sealed
// again. Its failures come back in its own words.
WorkResult EncryptAgeSource(const AgeArgs& args, ByteSource& source, WorkCounters& progress,
                            const AgeTuning& tuning, const AgeNaming& naming);

// Decrypts a binary or armored age file. No output byte is written before
// the header's MAC is verified; a chunk that fails, a cut or an extension
// of the file fails the whole run and leaves nothing. `unlocked`, from
// CheckAgePassword on the same file, spares a second key derivation; it is
// used only if the header's MAC matches it.
WorkResult DecryptAgeFile(const AgeArgs& args, WorkCounters& progress, const AgeTuning& tuning = {},
                          const AgeFileKey* unlocked = nullptr);

// One of the two transforms on its own thread (see base/Worker.h).
class AgeWorker final : public Worker {
public:
    enum class Mode { Encrypt, Decrypt };
    // `unlocked`, from CheckAgePassword on the same file, spares a decryption
    // its second key derivation.
    AgeWorker(Mode mode, AgeArgs args, AgeTuning tuning = {}, AgeFileKey unlocked = {});

    // Waits for the end; the files are closed when this returns.
    WorkResult Wait();

private:
    const Mode m_mode;
    const AgeArgs m_args;
    const AgeTuning m_tuning;
    const AgeFileKey m_unlocked;
    WorkerThread m_thread;   // last: cancels and joins before the members above go
};

// CheckAgePassword of args.source with args.passphrase on its own thread:
// its counters follow scrypt's steps, and Cancel stops them.
class AgePasswordWorker final : public Worker {
public:
    AgePasswordWorker(AgeArgs args, AgeTuning tuning = {});

    // Waits for the end; the key is valid when the result is ok.
    AgeUnlock Wait();

private:
    const AgeArgs m_args;
    const AgeTuning m_tuning;
    AgeFileKey m_key;        // written by the thread before it finishes
    WorkerThread m_thread;   // last: cancels and joins before the members above go
};

} // namespace zel
