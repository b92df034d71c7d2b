#include "fat/fat32_table.h"

#include "fat/fat_chain_check.h"
#include "util/byte_order.h"

namespace fatsift {

namespace {

constexpr u32 kEntryMask = 0x0FFFFFFF;
constexpr u32 kMediaHigh = 0x0FFFFFF8;
constexpr u32 kMediaLow = 0x0FFFFFF0;
constexpr u32 kLastLink = 0x0FFFFFF6;
constexpr u32 kStrideReset = 0x0FFFFFF0;
constexpr int kMaxStrides = 5;
// The previous entry of a run that has not started: no entry that is compared with it
// (at most the entry count, far below) lies two above it.
constexpr u32 kNoPrevious = 0xF0000000;

u32 EntriesIn(u64 bytes) {
    const u64 entries = bytes / 4;
    return entries > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(entries);
}

}  // namespace

CFAT32Table::CFAT32Table(ISectorReader* device, u64 firstSector, u32 sectorsPerFat,
                         u32 bytesPerSector, bool fullCheck)
    : IRealFATTable(device, firstSector, sectorsPerFat, bytesPerSector,
                    EntriesIn(static_cast<u64>(bytesPerSector) * sectorsPerFat)),
      fullCheck_(fullCheck) {}

u32 CFAT32Table::GetEntry(u32 cluster) const {
    if (!HasBuffer() || cluster >= EntryCount())
        return 0;
    return LoadLe32(Bytes() + static_cast<u64>(cluster) * 4);
}

bool CFAT32Table::Validate() const {
    if (!HasBuffer() || !HeaderLooksValid())
        return false;
    if (!fullCheck_)
        return true;
    return EntriesAreInRange() && StridesAreRare() && ChainsAreSound();
}

bool CFAT32Table::HeaderLooksValid() const {
    if (GetEntry(0) == 0xFFFFFFFF || GetEntry(2) == 0xFFFFFFFF)
        return false;
    const u32 media = GetEntry(0) & kEntryMask;
    const u32 second = GetEntry(1);
    if (media == kMediaHigh)
        return (second & kMediaHigh) >= kMediaHigh;
    if (media == kMediaLow)
        return (second & kMediaLow) >= kMediaLow;
    return false;
}

bool CFAT32Table::EntriesAreInRange() const {
    const u32 count = EntryCount();
    for (u32 c = 2; c < count; ++c) {
        const u32 v = GetEntry(c);
        if ((v >= count && v < kFatBadCluster) || v == 1 || v == c)
            return false;
    }
    return true;
}

bool CFAT32Table::StridesAreRare() const {
    // Each entry of a run of linked entries is compared with the entry before it; a free
    // entry or a marker ends the run. The first entry of a run is compared with nothing: an
    // ordinary file's contiguous clusters (c + 1, c + 2, ...) never count as a stride.
    //
    // Only strides that follow one another count. A single one is ordinary: a file that takes
    // two clusters and steps over a one-cluster file (10 -> 11 -> 13) makes one at every such
    // gap, and an aged volume holds any number of them. Consecutive entries that keep rising
    // by two (t, t + 2, t + 4, ...) are what a table of other data looks like.
    const u32 count = EntryCount();
    u32 previous = kNoPrevious;
    int strides = 0;
    for (u32 c = 2; c < count; ++c) {
        const u32 v = GetEntry(c);
        if (v == 0 || v >= kStrideReset) {
            previous = kNoPrevious;
            continue;
        }
        if (v > count)
            return true;
        strides = v - previous == 2 ? strides + 1 : 0;
        if (strides > kMaxStrides)
            return false;
        previous = v;
    }
    return true;
}

bool CFAT32Table::ChainsAreSound() const {
    const u8* bytes = Bytes();
    return ChainsAreOpenAndDisjoint(EntryCount(), kLastLink, [bytes](u32 c) -> u32 {
        return LoadLe32(bytes + static_cast<u64>(c) * 4);
    });
}

}  // namespace fatsift
