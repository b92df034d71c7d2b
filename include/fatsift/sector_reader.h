// The host's sector device: a disk, a partition or an image the host has opened.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

// Slots are called by position: keep the declaration order. The library calls slots 1, 2, 3,
// 4 and 11 only; the others are placeholders with do-nothing defaults.
class ISectorReader {
public:
    virtual u32 Unused0() { return 0; }
    // Copies `count` whole sectors starting at `firstSector` (relative to the device) into
    // `buffer`, which holds at least count * GetBytesPerSector() bytes. Non-zero on success,
    // 0 on failure. The library always passes flag 0.
    virtual u32 ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 flag) = 0;
    // Number of sectors of the device; 0 when the device does not know it.
    virtual u64 GetSectorCount() { return 0; }
    // The sector at which the device ends.
    virtual u64 GetEndSector() { return GetSectorCount(); }
    // Sector size in bytes: 512 or a larger power of two.
    virtual u32 GetBytesPerSector() = 0;
    virtual u32 Unused5() { return 0; }
    virtual u32 Unused6() { return 0; }
    virtual u32 Unused7() { return 0; }
    virtual u32 Unused8() { return 0; }
    virtual u32 Unused9() { return 0; }
    virtual u32 Unused10() { return 0; }
    // Absolute sector at which the device starts on its disk (0 for a whole disk).
    virtual u64 GetBaseSector() { return 0; }

    // Declared after the numbered slots so that it shifts none of them.
    virtual ~ISectorReader() = default;
};

}  // namespace fatsift
