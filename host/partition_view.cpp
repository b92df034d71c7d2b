/*
 * Shifts sector numbers by the partition's start and refuses reads that leave its range, which is
 * clipped once, at construction.
 */
#include "host/partition_view.h"

#include <algorithm>

namespace fatsift {

namespace {

u64 ClippedCount(ISectorReader& disk, u64 first, u64 count) {
    const u64 diskSectors = disk.GetSectorCount();
    // A count of 0 means the size is unknown. Otherwise, on a disk of 1000 sectors, first 900 and
    // count 500 give 100.
    if (diskSectors == 0) {
        return std::min(count, ~u64{0} - first);  // keeps first + count representable
    }
    return first >= diskSectors ? 0 : std::min(count, diskSectors - first);
}

}  // namespace

PartitionView::PartitionView(ISectorReader& disk, u64 firstSector, u64 sectorCount)
    : disk_(disk),
      firstSector_(firstSector),
      sectorCount_(ClippedCount(disk, firstSector, sectorCount)) {}

u32 PartitionView::ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 flag) {
    // Subtracting instead of adding keeps the check from overflowing.
    if (buffer == nullptr || count == 0 || firstSector >= sectorCount_ ||
        sectorCount_ - firstSector < count) {
        return 0;
    }
    return disk_.ReadSectors(buffer, firstSector_ + firstSector, count, flag);
}

}  // namespace fatsift
