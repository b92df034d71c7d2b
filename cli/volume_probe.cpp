/*
 * Reads a volume's boot sector and FATs into one record and can then put into words why that
 * volume cannot be searched. ProbeVolume lets the boot sector probe choose between sector 0 and
 * the backup, and stops early when neither gives a usable boot sector. Otherwise it works out the
 * geometry, from which ProbeFats finds the FAT copies and runs the FAT check. RefusalText reads
 * only the finished record, never the device.
 */
#include "cli/volume_probe.h"

#include <bit>
#include <string>
#include <utility>

#include "host/boot_sector_probe.h"

namespace fatsift {

namespace {

// The bytes per sector that a sector declares, when that differs from the device's and is a
// sector size a volume could have.
u32 DeclaredSectorSize(const std::vector<u8>& sector) {
    // Guards the reads of bytes 11 and 12 below, also when no bytes were kept.
    if (sector.size() < 512) {
        return 0;
    }
    // Little-endian: bytes 0x00 0x10 give 4096. On a device with 512-byte sectors that is
    // returned; a declared 512 there gives 0.
    const u32 declared = sector[11] | (u32{sector[12]} << 8);
    const bool plausible = declared >= 512 && declared <= 4096 && std::has_single_bit(declared);
    return plausible && declared != sector.size() ? declared : 0;
}

// Needs `bootBytes` and `geometry` filled in already. An unreadable copy is still listed, with its
// signature left at kNoFileSystem.
void ProbeFats(ISectorReader& device, VolumeProbe& probe) {
    std::vector<u8> buffer;
    for (u32 copy = 0; copy < probe.geometry.numberOfFats; ++copy) {
        FatCopyProbe fat;
        fat.copy = copy + 1;
        // With the first FAT at sector 32 and 1000 sectors per FAT, copy 0 is at 32 and copy 1 at
        // 1032. The product is taken in 64 bits so that it cannot wrap.
        fat.sector = probe.geometry.firstFatSector + u64{copy} * probe.geometry.sectorsPerFat;
        fat.readable = ReadOneSector(device, fat.sector, buffer);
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

}  // namespace

VolumeProbe ProbeVolume(ISectorReader& device) {
    VolumeProbe probe;
    BootSectorProbe found = ProbeBootSector(device, 0);
    switch (found.outcome) {
        case BootSectorProbe::Outcome::kUnreadable:
            probe.outcome = ProbeOutcome::kUnreadable;
            return probe;
        case BootSectorProbe::Outcome::kFat12:
        case BootSectorProbe::Outcome::kNotFat:
            probe.outcome = found.outcome == BootSectorProbe::Outcome::kFat12
                                ? ProbeOutcome::kFat12
                                : ProbeOutcome::kNotFat;
            // Must come before the move below, which takes the bytes away from `found`.
            probe.declaredSectorSize = DeclaredSectorSize(found.bootBytes);
            probe.bootBytes = std::move(found.bootBytes);
            probe.bootRefusal = std::move(found.bootRefusal);
            probe.backupRefusal = std::move(found.backupRefusal);
            return probe;
        case BootSectorProbe::Outcome::kFound:
            break;
    }
    probe.outcome = ProbeOutcome::kFound;
    probe.fatType = found.fatType;
    probe.bootSector = found.bootSector;
    probe.usedBackup = found.usedBackup;
    probe.bootBytes = std::move(found.bootBytes);
    // Built on the probe's own bytes, since those of `found` have just been moved out.
    const BootSectorInfo boot(probe.bootBytes.data(), static_cast<u32>(probe.bootBytes.size()),
                              probe.fatType);
    probe.geometry = ComputeGeometry(boot, 0);
    ProbeFats(device, probe);
    return probe;
}

// `start` only shifts the sector numbers in the text: with 2048, the backup is named as sector
// 2054. An empty result is how callers learn that the check passed.
std::string RefusalText(const VolumeProbe& probe, u64 start) {
    const auto sector = [](u64 number) { return "sector " + std::to_string(number); };
    switch (probe.outcome) {
        case ProbeOutcome::kUnreadable:
            return sector(start) + " cannot be read";
        case ProbeOutcome::kFat12:
            return "a FAT12 volume, which this search does not take";
        case ProbeOutcome::kNotFat:
            return "no FAT16 or FAT32 boot sector at " + sector(start) + " (" + probe.bootRefusal +
                   ") or at the backup " + sector(start + kBackupBootSector) + " (" +
                   probe.backupRefusal + ")";
        case ProbeOutcome::kFound:
            break;
    }
    if (probe.checkPassed) {
        return {};
    }
    return std::string(probe.usedBackup ? "the backup boot sector at " : "the boot sector at ") +
           sector(start + probe.bootSector) + " is sound, but the FAT check fails (" +
           probe.checkRefusal + ")";
}

}  // namespace fatsift
