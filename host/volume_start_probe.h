// Finding FAT volumes on a disk whose partition table is gone by looking only where volumes
// are usually made to start: every MiB, and the cylinder boundaries (and the track after each)
// of the geometries that partitioning tools have used. A few sector reads per place, so a disk
// of any size is probed in a moment; a volume that starts anywhere else needs the full scan.
#pragma once

#include <functional>
#include <vector>

#include "fatsift/search_controller.h"
#include "fatsift/types.h"
#include "host/fat_volume_locator.h"
#include "host/file_device.h"

namespace fatsift {

// The sectors in [firstSector, firstSector + sectorCount) of a device of `sectorSize`-byte
// sectors at which a volume is likely to start, ascending and each once: sector 0, every
// MiB, and for 63 and 32 sectors per track with 255, 240, 128, 64 or 16 heads every cylinder
// boundary and the first track after it.
std::vector<u64> LikelyVolumeStarts(u64 firstSector, u64 sectorCount, u32 sectorSize);

struct ProbedVolume {
    // How the volume was taken: always kFound, with its start (which may lie before the place
    // probed when that held its FAT32 backup boot sector) and whether only the backup is left.
    FatVolumeCheck check;
    // The sectors the boot sector declares, cut where the region probed ends.
    u64 sectorCount = 0;
    // The boot sector the volume was taken by (the backup when `check.backupBootSector`).
    std::vector<u8> bootBytes;
};

struct StartProbeHooks {
    // Asked every few hundred places; true ends the probe with what it found so far.
    std::function<bool()> stopRequested = nullptr;
    // Places probed (or passed over) of all places, now and then.
    std::function<void(u64 done, u64 total)> progress = nullptr;
};

struct StartProbeResult {
    std::vector<ProbedVolume> volumes;  // by their start
    u64 placesTotal = 0;
    // Places where sectors were read: the others lay in holes of a sparse image or inside a
    // volume found before them.
    u64 placesRead = 0;
    bool stopped = false;
};

// Probes the likely starts inside sectors [firstSector, firstSector + sectorCount) of
// `device` (cut at its end) with CheckFatVolume: the boot sector there or its FAT32 backup six
// sectors on, the FATs it points to, and `verifier`'s VerifyPartition for FAT32. Places inside
// a volume found are passed over, and so are places whose sectors lie in a hole of a sparse
// image. Only the verifier's VerifyPartition is asked.
StartProbeResult ProbeLikelyStarts(FileDevice& device, u64 firstSector, u64 sectorCount,
                                   IFileSystemSearchController& verifier,
                                   const StartProbeHooks& hooks = {});

}  // namespace fatsift
