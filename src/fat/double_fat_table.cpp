#include "fat/double_fat_table.h"

#include <utility>

namespace fatsift {

CDoubleFATTable::CDoubleFATTable(std::unique_ptr<IRealFATTable> first,
                                 std::unique_ptr<IRealFATTable> second)
    : first_(std::move(first)), second_(std::move(second)) {}

CDoubleFATTable::~CDoubleFATTable() = default;

bool CDoubleFATTable::IsValid() const {
    return first_ != nullptr || second_ != nullptr;
}

u32 CDoubleFATTable::GetFirstCopyEntry(u32 cluster) const {
    return first_ ? first_->GetEntry(cluster) : 0;
}

u32 CDoubleFATTable::GetSecondCopyEntry(u32 cluster) const {
    return second_ ? second_->GetEntry(cluster) : 0;
}

u32 CDoubleFATTable::GetAllocationEntry(u32 cluster) const {
    return first_ ? first_->GetEntry(cluster) : GetSecondCopyEntry(cluster);
}

u32 CDoubleFATTable::GetNext(u32 cluster) const {
    const u32 first = GetFirstCopyEntry(cluster);
    if (first != 0 || !second_)
        return first;
    const u32 second = second_->GetEntry(cluster);
    if (!first_)
        return second;
    return second >= cluster ? SecondCopyForwardLink(second)
                             : SecondCopyBackwardLink(cluster, second);
}

u32 CDoubleFATTable::SecondCopyForwardLink(u32 next) const {
    const bool marker = next == kFatBadCluster || next == kFatEndOfChain || next == 0x0FFFFFFF ||
                        next == 0xFFFFFFFF;
    return marker ? 0 : next;
}

u32 CDoubleFATTable::SecondCopyBackwardLink(u32 cluster, u32 next) const {
    // A link back to an earlier cluster is believed only when `next` heads a run that goes
    // forward one cluster at a time (next - 1 does not link to it, it links to next + 1) and
    // the cluster after `cluster` does not link to next + 1 as well.
    if (second_->GetEntry(cluster + 1) == next + 1)
        return 0;
    if (next == 0)
        return 0;
    if (second_->GetEntry(next - 1) == next)
        return 0;
    return second_->GetEntry(next) == next + 1 ? next : 0;
}

}  // namespace fatsift
