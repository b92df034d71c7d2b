/*
 * Serves one FAT16 copy from its loaded buffer, turning the 16-bit bad and end marks into the
 * shared table constants so that callers can compare entries without knowing their width. Validate
 * works on the raw values instead, because its range tests depend on the 16-bit marks.
 */
#include "fat/fat16_table.h"

#include "fat/fat_chain_check.h"
#include "util/byte_order.h"

namespace fatsift {

namespace {

constexpr u32 kFat16Bad = 0xFFF7;
constexpr u32 kFat16EndFirst = 0xFFF8;
constexpr u32 kFat16LastLink = 0xFFF6;

u32 EntriesIn(u64 bytes) {
    const u64 entries = bytes / 2;
    return entries > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(entries);
}

}  // namespace

CFAT16Table::CFAT16Table(ISectorReader* device, u64 firstSector, u32 sectorsPerFat,
                         u32 bytesPerSector)
    : IRealFATTable(device, firstSector, sectorsPerFat, bytesPerSector,
                    EntriesIn(static_cast<u64>(bytesPerSector) * sectorsPerFat)) {}

u32 CFAT16Table::RawEntry(u32 cluster) const {
    if (!HasBuffer() || cluster >= EntryCount())
        return 0;
    return LoadLe16(Bytes() + static_cast<u64>(cluster) * 2);
}

u32 CFAT16Table::GetEntry(u32 cluster) const {
    const u32 raw = RawEntry(cluster);
    if (raw == kFat16Bad)
        return kFatBadCluster;
    if (raw >= kFat16EndFirst)
        return kFatEndOfChain;
    return raw;
}

bool CFAT16Table::Validate() const {
    // One little-endian load covers both head entries, entry 0 in the low half.
    if (!HasBuffer() || EntryCount() < 2 || LoadLe32(Bytes()) != 0xFFFFFFF8)
        return false;
    const u32 count = EntryCount();
    const u8* bytes = Bytes();
    const auto raw = [bytes](u32 c) -> u32 { return LoadLe16(bytes + static_cast<u64>(c) * 2); };
    for (u32 c = 2; c < count; ++c) {
        const u32 v = raw(c);
        // With 1000 entries, a link to 999 passes and one to 1000 fails. The lambda has no bounds
        // test, so such links are ruled out before the chain check uses it.
        if ((v >= count && v < kFat16Bad) || v == 1 || v == c)
            return false;
    }
    return ChainsAreOpenAndDisjoint(count, kFat16LastLink, raw);
}

}  // namespace fatsift
