/*
 * Builds small FAT areas in memory, damages them in chosen ways and checks what the table loader
 * and the pair of copies make of them. FatCopies lays out the device with valid header entries; a
 * test writes entries or bytes, then calls Load for one copy or LoadBoth for the pair. A copy that
 * fails its size, bounds, read or content checks comes back as null, so many tests only compare
 * the result with null. The tests move from reading entries to validation, then loading limits,
 * and end with how the pair chooses between its two copies. Entries must be written before
 * loading.
 */
#include "fat/fat_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fat/double_fat_table.h"
#include "support/memory_device.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

using testing::MemoryDevice;

constexpr u64 kFatStart = 1;  // sector 0 stands for the boot sector

struct Entry {
    u32 cluster;
    // Raw value as it is to stand on disk. For FAT16 only the lower 16 bits are stored.
    u32 value;
};

// A device holding `copies` FAT copies of `sectorsPerFat` sectors each, back to back from
// kFatStart, every copy starting with the width's usual entries 0 and 1 and otherwise free.
class FatCopies {
public:
    // The device is one boot sector plus the copies, and the vector starts out as zeros, which is
    // what makes the other entries free. The size is computed in 64 bits so that large geometries
    // do not wrap.
    FatCopies(u32 fatType, u32 sectorsPerFat, u32 sectorSize = 512, u32 copies = 2)
        : fatType_(fatType),
          sectorsPerFat_(sectorsPerFat),
          sectorSize_(sectorSize),
          copies_(copies),
          device_(std::vector<u8>((kFatStart + u64{copies} * sectorsPerFat) * sectorSize),
                  sectorSize) {
        // With zero sectors per copy the device ends after the boot sector, so there is no room
        // for header bytes and writing them would run past the buffer.
        for (u32 copy = 0; copy < copies && sectorsPerFat > 0; ++copy) {
            // The bytes are little-endian entries 0 and 1: 0xFF8 and 0xFFF packed into three bytes
            // for FAT12, 0xFFF8 and 0xFFFF for FAT16, 0x0FFFFFF8 and 0x0FFFFFFF for FAT32. Tests
            // of damaged headers overwrite them afterwards.
            switch (fatType) {
                case kFat12:
                    WriteBytes(copy, 0, {0xF8, 0xFF, 0xFF});
                    break;
                case kFat16:
                    WriteBytes(copy, 0, {0xF8, 0xFF, 0xFF, 0xFF});
                    break;
                default:
                    WriteBytes(copy, 0, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F});
                    break;
            }
        }
    }

    u64 CopySector(u32 copy) const { return kFatStart + u64{copy} * sectorsPerFat_; }
    // Usable for FAT16 and FAT32: any type other than FAT16 is counted at four bytes an entry,
    // which does not fit packed FAT12. Twelve FAT16 sectors of 512 bytes give 3072.
    u32 EntryCount() const {
        return static_cast<u32>(u64{sectorsPerFat_} * sectorSize_ / (fatType_ == kFat16 ? 2 : 4));
    }

    // FAT16 and FAT32 entries, in every copy or in one.
    FatCopies& Set(std::initializer_list<Entry> entries) {
        for (u32 copy = 0; copy < copies_; ++copy)
            SetIn(copy, entries);
        return *this;
    }
    FatCopies& SetIn(u32 copy, std::initializer_list<Entry> entries) {
        for (const Entry& e : entries)
            SetOne(copy, e.cluster, e.value);
        return *this;
    }
    // Clusters 0 and 1 may be set too, which is how header damage is made. Nothing checks
    // `cluster` against the copy's size: a number that is too large would write into the next copy
    // or past the device.
    void SetOne(u32 copy, u32 cluster, u32 value) {
        u8* at = CopyBytes(copy);
        if (fatType_ == kFat16)
            StoreLe16(at + u64{cluster} * 2, static_cast<u16>(value));
        else
            StoreLe32(at + u64{cluster} * 4, value);
    }
    // Works on byte offsets within the copy, which FAT12 needs because neighbouring entries share
    // a byte.
    FatCopies& WriteBytes(u32 copy, u32 offset, std::span<const u8> bytes) {
        std::copy(bytes.begin(), bytes.end(), CopyBytes(copy) + offset);
        return *this;
    }
    FatCopies& WriteBytes(u32 copy, u32 offset, std::initializer_list<u8> bytes) {
        return WriteBytes(copy, offset, std::span<const u8>(bytes.begin(), bytes.size()));
    }

    MemoryDevice& device() { return device_; }

    // Builds a new table from what the device holds at that moment, so a test can change entries
    // and load again. Null means that the copy was refused.
    std::unique_ptr<IRealFATTable> Load(u32 copy = 0, bool fullCheck = false) {
        return CreateRealFATTable(&device_, fatType_, CopySector(copy), sectorsPerFat_, fullCheck);
    }
    std::unique_ptr<CDoubleFATTable> LoadBoth(bool fullCheck = false) {
        return CreateDoubleFATTable(&device_, kFatStart, fatType_, sectorsPerFat_, fullCheck);
    }

private:
    // Returns the start of the copy, but callers write far beyond its first sector, so this relies
    // on the device keeping its sectors in one contiguous buffer.
    u8* CopyBytes(u32 copy) { return device_.Sector(CopySector(copy)).data(); }

    u32 fatType_;
    u32 sectorsPerFat_;
    u32 sectorSize_;
    u32 copies_;
    MemoryDevice device_;
};

// ---------------------------------------------------------------------------------------------
// Reading entries

struct EntryCase {
    std::string name;
    u32 cluster;
    // The value after the width's own normalisation, or 0 for a cluster outside the table.
    u32 expected;
};

// Two 12-bit entries share three bytes: the even one takes the first byte and the low half of the
// second, the odd one the high half and the third byte. From 56 34 12 come 0x456 and 0x123.
TEST(Fat12Table, UnpacksAndNormalisesEvenAndOddEntries) {
    FatCopies fat(kFat12, 1, 512, 1);
    fat.WriteBytes(0, 3, {0x03, 0x40, 0x00})    // entries 2 and 3: 0x003, 0x004
        .WriteBytes(0, 6, {0xF8, 0xFF, 0xFF})   // 4: 0xFF8, 5: 0xFFF
        .WriteBytes(0, 9, {0xF7, 0xEF, 0xFF})   // 6: 0xFF7, 7: 0xFFE
        .WriteBytes(0, 12, {0xFF, 0x7F, 0xFF})  // 8: 0xFFF, 9: 0xFF7
        .WriteBytes(0, 15, {0x56, 0x34, 0x12})  // 10: 0x456, 11: 0x123
        .WriteBytes(0, 510, {0x21, 0x43});      // 340: 0x321; 341 would need byte 512
    const auto table = fat.Load();
    ASSERT_NE(table, nullptr);
    // End markers 0xFF8 to 0xFFE become kFatEndOfChain, but 0xFFF becomes 0xFFFFFFFF and 0xFF7
    // stays as it is. Cluster 0xAAAAAAAB is chosen because its byte offset, 0x100000000, would
    // wrap to 0 in 32 bits and so appear to lie inside the copy.
    const std::vector<EntryCase> cases = {
        {"even_low_bits", 2, 0x003},
        {"odd_high_bits", 3, 0x004},
        {"even_end_of_chain", 4, kFatEndOfChain},
        {"odd_fff", 5, 0xFFFFFFFF},
        {"even_ff7_kept", 6, 0xFF7},
        {"odd_ffe_end_of_chain", 7, kFatEndOfChain},
        {"even_fff", 8, 0xFFFFFFFF},
        {"odd_ff7_kept", 9, 0xFF7},
        {"even_with_odd_neighbour", 10, 0x456},
        {"odd_with_even_neighbour", 11, 0x123},
        {"last_whole_entry", 340, 0x321},
        {"entry_cut_by_copy_end", 341, 0},
        {"far_outside", 0xAAAAAAABu, 0},
    };
    for (const EntryCase& c : cases)
        EXPECT_EQ(table->GetEntry(c.cluster), c.expected) << c.name;
}

TEST(Fat16Table, NormalisesMarkersAndBoundsClusters) {
    // Twenty sectors are needed because FAT16 links are range-checked on loading: 0x1234 is 4660,
    // which would be out of range in the smallest table of 3072 entries.
    FatCopies fat(kFat16, 20, 512, 1);  // 5120 entries
    fat.Set({{2, 0xFFF7}, {3, 0xFFFF}, {4, 0xFFF8}, {5, 0x1234}, {5119, 0x0ABC}});
    const auto table = fat.Load();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->EntryCount(), 5120u);
    const std::vector<EntryCase> cases = {
        {"bad", 2, kFatBadCluster},      {"ffff", 3, kFatEndOfChain},
        {"fff8", 4, kFatEndOfChain},     {"plain", 5, 0x1234},
        {"last_entry", 5119, 0x0ABC},    {"at_entry_count", 5120, 0},
        {"far_outside", 0xFFFFFFFFu, 0},
    };
    for (const EntryCase& c : cases)
        EXPECT_EQ(table->GetEntry(c.cluster), c.expected) << c.name;
}

// Unlike the narrower widths, FAT32 entries come back raw: the top four bits are kept and
// 0x0FFFFFFF is not turned into kFatEndOfChain. Callers have to deal with both.
TEST(Fat32Table, KeepsTheUpperBitsAndBoundsClusters) {
    FatCopies fat(kFat32, 256, 512, 1);  // 32768 entries
    fat.Set({{5, 0xF0000005}, {6, 0x0FFFFFFF}, {32767, 9}});
    const auto table = fat.Load();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->EntryCount(), 32768u);
    const std::vector<EntryCase> cases = {
        {"upper_bits_kept", 5, 0xF0000005},
        {"end_marker_raw", 6, 0x0FFFFFFF},
        {"last_entry", 32767, 9},
        {"at_entry_count", 32768, 0},
    };
    for (const EntryCase& c : cases)
        EXPECT_EQ(table->GetEntry(c.cluster), c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Validation

struct ValidateCase {
    std::string name;
    // Written over the valid header and the free entries, so a case lists only what differs from
    // an empty table.
    std::vector<Entry> entries;
    bool valid;
};

// Each case gets its own device, so no damage carries over to the next one. EXPECT lets the
// remaining cases run after a failure.
void ExpectVerdicts(u32 fatType, u32 sectorsPerFat, bool fullCheck,
                    const std::vector<ValidateCase>& cases) {
    for (const ValidateCase& c : cases) {
        FatCopies fat(fatType, sectorsPerFat, 512, 1);
        for (const Entry& e : c.entries)
            fat.SetOne(0, e.cluster, e.value);
        EXPECT_EQ(fat.Load(0, fullCheck) != nullptr, c.valid) << c.name;
    }
}

TEST(Fat12Table, ValidatesTheFirstTwoEntries) {
    struct HeadCase {
        std::string name;
        std::array<u8, 3> head;
        bool valid;
    };
    // The three bytes hold both header entries. EF FF FF makes entry 0 0xFEF, and F8 FF 7F makes
    // entry 1 0x7FF; each is refused although the other entry is good.
    const std::vector<HeadCase> cases = {
        {"media_f8", {0xF8, 0xFF, 0xFF}, true},    {"media_f0", {0xF0, 0xFF, 0xFF}, true},
        {"entry0_fff", {0xFF, 0xFF, 0xFF}, true},  {"entry0_fef", {0xEF, 0xFF, 0xFF}, false},
        {"entry1_7ff", {0xF8, 0xFF, 0x7F}, false}, {"zeros", {0x00, 0x00, 0x00}, false},
    };
    for (const HeadCase& c : cases) {
        FatCopies fat(kFat12, 1, 512, 1);
        fat.WriteBytes(0, 0, c.head);
        EXPECT_EQ(fat.Load() != nullptr, c.valid) << c.name;
    }
}

// FAT16 chains are checked even without the full check. A link must point to 2 through 3071 or be
// a marker, must not point to its own cluster, and no two clusters may share a successor. Media
// byte 0xF0 is refused here, although the FAT12 and FAT32 tests accept it.
TEST(Fat16Table, ValidatesHeaderRangesAndChains) {
    // 12 sectors: 3072 entries.
    ExpectVerdicts(kFat16, 12, false,
                   {
                       {"empty_table", {}, true},
                       {"forward_chain", {{2, 3}, {3, 4}, {4, 0xFFFF}}, true},
                       // Heads after their tails: walking from every unreached cluster again
                       // would still say valid, only slowly.
                       {"chain_written_backwards", {{9, 8}, {8, 7}, {7, 6}, {6, 0xFFF8}}, true},
                       {"bad_cluster_marker", {{5, 0xFFF7}}, true},
                       {"last_cluster_linked", {{3071, 2}, {2, 0xFFFF}}, true},
                       {"header_media_f0", {{0, 0xFFF0}}, false},
                       {"header_entry1_not_ffff", {{1, 0x7FFF}}, false},
                       {"two_cluster_loop", {{5, 6}, {6, 5}}, false},
                       {"three_cluster_loop", {{2, 3}, {3, 4}, {4, 2}}, false},
                       {"shared_successor", {{5, 9}, {7, 9}, {9, 0xFFFF}}, false},
                       {"chain_into_loop", {{10, 5}, {5, 6}, {6, 5}}, false},
                       {"points_at_itself", {{5, 5}}, false},
                       {"points_at_one", {{5, 1}}, false},
                       {"points_at_entry_count", {{5, 3072}}, false},
                       {"points_below_markers", {{5, 0xFFF6}}, false},
                   });
}

TEST(Fat16Table, FindsALoopThatSpansEveryCluster) {
    FatCopies fat(kFat16, 12, 512, 1);
    // Links 2 to 3, 3 to 4 and so on up to 3070 to 3071. The last cluster is set separately, first
    // as an end and then as a link back to 2.
    for (u32 c = 2; c + 1 < fat.EntryCount(); ++c)
        fat.SetOne(0, c, c + 1);
    fat.SetOne(0, fat.EntryCount() - 1, 0xFFFF);
    EXPECT_NE(fat.Load(), nullptr);
    // Now each cluster has exactly one predecessor: none is shared and none is the head of a
    // chain. A check that only started from heads, or only looked for shared successors, would
    // miss this loop.
    fat.SetOne(0, fat.EntryCount() - 1, 2);
    EXPECT_EQ(fat.Load(), nullptr);
}

// Without the full check the verdict rests on entries 0, 1 and 2. What entry 1 may hold depends on
// the media byte: 0x0FFFFFF0 is enough beside 0xF0 but not beside 0xF8. Extra upper bits in entry
// 0 are tolerated, yet an entry 0 or 2 of all ones is refused.
TEST(Fat32Table, ValidatesTheHeaderWithoutTheFullCheck) {
    ExpectVerdicts(kFat32, 256, false,
                   {
                       {"media_f8", {}, true},
                       {"media_f8_upper_bits", {{0, 0xFFFFFFF8}}, true},
                       {"media_f0", {{0, 0x0FFFFFF0}, {1, 0x0FFFFFF0}}, true},
                       {"media_f0_entry1_low", {{0, 0x0FFFFFF0}, {1, 0x0FFFFFEF}}, false},
                       {"media_f8_entry1_not_end", {{1, 0x0FFFFFF0}}, false},
                       {"media_other", {{0, 0x0FFFFFF9}}, false},
                       {"entry0_all_ones", {{0, 0xFFFFFFFF}}, false},
                       {"entry2_all_ones", {{2, 0xFFFFFFFF}}, false},
                       {"entry2_end_of_chain", {{2, 0x0FFFFFFF}}, true},
                       {"loop_is_not_looked_at", {{5, 6}, {6, 5}}, true},
                       {"out_of_range_is_not_looked_at", {{5, 0xF0000005}}, true},
                   });
}

// The full check adds link ranges, loops and shared successors to the header checks. 0xF0000005
// passes because its upper bits place it among the markers, while 0x0FFFFFF6 is neither a marker
// nor a cluster of this table.
TEST(Fat32Table, FullCheckRejectsBadRangesStridesAndChains) {
    // 256 sectors: 32768 entries.
    ExpectVerdicts(kFat32, 256, true,
                   {
                       {"empty_table", {}, true},
                       {"forward_chain", {{2, 0x0FFFFFFF}, {3, 4}, {4, 5}, {5, 0x0FFFFFF8}}, true},
                       {"chain_written_backwards", {{9, 8}, {8, 7}, {7, 6}, {6, 0x0FFFFFFF}}, true},
                       {"bad_cluster_marker", {{5, kFatBadCluster}}, true},
                       {"two_cluster_loop", {{5, 6}, {6, 5}}, false},
                       {"shared_successor", {{5, 9}, {7, 9}, {9, 0x0FFFFFFF}}, false},
                       {"chain_into_loop", {{10, 5}, {5, 6}, {6, 5}}, false},
                       {"points_at_itself", {{5, 5}}, false},
                       {"points_at_one", {{5, 1}}, false},
                       {"points_at_entry_count", {{5, 32768}}, false},
                       {"upper_bits_count_as_a_marker", {{5, 0xF0000005}}, true},
                       {"just_below_markers", {{5, 0x0FFFFFF6}}, false},
                   });
}

// Entries for clusters first, first + 1, ... that link to 200, 202, ...: every entry after the
// first steps two past the one before it.
std::vector<Entry> Strides(u32 first, u32 count, u32 target = 200) {
    // `count` entries make `count` - 1 strides: Strides(100, 6) links 100 to 200, 101 to 202 and
    // so on up to 105 to 210, which is five. The default target keeps the linked clusters apart
    // from the linking ones, so neither loops nor shared successors affect the verdict.
    std::vector<Entry> entries;
    for (u32 i = 0; i < count; ++i)
        entries.push_back({first + i, target + 2 * i});
    return entries;
}

// Files laid end to end, each `length` clusters long and ending its chain, from cluster 3.
std::vector<Entry> ContiguousFiles(u32 files, u32 length) {
    // The inner loop moves `c` through a file and the outer step moves it past the file's end.
    // With length 3 the entries are 3 to 4, 4 to 5, 5 as end, then 6 to 7 and so on, rising by one
    // within a file.
    std::vector<Entry> entries;
    u32 c = 3;
    for (u32 f = 0; f < files; ++f, ++c) {
        for (u32 i = 1; i < length; ++i, ++c)
            entries.push_back({c, c + 1});
        entries.push_back({c, 0x0FFFFFFF});
    }
    return entries;
}

// One file through `gaps` two-cluster gaps, each followed by a one-cluster file, from
// cluster 100: 100 -> 101 -> 103 -> 104 -> 106 ... Every gap makes one stride.
std::vector<Entry> FileThroughTwoClusterGaps(u32 gaps) {
    // Entries 100 and 101 hold 101 and 103, which is the stride; 102 then ends the one-cluster
    // file and breaks the run. The last gap ends the chain instead of linking on.
    std::vector<Entry> entries;
    for (u32 g = 0, c = 100; g < gaps; ++g, c += 3) {
        entries.push_back({c, c + 1});
        entries.push_back({c + 1, g + 1 < gaps ? c + 3 : 0x0FFFFFFF});
        entries.push_back({c + 2, 0x0FFFFFFF});
    }
    return entries;
}

TEST(Fat32Table, FullCheckRejectsMoreThanFiveStridesInARow) {
    // Pairs of stepping entries between free and end-of-chain entries: one stride each, and
    // none across the gaps.
    std::vector<Entry> pairs;
    for (u32 i = 0; i < 5; ++i) {
        // The targets continue evenly from pair to pair: 200 and 202, then 204 and 206, up to 218.
        // A check that skipped the entries between the pairs would count nine strides in a row and
        // refuse the table.
        const std::vector<Entry> pair = Strides(100 + 3 * i, 2, 200 + 4 * i);
        pairs.insert(pairs.end(), pair.begin(), pair.end());
        // Odd rounds put an end marker into the gap, at clusters 105 and 111, and the others leave
        // it free, so both kinds of gap are shown to break a run.
        if (i % 2 == 1)
            pairs.push_back({102 + 3 * i, 0x0FFFFFFF});
    }
    // Five strides, an entry one above the one before, five more.
    std::vector<Entry> broken = Strides(100, 6, 200);
    // The entry before holds 210 and the one after holds 212, so both steps around this one are by
    // one and the count starts again. The table has ten strides in total but no run longer than
    // five.
    broken.push_back({106, 211});
    const std::vector<Entry> more = Strides(107, 6, 212);
    broken.insert(broken.end(), more.begin(), more.end());
    // What counts is the longest run, not the total: forty separate strides pass while six in a
    // row do not. The last two cases guard against taking ordinary steps of one for strides.
    ExpectVerdicts(kFat32, 256, true,
                   {
                       {"five_strides", Strides(100, 6), true},
                       {"six_strides", Strides(100, 7), false},
                       {"strides_do_not_reach_across_gaps", pairs, true},
                       {"strides_broken_by_an_ordinary_step", broken, true},
                       // An aged volume: single strides anywhere in the table.
                       {"file_through_two_cluster_gaps", FileThroughTwoClusterGaps(40), true},
                       // A freshly written volume: one contiguous file after another.
                       {"contiguous_files", ContiguousFiles(40, 3), true},
                       {"one_long_file", ContiguousFiles(1, 30000), true},
                   });
}

// ---------------------------------------------------------------------------------------------
// Loading

struct SizeCase {
    std::string name;
    u32 fatType;
    u32 sectorSize;
    u32 sectorsPerFat;
    bool loaded;
};

// The FAT16 limits of 12 and 256 sectors and the FAT32 minimum of 256 are meant for 512-byte
// sectors and shrink as sectors grow. At 4096 bytes, 12 * 512 / 4096 rounds down to 1 and 256
// becomes 32. At 8192 the minimum would round to 0, but an empty copy is still refused. The FAT12
// limit of 12 is not scaled.
TEST(CreateRealFATTable, AppliesEachWidthsSizeLimits) {
    const std::vector<SizeCase> cases = {
        {"fat12_none", kFat12, 512, 0, false},
        {"fat12_one", kFat12, 512, 1, true},
        {"fat12_twelve", kFat12, 512, 12, true},
        {"fat12_thirteen", kFat12, 512, 13, false},
        {"fat12_large_sectors_not_scaled", kFat12, 4096, 12, true},
        {"fat16_eleven", kFat16, 512, 11, false},
        {"fat16_twelve", kFat16, 512, 12, true},
        {"fat16_256", kFat16, 512, 256, true},
        {"fat16_257", kFat16, 512, 257, false},
        {"fat16_4k_one", kFat16, 4096, 1, true},
        {"fat16_4k_32", kFat16, 4096, 32, true},
        {"fat16_4k_33", kFat16, 4096, 33, false},
        {"fat16_8k_none", kFat16, 8192, 0, false},
        {"fat32_255", kFat32, 512, 255, false},
        {"fat32_256", kFat32, 512, 256, true},
        {"fat32_4k_31", kFat32, 4096, 31, false},
        {"fat32_4k_32", kFat32, 4096, 32, true},
        {"sector_below_512", kFat16, 256, 24, false},
    };
    for (const SizeCase& c : cases) {
        FatCopies fat(c.fatType, c.sectorsPerFat, c.sectorSize, 1);
        EXPECT_EQ(fat.Load() != nullptr, c.loaded) << c.name;
        // A size that is out of limits must be refused before the device is touched. The case with
        // 256-byte sectors is tested for the refusal alone.
        if (!c.loaded && c.sectorSize >= 512) {
            EXPECT_EQ(fat.device().ReadCount(), 0u) << c.name << ": nothing read";
        }
    }
}

// Loads the second copy, whose first sector is 1 + 32 = 33, so a table that always reported the
// first copy's position would fail.
TEST(CreateRealFATTable, KeepsTheCopysGeometry) {
    FatCopies fat(kFat32, 32, 4096, 2);
    const auto table = fat.Load(1, true);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Device(), &fat.device());
    EXPECT_EQ(table->FirstSector(), kFatStart + 32);
    EXPECT_EQ(table->SectorsPerFat(), 32u);
    EXPECT_EQ(table->BytesPerSector(), 4096u);
    EXPECT_EQ(table->EntryCount(), 32u * 4096 / 4);
    // Exactly one read, starting at the copy's first sector: the whole copy is fetched in one go
    // and the full check works from memory.
    EXPECT_EQ(fat.device().ReadStarts(), std::vector<u64>{kFatStart + 32});
}

TEST(CreateRealFATTable, RejectsUnknownTypesAndAMissingDevice) {
    FatCopies fat(kFat16, 12, 512, 1);
    EXPECT_EQ(CreateRealFATTable(&fat.device(), kNtfs, kFatStart, 12, false), nullptr);
    EXPECT_EQ(CreateRealFATTable(&fat.device(), kNoFileSystem, kFatStart, 12, false), nullptr);
    EXPECT_EQ(CreateRealFATTable(nullptr, kFat16, kFatStart, 12, false), nullptr);
    // Repeats the same arguments with a known type and a real device, which shows that the
    // refusals above come from those two alone.
    EXPECT_NE(CreateRealFATTable(&fat.device(), kFat16, kFatStart, 12, false), nullptr);
}

TEST(CreateRealFATTable, ACopyWhoseReadFailsIsMissing) {
    // The bytes on the device form a valid table; only the read fails.
    for (u32 fatType : {kFat12, kFat16, kFat32}) {
        // Twelve sectors is the FAT12 maximum and the FAT16 minimum, so one size serves both,
        // while FAT32 needs at least 256.
        const u32 sectors = fatType == kFat32 ? 256 : 12;
        FatCopies fat(fatType, sectors, 512, 1);
        ASSERT_NE(fat.Load(), nullptr) << fatType;
        // Only the last sector fails. One unreadable sector is enough to lose the whole copy; no
        // partly filled table is returned.
        fat.device().FailReadsAt(kFatStart + sectors - 1);
        EXPECT_EQ(fat.Load(), nullptr) << fatType;
    }
}

TEST(CreateRealFATTable, ACopyBeyondTheDeviceEndIsMissing) {
    struct BoundCase {
        std::string name;
        u64 reportedCount;
        bool loaded;
    };
    // The copy spans sectors 1 to 12 and the device holds them all; only the count it
    // reports differs.
    const std::vector<BoundCase> cases = {
        {"count_unknown", 0, true},
        {"copy_ends_at_device_end", kFatStart + 12, true},
        {"last_sector_beyond", kFatStart + 11, false},
        {"device_smaller_than_copy", 5, false},
    };
    // A reported count of 0 means unknown and switches the bound off. Otherwise the count must be
    // at least 13, since the copy's last sector is number 12, and a count that is too small is
    // noticed before anything is read.
    for (const BoundCase& c : cases) {
        FatCopies fat(kFat16, 12, 512, 1);
        fat.device().ReportSectorCount(c.reportedCount);
        EXPECT_EQ(fat.Load() != nullptr, c.loaded) << c.name;
        if (!c.loaded) {
            EXPECT_EQ(fat.device().ReadCount(), 0u) << c.name << ": nothing read";
        }
    }
    // A first sector so large that adding the copy's size would wrap around.
    FatCopies fat(kFat16, 12, 512, 1);
    // Adding 12 to this start gives 4 in 64 bits, which would look like a position well inside the
    // device.
    EXPECT_EQ(CreateRealFATTable(&fat.device(), kFat16, 0xFFFFFFFFFFFFFFF8u, 12, false), nullptr);
    EXPECT_EQ(fat.device().ReadCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The pair of copies

TEST(CreateDoubleFATTable, ReadsTheSecondCopyRightAfterTheFirst) {
    FatCopies fat(kFat16, 12, 512, 2);
    // The copies disagree about cluster 5, 6 in the first and 9 in the second, so reading the
    // wrong copy cannot go unnoticed. Each chain is valid on its own, otherwise the copy would not
    // load.
    fat.SetIn(0, {{5, 0x0006}, {6, 0xFFFF}}).SetIn(1, {{5, 0x0009}, {9, 0xFFFF}});
    const auto both = fat.LoadBoth();
    ASSERT_TRUE(both->IsValid());
    ASSERT_NE(both->FirstCopy(), nullptr);
    ASSERT_NE(both->SecondCopy(), nullptr);
    EXPECT_EQ(both->SecondCopy()->FirstSector(), kFatStart + 12);
    EXPECT_EQ(both->GetFirstCopyEntry(5), 6u);
    EXPECT_EQ(both->GetSecondCopyEntry(5), 9u);
    EXPECT_EQ(both->GetSecondCopyEntry(9), kFatEndOfChain);
}

// The pair object exists even when both copies are missing, so callers test IsValid and not the
// pointer. Its lookups return 0, the same as for a free cluster, although the bytes on the device
// link 2 to 3.
TEST(CreateDoubleFATTable, WithBothReadsFailingHasNoCopy) {
    FatCopies fat(kFat16, 12, 512, 2);
    fat.Set({{2, 3}, {3, 0xFFFF}});
    fat.device().FailReadsAt(fat.CopySector(0));
    fat.device().FailReadsAt(fat.CopySector(1));
    const auto both = fat.LoadBoth();
    ASSERT_NE(both, nullptr);
    EXPECT_FALSE(both->IsValid());
    EXPECT_EQ(both->FirstCopy(), nullptr);
    EXPECT_EQ(both->SecondCopy(), nullptr);
    EXPECT_EQ(both->GetNext(2), 0u);
    EXPECT_EQ(both->GetFirstCopyEntry(2), 0u);
    EXPECT_EQ(both->GetSecondCopyEntry(2), 0u);
}

TEST(CreateDoubleFATTable, ASecondCopyBeyondTheDeviceEndIsMissing) {
    FatCopies fat(kFat16, 12, 512, 2);
    fat.Set({{2, 3}, {3, 0xFFFF}});
    // The second copy spans sectors 13 to 24 and needs a count of 25; the device reports 24. The
    // first copy ends at sector 12 and is not affected.
    fat.device().ReportSectorCount(fat.CopySector(1) + 11);
    const auto both = fat.LoadBoth();
    EXPECT_TRUE(both->IsValid());
    EXPECT_NE(both->FirstCopy(), nullptr);
    EXPECT_EQ(both->SecondCopy(), nullptr);
    EXPECT_EQ(both->GetNext(2), 3u);
}

// One GetNext lookup for `cluster`. Clusters not listed in a copy are free there, and `expected`
// is 0 when no successor is found.
struct NextCase {
    std::string name;
    std::vector<Entry> first;   // entries of the first copy
    std::vector<Entry> second;  // entries of the second copy
    u32 cluster;
    u32 expected;
};

// FAT32 copies without the full check, so that each case can hold any entries it needs.
void ExpectNext(const std::vector<NextCase>& cases, bool firstMissing, bool secondMissing) {
    for (const NextCase& c : cases) {
        FatCopies fat(kFat32, 256, 512, 2);
        for (const Entry& e : c.first)
            fat.SetOne(0, e.cluster, e.value);
        for (const Entry& e : c.second)
            fat.SetOne(1, e.cluster, e.value);
        // The entries are still written to the device; the copy goes missing through the failing
        // read alone.
        if (firstMissing)
            fat.device().FailReadsAt(fat.CopySector(0));
        if (secondMissing)
            fat.device().FailReadsAt(fat.CopySector(1));
        const auto both = fat.LoadBoth();
        // Confirms that the intended copy is missing before its result is judged. ASSERT leaves
        // this helper at once, so later cases are skipped when the setup is wrong.
        ASSERT_EQ(both->FirstCopy() == nullptr, firstMissing) << c.name;
        ASSERT_EQ(both->SecondCopy() == nullptr, secondMissing) << c.name;
        EXPECT_EQ(both->GetNext(c.cluster), c.expected) << c.name;
    }
}

// Any nonzero entry of the first copy wins and is returned raw, end markers included, even where
// the second copy has a link to follow.
TEST(CDoubleFATTable, GetNextPrefersTheFirstCopy) {
    ExpectNext(
        {
            {"first_links", {{10, 7}}, {{10, kFatEndOfChain}}, 10, 7},
            {"first_end_of_chain", {{10, 0x0FFFFFFF}}, {{10, 11}}, 10, 0x0FFFFFFF},
            {"both_free", {}, {}, 10, 0},
        },
        false, false);
}

// The second copy is consulted when the first is free at the cluster. The bad-cluster mark and the
// end markers tested here then give 0, so no chain ends through the second copy; 0x0FFFFFF9 comes
// back unchanged.
TEST(CDoubleFATTable, GetNextTakesForwardLinksOfTheSecondCopy) {
    ExpectNext(
        {
            {"forward_link", {}, {{10, 20}}, 10, 20},
            {"end_of_chain", {}, {{10, kFatEndOfChain}}, 10, 0},
            {"end_0fffffff", {}, {{10, 0x0FFFFFFF}}, 10, 0},
            {"end_ffffffff", {}, {{10, 0xFFFFFFFF}}, 10, 0},
            {"bad_cluster", {}, {{10, kFatBadCluster}}, 10, 0},
            {"other_high_value", {}, {{10, 0x0FFFFFF9}}, 10, 0x0FFFFFF9},
        },
        false, false);
}

// A backward link is followed only if its target looks like the start of a run: cluster 3 must
// link to 4, and cluster 2 must not link to 3. Cluster 11 must not link to 4 either, since 10 and
// 11 would then run in step with 3 and 4.
TEST(CDoubleFATTable, GetNextTakesBackwardLinksOnlyToARunHead) {
    // In every case the first copy is free at cluster 10 and the second copy links it back to
    // cluster 3.
    ExpectNext(
        {
            {"run_head", {}, {{10, 3}, {3, 4}}, 10, 3},
            {"target_does_not_run_on", {}, {{10, 3}, {3, 5}}, 10, 0},
            {"target_ends_its_chain", {}, {{10, 3}, {3, 0x0FFFFFFF}}, 10, 0},
            {"target_inside_a_run", {}, {{10, 3}, {2, 3}, {3, 4}}, 10, 0},
            {"neighbour_runs_alongside", {}, {{10, 3}, {3, 4}, {11, 4}}, 10, 0},
            {"neighbour_elsewhere", {}, {{10, 3}, {3, 4}, {11, 12}}, 10, 3},
        },
        false, false);
}

TEST(CDoubleFATTable, GetNextWithOneCopyMissing) {
    // With the first copy missing, the second copy's word is taken without any filter. The same
    // end marker gives 0 while the first copy is present, and the backward link to 3 is returned
    // although 3 itself is free.
    ExpectNext({{"second_raw_when_first_missing", {}, {{10, kFatEndOfChain}}, 10, kFatEndOfChain},
                {"second_backward_when_first_missing", {}, {{10, 3}}, 10, 3}},
               true, false);
    ExpectNext({{"first_free_without_second", {}, {}, 10, 0},
                {"first_links_without_second", {{10, 11}}, {}, 10, 11}},
               false, true);
}

// Whether a cluster is allocated now is the first copy's word alone: a link the second copy
// still holds is a deleted file's leftover. Without the first copy, the second decides.
TEST(CDoubleFATTable, AllocationEntryIsTheFirstCopysUnlessItIsMissing) {
    struct Case {
        const char* name;
        bool firstMissing;
        u32 expected;
    } const cases[] = {{"first copy free", false, 0}, {"first copy missing", true, 20}};
    for (const Case& c : cases) {
        FatCopies fat(kFat32, 256, 512, 2);
        // Only the second copy links 10 to 20. GetNext would follow this link with both copies
        // present, as the forward_link case shows, whereas GetAllocationEntry must report the
        // cluster as free.
        fat.SetOne(1, 10, 20);
        if (c.firstMissing)
            fat.device().FailReadsAt(fat.CopySector(0));
        EXPECT_EQ(fat.LoadBoth()->GetAllocationEntry(10), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace fatsift
