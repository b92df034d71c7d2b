#include "fat/fat12_table.h"

#include "util/byte_order.h"

namespace fatsift {

namespace {

// Whole 12-bit entries that `bytes` bytes hold.
u32 EntriesIn(u64 bytes) {
    const u64 entries = bytes * 2 / 3;
    return entries > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(entries);
}

}  // namespace

CFAT12Table::CFAT12Table(ISectorReader* device, u64 firstSector, u32 sectorsPerFat,
                         u32 bytesPerSector)
    : IRealFATTable(device, firstSector, sectorsPerFat, bytesPerSector,
                    EntriesIn(static_cast<u64>(bytesPerSector) * sectorsPerFat)) {}

u32 CFAT12Table::RawEntry(u32 cluster) const {
    // Two entries share three bytes: an even cluster takes the low 12 bits of the word at
    // cluster * 3 / 2, an odd one the high 12 bits.
    const u64 offset = static_cast<u64>(cluster) * 3 / 2;
    if (!HasBuffer() || offset + 2 > ByteSize())
        return 0;
    const u16 word = LoadLe16(Bytes() + offset);
    return (cluster & 1) != 0 ? word >> 4 : word & 0xFFFu;
}

u32 CFAT12Table::GetEntry(u32 cluster) const {
    const u32 raw = RawEntry(cluster);
    if (raw == 0xFFF)
        return 0xFFFFFFFF;
    if (raw >= 0xFF8)
        return kFatEndOfChain;
    return raw;
}

bool CFAT12Table::Validate() const {
    if (!HasBuffer() || ByteSize() < 3)
        return false;
    const u8* bytes = Bytes();
    const u32 head = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
    return (head & 0xFFFFF0u) == 0xFFFFF0u;
}

}  // namespace fatsift
