/*
 * Works backwards from a directory's "." entry to a whole volume: the cluster number gives the
 * data start, EstimateLayout gives the FAT type, FAT size and cluster count, and the areas in
 * front are then subtracted to reach the volume's first sector.
 */
#include "deepscan/dot_cluster_estimate.h"

#include <algorithm>

#include "deepscan/layout_estimate.h"

namespace fatsift {
namespace {

constexpr u32 kFat16RootBytes = 512 * 32;

}  // namespace

std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromDotCluster(i64 dotSector, u32 dotCluster,
                                                                   u32 sectorsPerCluster,
                                                                   const ScanBounds& bounds) {
    if (dotCluster < 2) {
        return nullptr;
    }
    // Cluster 5 of 8 sectors found at sector 1000 puts cluster 2 at 1000 - 3 * 8 = 976.
    const i64 dataStart = dotSector - static_cast<u32>((dotCluster - 2) * sectorsPerCluster);
    const LayoutEstimate layout = EstimateLayout(dataStart, sectorsPerCluster, bounds);
    if (layout.fatType == kNoFileSystem) {
        return nullptr;
    }
    // With FATs of 20 sectors, 976 - 40 - 1 = 935. Clamped to 0 when the device has too little
    // room in front.
    const i64 start = std::max<i64>(dataStart - 2 * i64{layout.fatSize} - 1, 0);
    u32 rootSectors = 0;
    if (layout.fatType == kFat16) {
        // Limited to `start`, so that startSector below cannot become negative.
        rootSectors = static_cast<u32>(std::min<i64>(kFat16RootBytes / bounds.SectorSize(), start));
    }
    auto candidate = std::make_unique<CFATSearchedPartitionInfo>(bounds.SectorSize());
    candidate->evidenceFlags = kEvidenceDirectories;
    candidate->totalSectors =
        u64{layout.clusters} * sectorsPerCluster + 1 + 2 * u64{layout.fatSize} + rootSectors;
    candidate->sectorsPerFat = layout.fatSize;
    candidate->reservedSectors = 1;
    candidate->dataStartSector = static_cast<u64>(dataStart);
    candidate->sectorsPerCluster = sectorsPerCluster;
    candidate->directoryHits = 0;
    candidate->fatType = layout.fatType;
    candidate->clusterCount = layout.clusters;
    candidate->startSector = static_cast<u64>(start - rootSectors);
    // On FAT16 this field carries the root directory's length in sectors, not a cluster number.
    candidate->rootCluster = layout.fatType == kFat16 ? rootSectors : 2;
    return candidate;
}

}  // namespace fatsift
