// Finding the boot sector a FAT volume starts with: at its first sector, or the FAT32 backup six
// sectors on. The volume locator and the info command read volumes through this one probe.
#pragma once

#include <string>
#include <vector>

#include "fatsift/sector_reader.h"
#include "fatsift/types.h"

namespace fatsift {

struct BootSectorProbe {
    enum class Outcome {
        kFound,       // a FAT16 or FAT32 boot sector at the start, or the FAT32 backup
        kFat12,       // the start holds a FAT12 boot sector, which the searches do not take
        kNotFat,      // neither sector holds a FAT16 or FAT32 boot sector
        kUnreadable,  // the first sector cannot be read
    };

    Outcome outcome = Outcome::kNotFat;
    // kFat16 or kFat32 when found, else 13.
    u32 fatType = kNoFileSystem;
    // The sector the boot sector was read from, and whether that is the backup.
    u64 bootSector = 0;
    bool usedBackup = false;
    // The boot sector found, or the volume's first sector when none was.
    std::vector<u8> bootBytes;
    // When none was found: why the first sector and the backup were refused, in a few words.
    std::string bootRefusal;
    std::string backupRefusal;
};

// One sector of `device` at `sector` into `buffer` (sized to the device's sector size); false
// when the device has no sector size or the read fails.
bool ReadOneSector(ISectorReader& device, u64 sector, std::vector<u8>& buffer);

// The boot-sector test on one sector read from a device of that sector size.
u32 RecogniseSector(const std::vector<u8>& sector);

// Looks for the boot sector of a volume starting at sector `start` of `device`: the first
// sector when it is a FAT16 or FAT32 boot sector, else the FAT32 backup at start + 6.
BootSectorProbe ProbeBootSector(ISectorReader& device, u64 start);

}  // namespace fatsift
