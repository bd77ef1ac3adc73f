// The zip format's record signatures and fixed lengths, shared by the
// archive writer (FolderPacker) and the directory reader (ZipDirectory).
#pragma once

#include <cstdint>

namespace zel::zip {

constexpr uint32_t kLocalMagic = 0x04034b50;
constexpr uint32_t kCentralMagic = 0x02014b50;
constexpr uint32_t kEndMagic = 0x06054b50;
constexpr uint32_t kZip64EndMagic = 0x06064b50;
constexpr uint32_t kZip64LocatorMagic = 0x07064b50;

// Fixed parts of the records, before their names and extra fields.
constexpr uint64_t kLocalSize = 30;
constexpr uint64_t kCentralSize = 46;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kZip64EndSize = 56;
constexpr uint64_t kZip64LocatorSize = 20;

constexpr uint64_t kNo32 = 0xFFFFFFFF;   // in a 32-bit field: "see the Zip64 field"

} // namespace zel::zip
