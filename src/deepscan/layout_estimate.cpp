/*
 * Tries FAT32 and then FAT16 for a data area, comparing the FAT that its cluster count needs with
 * half the space before the data. If that FAT is too large, the count is cut to what the half can
 * address and must still lie in the width's range.
 */
#include "deepscan/layout_estimate.h"

#include <limits>

namespace fatsift {
namespace {

// Sectors of one FAT copy for `clusters` entries of `halfBytes` half-bytes each, rounded up.
u32 FatSectors(u64 clusters, u32 halfBytes, u32 bytesPerSector) {
    // Both sides count half-bytes: 70000 clusters of 8 fill 546.9 sectors of 512 bytes, rounded up
    // to 547.
    const u64 twoSectors = 2 * u64{bytesPerSector};
    return static_cast<u32>((clusters * halfBytes + twoSectors - 1) / twoSectors);
}

// The entries of `entryBytes` that one FAT of `room` sectors holds; saturated.
u64 EntriesInRoom(i64 room, u32 bytesPerSector, u32 entryBytes) {
    const u64 sectors = static_cast<u64>(room);
    if (sectors > std::numeric_limits<u64>::max() / bytesPerSector) {
        return std::numeric_limits<u64>::max();
    }
    return sectors * bytesPerSector / entryBytes;
}

}  // namespace

LayoutEstimate EstimateLayout(i64 dataStart, u32 sectorsPerCluster, const ScanBounds& bounds) {
    const u64 rangeEnd = bounds.RangeEnd();
    if (sectorsPerCluster == 0 || dataStart < 0 || static_cast<u64>(dataStart) >= rangeEnd) {
        return {};
    }
    const u64 reach = (rangeEnd - static_cast<u64>(dataStart)) / sectorsPerCluster;
    if (reach > std::numeric_limits<u32>::max()) {
        return {};
    }
    const u32 bps = bounds.SectorSize();
    const i64 room = dataStart / 2;
    if (reach >= kFat32MinClusters && reach < kFat32EndClusters) {
        const u32 fatSize = FatSectors(reach, 8, bps);
        if (fatSize <= room) {
            return {kFat32, static_cast<u32>(reach), fatSize};
        }
        // With a data start of 1040, each FAT has 520 sectors, room for 66560 entries, so 70000
        // clusters are cut to 66560 while fatSize stays 547.
        const u64 addressable = EntriesInRoom(room, bps, 4);
        if (addressable >= kFat32MinClusters && addressable < kFat32EndClusters) {
            return {kFat32, static_cast<u32>(addressable), fatSize};
        }
    }
    // The two ranges meet at 0xFFF4 without overlapping, so a reach refused as FAT32 is not
    // retried as FAT16.
    if (reach >= kFat16MinClusters && reach < kFat16EndClusters) {
        const u32 fatSize = FatSectors(reach, 4, bps);
        if (fatSize <= room) {
            return {kFat16, static_cast<u32>(reach), fatSize};
        }
        const u64 addressable = EntriesInRoom(room, bps, 2);
        if (addressable >= kFat16MinClusters && addressable < kFat16EndClusters) {
            return {kFat16, static_cast<u32>(addressable), fatSize};
        }
    }
    return {};
}

}  // namespace fatsift
