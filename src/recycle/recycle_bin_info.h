// Recycle-bin info files: the record Windows keeps beside each deleted item, giving the
// item's size and its full path before deletion.
//
// Layout (little-endian): u64 version (1 or 2, compared on its low 32 bits), u64 item size,
// u64 deletion time, then the path as zero-terminated UTF-16: at offset 24 in version 1; in
// version 2 after a u32 length in characters, at offset 28. Only the first 1024 bytes of a
// file are ever looked at, so every text taken from an info file ends at its terminating
// zero or at the end of that window, whichever comes first.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "fatsift/types.h"

namespace fatsift {

// The part of an info file that is read, in bytes and in UTF-16 units.
inline constexpr std::size_t kInfoWindowBytes = 1024;
inline constexpr std::size_t kInfoWindowUnits = kInfoWindowBytes / 2;

inline constexpr std::size_t kInfoSizeOffset = 8;
inline constexpr std::size_t kInfoPathOffsetV1 = 24;
inline constexpr std::size_t kInfoPathOffsetV2 = 28;

// The low 32 bits of the version field are 1 or 2. False for a window shorter than 4 bytes.
bool HasInfoVersion(std::span<const u8> window);

// True when `length` >= 34, the version is 1 or 2, byte 26 or byte 30 is ':' and byte 28 or
// byte 32 is '\' (where the drive of a version 1 or version 2 path lies). False for null.
bool IsValidInfo(const u8* buffer, std::size_t length);

// For a valid info record of at most 1024 bytes: `fullPath` = the whole recorded path and
// `name` = the part after its last '\' (both UTF-8). `name` is left empty when the path has
// no '\' or when the last '\' is the one after the drive ("C:\a.txt"): stepping back from it
// meets ':' before another '\'. Returns false, and leaves both untouched, for anything else.
bool ParseInfo(const u8* buffer, std::size_t length, std::string& name, std::string& fullPath);

// The item an info file points at, as the recycle-bin mapping reads it.
struct InfoItemPath {
    // UTF-8 text after the last '\'; never empty.
    std::string name;
    // UTF-16 path from the drive letter (the unit before the first ":\") on.
    std::u16string path;
};

// Looks for the last '\' among the window's first 512 UTF-16 units (counted from the start
// of the file) and a ":\" before it. None when either is missing, when nothing follows the
// last '\', or when the version is not 1 or 2.
std::optional<InfoItemPath> ExtractItemPath(std::span<const u8> window);

}  // namespace fatsift
