// A FAT32 volume hypothesised from the starts of its two FAT copies: their distance is the
// FAT's size, which with the device's size gives the cluster size, and an FSInfo sector found
// before them marks where the volume begins.
#pragma once

#include <memory>
#include <set>

#include "deepscan/scan_bounds.h"
#include "fatsift/searched_partition_info.h"

namespace fatsift {

// The candidate for `fatStarts` when it holds exactly two sectors s1 < s2: FATs of s2 - s1
// sectors from s1, data from s2 + (s2 - s1), and (device sectors x 4) / (sector size x FAT
// size) sectors per cluster, an odd answer above 1 raised by one. The volume starts one sector
// before the lowest of `fsInfoSectors`, or at s1 when there is none or it lies past s1 or more
// than 0xFFFF sectors before it, and ends with the scanned region. Null when the cluster size
// is not a power of two from 1 to 128, when the FAT holds more entries than 32 bits count, and
// when the volume would not end after it starts.
std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromFatPair(const std::set<i64>& fatStarts,
                                                                const std::set<i64>& fsInfoSectors,
                                                                const ScanBounds& bounds);

}  // namespace fatsift
