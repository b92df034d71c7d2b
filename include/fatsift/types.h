// Fixed-width integer names used throughout the interfaces shared with hosts.
#pragma once

#include <cstdint>
#include <iterator>

namespace fatsift {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// File-system type codes shared with the host's other file-system modules.
enum FileSystemType : u32 {
    kFat12 = 0,
    kFat16 = 1,
    kFat32 = 2,
    kNtfs = 3,
    kExt2 = 4,
    kExt3 = 5,
    kRaw = 6,
    kExfat = 7,
    kHfsPlus = 8,
    kExt4 = 9,
    kRefs = 10,
    kNoFileSystem = 13,
};

// The name of each type code as nodes, listings and reports show it ("FAT12", "FAT16",
// "FAT32", "NTFS", ... "ReFS"), and "none" for 13 and for every code that names no type.
constexpr const char* FileSystemTypeText(u32 type) {
    constexpr const char* kNames[] = {"FAT12", "FAT16", "FAT32",   "NTFS", "EXT2", "EXT3",
                                      "RAW",   "EXFAT", "HFSPLUS", "EXT4", "ReFS"};
    return type < std::size(kNames) ? kNames[type] : "none";
}

}  // namespace fatsift
