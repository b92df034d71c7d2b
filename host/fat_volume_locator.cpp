#include "host/fat_volume_locator.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "fatsift/boot_sector.h"
#include "fatsift/partition_candidate.h"

namespace fatsift {

namespace {

bool ReadSector(ISectorReader& disk, u64 sector, std::vector<u8>& buffer) {
    buffer.assign(disk.GetBytesPerSector(), 0);
    return !buffer.empty() && disk.ReadSectors(buffer.data(), sector, 1, 0) != 0;
}

u32 Recognise(const std::vector<u8>& sector) {
    BootSectorInfo boot(sector.data(), static_cast<u32>(sector.size()));
    return RecogniseBootSector(boot);
}

bool LooksLikeFat12(const std::vector<u8>& sector) {
    constexpr std::string_view kLabel = "FAT12   ";
    if (sector.size() < kBootSectorFieldsSize || sector[510] != 0x55 || sector[511] != 0xAA) {
        return false;
    }
    return std::equal(kLabel.begin(), kLabel.end(), sector.begin() + 54,
                      [](char want, u8 have) { return std::toupper(have) == want; });
}

FatVolumeCheck Checked(FatCheckOutcome outcome, u32 fatType, u64 start) {
    FatVolumeCheck check;
    check.outcome = outcome;
    check.fatType = fatType;
    check.volumeStart = start;
    return check;
}

FatVolumeCheck CheckBootSector(ISectorReader& disk, u64 start, const std::vector<u8>& boot,
                               u32 type, IFileSystemSearchController& verifier) {
    if (type == kFat16) {
        const bool passed = CheckBootAndFat(boot.data(), start, &disk);
        return Checked(passed ? FatCheckOutcome::kFound : FatCheckOutcome::kFatsNotFound, kFat16,
                       start);
    }
    PartitionCandidate candidate;
    candidate.startSector = start;
    if (!verifier.VerifyPartition(&disk, boot.data(), 0, &candidate)) {
        return Checked(FatCheckOutcome::kFatsNotFound, kFat32, start);
    }
    FatVolumeCheck check = Checked(FatCheckOutcome::kFound, kFat32, candidate.startSector);
    check.startCorrected = candidate.startSector != start;
    return check;
}

FatVolumeCheck CheckBackup(ISectorReader& disk, u64 start, const std::vector<u8>& first) {
    std::vector<u8> backup;
    if (ReadSector(disk, start + kBackupBootSector, backup) && Recognise(backup) == kFat32) {
        FatVolumeCheck check =
            Checked(CheckBootAndFat(backup.data(), start, &disk) ? FatCheckOutcome::kFound
                                                                 : FatCheckOutcome::kFatsNotFound,
                    kFat32, start);
        check.backupBootSector = true;
        return check;
    }
    return Checked(LooksLikeFat12(first) ? FatCheckOutcome::kFat12 : FatCheckOutcome::kNoBootSector,
                   kNoFileSystem, start);
}

LocatedPartition Locate(ISectorReader& disk, const PartitionEntry& entry,
                        IFileSystemSearchController& verifier) {
    LocatedPartition located;
    located.partition = entry;
    const u64 diskSectors = disk.GetSectorCount();
    located.beyondDevice =
        entry.startSector >= diskSectors || diskSectors - entry.startSector < entry.sectorCount;
    if (entry.kind == PartitionKind::kExtended) {
        located.fat = Checked(FatCheckOutcome::kNotChecked, kNoFileSystem, entry.startSector);
    } else if (entry.startSector >= diskSectors) {
        located.fat = Checked(FatCheckOutcome::kOutsideDevice, kNoFileSystem, entry.startSector);
    } else {
        located.fat = CheckFatVolume(disk, entry.startSector, verifier);
    }
    const u64 start = located.fat.volumeStart;
    const u64 end = std::min(
        entry.startSector + std::min(entry.sectorCount, ~u64{0} - entry.startSector), diskSectors);
    located.volumeSectors = end > start ? end - start : 0;
    return located;
}

PartitionEntry WholeDevice(ISectorReader& disk) {
    PartitionEntry entry;
    entry.kind = PartitionKind::kWholeDevice;
    entry.sectorCount = disk.GetSectorCount();
    return entry;
}

}  // namespace

FatVolumeCheck CheckFatVolume(ISectorReader& disk, u64 start,
                              IFileSystemSearchController& verifier) {
    std::vector<u8> first;
    if (!ReadSector(disk, start, first)) {
        return Checked(FatCheckOutcome::kUnreadable, kNoFileSystem, start);
    }
    const u32 type = Recognise(first);
    return type == kNoFileSystem ? CheckBackup(disk, start, first)
                                 : CheckBootSector(disk, start, first, type, verifier);
}

std::size_t DeviceLayout::FatVolumeCount() const {
    return static_cast<std::size_t>(
        std::count_if(partitions.begin(), partitions.end(),
                      [](const LocatedPartition& located) { return located.HasFatVolume(); }));
}

DeviceLayout LocateFatVolumes(const std::string& path, ISectorReader& disk,
                              IFileSystemSearchController& verifier) {
    DeviceLayout layout;
    std::vector<u8> sector0;
    layout.bootSectorAtZero = ReadSector(disk, 0, sector0) && Recognise(sector0) != kNoFileSystem;
    if (!layout.bootSectorAtZero) {
        PartitionTable table = ReadPartitionTable(path, disk.GetBytesPerSector());
        if (table.status == PartitionTable::Status::kFound) {
            layout.scheme = table.scheme;
            for (const PartitionEntry& entry : table.entries) {
                layout.partitions.push_back(Locate(disk, entry, verifier));
            }
            return layout;
        }
        layout.tableError = table.error;
    }
    layout.wholeDevice = true;
    layout.partitions.push_back(Locate(disk, WholeDevice(disk), verifier));
    return layout;
}

}  // namespace fatsift
