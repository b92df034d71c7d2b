/*
 * Checks a pair of FAT starts against a guessed FAT16 volume, by the gap before the data area and
 * by the FAT's capacity, then rewrites the guess around the pair. The guess stays untouched until
 * both checks have passed.
 */
#include "deepscan/fat16_pair_fit.h"

#include <algorithm>

#include "deepscan/layout_estimate.h"

namespace fatsift {
namespace {

constexpr u64 kEntryBytes = 32;
constexpr u64 kFat16EntryBytes = 2;
constexpr u64 kReservedFatEntries = 2;

// Clusters a FAT16 of `fatSectors` sectors addresses.
u64 AddressableClusters(u64 fatSectors, u32 bytesPerSector) {
    const u64 entries = fatSectors * bytesPerSector / kFat16EntryBytes;
    const u64 clusters = entries > kReservedFatEntries ? entries - kReservedFatEntries : 0;
    return std::min(clusters, kFat16EndClusters - 1);
}

}  // namespace

bool AdoptFat16Pair(CFATSearchedPartitionInfo& guess, const FatCopyStarts& pair,
                    u32 bytesPerSector) {
    const i64 fatSectors = pair.FatSectors();
    if (guess.fatType != kFat16 || bytesPerSector == 0 || fatSectors <= 0 || pair.firstFat < 0 ||
        guess.clusterCount == 0) {
        return false;
    }
    const i64 dataStart = static_cast<i64>(guess.dataStartSector);
    // FATs at 1 and 101 end at 201; a data area at 233 leaves 32 sectors for the root directory. A
    // negative gap means the second FAT would run into the data area.
    const i64 rootSectors = dataStart - (pair.secondFat + fatSectors);
    const i64 mostRootSectors =
        kMostFat16RootEntries * static_cast<i64>(kEntryBytes) / bytesPerSector;
    if (rootSectors < 0 || rootSectors > mostRootSectors) {
        return false;
    }
    const u64 addressable = AddressableClusters(static_cast<u64>(fatSectors), bytesPerSector);
    const u64 clusters = guess.clusterCount;
    // A FAT of 100 sectors of 512 bytes has 25600 entries and addresses 25598 clusters, so guesses
    // of 12800 to 25600 clusters pass.
    if (addressable < clusters - std::min<u64>(clusters, kReservedFatEntries) ||
        addressable >= 2 * clusters) {
        return false;
    }
    // A first FAT at sector 0 leaves no room for a reserved sector, so reservedSectors becomes 0.
    const i64 start = std::max<i64>(pair.firstFat - 1, 0);
    guess.startSector = static_cast<u64>(start);
    guess.reservedSectors = static_cast<u32>(pair.firstFat - start);
    guess.sectorsPerFat = static_cast<u32>(fatSectors);
    guess.rootCluster = static_cast<u32>(rootSectors);
    guess.clusterCount = static_cast<u32>(std::min(clusters, addressable));
    // Uses the cluster count already cut above, so this must come after it.
    guess.totalSectors =
        static_cast<u64>(dataStart - start) + u64{guess.clusterCount} * guess.sectorsPerCluster;
    guess.evidenceFlags |= kEvidenceBothFats;
    return true;
}

}  // namespace fatsift
