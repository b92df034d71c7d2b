// A volume hypothesised from one directory's "." entry: its cluster number and the sector it
// was found at fix where cluster 2 starts for a given cluster size.
#pragma once

#include <memory>

#include "deepscan/scan_bounds.h"
#include "fatsift/searched_partition_info.h"

namespace fatsift {

// The candidate whose cluster `dotCluster` of `sectorsPerCluster` sectors starts at
// `dotSector`, laid out as EstimateLayout finds: one reserved sector, two FATs and, on FAT16,
// a root directory of 512 entries before the data area. Null when the layout is none, for a
// cluster below 2, and when cluster 2 would start before the device does.
std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromDotCluster(i64 dotSector, u32 dotCluster,
                                                                   u32 sectorsPerCluster,
                                                                   const ScanBounds& bounds);

}  // namespace fatsift
