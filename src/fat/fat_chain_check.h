// The chain test shared by the FAT16 and FAT32 copies: every cluster is reached from at most
// one other cluster, and no chain closes on itself.
#pragma once

#include <memory>
#include <new>

#include "fatsift/types.h"

namespace fatsift {

// True when the links among clusters 2 .. entryCount - 1 form disjoint open chains. `next(c)`
// gives the raw entry of cluster c; an entry v is a link to cluster v when
// 2 <= v <= lastLink and v < entryCount, and anything else ends a chain.
//
// Linear in entryCount with one predecessor array: the first pass records each cluster's
// predecessor and fails on a second one; the second pass walks every chain once from its
// head (a linked-from-nothing cluster). With one predecessor at most, a link that no head
// reaches lies on a closed loop. False as well when the array cannot be allocated.
template <typename Next>
bool ChainsAreOpenAndDisjoint(u32 entryCount, u32 lastLink, Next next) {
    if (entryCount <= 2)
        return true;
    const auto links = [&](u32 v) { return v >= 2 && v <= lastLink && v < entryCount; };
    std::unique_ptr<u32[]> predecessor(new (std::nothrow) u32[entryCount]());
    if (!predecessor)
        return false;

    u64 linkCount = 0;
    for (u32 c = 2; c < entryCount; ++c) {
        const u32 v = next(c);
        if (!links(v))
            continue;
        if (predecessor[v] != 0)
            return false;
        predecessor[v] = c;
        ++linkCount;
    }

    u64 linksFromHeads = 0;
    for (u32 head = 2; head < entryCount; ++head) {
        if (predecessor[head] != 0)
            continue;
        for (u32 v = next(head); links(v); v = next(v))
            ++linksFromHeads;
    }
    return linksFromHeads == linkCount;
}

}  // namespace fatsift
