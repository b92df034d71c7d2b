// A FAT32 copy: one little-endian 32-bit entry per cluster, kept with its upper four bits.
#pragma once

#include "fat/fat_table.h"

namespace fatsift {

class CFAT32Table final : public IRealFATTable {
public:
    CFAT32Table(ISectorReader* device, u64 firstSector, u32 sectorsPerFat, u32 bytesPerSector,
                bool fullCheck);

    // The raw 32-bit entry, unmasked; 0 for a cluster at or beyond EntryCount().
    u32 GetEntry(u32 cluster) const override;
    // Entries 0 and 2 are not 0xFFFFFFFF and entries 0 and 1 carry one of the two media
    // patterns (0x0FFFFFF8 with an end-of-chain entry 1, or 0x0FFFFFF0 with entry 1 at least
    // 0x0FFFFFF0). With the full check the range, stride and chain checks must pass too.
    bool Validate() const override;

    bool FullCheck() const { return fullCheck_; }

private:
    bool HeaderLooksValid() const;
    // Every entry of clusters 2.. is inside the table or a marker, and none is 1 or its own
    // cluster.
    bool EntriesAreInRange() const;
    // Fails a table in which more than five entries in a row each step exactly two past the
    // one before.
    bool StridesAreRare() const;
    bool ChainsAreSound() const;

    bool fullCheck_;
};

}  // namespace fatsift
