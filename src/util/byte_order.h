// Little-endian readers and writers for on-disk and archived fields.
//
// Fields are always read byte by byte, never through packed structs or unaligned casts.
// The pointer forms expect the caller to have checked the bounds; the span forms answer 0
// for a field that does not fit in the span.
#pragma once

#include <cstddef>
#include <span>

#include "fatsift/types.h"

namespace fatsift {

inline u16 LoadLe16(const u8* p) {
    return static_cast<u16>(p[0] | (p[1] << 8));
}

inline u32 LoadLe32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

inline u64 LoadLe64(const u8* p) {
    return static_cast<u64>(LoadLe32(p)) | (static_cast<u64>(LoadLe32(p + 4)) << 32);
}

inline void StoreLe16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

inline void StoreLe32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<u8>(v >> (8 * i));
}

inline void StoreLe64(u8* p, u64 v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<u8>(v >> (8 * i));
}

inline u8 LoadU8At(std::span<const u8> bytes, std::size_t offset) {
    return offset < bytes.size() ? bytes[offset] : 0;
}

inline u16 LoadLe16At(std::span<const u8> bytes, std::size_t offset) {
    return offset <= bytes.size() && bytes.size() - offset >= 2 ? LoadLe16(bytes.data() + offset)
                                                                : 0;
}

inline u32 LoadLe32At(std::span<const u8> bytes, std::size_t offset) {
    return offset <= bytes.size() && bytes.size() - offset >= 4 ? LoadLe32(bytes.data() + offset)
                                                                : 0;
}

inline u64 LoadLe64At(std::span<const u8> bytes, std::size_t offset) {
    return offset <= bytes.size() && bytes.size() - offset >= 8 ? LoadLe64(bytes.data() + offset)
                                                                : 0;
}

}  // namespace fatsift
