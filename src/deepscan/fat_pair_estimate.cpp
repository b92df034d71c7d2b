/*
 * Derives a FAT32 partition record from two FAT start sectors by arithmetic alone, without reading
 * the device. The distance between the starts gives the FAT size, the cluster size follows from
 * it, and the volume start is chosen separately. The record is allocated only after each check has
 * passed, so a refusal has no side effects.
 */
#include "deepscan/fat_pair_estimate.h"

#include <bit>
#include <limits>

namespace fatsift {
namespace {

constexpr u32 kMostSectorsPerCluster = 128;
constexpr u64 kMostReservedSectors = 0xFFFF;

// (deviceSectors x 4) / (bytesPerSector x fatSize), without overflow; 0 when fatSize is 0.
u64 ClusterSizeFor(u64 deviceSectors, u32 bytesPerSector, u64 fatSize) {
    if (fatSize == 0) {
        return 0;
    }
    const u64 whole = deviceSectors / bytesPerSector;
    const u64 rest = deviceSectors % bytesPerSector;
    if (whole > std::numeric_limits<u64>::max() / 4) {
        return std::numeric_limits<u64>::max();
    }
    const u64 quarterSectors = whole * 4 + rest * 4 / bytesPerSector;
    return quarterSectors / fatSize;
}

u64 VolumeStart(i64 firstFat, const std::set<i64>& fsInfoSectors) {
    const u64 fat = static_cast<u64>(firstFat);
    if (fsInfoSectors.empty()) {
        return fat;
    }
    const i64 fsInfo = *fsInfoSectors.begin();
    const u64 start = fsInfo < 1 ? 0 : static_cast<u64>(fsInfo - 1);
    // This distance becomes the candidate's 16-bit reservedSectors, so a larger one would be cut
    // off there. The first test keeps the unsigned subtraction from wrapping.
    if (start > fat || fat - start > kMostReservedSectors) {
        return fat;
    }
    return start;
}

}  // namespace

std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromFatPair(const std::set<i64>& fatStarts,
                                                                const std::set<i64>& fsInfoSectors,
                                                                const ScanBounds& bounds) {
    if (fatStarts.size() != 2) {
        return nullptr;
    }
    const i64 first = *fatStarts.begin();
    const i64 second = *fatStarts.rbegin();
    if (first < 0) {
        return nullptr;
    }
    const u64 fatSize = static_cast<u64>(second - first);
    const u32 bps = bounds.SectorSize();
    u64 spc = ClusterSizeFor(bounds.deviceSectors, bps, fatSize);
    // Division rounds down, so a 4 can come out as 3: 1,000,000 sectors of 512 bytes give 7812
    // quarter sectors, and a FAT of 1954 sectors yields 3, raised here to 4. A 5 becomes 6 and is
    // refused below.
    if (spc != 1 && spc % 2 == 1) {
        ++spc;
    }
    if (spc == 0 || spc > kMostSectorsPerCluster || !std::has_single_bit(spc)) {
        return nullptr;
    }
    const u64 fatBytes = fatSize * bps;
    // Dividing back exposes a wrapped product. The upper limit lets the narrowing casts below keep
    // their values.
    if (fatBytes / bps != fatSize || fatBytes > std::numeric_limits<u32>::max() - 3) {
        return nullptr;
    }
    const u64 start = VolumeStart(first, fsInfoSectors);
    const u64 end = bounds.RangeEnd();
    if (end <= start) {
        return nullptr;
    }
    auto candidate = std::make_unique<CFATSearchedPartitionInfo>(bps);
    candidate->evidenceFlags = kEvidenceFirstFat;
    candidate->dataStartSector = static_cast<u64>(second) + fatSize;
    candidate->sectorsPerCluster = static_cast<u32>(spc);
    candidate->directoryHits = 0;
    candidate->signatureMatches = 0;
    candidate->totalSectors = end - start;
    candidate->clusterCount = static_cast<u32>((fatBytes + 3) / 4);
    candidate->fatType = kFat32;
    candidate->sectorsPerFat = static_cast<u32>(fatSize);
    candidate->startSector = start;
    candidate->reservedSectors = static_cast<u16>(static_cast<u64>(first) - start);
    candidate->rootCluster = 2;
    return candidate;
}

}  // namespace fatsift
