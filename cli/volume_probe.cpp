#include "cli/volume_probe.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <string_view>

namespace fatsift {

namespace {

bool ReadSector(ISectorReader& device, u64 sector, std::vector<u8>& buffer) {
    buffer.assign(device.GetBytesPerSector(), 0);
    return !buffer.empty() && device.ReadSectors(buffer.data(), sector, 1, 0) != 0;
}

u32 Recognise(std::vector<u8>& sector) {
    BootSectorInfo boot(sector.data(), static_cast<u32>(sector.size()));
    return RecogniseBootSector(boot);
}

bool LooksLikeFat12(const std::vector<u8>& sector) {
    constexpr std::string_view kLabel = "FAT12   ";
    if (sector.size() < 512 || sector[510] != 0x55 || sector[511] != 0xAA) {
        return false;
    }
    return std::equal(kLabel.begin(), kLabel.end(), sector.begin() + 54,
                      [](char want, u8 have) { return std::toupper(have) == want; });
}

// The bytes per sector that a sector declares, when that differs from the device's and is a
// sector size a volume could have.
u32 DeclaredSectorSize(const std::vector<u8>& sector) {
    if (sector.size() < 512) {
        return 0;
    }
    const u32 declared = sector[11] | (u32{sector[12]} << 8);
    const bool plausible = declared >= 512 && declared <= 4096 && std::has_single_bit(declared);
    return plausible && declared != sector.size() ? declared : 0;
}

void ProbeFats(ISectorReader& device, VolumeProbe& probe) {
    std::vector<u8> buffer;
    for (u32 copy = 0; copy < probe.geometry.numberOfFats; ++copy) {
        FatCopyProbe fat;
        fat.copy = copy + 1;
        fat.sector = probe.geometry.firstFatSector + u64{copy} * probe.geometry.sectorsPerFat;
        fat.readable = ReadSector(device, fat.sector, buffer);
        if (fat.readable) {
            fat.signature = ClassifyFatSignature(buffer);
        }
        probe.fats.push_back(fat);
    }
    probe.checkPassed = CheckBootAndFat(probe.bootBytes.data(), 0, &device, &probe.checkSignature);
    if (!probe.checkPassed) {
        probe.checkRefusal = ExplainBootAndFat(probe.bootBytes.data(), 0, &device).reason;
    }
}

std::string BootRefusal(std::vector<u8>& sector) {
    return ExplainBootSector(BootSectorInfo(sector.data(), static_cast<u32>(sector.size()))).reason;
}

// The backup is taken only when it is a FAT32 boot sector.
std::string BackupRefusal(std::vector<u8>& backup, bool readable) {
    if (!readable) {
        return "it cannot be read";
    }
    return Recognise(backup) == kFat16 ? "a FAT16 boot sector, which keeps no backup"
                                       : BootRefusal(backup);
}

}  // namespace

VolumeProbe ProbeVolume(ISectorReader& device) {
    VolumeProbe probe;
    std::vector<u8> sector0;
    if (!ReadSector(device, 0, sector0)) {
        probe.outcome = ProbeOutcome::kUnreadable;
        return probe;
    }
    probe.bootBytes = sector0;
    probe.fatType = Recognise(probe.bootBytes);
    if (probe.fatType == kNoFileSystem) {
        std::vector<u8> backup;
        const bool readable = ReadSector(device, kBackupBootSector, backup);
        if (readable && Recognise(backup) == kFat32) {
            probe.bootBytes = backup;
            probe.fatType = kFat32;
            probe.bootSector = kBackupBootSector;
            probe.usedBackup = true;
        } else {
            probe.bootRefusal = BootRefusal(sector0);
            probe.backupRefusal = BackupRefusal(backup, readable);
        }
    }
    if (probe.fatType == kNoFileSystem) {
        probe.outcome = LooksLikeFat12(sector0) ? ProbeOutcome::kFat12 : ProbeOutcome::kNotFat;
        probe.declaredSectorSize = DeclaredSectorSize(sector0);
        return probe;
    }
    probe.outcome = ProbeOutcome::kFound;
    const BootSectorInfo boot(probe.bootBytes.data(), static_cast<u32>(probe.bootBytes.size()),
                              probe.fatType);
    probe.geometry = ComputeGeometry(boot, 0);
    ProbeFats(device, probe);
    return probe;
}

}  // namespace fatsift
