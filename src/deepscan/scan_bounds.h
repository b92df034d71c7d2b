// What the geometry estimates know of the device and the region being scanned.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

struct ScanBounds {
    u64 rangeStart = 0;
    u64 rangeLength = 0;    // 0: from rangeStart to the device's end
    u64 deviceEnd = 0;      // the reader's GetEndSector
    u64 deviceSectors = 0;  // the reader's GetSectorCount; 0 when it does not know
    u32 bytesPerSector = 512;

    // rangeStart + rangeLength, or the device's end for a range of length 0.
    u64 RangeEnd() const {
        if (rangeLength == 0) {
            return deviceEnd;
        }
        const u64 end = rangeStart + rangeLength;
        return end < rangeStart ? ~u64{0} : end;
    }
    // The sector size, 512 for 0.
    u32 SectorSize() const { return bytesPerSector != 0 ? bytesPerSector : 512; }
};

}  // namespace fatsift
