// A partition seen as a device of its own.
#pragma once

#include "fatsift/sector_reader.h"

namespace fatsift {

// Sectors [firstSector, firstSector + sectorCount) of `disk`, seen as sectors 0 to
// sectorCount - 1. The range is cut where the disk ends (when the disk knows its size), so a
// partition table that claims more than the disk holds cannot widen the view. Reads that reach
// beyond the view fail without touching the disk; other reads, and their failures (counted by
// the disk), are the disk's. `disk` must outlive the view.
class PartitionView : public ISectorReader {
public:
    PartitionView(ISectorReader& disk, u64 firstSector, u64 sectorCount);

    u32 ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 flag) override;
    u64 GetSectorCount() override { return sectorCount_; }
    u32 GetBytesPerSector() override { return disk_.GetBytesPerSector(); }
    // The view's first sector on the disk beneath it.
    u64 GetBaseSector() override { return disk_.GetBaseSector() + firstSector_; }

    // The sector of the disk at which the view starts.
    u64 FirstSector() const { return firstSector_; }

private:
    ISectorReader& disk_;
    u64 firstSector_;
    u64 sectorCount_;
};

}  // namespace fatsift
