// Where the first-cluster revision expects the next revised file: the cluster after the last
// file it revised. Process-wide, as the revisions of one search follow one another; later
// revisions fall back on it when their own directory tells nothing.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

// The process-wide cluster after the last revised file, which later revisions fall back on.
u64 NextClusterHint();
void SetNextClusterHint(u64 cluster);
// Back to 0, as each new quick search worker and tree builder starts.
void ResetNextClusterHint();

}  // namespace fatsift
