/*
 * Checks the heuristics that judge whether raw bytes can be a directory entry, a directory sector
 * or a directory. The table tests start from a known entry, sector or zeroed buffer, change a few
 * bytes and compare the verdict with the row. Entries are judged through a cursor that joins the
 * entry, an optional copy of it, and a flag and value that can override its cluster. Sectors come
 * with a length that may be shorter than their buffer. Offsets are those of a 32-byte entry, with
 * the attribute at 11, the cluster words at 20 and 26 and the size at 28.
 */
#include "entry/entry_plausibility.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "entry_fixtures.h"

namespace fatsift {
namespace {

using testing::DosDate;
using testing::DosTime;
using testing::EntryBytes;
using testing::ShortEntry;

// The three ranges give 16 + 9 + 8 = 33 values. This test is looser in places than the one for
// whole entries: 0x0A passes here, but IsPlausibleEntry rejects it as a hidden volume label.
TEST(PlausibleAttribute, AcceptsExactlyTheThirtyThreeEntryValues) {
    std::vector<unsigned> accepted;
    // The counter is wider than u8, which would wrap from 255 to 0 and never reach 256.
    for (unsigned a = 0; a < 256; ++a) {
        if (IsPlausibleAttribute(static_cast<u8>(a))) {
            accepted.push_back(a);
        }
    }
    std::vector<unsigned> expected;
    for (unsigned a = 0x08; a <= 0x17; ++a)
        expected.push_back(a);
    for (unsigned a = 0x20; a <= 0x28; ++a)
        expected.push_back(a);
    for (unsigned a = 0x30; a <= 0x37; ++a)
        expected.push_back(a);
    EXPECT_EQ(expected.size(), 33u);
    EXPECT_EQ(accepted, expected);
}

TEST(EntryCluster, OverrideWinsOnlyWhenFlaggedAndPositive) {
    struct Case {
        const char* name;
        u8 flag;
        i64 override;
        u64 expected;
    };
    // 0x00010002 is stored as high word 1 and low word 2, so the expected value also shows that
    // both words are joined. The override is signed; -5 taken as unsigned would be a huge cluster
    // number.
    const Case cases[] = {
        {"no override", 0, 77, 0x00010002},
        {"override used", 1, 77, 77},
        {"override zero ignored", 1, 0, 0x00010002},
        {"negative override ignored", 1, -5, 0x00010002},
    };
    ShortEntry fields;
    fields.cluster = 0x00010002;
    const EntryBytes e = fields.Bytes();
    for (const Case& c : cases) {
        EXPECT_EQ(EntryCluster({e, e, c.flag, c.override}), c.expected) << c.name;
    }
}

// Bytes 11-31 set to 0x41 at `count` positions that keep every field valid.
void FillRepeatedValue(EntryBytes& e, int count) {
    // Byte 14 comes last and makes the step from ten to eleven. As the low byte of the creation
    // time it turns 13:45:30 into 0x6D41, or 13:42:02, which is still valid. The default entry has
    // no 0x41 from byte 11 on, so count is the exact number of repeats; it may be at most 11, the
    // length of this table.
    constexpr int kPositions[] = {12, 13, 20, 21, 26, 27, 28, 29, 30, 31, 14};
    for (int i = 0; i < count; ++i) {
        e[kPositions[i]] = 0x41;
    }
}

struct EntryCase {
    const char* name;
    std::function<void(EntryBytes&)> change;
    bool lenient;  // strictSizes false
    bool strict;   // strictSizes true
    // The verdict without a copy, under lenient sizes. It differs from lenient where the echo or
    // the repeat test is the sole ground for rejection.
    bool withoutCopy = true;
};

TEST(PlausibleEntry, JudgesEntriesByTheirFields) {
    const EntryCase cases[] = {
        {"ordinary file", [](EntryBytes&) {}, true, true},
        {"long-name slot with zero cluster whatever it holds",
         [](EntryBytes& e) {
             // The 0xFFFF padding after abc alone puts 0xFF into sixteen of the bytes 11-31, more
             // than the ten repeats allowed elsewhere. A slot with cluster zero is accepted before
             // such tests count.
             e = testing::LongNameSlot(u"abc", 0x41);
             e[16] = 0xFF;  // impossible date
             e[17] = 0xFF;
         },
         true, true},
        {"long-name slot with a cluster",
         [](EntryBytes& e) { e = testing::LongNameSlot(u"abc", 1, 0, 3); }, false, false, false},
        {"bytes 8-11 echo bytes 12-15",
         [](EntryBytes& e) {
             // Bytes 8-11 already read TXT and 0x20, so the attribute stays valid. The creation
             // time becomes 0x2054, or 04:02:40, also valid, which leaves the echo as the one
             // reason to reject.
             e[12] = 'T', e[13] = 'X', e[14] = 'T', e[15] = 0x20;
             StoreLe32(&e[8], LoadLe32(&e[12]));
         },
         false, false, true},
        {"echoed words of value 0x20 allowed",
         [](EntryBytes& e) {
             // The word 0x20 puts zero into byte 11. The row therefore also shows that
             // IsPlausibleEntry lets attribute 0 pass, which IsPlausibleAttribute does not.
             StoreLe32(&e[8], 0x20);
             StoreLe32(&e[12], 0x20);
         },
         true, true},
        {"attribute with bit 0x80", [](EntryBytes& e) { e[11] = 0xA0; }, false, false, false},
        {"attribute with bit 0x40", [](EntryBytes& e) { e[11] = 0x60; }, false, false, false},
        {"volume label", [](EntryBytes& e) { e[11] = 0x08; }, true, true},
        {"volume label with archive bit and repeated bytes",
         [](EntryBytes& e) {
             // A volume label is exempt from the repeat test: eleven times 0x41 rejects the
             // ordinary file in the last row.
             e[11] = 0x28;
             StoreLe32(&e[26], 0);
             FillRepeatedValue(e, 11);
         },
         true, true},
        {"hidden volume label", [](EntryBytes& e) { e[11] = 0x0A; }, false, false, false},
        {"label bit with directory bit", [](EntryBytes& e) { e[11] = 0x18; }, false, false, false},
        {"directory with size and cluster high word",
         [](EntryBytes& e) {
             // The default size of 100 stays. Strict sizes reject such a directory once the high
             // cluster word is set, and accept it in the next row, where the cluster fits the low
             // word.
             e[11] = 0x10;
             StoreLe16(&e[20], 1);
         },
         true, false},
        {"directory with size but low cluster only", [](EntryBytes& e) { e[11] = 0x10; }, true,
         true},
        {"file with cluster and no size", [](EntryBytes& e) { StoreLe32(&e[28], 0); }, true, false},
        {"file with size and no cluster", [](EntryBytes& e) { StoreLe16(&e[26], 0); }, true, false},
        {"empty file",
         [](EntryBytes& e) {
             // Strict sizes want a file's cluster and size to be both zero or both non-zero. The
             // two rows before clear one of them and pass the lenient test alone.
             StoreLe16(&e[26], 0);
             StoreLe32(&e[28], 0);
         },
         true, true},
        {"creation hour 24", [](EntryBytes& e) { StoreLe16(&e[14], 24 << 11); }, false, false,
         false},
        {"write minute 60", [](EntryBytes& e) { StoreLe16(&e[22], 60 << 5); }, false, false, false},
        {"write seconds 60", [](EntryBytes& e) { StoreLe16(&e[22], 30); }, false, false, false},
        {"all times zero",
         [](EntryBytes& e) {
             // Zero words are plain midnight. Seconds are stored in steps of two, so the 30 in the
             // row before means 60 and is out of range.
             StoreLe16(&e[14], 0);
             StoreLe16(&e[22], 0);
         },
         true, true},
        {"access month 13",
         [](EntryBytes& e) { StoreLe16(&e[18], static_cast<u16>((40 << 9) | (13 << 5) | 1)); },
         false, false, false},
        {"creation month 0",
         [](EntryBytes& e) { StoreLe16(&e[16], static_cast<u16>((40 << 9) | 1)); }, false, false,
         false},
        {"write day 0",
         [](EntryBytes& e) { StoreLe16(&e[24], static_cast<u16>((40 << 9) | (3 << 5))); }, false,
         false, false},
        {"all dates zero",
         [](EntryBytes& e) {
             // A date word of zero passes as no date. Month 0 and day 0 fail in the rows before
             // because the year bits, 40 for 2020, make the word non-zero.
             StoreLe16(&e[16], 0);
             StoreLe16(&e[18], 0);
             StoreLe16(&e[24], 0);
         },
         true, true},
        {"a byte value ten times", [](EntryBytes& e) { FillRepeatedValue(e, 10); }, true, true},
        {"a byte value eleven times", [](EntryBytes& e) { FillRepeatedValue(e, 11); }, false, false,
         true},
    };
    for (const EntryCase& c : cases) {
        // Every row needs a fresh entry, because the changes write into it.
        EntryBytes e = ShortEntry{}.Bytes();
        c.change(e);
        EXPECT_EQ(IsPlausibleEntry(EntryCursor::Checked(e), false), c.lenient) << c.name;
        EXPECT_EQ(IsPlausibleEntry(EntryCursor::Checked(e), true), c.strict) << c.name;
        // Without the copy the echo, high-bit and repeat tests are skipped.
        EXPECT_EQ(IsPlausibleEntry({e, {}, 0, 0}, false), c.withoutCopy) << c.name;
    }
}

// The test counts one value only, the one a majority vote leaves; it must agree with a
// plain count of every value, whatever the order in which the values come.
TEST(PlausibleEntry, RepeatedByteValueAgreesWithAPlainCount) {
    // More than 10 of 21 bytes is a majority, which is why a vote can find the one value worth
    // counting. Zero bytes are passed over before the increment, so no number of them makes a
    // repeat.
    const auto plainCount = [](const EntryBytes& e) {
        std::array<int, 256> counts{};
        for (std::size_t i = 11; i < 32; ++i) {
            if (e[i] != 0 && ++counts[e[i]] > 10) {
                return true;
            }
        }
        return false;
    };
    struct Case {
        const char* name;
        std::string bytes11to31;  // 21 bytes
        bool repeated;
    };
    // In the first row a vote for B rises to 10, ten A's cancel it and the eleventh A remains. In
    // the row of ten, ten and one the pairs cancel and C remains, with a count of 1. The zeros are
    // built by count because a literal would end at the first NUL.
    const Case cases[] = {
        {"eleven at the end after ten others", "BBBBBBBBBBAAAAAAAAAAA", true},
        {"eleven interleaved", "ABABABABABABABABABABA", true},
        {"ten and ten and one", "ABABABABABABABABABABC", false},
        {"eleven zeros and ten of a value", std::string(11, '\0') + std::string(10, 'A'), false},
        {"ten of a value and eleven zeros", std::string(10, 'A') + std::string(11, '\0'), false},
        {"twenty-one of a value", std::string(21, 'A'), true},
    };
    for (const Case& c : cases) {
        EntryBytes e{};
        std::copy(c.bytes11to31.begin(), c.bytes11to31.end(), e.begin() + 11);
        EXPECT_EQ(HasRepeatedByteValue(e), c.repeated) << c.name;
        EXPECT_EQ(plainCount(e), c.repeated) << c.name;
    }
    // Bytes drawn from a few values, so that long repeats are common.
    std::mt19937 random(7);
    // values runs through 2, 3 and 4, so the bytes are 0, 0x41, 0x82 or 0xC3, all within a u8.
    // Zero is among them, which brings its exemption into play. With two values about half the
    // rounds contain a repeat. The fixed seed makes a failing round reproducible.
    for (int round = 0; round < 20000; ++round) {
        EntryBytes e{};
        const int values = 2 + round % 3;
        for (std::size_t i = 11; i < 32; ++i) {
            e[i] = static_cast<u8>(random() % values * 0x41);
        }
        ASSERT_EQ(HasRepeatedByteValue(e), plainCount(e)) << "round " << round;
    }
}

TEST(PlausibleEntry, StrictSizesUseTheOverrideCluster) {
    ShortEntry fields;
    fields.cluster = 0;
    const EntryBytes e = fields.Bytes();
    // Size 100 with cluster 0 fails under strict sizes. With the override, cluster 9 stands in for
    // the stored one and the same bytes pass.
    EXPECT_FALSE(IsPlausibleEntry({e, e, 0, 0}, true));
    EXPECT_TRUE(IsPlausibleEntry({e, e, 1, 9}, true));
}

// --- Directory sector ---------------------------------------------------------------------

std::vector<u8> DotSector() {
    // Dot has cluster 5 and dot-dot cluster 2. Entries 2 to 15 stay zero, so the directory ends at
    // byte 64 until a row fills more of them.
    std::vector<u8> sector(512, 0);
    ShortEntry dot{".          ", 0x10};
    ShortEntry dotDot{"..         ", 0x10};
    dot.size = dotDot.size = 0;
    dotDot.cluster = 2;
    const EntryBytes a = dot.Bytes();
    const EntryBytes b = dotDot.Bytes();
    std::copy(a.begin(), a.end(), sector.begin());
    std::copy(b.begin(), b.end(), sector.begin() + 32);
    return sector;
}

// Every entry carries attribute 0x20 and nothing else: the eight sampled values agree.
std::vector<u8> PatternSector() {
    std::vector<u8> sector(512, 0);
    for (std::size_t k = 0; k < 16; ++k) {
        sector[32 * k + 11] = 0x20;
        // Byte 27 is the high byte of the low cluster word, so the entries name cluster 0x2000.
        sector[32 * k + 27] = 0x20;
    }
    return sector;
}

// index counts entries, not bytes, and must stay below 16 in a 512-byte sector or the copy runs
// past its end.
void PutEntry(std::vector<u8>& sector, std::size_t index, const EntryBytes& e) {
    std::copy(e.begin(), e.end(), sector.begin() + static_cast<std::ptrdiff_t>(32 * index));
}

TEST(PlausibleDirectorySector, JudgesTheFirstEntriesAndTheEndMark) {
    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> change;
        std::size_t length;
        bool expected;
    };
    const EntryBytes file = ShortEntry{}.Bytes();
    // A lone first entry needs three entries within the length: 96 bytes pass, 64 do not. A blank
    // second entry ends the directory after a dot entry, but not after a long-name slot, which
    // needs its short entry behind it. The lambdas hold file by reference, so it must outlive the
    // table.
    const Case cases[] = {
        {"dot entries then zeros", [](std::vector<u8>&) {}, 512, true},
        {"first entry a long-name slot, second empty",
         [](std::vector<u8>& s) {
             PutEntry(s, 0, testing::LongNameSlot(u"abc", 0x41));
             PutEntry(s, 1, EntryBytes{});
         },
         512, false},
        {"long-name slot then its short entry",
         [&](std::vector<u8>& s) {
             PutEntry(s, 0, testing::LongNameSlot(u"abc", 0x41));
             PutEntry(s, 1, file);
         },
         512, true},
        {"first attribute zero", [](std::vector<u8>& s) { s[11] = 0; }, 512, false},
        {"first attribute 0x40", [](std::vector<u8>& s) { s[11] = 0x40; }, 512, false},
        {"write date word equals size word",
         [](std::vector<u8>& s) { StoreLe32(&s[28], LoadLe32(&s[24])); }, 512, false},
        {"second attribute implausible", [](std::vector<u8>& s) { s[43] = 0x05; }, 512, false},
        {"lone entry: second empty, rest zero",
         [](std::vector<u8>& s) { PutEntry(s, 1, EntryBytes{}); }, 512, true},
        {"lone entry with data after the end mark",
         [&](std::vector<u8>& s) {
             // Entry 9 starts at byte 288, well behind the end mark in entry 1, and its data
             // rejects the sector.
             PutEntry(s, 1, EntryBytes{});
             PutEntry(s, 9, file);
         },
         512, false},
        {"lone entry, three valid entries",
         [](std::vector<u8>& s) { PutEntry(s, 1, EntryBytes{}); }, 96, true},
        {"lone entry, two valid entries", [](std::vector<u8>& s) { PutEntry(s, 1, EntryBytes{}); },
         64, false},
        {"empty second entry echoing its size",
         [](std::vector<u8>& s) {
             // An all-zero second entry also has equal words at 24 and 28, yet passes as an end
             // mark; the non-zero 7 makes the difference.
             PutEntry(s, 1, EntryBytes{});
             StoreLe32(&s[32 + 24], 7);
             StoreLe32(&s[32 + 28], 7);
         },
         512, false},
        {"zero third attribute with data at entry 4",
         [&](std::vector<u8>& s) { PutEntry(s, 4, file); }, 512, false},
        {"zero third attribute with data at entry 3 only",
         [&](std::vector<u8>& s) { PutEntry(s, 3, file); }, 512, true},
        {"third attribute implausible",
         [&](std::vector<u8>& s) {
             // PutEntry replaces all 32 bytes, so the attribute is spoiled after it. Zero would
             // not do, since a zero third attribute reads as the end of the directory.
             PutEntry(s, 2, file);
             s[64 + 11] = 0x80;
         },
         512, false},
        {"fourth attribute implausible",
         [&](std::vector<u8>& s) {
             // The third entry must be valid for the fourth to be judged: behind a zero third
             // attribute, data in entry 3 is let through.
             PutEntry(s, 2, file);
             PutEntry(s, 3, file);
             s[96 + 11] = 0x03;
         },
         512, false},
        {"four entries",
         [&](std::vector<u8>& s) {
             PutEntry(s, 2, file);
             PutEntry(s, 3, file);
         },
         512, true},
        {"fourth entry zero with data at entry 6",
         [&](std::vector<u8>& s) {
             // Entry 3 stays blank, so the end mark moves to byte 96 and entry 6, at byte 192,
             // stands behind it.
             PutEntry(s, 2, file);
             PutEntry(s, 6, file);
         },
         512, false},
    };
    for (const Case& c : cases) {
        std::vector<u8> sector = DotSector();
        c.change(sector);
        EXPECT_EQ(IsPlausibleDirectorySector(sector, c.length), c.expected) << c.name;
    }
}

TEST(PlausibleDirectorySector, RejectsARepeatingPattern) {
    std::vector<u8> sector = PatternSector();
    EXPECT_FALSE(IsPlausibleDirectorySector(sector));
    // 123 is 32 * 3 + 27, so this is byte 27 of the fourth entry. One difference among the samples
    // is enough to lift the rejection.
    sector[123] = 0x21;  // one sampled value differs
    EXPECT_TRUE(IsPlausibleDirectorySector(sector));
}

TEST(PlausibleDirectorySector, NoBufferIsNoDirectory) {
    // The length claims 512 bytes over an empty buffer, so emptiness has to be noticed before any
    // byte is read.
    EXPECT_FALSE(IsPlausibleDirectorySector({}, 512));
}

TEST(LooksLikeDirectory, CountsSlotsWithPlausibleAttributes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, u8>> attributes;  // slot, attribute byte
        std::vector<std::size_t> nonZeroBytes;
        std::size_t length;
        bool expected;
    };
    // Two whole slots with plausible attributes are enough. A single one also needs bytes 32-47 to
    // be zero and within the length, so 48 passes and 32 does not. At length 63 slot 1 is
    // incomplete and does not count, although its attribute at byte 43 is in reach; that non-zero
    // byte then spoils the blank range slot 0 would need.
    const Case cases[] = {
        {"two plausible slots", {{0, 0x20}, {1, 0x10}}, {}, 64, true},
        {"two plausible slots far apart", {{0, 0x20}, {15, 0x30}}, {}, 512, true},
        {"no plausible slot", {{0, 0x05}, {1, 0x40}}, {}, 512, false},
        {"all zero", {}, {}, 512, false},
        {"one slot, the next zero", {{0, 0x20}}, {}, 512, true},
        {"one slot, a byte of 32-47 set", {{0, 0x20}}, {47}, 512, false},
        {"one slot, byte 48 set", {{0, 0x20}}, {48}, 512, true},
        {"one slot, bytes 32-47 out of reach", {{0, 0x20}}, {}, 32, false},
        {"one slot, bytes 32-47 just in reach", {{0, 0x20}}, {}, 48, true},
        {"the second slot cut off by the length", {{0, 0x20}, {1, 0x10}}, {}, 63, false},
        {"the only plausible slot cut off", {{1, 0x10}}, {}, 63, false},
        {"one slot other than the first, 32-47 zero", {{5, 0x16}}, {}, 512, true},
    };
    for (const Case& c : cases) {
        std::vector<u8> buffer(512, 0);
        for (const auto& [slot, attribute] : c.attributes) {
            buffer[32 * slot + 11] = attribute;
        }
        for (const std::size_t offset : c.nonZeroBytes) {
            buffer[offset] = 0x41;
        }
        EXPECT_EQ(LooksLikeDirectory(std::span<const u8>(buffer).first(c.length)), c.expected)
            << c.name;
    }
    // An empty span has neither a whole slot nor bytes 32-47.
    EXPECT_FALSE(LooksLikeDirectory({}));
}

}  // namespace
}  // namespace fatsift
