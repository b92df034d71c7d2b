// Reading a volume's label from the volume-label entry of its root directory.
#pragma once

#include <string>

#include "fatsift/boot_sector.h"
#include "fatsift/types.h"

namespace fatsift {

class ISectorReader;

// The label of a FAT12/16 volume starting at `volumeStart`, from its fixed root directory
// (read a cluster's worth of sectors at a time), or "" when it has none.
std::string ReadVolumeLabel(ISectorReader& device, const BootSectorInfo& boot, u64 volumeStart);

// The label of a FAT32 volume, from the clusters of its root directory followed through the
// first FAT copy, or "" when it has none. A chain that loops, leaves the FAT or grows longer
// than the largest directory ends the search.
std::string ReadVolumeLabel32(ISectorReader& device, const BootSectorInfo& boot, u64 volumeStart);

}  // namespace fatsift
