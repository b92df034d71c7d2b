// A flat bit array with one bit per sector, or per group of sectors, of a device. The host
// creates and reads bitmaps of this type, so the field order and meanings are shared.
#pragma once

#include <string>

#include "fatsift/export.h"
#include "fatsift/types.h"

namespace fatsift {

struct FATSIFT_API SectorBitmap {
    // Bit storage, or null when the bitmap holds nothing. Bit i lives in byte i / 8 at bit
    // position i % 8, least significant bit first.
    u8* bits = nullptr;
    // Size of the storage in bytes, a multiple of 4096; the storage is 8 bytes longer.
    u64 byteSize = 0;
    // Highest valid bit index (bit count - 1).
    u64 lastIndex = 0;
    // Number of sectors that one bit stands for. Create sets 1.
    u32 sectorsPerBit = 0;
    // Non-zero when the quick search may mark file sectors in this bitmap.
    u8 markEnabled = 1;
    // Non-zero stops the quick search from marking even when markEnabled is set.
    u8 markSuspended = 0;
    // On Linux: the descriptor of the mapped backing file, or -1 for heap storage.
    int fileHandle = -1;
    // On Linux: the library's own record of the mapping (descriptor, view, length and the
    // path it created), null for heap storage. Opaque to hosts.
    void* mappingHandle = nullptr;
    // UTF-8 path of a backing file to create; empty for heap storage. The library never sets
    // it on its own bitmaps.
    std::string backingPath;
    // Added to every index given to SetRange and Test.
    u64 baseIndex = 0;

    SectorBitmap();
    ~SectorBitmap();
    SectorBitmap(const SectorBitmap&) = delete;
    SectorBitmap& operator=(const SectorBitmap&) = delete;

    // Gives the bitmap storage for `count` bits, all clear: a new sparse mapped file at
    // backingPath when that is set and nothing exists there yet, else (also when any file
    // step fails) heap memory of at most 2 GiB. Returns 1 on success. A count of 0 returns 0
    // and keeps the storage held; every other failure leaves the bitmap empty.
    u32 Create(u64 count, u64 ignored = 0);
    // Sets up to `count` bits from baseIndex + index, cut at lastIndex. 0 when that first
    // position lies beyond lastIndex or there is no storage, else 1.
    u32 SetRange(u64 index, u64 reserved, u32 count);
    // The bit at baseIndex + index (non-zero when set); 0 beyond lastIndex or without storage.
    u32 Test(u64 index) const;
    // Sets every storage byte to 0xFF when backingPath is set, else to 0. 0 without storage.
    u32 Fill();
    // Gives the storage back (a mapped file is unmapped, closed and deleted) and zeroes
    // bits, byteSize, lastIndex and baseIndex. Returns 1.
    u32 Release();
};

}  // namespace fatsift
