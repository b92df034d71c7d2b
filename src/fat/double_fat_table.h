// The two copies of a volume's table, consulted together.
#pragma once

#include <memory>

#include "fat/fat_table.h"

namespace fatsift {

class CDoubleFATTable final : public IFATTable {
public:
    // Either copy may be null (missing).
    CDoubleFATTable(std::unique_ptr<IRealFATTable> first, std::unique_ptr<IRealFATTable> second);
    ~CDoubleFATTable() override;

    // True when at least one copy is present.
    bool IsValid() const override;
    // The first copy's entry unless it is free; where the first copy says free, the second
    // copy's link is taken only when it looks like a chain the first copy lost (a deleted
    // file's): a forward link that is not a marker, or a backward link to a cluster that
    // continues the chain by one. 0 without either copy.
    u32 GetNext(u32 cluster) const override;
    // Each copy's own entry; 0 when that copy is missing.
    u32 GetFirstCopyEntry(u32 cluster) const override;
    u32 GetSecondCopyEntry(u32 cluster) const override;
    u32 GetAllocationEntry(u32 cluster) const override;

    const IRealFATTable* FirstCopy() const { return first_.get(); }
    const IRealFATTable* SecondCopy() const { return second_.get(); }

private:
    u32 SecondCopyForwardLink(u32 next) const;
    u32 SecondCopyBackwardLink(u32 cluster, u32 next) const;

    std::unique_ptr<IRealFATTable> first_;
    std::unique_ptr<IRealFATTable> second_;
};

}  // namespace fatsift
