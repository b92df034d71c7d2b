/*
 * Turns the fields of a boot sector into a candidate partition, or null when they contradict each
 * other or the device. The FAT width picks a set of limits, and the cluster count worked out from
 * the volume's size must fit both those limits and the FAT's own length before a candidate is
 * made.
 */
#include "deepscan/boot_sector_estimate.h"

#include "deepscan/layout_estimate.h"

namespace fatsift {
namespace {

// What sets one FAT width's boot sectors apart.
struct WidthRules {
    // Size of a FAT entry in half-bytes, which keeps FAT12's 1.5 bytes a whole number.
    u32 entryHalfBytes;
    u64 minClusters;
    // Exclusive bound: a count equal to it is refused.
    u64 endClusters;
    u32 evidence;
    u32 backupEvidence;
};

bool RulesFor(u32 fatType, WidthRules& rules) {
    switch (fatType) {
        case kFat12:
            rules = {3, kFat12MinClusters, kFat12EndClusters, kEvidenceFat12Boot, 0};
            return true;
        case kFat16:
            rules = {4, kFat16MinClusters, kFat16EndClusters, kEvidenceFat16Boot, 0};
            return true;
        case kFat32:
            rules = {8, kFat32MinClusters, kFat32EndClusters, kEvidenceFat32Boot,
                     kEvidenceFat32BackupBoot};
            return true;
        default:
            return false;
    }
}

}  // namespace

std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromBootSector(const BootSectorInfo& boot,
                                                                   u64 volumeStart, bool backup,
                                                                   u64 deviceSectors) {
    WidthRules rules;
    if (boot.bytes == nullptr || boot.sectorSize < kBootSectorFieldsSize ||
        !RulesFor(boot.fatType, rules)) {
        return nullptr;
    }
    // A device size of 0 skips this test and the clipping below. Otherwise it keeps the
    // subtraction there from wrapping.
    if (deviceSectors != 0 && volumeStart >= deviceSectors) {
        return nullptr;
    }
    u64 total = boot.TotalSectors();
    if (deviceSectors != 0 && deviceSectors - volumeStart < total) {
        total = deviceSectors - volumeStart;
    }
    const u32 bps = boot.sectorSize;
    const bool fat32 = boot.fatType == kFat32;
    const u32 rootSectors = fat32 ? 0 : u32{boot.RootEntryCount()} * 32 / bps;
    const u32 fatSize = boot.SectorsPerFat();
    const u64 metadata = u64{fatSize} * boot.NumberOfFats() + boot.ReservedSectors() + rootSectors;
    const u32 spc = boot.SectorsPerCluster();
    // Guards the subtraction and the division that follow.
    if (total <= metadata || spc == 0) {
        return nullptr;
    }
    const u64 clusters = static_cast<u32>(total - metadata) / spc;
    if (clusters < rules.minClusters || clusters >= rules.endClusters) {
        return nullptr;
    }
    // Rounded up, with both sides in half-bytes: 5000 FAT16 clusters at 512 bytes per sector give
    // (20000 + 1023) / 1024 = 20 sectors.
    const u64 neededFatSectors =
        (clusters * rules.entryHalfBytes + 2 * u64{bps} - 1) / (2 * u64{bps});
    if (neededFatSectors > fatSize || (fat32 && boot.RootCluster() > clusters)) {
        return nullptr;
    }
    auto candidate = std::make_unique<CFATSearchedPartitionInfo>(bps);
    candidate->dataStartSector = volumeStart + metadata;
    candidate->sectorsPerCluster = spc;
    candidate->signatureMatches = 0;
    candidate->directoryHits = 0;
    candidate->fatType = boot.fatType;
    candidate->totalSectors = total;
    candidate->sectorsPerFat = fatSize;
    candidate->clusterCount = static_cast<u32>(clusters);
    candidate->startSector = volumeStart;
    candidate->evidenceFlags = backup ? rules.backupEvidence : rules.evidence;
    candidate->reservedSectors = boot.ReservedSectors();
    // Without FAT32 this field holds the length of the fixed root directory in sectors, not a
    // cluster: 512 entries in 512-byte sectors give 32.
    candidate->rootCluster = fat32 ? boot.RootCluster() : rootSectors;
    return candidate;
}

}  // namespace fatsift
