// The geometry of one computed area of the complete search: a data area found without its
// boot sector, or with it.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

// What evidence an area's geometry came from (AreaSpec::evidence).
enum AreaEvidence : u32 {
    kAreaFromBootSector = 2,
    kAreaFromRootDirectory = 4,
    kAreaFromDirectoryClusters = 8,
};

struct AreaSpec {
    i64 dataStart = 0;  // absolute sector of cluster 2
    u32 sectorsPerCluster = 0;
    u32 bytesPerSector = 0;
    u32 rootCluster = 0;
    i64 sectorCount = 0;  // 0 when not known
    u32 evidence = 0;     // AreaEvidence
};

}  // namespace fatsift
