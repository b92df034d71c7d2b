/*
 * Works out which parts of a device hold FAT16 or FAT32 volumes. LocateFatVolumes looks at sector
 * 0 first and reads the partition table only when no boot sector is recognised there. Table
 * entries, or one entry standing for the whole device, then go through Locate, which settles the
 * cases that need no read and hands the rest to CheckFatVolume. That probes the start sector and
 * confirms the volume by its tables, not by the boot sector alone.
 */
#include "host/fat_volume_locator.h"

#include <algorithm>
#include <vector>

#include "fatsift/boot_sector.h"
#include "fatsift/partition_candidate.h"
#include "host/boot_sector_probe.h"

namespace fatsift {

namespace {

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
    // The candidate goes in with the start asked for and may come back with another, so the result
    // takes its start from the candidate. If the verifier moves 69 back to 63, volumeStart is 63
    // and startCorrected is true.
    PartitionCandidate candidate;
    candidate.startSector = start;
    if (!verifier.VerifyPartition(&disk, boot.data(), 0, &candidate)) {
        return Checked(FatCheckOutcome::kFatsNotFound, kFat32, start);
    }
    FatVolumeCheck check = Checked(FatCheckOutcome::kFound, kFat32, candidate.startSector);
    check.startCorrected = candidate.startSector != start;
    return check;
}

// The volume recognised by its FAT32 backup boot sector.
FatVolumeCheck CheckBackup(ISectorReader& disk, u64 start, const std::vector<u8>& backup) {
    // The bytes are the backup's, but `start` is still the first sector of the volume, so no start
    // correction is reported here.
    FatVolumeCheck check =
        Checked(CheckBootAndFat(backup.data(), start, &disk) ? FatCheckOutcome::kFound
                                                             : FatCheckOutcome::kFatsNotFound,
                kFat32, start);
    check.backupBootSector = true;
    return check;
}

LocatedPartition Locate(ISectorReader& disk, const PartitionEntry& entry,
                        IFileSystemSearchController& verifier) {
    LocatedPartition located;
    located.partition = entry;
    const u64 diskSectors = disk.GetSectorCount();
    // The subtraction runs only when the start lies on the disk, so it cannot wrap, and no sum is
    // formed that could overflow. With 1000 disk sectors, a start of 900 and a count of 200, 100 <
    // 200 sets the flag.
    located.beyondDevice =
        entry.startSector >= diskSectors || diskSectors - entry.startSector < entry.sectorCount;
    // Tested first, so an extended partition that starts past the disk's end is still kNotChecked;
    // beyondDevice tells the rest.
    if (entry.kind == PartitionKind::kExtended) {
        located.fat = Checked(FatCheckOutcome::kNotChecked, kNoFileSystem, entry.startSector);
    } else if (entry.startSector >= diskSectors) {
        located.fat = Checked(FatCheckOutcome::kOutsideDevice, kNoFileSystem, entry.startSector);
    } else {
        located.fat = CheckFatVolume(disk, entry.startSector, verifier);
    }
    // The checked start, not the table's, so a start moved back makes the volume longer by as many
    // sectors.
    const u64 start = located.fat.volumeStart;
    // The inner min keeps start plus count within 64 bits and the outer one cuts at the disk's
    // end. In the example above the end is 1000 and the volume has 100 sectors.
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
    const BootSectorProbe probe = ProbeBootSector(disk, start);
    switch (probe.outcome) {
        case BootSectorProbe::Outcome::kUnreadable:
            return Checked(FatCheckOutcome::kUnreadable, kNoFileSystem, start);
        case BootSectorProbe::Outcome::kFat12:
            return Checked(FatCheckOutcome::kFat12, kNoFileSystem, start);
        case BootSectorProbe::Outcome::kNotFat:
            return Checked(FatCheckOutcome::kNoBootSector, kNoFileSystem, start);
        case BootSectorProbe::Outcome::kFound:
            break;
    }
    return probe.usedBackup
               ? CheckBackup(disk, start, probe.bootBytes)
               : CheckBootSector(disk, start, probe.bootBytes, probe.fatType, verifier);
}

std::size_t DeviceLayout::FatVolumeCount() const {
    return static_cast<std::size_t>(
        std::count_if(partitions.begin(), partitions.end(),
                      [](const LocatedPartition& located) { return located.HasFatVolume(); }));
}

DeviceLayout LocateFatVolumes(const std::string& path, ISectorReader& disk,
                              IFileSystemSearchController& verifier, ByteSource* medium) {
    DeviceLayout layout;
    std::vector<u8> sector0;
    // An unreadable sector 0 counts as no boot sector, so the partition table is still tried.
    layout.bootSectorAtZero =
        ReadOneSector(disk, 0, sector0) && RecogniseSector(sector0) != kNoFileSystem;
    if (!layout.bootSectorAtZero) {
        const u32 sectorSize = disk.GetBytesPerSector();
        PartitionTable table =
            medium != nullptr
                ? ReadPartitionTable(*medium, disk.GetSectorCount() * sectorSize, sectorSize)
                : ReadPartitionTable(path, sectorSize);
        // A table that was found settles the layout even when none of its entries holds a FAT
        // volume; the device is not then tried as a whole.
        if (table.status == PartitionTable::Status::kFound) {
            layout.scheme = table.scheme;
            for (const PartitionEntry& entry : table.entries) {
                layout.partitions.push_back(Locate(disk, entry, verifier));
            }
            return layout;
        }
        layout.tableError = table.error;
    }
    // Reached with a boot sector at 0 or without a usable table. The single entry is added even if
    // its check fails, so callers must look at its outcome.
    layout.wholeDevice = true;
    layout.partitions.push_back(Locate(disk, WholeDevice(disk), verifier));
    return layout;
}

}  // namespace fatsift
