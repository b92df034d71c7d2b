// Finds the boot sector a volume starts with and reads what it and its FATs say.
#pragma once

#include <string>
#include <vector>

#include "fatsift/boot_sector.h"
#include "fatsift/sector_reader.h"

namespace fatsift {

enum class ProbeOutcome {
    kFound,       // a FAT16 or FAT32 boot sector at sector 0 or the backup at sector 6
    kFat12,       // sector 0 holds a FAT12 boot sector, which the searches do not take
    kNotFat,      // neither sector holds a FAT16 or FAT32 boot sector
    kUnreadable,  // sector 0 cannot be read
};

struct FatCopyProbe {
    u32 copy = 0;  // 1-based
    u64 sector = 0;
    bool readable = false;
    u32 signature = kNoFileSystem;  // ClassifyFatSignature of its first sector
};

struct VolumeProbe {
    ProbeOutcome outcome = ProbeOutcome::kNotFat;
    u64 bootSector = 0;  // the sector the boot sector was read from
    bool usedBackup = false;
    std::vector<u8> bootBytes;
    u32 fatType = kNoFileSystem;
    VolumeGeometry geometry;
    std::vector<FatCopyProbe> fats;  // one per FAT the boot sector declares
    bool checkPassed = false;        // CheckBootAndFat on the boot sector used
    u32 checkSignature = kNoFileSystem;
    std::string checkRefusal;  // why the check failed, when it did
    // When nothing was found: why sector 0 and the backup at sector 6 were refused.
    std::string bootRefusal;
    std::string backupRefusal;
    // When nothing was found: the bytes per sector that sector 0 declares, if that is a
    // plausible sector size other than the device's, else 0.
    u32 declaredSectorSize = 0;
};

// Reads sector 0 of `device` and, when it is no FAT16/FAT32 boot sector, the FAT32 backup at
// sector 6. The volume starts at sector 0 of the device.
VolumeProbe ProbeVolume(ISectorReader& device);

// Why the volume `probe` describes cannot be searched, for a message: what the sector at
// `start` (the volume's sector 0 as the user sees it) and its backup hold instead of a FAT16 or
// FAT32 boot sector, or what the FAT check found behind a sound one. Empty when the probe found
// a volume whose FAT check passed.
std::string RefusalText(const VolumeProbe& probe, u64 start = 0);

}  // namespace fatsift
