// The seam between what produces plain bytes (a file, the folder packer)
// and what consumes them (a cipher transform): a stream whose length is
// known before its first byte, as the legacy format's final-flag rule needs.
//
// Threads: one thread reads a source from start to end; Size() may be
// called from any thread once the source exists.
#pragma once

#include "base/Failure.h"

#include <cstddef>
#include <cstdint>

namespace zel {

// Bytes that a source delivered as zeros because their value was not known
// yet (the CRC in a zip entry's header, known once the entry's data has
// been read), with their real value. A stream cipher XORs them into its
// output at `offset`; a chunked cipher keeps the plain text of the chunk
// holding them and seals and writes that chunk again when they come.
struct LateBytes {
    uint64_t offset = 0;   // position of bytes[0] in the stream
    uint8_t bytes[4] = {};
};

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Exactly the number of bytes Read() delivers in all.
    virtual uint64_t Size() const = 0;

    // Fills `data` with up to `capacity` bytes; fewer only at the end of the
    // stream, 0 once it is over. A failure ends the stream (a source that
    // changed while it was read fails rather than deliver other bytes).
    virtual Failure Read(uint8_t* data, size_t capacity, size_t& got) = 0;

    // Called once the last byte was read, before the output gets its name:
    // a failure when the source changed since it was opened in a way the
    // reads could not see (a file written to in place).
    virtual Failure CheckUnchanged() { return {}; }

    // Hands out the late bytes found by the reads so far, one at a time.
    // Each lies wholly before the bytes delivered so far, and at most one
    // is pending at any time: it is handed out before the source delivers
    // more than its own entry's data past it.
    virtual bool TakeLateBytes(LateBytes& late)
    {
        (void)late;
        return false;
    }
};

} // namespace zel
