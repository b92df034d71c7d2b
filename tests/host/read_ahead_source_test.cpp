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

struct Fixture {
    explicit Fixture(u64 bytes, std::size_t blocks = 2)
        : source(std::make_shared<CountingSource>(bytes)),
          cache(std::make_shared<ReadAheadSource>(source, ReadAheadOptions{kBlock, blocks})),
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
    Fixture f(8 * kBlock, 2);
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

TEST(ReadAheadSource, OpenedImageReadsThroughTheCache) {
    testing::TempDir dir;
    const std::string path = dir.File("disk.img");
    const std::vector<u8> image = Pattern(0, 3 * kBlock);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    FileDeviceOpenResult opened =
        FileDevice::Open(path, {.offsetSectors = 2, .readAhead = ReadAheadOptions{kBlock, 2}});
    ASSERT_NE(opened.device, nullptr) << opened.error;
    std::vector<u8> buffer(512);
    for (const u64 sector : {0u, 300u, 1u, 381u}) {
        ASSERT_NE(opened.device->ReadSectors(buffer.data(), sector, 1, 0), 0u);
        EXPECT_EQ(buffer, Pattern((sector + 2) * 512, 512)) << sector;
    }
}

}  // namespace
}  // namespace fatsift
