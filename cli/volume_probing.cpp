/*
 * Turns the volumes found at likely starts into rows for the scan's report or into targets for a
 * search. ProbeForCandidates and ProbedTargets both run the same probe with a quick searcher as
 * verifier and Ctrl-C as the stop request. The first builds a scored candidate from each volume
 * and ranks them, while the second keeps just the place and size. PutProbedFirst later joins such
 * candidates with the full scan's list, using SameVolume to recognise a volume that both hold.
 */
#include "cli/volume_probing.h"

#include <algorithm>
#include <utility>

#include "cli/interrupt.h"
#include "cli/progress_bar.h"
#include "cli/size_text.h"
#include "fatsift/boot_sector.h"
#include "fatsift/fatsift.h"
#include "host/boot_sector_probe.h"
#include "host/deep_scan.h"
#include "host/searchers.h"

namespace fatsift {

namespace {

// 50 for both of a pair found, 45 for one, 10 for neither: the full scan's weights.
u64 PairScore(bool first, bool second) {
    if (first && second) {
        return 50;
    }
    return first || second ? 45 : 10;
}

// FAT16 has a single boot evidence bit. A FAT32 volume that was read through its backup gets the
// backup bit alone; otherwise the backup sector is read here and counts only if it is recognised
// as FAT32.
u32 BootEvidence(FileDevice& device, const ProbedVolume& volume) {
    if (volume.check.fatType != kFat32) {
        return kEvidenceFat16Boot;
    }
    if (volume.check.backupBootSector) {
        return kEvidenceFat32BackupBoot;
    }
    std::vector<u8> backup;
    const bool backupFound =
        ReadOneSector(device, volume.check.volumeStart + kBackupBootSector, backup) &&
        RecogniseSector(backup) == kFat32;
    return kEvidenceFat32Boot | (backupFound ? u32{kEvidenceFat32BackupBoot} : u32{0});
}

// The evidence bits of the FAT copies that start with a FAT signature.
u32 FatEvidence(FileDevice& device, const VolumeGeometry& geometry) {
    u32 flags = 0;
    std::vector<u8> sector;
    // There are evidence bits for two copies only, so further FATs are not read. A copy that
    // cannot be read simply adds no bit.
    for (u32 copy = 0; copy < std::min<u32>(geometry.numberOfFats, 2); ++copy) {
        const u64 first = geometry.firstFatSector + u64{copy} * geometry.sectorsPerFat;
        if (ReadOneSector(device, first, sector) && ClassifyFatSignature(sector) != kNoFileSystem) {
            flags |= copy == 0 ? kEvidenceFirstFat : kEvidenceSecondFat;
        }
    }
    return flags;
}

// FAT32 adds a pair score for its FATs to one for its boot sectors: both FATs and one boot sector
// give 50 + 45 = 95. FAT16 has no backup to pair with, so its boot half is a flat 50, and with one
// FAT it also reaches 95.
u64 Score(const CFATSearchedPartitionInfo& candidate) {
    const u32 flags = candidate.evidenceFlags;
    const u64 fats = PairScore((flags & kEvidenceFirstFat) != 0, (flags & kEvidenceSecondFat) != 0);
    if (candidate.fatType != kFat32) {
        return fats + 50;
    }
    return fats +
           PairScore((flags & kEvidenceFat32Boot) != 0, (flags & kEvidenceFat32BackupBoot) != 0);
}

}  // namespace

// Takes the layout from the volume's boot sector but the total size from `volume.sectorCount`.
// Sector numbers count from the start of the device, because the geometry is computed with the
// volume's start. The device is read again for the evidence.
std::unique_ptr<CFATSearchedPartitionInfo> ProbedCandidate(FileDevice& device,
                                                           const ProbedVolume& volume) {
    const u32 sectorSize = device.GetBytesPerSector();
    const BootSectorInfo boot(volume.bootBytes.data(), static_cast<u32>(volume.bootBytes.size()),
                              volume.check.fatType);
    const VolumeGeometry geometry = ComputeGeometry(boot, volume.check.volumeStart);
    auto candidate = std::make_unique<CFATSearchedPartitionInfo>(sectorSize);
    candidate->fatType = volume.check.fatType;
    candidate->startSector = volume.check.volumeStart;
    candidate->totalSectors = volume.sectorCount;
    candidate->dataStartSector = geometry.firstDataSector;
    candidate->sectorsPerCluster = geometry.sectorsPerCluster;
    candidate->reservedSectors = static_cast<u16>(geometry.reservedSectors);
    candidate->sectorsPerFat = geometry.sectorsPerFat;
    candidate->rootDirSector = geometry.rootDirSector;
    // For FAT16 this field carries the length of the root directory in sectors instead of a
    // cluster number.
    candidate->rootCluster =
        volume.check.fatType == kFat32 ? geometry.rootCluster : geometry.rootDirSectors;
    // The comparison keeps the unsigned subtraction from wrapping when the volume ends before its
    // data area. A volume at 2048 with 100000 sectors and data from 4096 has 97952 data sectors.
    const u64 dataSectors =
        volume.check.volumeStart + volume.sectorCount > geometry.firstDataSector
            ? volume.check.volumeStart + volume.sectorCount - geometry.firstDataSector
            : 0;
    // At 8 sectors per cluster, 97952 data sectors make 12244 clusters. A cluster size of 0 gives
    // 0 instead of a division by zero, and a larger count is capped to fit 32 bits.
    candidate->clusterCount =
        geometry.sectorsPerCluster == 0
            ? 0
            : static_cast<u32>(std::min<u64>(dataSectors / geometry.sectorsPerCluster, ~u32{0}));
    // Set before the score, which is worked out from these flags and the FAT type.
    candidate->evidenceFlags = BootEvidence(device, volume) | FatEvidence(device, geometry);
    candidate->score = Score(*candidate);
    return candidate;
}

ProbedCandidates ProbeForCandidates(FileDevice& device, u64 firstSector, u64 sectorCount,
                                    const TerminalOptions& terminal) {
    ProbedCandidates probed;
    // Without a searcher nothing can be verified, so the result is empty and not marked as
    // stopped.
    const QuickSearcher verifier = CreateQuickSearcher();
    if (verifier == nullptr) {
        return probed;
    }
    ProgressBar bar(WantsProgressBar(terminal));
    const u64 sectorSize = device.GetBytesPerSector();
    StartProbeHooks hooks;
    hooks.stopRequested = [] { return InterruptRequested(); };
    if (bar.active()) {
        hooks.progress = [&](u64 done, u64 total) {
            // An empty range shows as complete, which avoids dividing by zero.
            bar.Update("Probing", total == 0 ? 1.0 : static_cast<double>(done) / total,
                       SizeText(done * sectorSize) + " of " + SizeText(total * sectorSize));
        };
    }
    const StartProbeResult found =
        ProbeLikelyStarts(device, firstSector, sectorCount, *verifier, hooks);
    bar.Clear();
    // Runs after a stop as well, so volumes reported up to then still become candidates.
    for (const ProbedVolume& volume : found.volumes) {
        probed.candidates.push_back(ProbedCandidate(device, volume));
    }
    RankCandidates(probed.candidates);
    probed.stopped = found.stopped;
    return probed;
}

// The total size is left out, so records that differ only in their length still count as one
// volume.
bool SameVolume(const CFATSearchedPartitionInfo& probed, const CFATSearchedPartitionInfo& scanned) {
    return probed.fatType == scanned.fatType && probed.startSector == scanned.startSector &&
           probed.dataStartSector == scanned.dataStartSector &&
           probed.sectorsPerCluster == scanned.sectorsPerCluster;
}

// Entries of `probed` must not be null, while null entries of `scanned` are skipped. With A and B
// probed and C and B scanned, `scanned` ends as A, B, C and 2 is returned.
std::size_t PutProbedFirst(VolumeCandidates& probed, VolumeCandidates& scanned) {
    VolumeCandidates merged;
    for (auto& volume : probed) {
        const auto same = std::find_if(scanned.begin(), scanned.end(), [&](const auto& c) {
            return c != nullptr && SameVolume(*volume, *c);
        });
        if (same != scanned.end()) {
            // Both saw the same volume: the probe's boot sector is evidence for the scan's record.
            (*same)->evidenceFlags |= volume->evidenceFlags;
            (*same)->score = std::max((*same)->score, volume->score);
            // The move leaves a null in `scanned`. That keeps the record from matching again and
            // from being added a second time by the loop below.
            merged.push_back(std::move(*same));
        } else {
            merged.push_back(std::move(volume));
        }
    }
    // Counted before the scan's remaining volumes are appended.
    const std::size_t leading = merged.size();
    for (auto& volume : scanned) {
        if (volume != nullptr) {
            merged.push_back(std::move(volume));
        }
    }
    scanned = std::move(merged);
    probed.clear();
    return leading;
}

// Covers the whole device, so `firstSector` is a device sector. The targets get no partition
// number, as they come from no table.
std::vector<VolumeTarget> ProbedTargets(FileDevice& device) {
    std::vector<VolumeTarget> targets;
    const QuickSearcher verifier = CreateQuickSearcher();
    if (verifier == nullptr) {
        return targets;
    }
    StartProbeHooks hooks;
    hooks.stopRequested = [] { return InterruptRequested(); };
    const StartProbeResult found =
        ProbeLikelyStarts(device, 0, device.GetSectorCount(), *verifier, hooks);
    for (const ProbedVolume& volume : found.volumes) {
        VolumeTarget target;
        target.heading = "volume at sector " + std::to_string(volume.check.volumeStart);
        target.firstSector = volume.check.volumeStart;
        target.sectorCount = volume.sectorCount;
        targets.push_back(std::move(target));
    }
    return targets;
}

std::string StartsText(const std::vector<VolumeTarget>& targets) {
    std::string text = targets.size() == 1 ? "at sector " : "at sectors ";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Three targets read "1, 2 and 3" and two read "1 and 2". The first is tested before the
        // last so that a single target gets no separator.
        text += i == 0 ? "" : (i + 1 == targets.size() ? " and " : ", ");
        text += std::to_string(targets[i].firstSector);
    }
    return text;
}

}  // namespace fatsift
