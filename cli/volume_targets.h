// The FAT volumes of an image or device that `list` and `recover` search: the one chosen by
// --partition or --offset, or every FAT volume found.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/bad_sector_tracking.h"
#include "fatsift/types.h"
#include "host/file_device.h"

namespace CLI {
class App;
}

namespace fatsift {

struct VolumeSelection {
    std::string path;
    u32 sectorSize = 512;
    bool sectorSizeGiven = false;
    std::optional<int> partition;
    std::optional<u64> offsetSectors;
    BadSectorOptions medium;
};

// Adds IMAGE, --sector-size, --partition and --offset to `command`.
void AddVolumeSelectionOptions(CLI::App& command, VolumeSelection& selection);

struct VolumeTarget {
    std::string heading;  // "whole device", "partition 2" or "offset 2048"
    std::optional<int> partitionNumber;
    std::string partitionKind;  // "primary", "logical", ...; empty without a table
    // The volume's sectors on the opened device (whose sector 0 is the --offset).
    u64 firstSector = 0;
    u64 sectorCount = 0;
};

struct LocatedTargets {
    std::unique_ptr<FileDevice> device;  // null when the command must end
    std::vector<VolumeTarget> targets;   // at least one when the device is set
    int exitStatus = 0;                  // when the device is null: why (already reported)
};

// Opens the image read-only and finds the volumes to search; problems are reported to `err`
// as "fatsift: PATH: ..." lines. With --offset the volume starts there and is not checked
// here (the search says whether it is FAT16/FAT32). Without it, the device's layout is probed:
// --partition picks one partition, which must hold a FAT volume; by default every partition
// with a FAT volume is taken. Exit statuses: 3 when the image cannot be opened or read, 2 when
// --offset lies at or beyond its end, 1 when no FAT volume (or no such partition) is found.
LocatedTargets LocateTargets(const VolumeSelection& selection, std::ostream& err);

// The sector size that sector 0 of an image file declares, when it is a FAT boot sector's
// 4096, 2048 or 1024 and not the size the image was opened with; else 0 (also for a block
// device, which reports its own).
u32 DeclaredSectorSize(FileDevice& device);

struct ChosenPartition {
    std::optional<VolumeTarget> target;  // unset when the command must end
    int exitStatus = 0;                  // when the target is unset: why (already reported)
};

// Partition `number` of `device` (the image at `path`), whatever it holds, for a command that
// reports on it (`info`); problems are reported to `err`. Exit statuses: 3 when the device
// cannot be read, 1 when it has no such partition or the partition lies beyond its end.
ChosenPartition ChoosePartition(const std::string& path, FileDevice& device, int number,
                                std::ostream& err);

// The folder name a volume's files go under when several volumes are handled at once.
std::string VolumeFolderName(const VolumeTarget& target);

}  // namespace fatsift
