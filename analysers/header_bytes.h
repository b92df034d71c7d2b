// Readers for the fields of a file header at the start of a sector. Every reader takes the
// offset inside the sector and answers as if the sector ended after kHeaderBytes: a field
// that does not fit reads as 0 and a pattern that does not fit does not match.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "fatsift/content_analyser.h"
#include "fatsift/types.h"

namespace fatsift::analysers {

// What a recogniser may read: the sector size every analyser can rely on.
inline constexpr std::size_t kHeaderBytes = kAnalysedSectorSize;

inline bool Fits(std::size_t offset, std::size_t length) {
    return offset <= kHeaderBytes && kHeaderBytes - offset >= length;
}

inline u8 Byte(const u8* sector, std::size_t offset) {
    return Fits(offset, 1) ? sector[offset] : 0;
}

inline u16 Le16(const u8* sector, std::size_t offset) {
    if (!Fits(offset, 2)) {
        return 0;
    }
    return static_cast<u16>(sector[offset] | sector[offset + 1] << 8);
}

inline u32 Le32(const u8* sector, std::size_t offset) {
    if (!Fits(offset, 4)) {
        return 0;
    }
    return static_cast<u32>(Le16(sector, offset)) | static_cast<u32>(Le16(sector, offset + 2))
                                                        << 16;
}

inline u16 Be16(const u8* sector, std::size_t offset) {
    if (!Fits(offset, 2)) {
        return 0;
    }
    return static_cast<u16>(sector[offset] << 8 | sector[offset + 1]);
}

inline u32 Be32(const u8* sector, std::size_t offset) {
    if (!Fits(offset, 4)) {
        return 0;
    }
    return static_cast<u32>(Be16(sector, offset)) << 16 | Be16(sector, offset + 2);
}

// Whether the bytes at `offset` are `pattern`.
inline bool Matches(const u8* sector, std::size_t offset, std::string_view pattern) {
    return Fits(offset, pattern.size()) &&
           std::memcmp(sector + offset, pattern.data(), pattern.size()) == 0;
}

// The `length` bytes at `offset` as text; empty when they do not fit.
inline std::string_view Text(const u8* sector, std::size_t offset, std::size_t length) {
    if (!Fits(offset, length)) {
        return {};
    }
    return {reinterpret_cast<const char*>(sector + offset), length};
}

// Whether the `length` bytes at `offset` fit and are printable ASCII (space to '~').
inline bool IsPrintable(const u8* sector, std::size_t offset, std::size_t length) {
    if (!Fits(offset, length)) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (sector[offset + i] < 0x20 || sector[offset + i] > 0x7E) {
            return false;
        }
    }
    return true;
}

}  // namespace fatsift::analysers
