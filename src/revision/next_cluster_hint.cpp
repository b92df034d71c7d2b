/*
 * Keeps the hint in one file-local variable; its start value 0 switches off the fallbacks that use
 * it.
 */
#include "revision/next_cluster_hint.h"

namespace fatsift {

namespace {

u64 nextClusterHint = 0;

}  // namespace

u64 NextClusterHint() {
    return nextClusterHint;
}

void SetNextClusterHint(u64 cluster) {
    nextClusterHint = cluster;
}

void ResetNextClusterHint() {
    nextClusterHint = 0;
}

}  // namespace fatsift
