// Finds the FAT16 and FAT32 volumes of a device: the device itself when its sector 0 is a FAT
// boot sector, else the partitions of its table.
#pragma once

#include <string>
#include <vector>

#include "fatsift/search_controller.h"
#include "fatsift/sector_reader.h"
#include "host/partition_table.h"

namespace fatsift {

enum class FatCheckOutcome {
    kFound,          // a FAT16 or FAT32 volume that the quick search takes
    kNoBootSector,   // neither the first sector nor the FAT32 backup is a FAT boot sector
    kFat12,          // a FAT12 boot sector, which the searches do not take
    kFatsNotFound,   // a FAT16/FAT32 boot sector whose tables are not where it says
    kUnreadable,     // the first sector cannot be read
    kOutsideDevice,  // the partition starts at or beyond the end of the device
    kNotChecked,     // an extended partition: a container, not a volume
};

struct FatVolumeCheck {
    FatCheckOutcome outcome = FatCheckOutcome::kNotChecked;
    // kFat16 or kFat32 when found, or for kFatsNotFound the boot sector's type; else 13.
    u32 fatType = kNoFileSystem;
    // Where the volume's boot sector area starts on the disk; differs from the table's start
    // when that named the FAT32 backup boot sector.
    u64 volumeStart = 0;
    bool startCorrected = false;
    // The first sector is no boot sector; the volume was recognised by its backup at +6.
    bool backupBootSector = false;
};

// Checks whether a FAT16 or FAT32 volume starts at sector `start` of `disk`. FAT16 is taken
// when its boot sector passes the boot-sector test and its tables are found (CheckBootAndFat);
// FAT32 when `verifier`'s VerifyPartition accepts it, which may move the start back to where
// the table's start names the backup boot sector. A start whose sector is no boot sector is
// tried by the FAT32 backup six sectors on.
FatVolumeCheck CheckFatVolume(ISectorReader& disk, u64 start,
                              IFileSystemSearchController& verifier);

struct LocatedPartition {
    PartitionEntry partition;
    FatVolumeCheck fat;
    // Sectors from the volume's start to the partition's end, cut where the disk ends: the
    // size of the view through which the volume is searched.
    u64 volumeSectors = 0;
    // The table claims sectors beyond the end of the disk.
    bool beyondDevice = false;

    bool HasFatVolume() const { return fat.outcome == FatCheckOutcome::kFound; }
};

struct DeviceLayout {
    // "dos", "gpt", ... when a partition table was used; empty when the device is one volume.
    std::string scheme;
    // The device is one volume: its sector 0 is a FAT boot sector, or it has no partition
    // table. Then `partitions` holds that one volume (kind kWholeDevice, number 0).
    bool wholeDevice = false;
    // Sector 0 is a FAT16 or FAT32 boot sector, so no partition table was looked for.
    bool bootSectorAtZero = false;
    std::vector<LocatedPartition> partitions;
    // Set when the partition table could not be probed; the device was then taken as one
    // volume.
    std::string tableError;

    std::size_t FatVolumeCount() const;
};

// Lays out `disk`, which is the device at `path` (probed again by path for its table, or,
// when `medium` is set, on what it reads: the disk's bytes from the first, when they are not
// one file's). The verifier is only asked VerifyPartition.
DeviceLayout LocateFatVolumes(const std::string& path, ISectorReader& disk,
                              IFileSystemSearchController& verifier, ByteSource* medium = nullptr);

}  // namespace fatsift
