// The one transform pipeline of both file formats: a reader, a cipher and a
// writer over a fixed ring of blocks, so memory stays the same whatever the
// file's size and the cipher never waits for the disk. A sequential cipher
// (the legacy key stream) sees the blocks in order on one thread; a parallel
// one (age's STREAM, whose chunks are sealed independently) works on several
// blocks at once on a small pool, and the writer still puts them out in
// order.
//
// Also here, once for both formats: opening the source and checking it is a
// regular file, the check that it did not change while it was read, and
// the rule by which the finished output gets its name.
#pragma once

#include "base/GrowingFile.h"
#include "base/ByteSource.h"
#include "base/FileSystem.h"
#include "base/UniqueFd.h"
#include "base/Worker.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {

// One block of the stream as it goes through the ring.
struct PipelineBlock {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;        // empty when the cipher works in place
    size_t inBytes = 0;              // read into `in`
    size_t outBytes = 0;             // for the writer: set by the cipher
    uint64_t seq = 0;                // 0, 1, 2, ... in stream order
    uint64_t inOffset = 0;           // stream position of in[0]
    uint64_t outOffset = 0;          // output position of the first byte written, past the output's start
    bool final = false;              // nothing follows this block
    uint64_t position = 0;           // the source's progress once this block was read
    std::vector<LateBytes> late;     // late bytes handed out with this block's read

    // What the writer puts out.
    const uint8_t* Output() const { return out.empty() ? in.data() : out.data(); }
};

class BlockCipher {
public:
    virtual ~BlockCipher() = default;
    // Bytes read into each block (the last one may have fewer).
    virtual size_t InputBytes() const = 0;
    // Room for the output of one block; 0 when the cipher works in place.
    virtual size_t OutputBytes() const = 0;
    // True when blocks may be ciphered at the same time, in any order.
    virtual bool Parallel() const = 0;
    // Ciphers one block and sets its outBytes. A sequential cipher gets the
    // blocks in order, on one thread.
    virtual WorkResult Apply(PipelineBlock& block) = 0;
    // A stream cipher keyed by position can combine late bytes into what
    // it wrote; any other cipher refuses them (a sealed chunk is final).
    virtual bool TakesLateBytes() const { return false; }
};

// Re-encodes the ciphered stream on its way to the file (age's ASCII armor).
// Fed the blocks in stream order, on the writer's thread.
class OutputEncoding {
public:
    virtual ~OutputEncoding() = default;
    // Appends the encoded form of `size` bytes to `out`.
    virtual void Feed(const uint8_t* data, size_t size, std::string& out) = 0;
};

// Where the ciphered blocks go: an open file, from `start` on.
struct PipelineOutput {
    int fd = -1;
    uint64_t start = 0;
    wxString path;            // for messages
    wxString sourcePath;      // what is read, for messages
    // Start writing back what is done as it goes, so the flush before the
    // output gets its name does not wait for the whole file. Left off for
    // output consumed at once (an archive about to be extracted): the disk
    // is the extraction's then.
    bool writeBack = true;
    // When set, told how far the output is written after each block, for
    // a reader that consumes it as it grows (see GrowingFile).
    GrowingFile* growing = nullptr;
    // When set, what is written is this encoding of the ciphered stream,
    // appended from `start` on; Run leaves `encodedEnd` past its last byte.
    // Not with late bytes, which are combined where they were written.
    OutputEncoding* encoding = nullptr;
    uint64_t* encodedEnd = nullptr;
};

struct PipelineTuning {
    size_t ringBlocks = 8;        // blocks in flight
    unsigned cipherThreads = 0;   // for a parallel cipher; 0: one per core, at most 4
    // Test seams.
    int64_t failWriteAfter = -1;  // fail the write that would pass this many output bytes (ENOSPC)
    // Called on the reading thread after each block, with the bytes read so far.
    std::function<void(uint64_t bytesRead)> afterRead;
};

// What the reader takes blocks from: a ByteSource (a file, the folder
// packer), or an age file's payload after its header.
class PipelineInput {
public:
    virtual ~PipelineInput() = default;
    // Fills `size` bytes; fewer only at the end of the stream.
    virtual Failure ReadFull(uint8_t* data, size_t size, size_t& got) = 0;
    // How far the input is, in the unit of counters.total.
    virtual uint64_t Position() const = 0;
    virtual bool TakeLateBytes(LateBytes& late) { (void)late; return false; }
};

// A ByteSource as the pipeline's input.
class ByteSourceInput final : public PipelineInput {
public:
    explicit ByteSourceInput(ByteSource& source) : m_source(source) {}
    Failure ReadFull(uint8_t* data, size_t size, size_t& got) override;
    uint64_t Position() const override { return m_read; }
    bool TakeLateBytes(LateBytes& late) override { return m_source.TakeLateBytes(late); }

private:
    ByteSource& m_source;
    uint64_t m_read = 0;
};

// The ring itself. Run() goes until the input ends, or the first failure or
// a cancel. Progress goes to counters.done (the input's position once each
// block is written). Exceptions do not leave: memory and threads that
// cannot be had come back as failures.
class TransformPipeline {
public:
    TransformPipeline(PipelineInput& input, BlockCipher& cipher, const PipelineOutput& output,
                      WorkCounters& counters, const PipelineTuning& tuning);
    ~TransformPipeline();
    TransformPipeline(const TransformPipeline&) = delete;
    TransformPipeline& operator=(const TransformPipeline&) = delete;

    WorkResult Run();
    // Ends the run with `result` from another thread (work beside the ring
    // that failed); the first failure is the one reported.
    void Stop(WorkResult result);

private:
    class Ring;
    std::unique_ptr<Ring> m_ring;
};

// A regular file opened for reading: its descriptor and what fstat said.
struct OpenedSource {
    UniqueFd fd;
    struct stat st {};
    uint64_t Size() const { return static_cast<uint64_t>(st.st_size); }
};

// Opens `path` for reading, sequentially, and refuses anything but a
// regular file (a folder fails as EISDIR). Fails as Action::Open.
Failure OpenSourceFile(const wxString& path, OpenedSource& source);

// A regular file as a byte source: exactly the length it had when it was
// opened. A file that ends early, goes on, or was written to meanwhile has
// changed under us; the reads and CheckUnchanged() say so.
class FileSource final : public ByteSource {
public:
    FileSource(const OpenedSource& file, wxString path);
    uint64_t Size() const override { return m_size; }
    Failure Read(uint8_t* data, size_t capacity, size_t& got) override;
    Failure CheckUnchanged() override;

private:
    const int m_fd;
    const struct stat m_opened;
    const uint64_t m_size;
    const wxString m_path;
    uint64_t m_left;
    bool m_probed = false;
};

// How a finished output gets its name.
struct OutputNaming {
    fs::path destination;
    bool replaceExisting = false;   // only when the user agreed to replace it
    // When set, nothing is replaced: the output takes `destination`, or when
    // that exists the first free of nextName(1), nextName(2), ...
    std::function<fs::path(int attempt)> nextName;
    // Forced to disk before the name appears. Off only for output that is
    // consumed at once and kept nowhere else meanwhile.
    bool flush = true;
};

// Gives `out` its name by `naming`; `given` receives the name taken.
Failure CommitOutput(AtomicFileWriter& out, const OutputNaming& naming, fs::path& given);

} // namespace zel
