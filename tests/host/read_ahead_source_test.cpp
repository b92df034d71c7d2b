#include "host/read_ahead_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "host/file_device.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

constexpr std::size_t kBlock = 64 * 1024;  // 128 sectors of 512 bytes

u8 PatternByte(u64 offset) {
    return static_cast<u8>(offset % 251);
}

std::vector<u8> Pattern(u64 offset, std::size_t size) {
    std::vector<u8> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = PatternByte(offset + i);
    }
    return bytes;
}

// A source of `size` pattern bytes that counts its reads. Reads touching a bad byte range fail
// with EIO; every read may be cut to `maxChunk` bytes, and the first may be interrupted.
class CountingSource : public ByteSource {
public:
    explicit CountingSource(u64 size) : size_(size) {}

    long ReadAt(void* buffer, std::size_t size, u64 offset) override {
        ++reads;
        sizes.push_back(size);
        if (interruptNext) {
            interruptNext = false;
            errno = EINTR;
            return -1;
        }
        for (const auto& [badFirst, badEnd] : bad) {
            if (offset < badEnd && badFirst < offset + size) {
                errno = EIO;
                return -1;
            }
        }
        if (offset >= size_) {
            return 0;
        }
        const std::size_t n = std::min<u64>({size, size_ - offset, maxChunk});
        std::memcpy(buffer, Pattern(offset, n).data(), n);
        return static_cast<long>(n);
    }

    int reads = 0;
    std::vector<std::size_t> sizes;
    std::set<std::pair<u64, u64>> bad;  // byte ranges [first, end)
    std::size_t maxChunk = ~std::size_t{0};
    bool interruptNext = false;

private:
    u64 size_;
};

// Blocks of one fixed size: every load is one block, aligned to it.
constexpr ReadAheadOptions FixedBlocks(std::size_t blocks) {
    return {.unitBytes = kBlock, .blockBytes = kBlock, .blockCount = blocks};
}

// Blocks that grow from 4 KiB to kBlock while the reads follow each other.
constexpr std::size_t kUnit = 4096;
constexpr ReadAheadOptions GrowingBlocks(std::size_t blocks = 4) {
    return {.unitBytes = kUnit, .blockBytes = kBlock, .blockCount = blocks};
}

struct Fixture {
    explicit Fixture(u64 bytes, ReadAheadOptions options = FixedBlocks(2))
        : source(std::make_shared<CountingSource>(bytes)),
          cache(std::make_shared<ReadAheadSource>(source, options)),
          device(cache, 512, 0, bytes / 512) {}

    std::vector<u8> Read(u64 sector, u32 count) {
        std::vector<u8> buffer(count * 512);
        return device.ReadSectors(buffer.data(), sector, count, 0) != 0 ? buffer
                                                                        : std::vector<u8>{};
    }

    std::shared_ptr<CountingSource> source;
    std::shared_ptr<ReadAheadSource> cache;
    FileDevice device;
};

TEST(ReadAheadSource, RunOfSingleSectorReadsCostsOneReadPerBlock) {
    Fixture f(4 * kBlock);
    for (u64 sector = 0; sector < 2 * kBlock / 512; ++sector) {
        ASSERT_EQ(f.Read(sector, 1), Pattern(sector * 512, 512)) << sector;
    }
    EXPECT_EQ(f.source->reads, 2);
    EXPECT_EQ(f.source->sizes, (std::vector<std::size_t>{kBlock, kBlock}));
    EXPECT_EQ(f.cache->BlockLoads(), 2u);
    EXPECT_EQ(f.cache->DirectReads(), 0u);
}

TEST(ReadAheadSource, ReadAcrossABlockBoundaryJoinsBothBlocks) {
    Fixture f(4 * kBlock);
    const u64 sector = kBlock / 512 - 1;
    EXPECT_EQ(f.Read(sector, 2), Pattern(sector * 512, 1024));
    EXPECT_EQ(f.cache->BlockLoads(), 2u);
}

TEST(ReadAheadSource, KeepsTheBlocksUsedMostRecently) {
    Fixture f(8 * kBlock, FixedBlocks(2));
    const u64 perBlock = kBlock / 512;
    // Blocks 0, 1, 0, 2 (evicts 1), 0, 1 (evicts 2): loads 0, 1, 2, 1.
    for (const u64 block : {0, 1, 0, 2, 0, 1}) {
        ASSERT_EQ(f.Read(block * perBlock + 3, 1), Pattern((block * perBlock + 3) * 512, 512));
    }
    EXPECT_EQ(f.cache->BlockLoads(), 4u);
}

TEST(ReadAheadSource, LargeReadsPassStraightThrough) {
    Fixture f(4 * kBlock);
    EXPECT_EQ(f.Read(1, kBlock / 512), Pattern(512, kBlock));
    EXPECT_EQ(f.source->sizes, (std::vector<std::size_t>{kBlock}));
    EXPECT_EQ(f.cache->DirectReads(), 1u);
    EXPECT_EQ(f.cache->BlockLoads(), 0u);
}

TEST(ReadAheadSource, ShortAndInterruptedReadsStillFillABlock) {
    Fixture f(2 * kBlock);
    f.source->maxChunk = 10000;
    f.source->interruptNext = true;
    EXPECT_EQ(f.Read(100, 1), Pattern(100 * 512, 512));
    EXPECT_EQ(f.Read(127, 1), Pattern(127 * 512, 512));
    EXPECT_EQ(f.cache->BlockLoads(), 1u);
    EXPECT_EQ(f.source->reads, 1 + 7);  // the interruption, then ceil(65536 / 10000) pieces
}

TEST(ReadAheadSource, SourceEndingInsideABlock) {
    // The last block holds 10.5 sectors; the half sector is not part of the device.
    const u64 bytes = kBlock + 10 * 512 + 256;
    Fixture f(bytes);
    EXPECT_EQ(f.device.GetSectorCount(), kBlock / 512 + 10);
    EXPECT_EQ(f.Read(kBlock / 512 + 9, 1), Pattern(kBlock + 9 * 512, 512));
    EXPECT_EQ(f.Read(kBlock / 512 + 10, 1), std::vector<u8>{});  // outside the device

    // Straight on the cache: the bytes up to the end, then nothing.
    std::vector<u8> buffer(1024);
    EXPECT_EQ(f.cache->ReadAt(buffer.data(), 1024, bytes - 256), 256);
    EXPECT_EQ(f.cache->ReadAt(buffer.data(), 1024, bytes), 0);
    EXPECT_EQ(f.cache->BlockLoads(), 1u);
}

TEST(ReadAheadSource, BadSectorFailsOnlyTheReadsThatTouchIt) {
    Fixture f(4 * kBlock);
    const u64 badSector = kBlock / 512 + 5;  // inside block 1
    f.source->bad.insert({badSector * 512, badSector * 512 + 512});

    EXPECT_EQ(f.Read(badSector - 1, 1), Pattern((badSector - 1) * 512, 512));
    EXPECT_EQ(f.Read(badSector, 1), std::vector<u8>{});
    EXPECT_EQ(f.Read(badSector + 1, 1), Pattern((badSector + 1) * 512, 512));
    EXPECT_EQ(f.Read(badSector - 1, 2), std::vector<u8>{});
    EXPECT_EQ(f.device.ReadErrorCount(), 2u);
    EXPECT_EQ(f.device.LastReadError(), EIO);

    // The failing block was tried once; its reads then went straight to the source.
    EXPECT_EQ(f.cache->BlockLoads(), 1u);
    EXPECT_EQ(f.cache->DirectReads(), 4u);
    // Other blocks are still cached.
    EXPECT_EQ(f.Read(3, 1), Pattern(3 * 512, 512));
    EXPECT_EQ(f.Read(4, 1), Pattern(4 * 512, 512));
    EXPECT_EQ(f.cache->BlockLoads(), 2u);
}

TEST(ReadAheadSource, ReadStartingInAGoodBlockAndEndingInABadOne) {
    Fixture f(4 * kBlock);
    f.source->bad.insert({kBlock, kBlock + 512});  // first sector of block 1
    EXPECT_EQ(f.Read(kBlock / 512 - 1, 2), std::vector<u8>{});
    EXPECT_EQ(f.device.ReadErrorCount(), 1u);
    EXPECT_EQ(f.Read(kBlock / 512 - 1, 1), Pattern(kBlock - 512, 512));
}

// Reads every sector of [firstSector, endSector) one at a time; false at the first wrong one.
bool ReadSectorBySector(Fixture& f, u64 firstSector, u64 endSector) {
    for (u64 sector = firstSector; sector < endSector; ++sector) {
        if (f.Read(sector, 1) != Pattern(sector * 512, 512)) {
            return false;
        }
    }
    return true;
}

TEST(ReadAheadSource, BlocksGrowWhileReadsFollowEachOther) {
    Fixture f(8 * kBlock, GrowingBlocks());
    ASSERT_TRUE(ReadSectorBySector(f, 0, 4 * kBlock / 512));
    // 4, 8, 16, 32 KiB, then whole blocks: 252 KiB loaded after six loads, the seventh ends
    // at 316 KiB.
    EXPECT_EQ(f.source->sizes, (std::vector<std::size_t>{kUnit, 2 * kUnit, 4 * kUnit, 8 * kUnit,
                                                         kBlock, kBlock, kBlock, kBlock}));
    EXPECT_EQ(f.cache->DirectReads(), 0u);
}

TEST(ReadAheadSource, ScatteredReadsLoadOnlyWhatTheyTouch) {
    struct Case {
        const char* name;
        u64 sector;
        u32 count;
        std::size_t loaded;  // bytes of the one load
    };
    const Case cases[] = {
        {"one sector", 400, 1, kUnit},
        {"a unit from its start", 408, 8, kUnit},
        {"a cluster across units", 420, 8, 2 * kUnit},
        {"a cluster across three units", 430, 16, 3 * kUnit},
    };
    for (const Case& c : cases) {
        Fixture f(8 * kBlock, GrowingBlocks());
        // Another unit read first, far away: what follows it is no run.
        ASSERT_EQ(f.Read(3, 1), Pattern(3 * 512, 512)) << c.name;
        ASSERT_EQ(f.Read(c.sector, c.count), Pattern(c.sector * 512, c.count * 512)) << c.name;
        EXPECT_EQ(f.source->sizes, (std::vector<std::size_t>{kUnit, c.loaded})) << c.name;
        // Served again from the cache.
        ASSERT_EQ(f.Read(c.sector, c.count), Pattern(c.sector * 512, c.count * 512)) << c.name;
        EXPECT_EQ(f.cache->BlockLoads(), 2u) << c.name;
    }
}

TEST(ReadAheadSource, InterleavedRunsEachGrowTheirOwnBlocks) {
    Fixture f(32 * kBlock, GrowingBlocks());
    const u64 secondRun = 16 * kBlock / 512;
    for (u64 i = 0; i < 15 * kUnit / 512; ++i) {
        ASSERT_EQ(f.Read(i, 1), Pattern(i * 512, 512)) << i;
        ASSERT_EQ(f.Read(secondRun + i, 1), Pattern((secondRun + i) * 512, 512)) << i;
    }
    // Each run loaded 4, 8, 16 and 32 KiB, in turns.
    EXPECT_EQ(f.source->sizes,
              (std::vector<std::size_t>{kUnit, kUnit, 2 * kUnit, 2 * kUnit, 4 * kUnit, 4 * kUnit,
                                        8 * kUnit, 8 * kUnit}));
}

TEST(ReadAheadSource, BadSectorInAGrowingBlockIsAskedForAboutOnce) {
    Fixture f(8 * kBlock, GrowingBlocks());
    const u64 badSector = 5 * kUnit / 512 + 3;  // in unit 5, inside the block of units 3-6
    f.source->bad.insert({badSector * 512, badSector * 512 + 512});

    EXPECT_TRUE(ReadSectorBySector(f, 0, badSector));
    EXPECT_EQ(f.Read(badSector, 1), std::vector<u8>{});
    EXPECT_EQ(f.Read(badSector, 1), std::vector<u8>{});
    EXPECT_TRUE(ReadSectorBySector(f, badSector + 1, 4 * kBlock / 512));
    EXPECT_EQ(f.device.ReadErrorCount(), 2u);
    EXPECT_EQ(f.device.LastReadError(), EIO);

    constexpr std::size_t kSector = 512;
    const std::vector<std::size_t> expected = {
        kUnit,     2 * kUnit,
        4 * kUnit,         // units 3-6: fails
        kUnit,     kUnit,  // units 3 and 4 alone
        kUnit,             // unit 5: fails, and its sectors go straight to the source
        kSector,   kSector,   kSector,   kSector,   kSector, kSector, kSector, kSector, kSector,
        kUnit,     2 * kUnit, 4 * kUnit, 8 * kUnit, kBlock,  kBlock,  kBlock,  // a run again from
                                                                               // unit 6
    };
    EXPECT_EQ(f.source->sizes, expected);
    EXPECT_EQ(f.cache->DirectReads(), 9u);
}

TEST(ReadAheadSource, OpenedImageReadsThroughTheCache) {
    testing::TempDir dir;
    const std::string path = dir.File("disk.img");
    const std::vector<u8> image = Pattern(0, 3 * kBlock);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    FileDeviceOpenResult opened =
        FileDevice::Open(path, {.offsetSectors = 2, .readAhead = GrowingBlocks(2)});
    ASSERT_NE(opened.device, nullptr) << opened.error;
    std::vector<u8> buffer(512);
    for (const u64 sector : {0u, 300u, 1u, 381u}) {
        ASSERT_NE(opened.device->ReadSectors(buffer.data(), sector, 1, 0), 0u);
        EXPECT_EQ(buffer, Pattern((sector + 2) * 512, 512)) << sector;
    }
}

}  // namespace
}  // namespace fatsift
