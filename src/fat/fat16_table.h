// A FAT16 copy: one little-endian 16-bit entry per cluster.
#pragma once

#include "fat/fat_table.h"

namespace fatsift {

class CFAT16Table final : public IRealFATTable {
public:
    CFAT16Table(ISectorReader* device, u64 firstSector, u32 sectorsPerFat, u32 bytesPerSector);

    // 0xFFF7 reads as kFatBadCluster and 0xFFF8..0xFFFF as kFatEndOfChain; other values as
    // they are. 0 for a cluster at or beyond EntryCount().
    u32 GetEntry(u32 cluster) const override;
    // Entries 0 and 1 are 0xFFF8 and 0xFFFF; no entry points outside the table, at cluster 1
    // or at its own cluster; and the links form open chains that never merge.
    bool Validate() const override;

    // The raw entry of `cluster`, or 0 at or beyond EntryCount().
    u32 RawEntry(u32 cluster) const;
};

}  // namespace fatsift
