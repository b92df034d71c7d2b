// A FAT12 copy: 12-bit entries packed two to three bytes.
#pragma once

#include "fat/fat_table.h"

namespace fatsift {

class CFAT12Table final : public IRealFATTable {
public:
    CFAT12Table(ISectorReader* device, u64 firstSector, u32 sectorsPerFat, u32 bytesPerSector);

    // 0xFFF reads as 0xFFFFFFFF and 0xFF8..0xFFE as kFatEndOfChain; every other value,
    // 0xFF7 included, as it is. 0 for an entry whose two bytes are not both in the copy.
    u32 GetEntry(u32 cluster) const override;
    // Entry 0 is 0xFF0..0xFFF and entry 1 is 0xFFF.
    bool Validate() const override;

    // The raw 12-bit entry of `cluster`, or 0 outside the copy.
    u32 RawEntry(u32 cluster) const;
};

}  // namespace fatsift
