// The scan's directory-sector test: which sectors hold directory entries, and which entries
// (with their long-name slots) the scan decodes from them.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "complete/directory_sector_test.h"
#include "support/image_builder.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

// The year is stored as an offset from 1980, so 45 in the top seven bits is 2025. Month and day
// follow in four and five bits.
constexpr u16 kSomeDate = (45 << 9) | (6 << 5) | 15;  // 2025-06-15

constexpr u8 kDir = 0x10;
constexpr u8 kFile = 0x20;

using Entry = std::array<u8, 32>;

// A short entry as a formatter writes it, with its creation and write dates.
Entry ShortEntryBytes(const char* name, u8 attributes, u32 cluster, u32 size) {
    // The qualified name picks the shared helper; the plain name would call this function again.
    // Offsets 16, 18 and 24 are the creation, last access and write dates.
    Entry entry = testing::ShortEntryBytes(name, attributes, cluster, size);
    StoreLe16(&entry[16], kSomeDate);
    StoreLe16(&entry[18], kSomeDate);
    StoreLe16(&entry[24], kSomeDate);
    return entry;
}

// A long-name slot of the name characters "abcdefghijklm".
Entry LongNameSlot(u8 sequence) {
    // The low bits of the sequence number give the slot's place in the name, and 0x40 marks the
    // last part, which comes first on disk. The 13 characters are 16-bit, with their upper bytes
    // left at zero. The checksum is a fixed value, not worked out from the short name, so the
    // tests below are about how slots are counted.
    Entry slot{};
    slot[0] = sequence;
    slot[11] = 0x0F;
    slot[13] = 0x5A;  // checksum
    char letter = 'a';
    for (const int offset : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
        slot[offset] = static_cast<u8>(letter++);
    }
    return slot;
}

std::vector<u8> SectorOf(std::initializer_list<Entry> entries) {
    // Unused slots stay zero, and a zero first byte marks the end of a directory. A sector of 512
    // bytes has room for 16 entries.
    std::vector<u8> sector(512, 0);
    std::size_t offset = 0;
    for (const Entry& entry : entries) {
        std::copy(entry.begin(), entry.end(), sector.begin() + offset);
        offset += entry.size();
    }
    return sector;
}

// Fourteen files, then the first two slots of a long name that goes on in the next sector.
std::vector<u8> SectorEndingInLongNameSlots() {
    std::vector<u8> sector(512, 0);
    for (u32 i = 0; i < 14; ++i) {
        const char name[] = {'F', static_cast<char>('A' + i), '.', 'T', 'X', 'T', 0};
        const Entry entry = ShortEntryBytes(name, kFile, 100 + i, 10);
        std::copy(entry.begin(), entry.end(), sector.begin() + i * 32);
    }
    // 0x43 is the third and last part of the name and 0x02 the second. Part 1 and the short entry
    // are still to come, so two slots are left open at the end.
    const Entry slots[] = {LongNameSlot(0x43), LongNameSlot(0x02)};
    std::copy(slots[0].begin(), slots[0].end(), sector.begin() + 14 * 32);
    std::copy(slots[1].begin(), slots[1].end(), sector.begin() + 15 * 32);
    return sector;
}

struct Probed {
    bool passed;
    DirSectorProbe probe;
    DirEntryVisits visits;
};

Probed Probe(const std::vector<u8>& sector, i32 carry = 0) {
    // The carry outlives a call, as the scan needs it from one sector to the next. Setting it
    // first keeps each case independent of the one before.
    LongNameCarry() = carry;
    Probed result{};
    result.passed = TestDirectorySector(sector, result.probe, result.visits);
    return result;
}

// The dot entries decide the kind of a sector but are not counted as entries, hence 1 for the
// first case. A deleted name starts with 0xE5; its literal is split before "B.TXT" because B would
// be read as another hex digit.
TEST(DirectorySectorTest, KindsOfSectors) {
    const struct {
        const char* name;
        std::vector<u8> sector;
        bool passes;
        u32 kind;
        u32 entries;
    } cases[] = {
        {"first sector of a directory",
         SectorOf({ShortEntryBytes(".", kDir, 7, 0), ShortEntryBytes("..", kDir, 0, 0),
                   ShortEntryBytes("A.TXT", kFile, 8, 10)}),
         true, kFirstDirectorySector, 1},
        {"ordinary entries",
         SectorOf({ShortEntryBytes("A.TXT", kFile, 8, 10), ShortEntryBytes("B.TXT", kFile, 9, 10)}),
         true, kDirectorySector, 2},
        {"two live files on one cluster",
         SectorOf({ShortEntryBytes("A.TXT", kFile, 8, 10), ShortEntryBytes("B.TXT", kFile, 8, 10)}),
         false, kNotDirectorySector, 0},
        {"deleted entries may share a cluster",
         SectorOf({ShortEntryBytes("\xE5.TXT", kFile, 8, 10), ShortEntryBytes("\xE5"
                                                                              "B.TXT",
                                                                              kFile, 8, 10)}),
         true, kDirectorySector, 2},
        // Empty files all have cluster 0: a folder of them is still a directory.
        {"empty files in a row",
         SectorOf({ShortEntryBytes("A.TXT", kFile, 0, 0), ShortEntryBytes("B.TXT", kFile, 0, 0),
                   ShortEntryBytes("C.TXT", kFile, 0, 0)}),
         true, kDirectorySector, 3},
        {"zeroed sector", std::vector<u8>(512, 0), false, kNotDirectorySector, 0},
        {"text", std::vector<u8>(512, 'x'), false, kNotDirectorySector, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Probed result = Probe(c.sector);
        EXPECT_EQ(result.passed, c.passes);
        EXPECT_EQ(result.probe.kind, c.kind);
        EXPECT_EQ(result.probe.entryCount, c.entries);
        // A sector that fails must leave no visits behind, or the scan would decode entries from
        // data that is no directory.
        if (!c.passes) {
            EXPECT_EQ(result.visits.count, 0u);
        }
    }
}

TEST(DirectorySectorTest, DotClusters) {
    const Probed normal = Probe(
        SectorOf({ShortEntryBytes(".", kDir, 0x12345, 0), ShortEntryBytes("..", kDir, 0x300, 0)}));
    // 0x12345 does not fit in 16 bits, so this also checks that the two halves of the cluster
    // number, stored apart in the entry, are joined.
    EXPECT_EQ(normal.probe.dotCluster, 0x12345u);
    EXPECT_EQ(normal.probe.dotDotCluster, 0x300u);
    EXPECT_EQ(normal.probe.highestCluster, 0x12345u);

    const Probed unset =
        Probe(SectorOf({ShortEntryBytes(".", kDir, 0xFFFF, 0), ShortEntryBytes("..", kDir, 0, 0)}));
    // A low half of 0xFFFF with a zero high half is not taken as cluster 65'535 but widened to the
    // highest 32-bit value.
    EXPECT_EQ(unset.probe.dotCluster, 0xFFFFFFFFu);
}

// Which slots the scan hands to the decoder: the long-name slots in front of an entry and the
// entry itself, never an entry after it.
TEST(DirectorySectorTest, LongNameSlotsOfEachEntry) {
    // A slot count includes the entry itself, so two long-name slots and their entry give 3. When
    // the name began in the sector before, the entry counts alone, as 1. The carry afterwards is
    // -1 unless a name is left open; then it is the number of its slots seen so far.
    const struct {
        const char* name;
        std::vector<u8> sector;
        i32 carry;
        std::vector<u16> slots;
        i32 carryAfter;
    } cases[] = {
        {"run at the sector's start",
         SectorOf({LongNameSlot(0x42), LongNameSlot(0x01),
                   ShortEntryBytes("LONGNA~1.TXT", kFile, 9, 5)}),
         0,
         {3},
         -1},
        {"run after the dot entries",
         SectorOf({ShortEntryBytes(".", kDir, 7, 0), ShortEntryBytes("..", kDir, 0, 0),
                   LongNameSlot(0x41), ShortEntryBytes("LONGNA~1.TXT", kFile, 9, 5),
                   ShortEntryBytes("B.TXT", kFile, 10, 5)}),
         0,
         {2, 1},
         -1},
        {"run carried from the sector before",
         SectorOf({LongNameSlot(0x01), ShortEntryBytes("LONGNA~1.TXT", kFile, 9, 5)}),
         2,
         {1},
         -1},
        {"run left open at the sector's end", SectorEndingInLongNameSlots(), 0,
         std::vector<u16>(14, 1), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Probed result = Probe(c.sector, c.carry);
        ASSERT_TRUE(result.passed);
        std::vector<u16> slots;
        for (u32 i = 0; i < result.visits.count; ++i) {
            slots.push_back(result.visits.entries[i].slots);
        }
        EXPECT_EQ(slots, c.slots);
        EXPECT_EQ(LongNameCarry(), c.carryAfter);
    }
}

TEST(DirectorySectorTest, SectorsOfEverySupportedSize) {
    for (const u32 size : {512u, 1024u, 2048u, 4096u}) {
        SCOPED_TRACE(size);
        std::vector<u8> sector(size, 0);
        // Each file gets its own name and its own cluster, since two live files on one cluster
        // would make the sector fail. Two letters are needed for the names because 4096 bytes hold
        // 128 entries.
        for (u32 i = 0; i < size / 32; ++i) {
            const char name[] = {'F',
                                 static_cast<char>('A' + i / 26),
                                 static_cast<char>('A' + i % 26),
                                 '.',
                                 'T',
                                 'X',
                                 'T',
                                 0};
            const Entry entry = ShortEntryBytes(name, kFile, 100 + i, 10);
            std::copy(entry.begin(), entry.end(), sector.begin() + i * 32);
        }
        const Probed result = Probe(sector);
        EXPECT_TRUE(result.passed);
        // The sector is full to the last slot, so a test that stopped after 512 bytes would report
        // 16 entries for the larger sizes too.
        EXPECT_EQ(result.probe.entryCount, size / 32);
        EXPECT_EQ(result.visits.count, size / 32);
    }
}

}  // namespace
}  // namespace fatsift
