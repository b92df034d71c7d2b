// The record the complete search keeps of each directory sector it finds, and the area (the
// computed data area) it was bound to.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

class ICalcPartition;

// The "." and ".." clusters of a sector that does not open a directory.
inline constexpr u32 kNoDotCluster = 0xFFFFFFFF;

struct FileSet {
    i64 sector = 0;  // absolute device sector
    u32 dotCluster = kNoDotCluster;
    u32 dotDotCluster = kNoDotCluster;
    ICalcPartition* area = nullptr;  // not owned: the area registry holds it

    // Whether the sector opens a directory (starts with its "." and ".." entries).
    bool IsFirstDirectorySector() const {
        return dotCluster != kNoDotCluster || dotDotCluster != kNoDotCluster;
    }
};

}  // namespace fatsift
