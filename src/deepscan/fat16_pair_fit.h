// Whether two FAT16 starts the scan found are the FATs of a volume guessed from its
// directories alone. A "." entry of cluster 2 fits every cluster size alike; the FAT's size
// does not: it holds one entry per cluster, so only one cluster size makes the guessed volume
// need a FAT of about that size.
#pragma once

#include "fatsift/searched_partition_info.h"
#include "fatsift/types.h"

namespace fatsift {

// The largest root directory a guess may have between its FATs and its data area.
inline constexpr i64 kMostFat16RootEntries = 2048;

// Two FAT starts next to each other: the first FAT copy at `firstFat`, the second at
// `secondFat`, so FATs of secondFat - firstFat sectors.
struct FatCopyStarts {
    i64 firstFat = 0;
    i64 secondFat = 0;
    i64 FatSectors() const { return secondFat - firstFat; }
};

// True when `pair` can be the FATs of `guess`, a FAT16 volume whose data area starts at its
// dataStartSector: the second FAT ends at most a root directory of 2048 entries before it,
// and the FAT has room for the guess's clusters but not for twice as many. The guess is then
// made to use those FATs: they start one sector into the volume, the root directory fills
// the gap to the data area, the clusters are cut to what the FAT addresses, and both FAT
// copies count as found.
bool AdoptFat16Pair(CFATSearchedPartitionInfo& guess, const FatCopyStarts& pair,
                    u32 bytesPerSector);

}  // namespace fatsift
