/*
 * Tests the leading bytes of a sector against fixed patterns and keeps no state between calls. The
 * FSInfo test builds on the zero test; the FAT test loads three little-endian words and relies on
 * the order of its checks where a pattern fits two widths.
 */
#include "deepscan/sector_signatures.h"

#include <algorithm>
#include <cstring>

#include "util/byte_order.h"

namespace fatsift {

namespace {

constexpr std::size_t kHeadBytes = 16;
constexpr u8 kFsInfoLead[4] = {'R', 'R', 'a', 'A'};
constexpr u32 kFat16StartWord = 0xFFFFFFF8;

// The first FAT32 entries: the media byte's entry (the low 28 bits carry it) and the end
// mark of cluster 1, of either of the two forms formatters write.
bool IsFat32Head(u32 first, u32 second) {
    const u32 media = first & 0x0FFFFFFF;
    if (media == 0x0FFFFFF8) {
        return (second & 0x0FFFFFF8) == 0x0FFFFFF8;
    }
    return media == 0x0FFFFFF0 && (second & 0x0FFFFFF0) == 0x0FFFFFF0;
}

}  // namespace

bool HasEmptyHead(std::span<const u8> sector) {
    const std::size_t length = std::min(sector.size(), kHeadBytes);
    if (length == kHeadBytes) {
        u64 words[2];
        // Copying into words puts no alignment demand on the span, and a test for zero gives the
        // same answer in either byte order.
        std::memcpy(words, sector.data(), sizeof words);
        return (words[0] | words[1]) == 0;
    }
    return std::all_of(sector.begin(), sector.begin() + length, [](u8 b) { return b == 0; });
}

bool IsFsInfoSector(std::span<const u8> sector) {
    return sector.size() >= kHeadBytes &&
           std::memcmp(sector.data(), kFsInfoLead, sizeof kFsInfoLead) == 0 &&
           HasEmptyHead(sector.subspan(sizeof kFsInfoLead, kHeadBytes - sizeof kFsInfoLead));
}

u32 ClassifyFatStart(std::span<const u8> sector) {
    if (sector.size() < 12) {
        return kNoFileSystem;
    }
    const u32 w0 = LoadLe32(sector.data());
    const u32 w1 = LoadLe32(sector.data() + 4);
    const u32 w2 = LoadLe32(sector.data() + 8);
    // Must precede the FAT32 test: the words FFFFFFF8 FFFFFFFF FFFFFFFF would pass IsFat32Head
    // too, but count as FAT16.
    if (w2 == 0xFFFFFFFF) {
        return w0 == kFat16StartWord ? kFat16 : kNoFileSystem;
    }
    if (w0 == 0xFFFFFFFF) {
        return kNoFileSystem;
    }
    // A w0 of FFFFFFF8 fits both widths, so w1 decides: 0FFFFFFF gives FAT32, 0004FFFF falls
    // through to FAT16.
    if (IsFat32Head(w0, w1)) {
        return kFat32;
    }
    return w0 == kFat16StartWord ? kFat16 : kNoFileSystem;
}

}  // namespace fatsift
