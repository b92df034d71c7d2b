// The host's proposal of a partition, checked by VerifyPartition.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

struct PartitionCandidate {
    u32 type = 0;         // written 2 (FAT32) when the partition is accepted
    u64 startSector = 0;  // may be corrected by -6 when it named a backup boot sector
    u64 sectorCount = 0;  // written on acceptance
};

}  // namespace fatsift
