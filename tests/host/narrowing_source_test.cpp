// Reads around bad sectors: a failed read is narrowed down to the sectors that fail, the rest
// is served, and no bad (or skipped) sector is asked of the medium again.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <vector>

#include "host/bad_sector_map.h"
#include "host/file_device.h"
#include "host/narrowing_source.h"
#include "host/read_ahead_source.h"
#include "host/streaming_device.h"
#include "support/failing_source.h"

namespace fatsift {
namespace {

using testing::BytesSource;
using testing::FailingSource;

constexpr u32 kSector = 512;
constexpr u64 kSectors = 4096;  // 2 MiB: two read-ahead blocks of 1 MiB
constexpr u64 kBlockSectors = (u64{1} << 20) / kSector;
// A failed read of up to 2 MiB steps down 2 MiB, 128 KiB, 8 KiB, 512: a bad sector is asked
// for by at most that many reads.
constexpr u64 kMaxAsksPerBadSector = 4;

u8 PatternByte(u64 offset) {
    return static_cast<u8>((offset * 131 + offset / 4099) & 0xFF);
}

std::vector<u8> PatternBytes(u64 size) {
    std::vector<u8> bytes(size);
    for (u64 i = 0; i < size; ++i) {
        bytes[i] = PatternByte(i);
    }
    return bytes;
}

ByteRange SectorsAt(u64 first, u64 count) {
    return {first * kSector, (first + count) * kSector};
}

// A device over a medium failing `bad`, read as a command reads it: through a read-ahead cache
// over the narrowing source.
struct FailingMedium {
    explicit FailingMedium(std::vector<ByteRange> bad, bool readAhead = true)
        : medium(std::make_shared<FailingSource>(
              std::make_shared<BytesSource>(PatternBytes(kSectors * kSector)), std::move(bad))),
          map(std::make_shared<BadSectorMap>()) {
        std::shared_ptr<ByteSource> source =
            std::make_shared<NarrowingSource>(medium, map, kSector);
        if (readAhead) {
            source = std::make_shared<ReadAheadSource>(source);
        }
        device = std::make_unique<FileDevice>(source, kSector, 0, kSectors, false, map);
    }

    std::shared_ptr<FailingSource> medium;
    std::shared_ptr<BadSectorMap> map;
    std::unique_ptr<FileDevice> device;
};

bool InAny(u64 sector, const std::vector<ByteRange>& ranges) {
    for (const ByteRange& range : ranges) {
        if (sector * kSector < range.end && range.begin < (sector + 1) * kSector) {
            return true;
        }
    }
    return false;
}

// Reads every sector in order, one at a time; the sectors that failed.
std::vector<u64> ReadEverySector(ISectorReader& device) {
    std::vector<u64> failed;
    std::vector<u8> sector(kSector);
    for (u64 s = 0; s < kSectors; ++s) {
        if (device.ReadSectors(sector.data(), s, 1, 0) == 0) {
            failed.push_back(s);
            continue;
        }
        for (u32 i = 0; i < kSector; ++i) {
            if (sector[i] != PatternByte(s * kSector + i)) {
                ADD_FAILURE() << "sector " << s << " byte " << i;
                return failed;
            }
        }
    }
    return failed;
}

std::vector<u64> SectorsOf(const std::vector<ByteRange>& ranges) {
    std::vector<u64> sectors;
    for (const ByteRange& range : ranges) {
        for (u64 s = range.begin / kSector; s * kSector < range.end; ++s) {
            sectors.push_back(s);
        }
    }
    return sectors;
}

struct Pattern {
    const char* name;
    std::vector<ByteRange> bad;
};

const Pattern kPatterns[] = {
    {"OneSectorInsideABlock", {SectorsAt(300, 1)}},
    {"RangeCrossingTwoBlocks", {SectorsAt(kBlockSectors - 5, 12)}},
    {"FirstSectorOfTheDevice", {SectorsAt(0, 1)}},
    {"LastSectorOfTheDevice", {SectorsAt(kSectors - 1, 1)}},
    {"SeveralRangesInOneBlock", {SectorsAt(8, 1), SectorsAt(9 + 7, 3), SectorsAt(1000, 2)}},
};

void PrintTo(const Pattern& pattern, std::ostream* out) {
    *out << pattern.name;
}

class NarrowingPatterns : public ::testing::TestWithParam<Pattern> {};

TEST_P(NarrowingPatterns, OnlyTheBadSectorsFailEachAskedForAFewTimesAndNeverAgain) {
    const Pattern& pattern = GetParam();
    FailingMedium rig(pattern.bad);
    EXPECT_EQ(ReadEverySector(*rig.device), SectorsOf(pattern.bad));
    EXPECT_EQ(rig.map->Unreadable(), pattern.bad);
    EXPECT_EQ(rig.map->BadBytes(), SectorsOf(pattern.bad).size() * kSector);

    // The cache keeps a block read around its bad sectors: its good ones are not read again
    // either.
    for (u64 s = 0; s < kSectors; ++s) {
        ASSERT_LE(rig.medium->ReadsTouching(s * kSector, (s + 1) * kSector), kMaxAsksPerBadSector)
            << "sector " << s;
    }
    std::vector<u64> asks;
    for (const u64 s : SectorsOf(pattern.bad)) {
        asks.push_back(rig.medium->ReadsTouching(s * kSector, (s + 1) * kSector));
        EXPECT_LE(asks.back(), kMaxAsksPerBadSector) << "sector " << s;
    }
    // Read again: the good sectors are served, the bad ones fail without asking the medium.
    EXPECT_EQ(ReadEverySector(*rig.device), SectorsOf(pattern.bad));
    std::size_t i = 0;
    for (const u64 s : SectorsOf(pattern.bad)) {
        EXPECT_EQ(rig.medium->ReadsTouching(s * kSector, (s + 1) * kSector), asks[i++])
            << "sector " << s;
    }
    EXPECT_EQ(rig.device->LastReadError(), EIO);
}

TEST_P(NarrowingPatterns, AScanInLargeBlocksServesEveryGoodSector) {
    const Pattern& pattern = GetParam();
    FailingMedium rig(pattern.bad, /*readAhead=*/false);
    {
        StreamingDevice scan(*rig.device, {});
        EXPECT_EQ(ReadEverySector(scan), SectorsOf(pattern.bad));
    }
    EXPECT_EQ(rig.map->Unreadable(), pattern.bad);
    // The blocks are read around their bad sectors, whose reads then go through the cache of
    // scattered reads: that reads the good sectors of the unit before a bad one once more
    // (around the bad one, which it does not ask for), and nothing else is read again once a
    // block is narrowed down.
    for (u64 s = 0; s < kSectors; ++s) {
        const u64 asks = rig.medium->ReadsTouching(s * kSector, (s + 1) * kSector);
        ASSERT_LE(asks, kMaxAsksPerBadSector + (InAny(s, pattern.bad) ? 0 : 1)) << "sector " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, NarrowingPatterns, ::testing::ValuesIn(kPatterns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NarrowingSource, ALargeReadGivesTheBytesBeforeItsFirstBadSector) {
    FailingMedium rig({SectorsAt(40, 1)}, /*readAhead=*/false);
    const auto source = std::make_shared<NarrowingSource>(rig.medium, rig.map, kSector);
    std::vector<u8> buffer(64 * kSector);
    EXPECT_EQ(source->ReadAt(buffer.data(), buffer.size(), 0), 40 * long{kSector});
    EXPECT_EQ(buffer[39 * kSector + 7], PatternByte(39 * kSector + 7));
    const u64 asked = rig.medium->Reads();
    // Starting on the bad sector: at once, with EIO.
    errno = 0;
    EXPECT_EQ(source->ReadAt(buffer.data(), buffer.size(), 40 * kSector), -1);
    EXPECT_EQ(errno, EIO);
    // Starting after it: read as it is, in one piece.
    EXPECT_EQ(source->ReadAt(buffer.data(), buffer.size(), 41 * kSector), long{64 * kSector});
    EXPECT_EQ(rig.medium->Reads(), asked + 1);
    // A read that fails through the device counts once.
    EXPECT_EQ(rig.device->ReadSectors(buffer.data(), 30, 16, 0), 0u);
    EXPECT_EQ(rig.device->ReadErrorCount(), 1u);
}

TEST(NarrowingSource, ReadingAroundGivesEveryGoodByteAndListsTheRest) {
    FailingMedium rig({SectorsAt(3, 2), SectorsAt(9, 1)}, /*readAhead=*/false);
    rig.map->MarkSkipped(SectorsAt(12, 1).begin, SectorsAt(12, 1).end);
    NarrowingSource source(rig.medium, rig.map, kSector);
    std::vector<u8> buffer(16 * kSector, 0xEE);
    std::vector<ByteRange> unreadable;
    // From the middle of sector 1 to the middle of sector 14.
    const u64 begin = kSector + 100;
    const u64 end = 14 * kSector + 7;
    ASSERT_EQ(source.ReadAround(buffer.data(), end - begin, begin, unreadable),
              static_cast<long>(end - begin));
    EXPECT_EQ(unreadable,
              (std::vector<ByteRange>{SectorsAt(3, 2), SectorsAt(9, 1), SectorsAt(12, 1)}));
    for (u64 at = begin; at < end; ++at) {
        const bool bad = (at >= 3 * kSector && at < 5 * kSector) ||
                         (at >= 9 * kSector && at < 10 * kSector) ||
                         (at >= 12 * kSector && at < 13 * kSector);
        ASSERT_EQ(buffer[at - begin], bad ? 0 : PatternByte(at)) << "byte " << at;
    }
    EXPECT_EQ(rig.medium->ReadsTouching(SectorsAt(12, 1).begin, SectorsAt(12, 1).end), 0u);
}

TEST(NarrowingSource, SkippedRangesAreNeverRead) {
    FailingMedium rig({});
    rig.map->MarkSkipped(SectorsAt(100, 3).begin, SectorsAt(100, 3).end);
    rig.map->MarkSkipped(SectorsAt(kBlockSectors, 1).begin, SectorsAt(kBlockSectors, 1).end);
    const std::vector<ByteRange> skipped{SectorsAt(100, 3), SectorsAt(kBlockSectors, 1)};
    EXPECT_EQ(ReadEverySector(*rig.device), SectorsOf(skipped));
    std::vector<u8> all(kSectors * kSector);
    EXPECT_EQ(rig.device->ReadSectors(all.data(), 0, kSectors, 0), 0u);
    for (const ByteRange& range : skipped) {
        EXPECT_EQ(rig.medium->ReadsTouching(range.begin, range.end), 0u);
    }
    EXPECT_EQ(rig.map->BadBytes(), 0u);  // known before, not found in this run
    EXPECT_EQ(rig.map->Unreadable(), skipped);
}

TEST(ByteRangeSet, JoinsRangesThatOverlapOrTouch) {
    ByteRangeSet set;
    set.Add(10, 20);
    set.Add(30, 40);
    set.Add(20, 25);  // touches the first
    set.Add(35, 50);  // overlaps the second
    set.Add(60, 60);  // empty
    set.Add(0, 5);
    EXPECT_EQ(set.Ranges(), (std::vector<ByteRange>{{0, 5}, {10, 25}, {30, 50}}));
    EXPECT_EQ(set.Bytes(), 5u + 15u + 20u);
    set.Add(4, 31);  // spans them all
    EXPECT_EQ(set.Ranges(), (std::vector<ByteRange>{{0, 50}}));
    EXPECT_EQ(set.FirstOverlapping(50, 60), std::nullopt);
    EXPECT_EQ(set.FirstOverlapping(49, 60), (ByteRange{0, 50}));
}

}  // namespace
}  // namespace fatsift
