// The FAT layout a data area implies: from where cluster 2 starts and the cluster size, how
// many clusters reach to the end of the scanned region, and whether two FATs of the width
// those clusters need fit in front of the data area.
#pragma once

#include "deepscan/scan_bounds.h"
#include "fatsift/types.h"

namespace fatsift {

// The cluster counts each FAT width may have: from its Min up to, not including, its End.
inline constexpr u64 kFat12MinClusters = 1;
inline constexpr u64 kFat12EndClusters = 0xFF5;
inline constexpr u64 kFat16MinClusters = 0xFF5;
inline constexpr u64 kFat16EndClusters = 0xFFF4;
inline constexpr u64 kFat32MinClusters = 0xFFF4;
inline constexpr u64 kFat32EndClusters = 0x0FFFFFF4;

struct LayoutEstimate {
    u32 fatType = kNoFileSystem;  // kFat16, kFat32 or kNoFileSystem
    u32 clusters = 0;
    u32 fatSize = 0;  // sectors of one FAT copy
};

// FAT32 when 0xFFF4 to 0x0FFFFFF3 clusters reach the region's end and their FAT (4 bytes per
// entry) fits twice before `dataStart`, or when two FATs that fit there address such a count;
// FAT16 likewise with 0xFF5 to 0xFFF3 clusters and 2 bytes per entry; otherwise none. FAT12 is
// never the answer. None as well for a cluster size of 0, a data start at or past the region's
// end or below 0, and a cluster count that does not fit 32 bits.
LayoutEstimate EstimateLayout(i64 dataStart, u32 sectorsPerCluster, const ScanBounds& bounds);

}  // namespace fatsift
