// A volume hypothesised from a boot sector found by the scan, kept only when its fields agree
// with each other: the clusters left after the reserved sectors, FATs and root directory are
// of the boot sector's FAT width and fit the FAT it declares.
#pragma once

#include <memory>

#include "fatsift/boot_sector.h"
#include "fatsift/searched_partition_info.h"

namespace fatsift {

// `boot` carries its recognised type (kFat12, kFat16 or kFat32) and the device's sector size;
// the volume starts at `volumeStart`; `backup` for a FAT32 backup boot sector. The volume is
// cut at the device's end, `deviceSectors` (0: not known, nothing is cut). Null when the
// fields disagree, for any other type, and for a volume that starts at or past the device's
// end.
std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromBootSector(const BootSectorInfo& boot,
                                                                   u64 volumeStart, bool backup,
                                                                   u64 deviceSectors);

}  // namespace fatsift
