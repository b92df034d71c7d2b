/*
 * Keeps one bit per index in a flat byte array, index p being bit p % 8 of byte p / 8. Create
 * picks the storage: a mapped sparse file when backingPath names a free path, otherwise the heap.
 * SetRange and Test add baseIndex and refuse positions beyond lastIndex. Release looks at
 * mappingHandle to tell which kind of storage it has to give back.
 */
#include "fatsift/sector_bitmap.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/mapped_file.h"

namespace fatsift {
namespace {

constexpr u64 kPageBytes = 4096;
// The storage is this much longer than byteSize.
constexpr u64 kSlackBytes = 8;
// Largest heap storage (byteSize) a bitmap may take.
constexpr u64 kMaxHeapBytes = 0x80000000ULL;

u64 StorageBytesFor(u64 count) {
    // Adding the remainder separately avoids the overflow of count + 7. A count of 32769 needs
    // 4097 bytes, which become two pages, 8192.
    const u64 bytes = count / 8 + (count % 8 != 0 ? 1 : 0);
    return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
}

bool PathIsTaken(const std::string& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link also counts as taken.
    const bool present = std::filesystem::symlink_status(path, error).type() !=
                         std::filesystem::file_type::not_found;
    // When the path cannot even be examined, treat it as taken and stay off the disk.
    return present || (error && error != std::errc::no_such_file_or_directory);
}

// Null stands for no path, a taken path or a failed mapping alike; Create then falls back on the
// heap.
MappedFile* MapBackingFile(const std::string& path, u64 size) {
    if (path.empty() || PathIsTaken(path)) {
        return nullptr;
    }
    auto* mapping = new (std::nothrow) MappedFile;
    if (mapping != nullptr && !CreateSparseMapping(path, size, mapping)) {
        delete mapping;
        mapping = nullptr;
    }
    return mapping;
}

}  // namespace

SectorBitmap::SectorBitmap() = default;

SectorBitmap::~SectorBitmap() {
    Release();
}

u32 SectorBitmap::Create(u64 count, u64) {
    // Refused before Release, so a count of 0 leaves an existing bitmap as it was.
    if (count < 1) {
        return 0;
    }
    Release();
    byteSize = StorageBytesFor(count);
    lastIndex = count;

    if (MappedFile* mapping = MapBackingFile(backingPath, byteSize + kSlackBytes)) {
        mappingHandle = mapping;
        fileHandle = mapping->fd;
        bits = mapping->view;
    } else {
        // The limit of 2 GiB equals 2^34 bits; a larger bitmap can only live in a backing file.
        bits = byteSize > kMaxHeapBytes ? nullptr : new (std::nothrow) u8[byteSize + kSlackBytes];
        if (bits == nullptr) {
            byteSize = 0;
            lastIndex = 0;
            return 0;
        }
        std::memset(bits, 0, byteSize + kSlackBytes);
    }
    // lastIndex is inclusive from here on: 100 bits end at index 99.
    lastIndex = count - 1;
    sectorsPerBit = 1;
    return 1;
}

u32 SectorBitmap::SetRange(u64 index, u64, u32 count) {
    const u64 first = baseIndex + index;
    if (first > lastIndex || bits == nullptr) {
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    // Cuts the range at the end without forming first + count, which could overflow. With
    // lastIndex 99, first 90 and count 20, last is 99.
    const u64 last = first + std::min<u64>(lastIndex - first, count - 1);
    u64 p = first;
    for (; p <= last && p % 8 != 0; ++p) {
        bits[p / 8] |= static_cast<u8>(1u << (p % 8));
    }
    // Whole bytes are filled at once between the two bit loops. For 5 to 26, bits 5 to 7 are set
    // singly, then bytes 1 and 2, then bits 24 to 26.
    if (p + 8 <= last + 1) {
        const u64 wholeBytes = (last + 1 - p) / 8;
        std::memset(bits + p / 8, 0xFF, wholeBytes);
        p += wholeBytes * 8;
    }
    for (; p <= last; ++p) {
        bits[p / 8] |= static_cast<u8>(1u << (p % 8));
    }
    return 1;
}

u32 SectorBitmap::Test(u64 index) const {
    const u64 p = baseIndex + index;
    // A position outside the bitmap reads the same as a clear bit.
    if (p > lastIndex || bits == nullptr) {
        return 0;
    }
    return (bits[p / 8] >> (p % 8)) & 1u;
}

u32 SectorBitmap::Fill() {
    if (bits == nullptr) {
        return 0;
    }
    std::memset(bits, backingPath.empty() ? 0x00 : 0xFF, byteSize + kSlackBytes);
    return 1;
}

u32 SectorBitmap::Release() {
    // In the mapped case `bits` points into the view, which belongs to the mapping and must not go
    // to delete[].
    if (mappingHandle != nullptr) {
        auto* mapping = static_cast<MappedFile*>(mappingHandle);
        ReleaseMapping(mapping);
        delete mapping;
        mappingHandle = nullptr;
        fileHandle = -1;
    } else {
        delete[] bits;
    }
    // Null storage makes a second Release harmless, as when the destructor follows an explicit
    // call.
    bits = nullptr;
    byteSize = 0;
    lastIndex = 0;
    baseIndex = 0;
    return 1;
}

}  // namespace fatsift
