/*
 * Reads a volume's first sector and, when that is not recognised, the sector kBackupBootSector
 * further on; the result tells what was found or why both were refused. An unreadable first sector
 * ends the probe without a look at the backup. The refusal texts are made only after both places
 * have failed.
 */
#include "host/boot_sector_probe.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "fatsift/boot_sector.h"

namespace fatsift {

namespace {

constexpr std::size_t kFat16LabelOffset = 54;
constexpr std::size_t kSignatureOffset = 510;

// A FAT12 boot sector carries its label where FAT16 does; the boot-sector test refuses it.
bool LooksLikeFat12(const std::vector<u8>& sector) {
    constexpr std::string_view kLabel = "FAT12   ";
    if (sector.size() < kBootSectorFieldsSize || sector[kSignatureOffset] != 0x55 ||
        sector[kSignatureOffset + 1] != 0xAA) {
        return false;
    }
    // Letter case is ignored on the sector's side, so "fat12   " matches too.
    return std::equal(kLabel.begin(), kLabel.end(), sector.begin() + kFat16LabelOffset,
                      [](char want, u8 have) { return std::toupper(have) == want; });
}

std::string RefusalOf(const std::vector<u8>& sector) {
    return ExplainBootSector(BootSectorInfo(sector.data(), static_cast<u32>(sector.size()))).reason;
}

// The backup is taken only when it is a FAT32 boot sector.
std::string BackupRefusal(const std::vector<u8>& backup, bool readable) {
    if (!readable) {
        return "it cannot be read";
    }
    // A FAT16 sector passes recognition, yet the probe takes only FAT32 here, so it needs a reason
    // of its own.
    return RecogniseSector(backup) == kFat16 ? "a FAT16 boot sector, which keeps no backup"
                                             : RefusalOf(backup);
}

}  // namespace

bool ReadOneSector(ISectorReader& device, u64 sector, std::vector<u8>& buffer) {
    // Zeroing drops what an earlier read left. A sector size of 0 leaves the buffer empty, and the
    // device is then not read.
    buffer.assign(device.GetBytesPerSector(), 0);
    return !buffer.empty() && device.ReadSectors(buffer.data(), sector, 1, 0) != 0;
}

u32 RecogniseSector(const std::vector<u8>& sector) {
    BootSectorInfo boot(sector.data(), static_cast<u32>(sector.size()));
    return RecogniseBootSector(boot);
}

BootSectorProbe ProbeBootSector(ISectorReader& device, u64 start) {
    BootSectorProbe probe;
    probe.bootSector = start;
    if (!ReadOneSector(device, start, probe.bootBytes)) {
        probe.outcome = BootSectorProbe::Outcome::kUnreadable;
        return probe;
    }
    probe.fatType = RecogniseSector(probe.bootBytes);
    if (probe.fatType != kNoFileSystem) {
        probe.outcome = BootSectorProbe::Outcome::kFound;
        return probe;
    }
    std::vector<u8> backup;
    const bool backupReadable = ReadOneSector(device, start + kBackupBootSector, backup);
    if (backupReadable && RecogniseSector(backup) == kFat32) {
        probe.outcome = BootSectorProbe::Outcome::kFound;
        probe.fatType = kFat32;
        probe.bootSector = start + kBackupBootSector;
        probe.usedBackup = true;
        // Replaces the first sector's bytes, so that bootBytes and bootSector describe the same
        // sector.
        probe.bootBytes = std::move(backup);
        return probe;
    }
    // Judged by the first sector alone; a FAT12 label in the backup does not count.
    probe.outcome = LooksLikeFat12(probe.bootBytes) ? BootSectorProbe::Outcome::kFat12
                                                    : BootSectorProbe::Outcome::kNotFat;
    probe.bootRefusal = RefusalOf(probe.bootBytes);
    probe.backupRefusal = BackupRefusal(backup, backupReadable);
    return probe;
}

}  // namespace fatsift
