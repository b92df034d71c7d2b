// The scan's device: sectors read one at a time in order come from large blocks read ahead
// on another thread; reads out of order, holes of sparse files and bad sectors still give
// the bytes (or the failure) of the medium.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host/streaming_device.h"

namespace fatsift {
namespace {

// Byte i of the medium.
u8 PatternByte(u64 offset) {
    return static_cast<u8>((offset * 131 + offset / 4099) & 0xFF);
}

// A medium of `size` bytes holding the pattern, except in holes (read as zeros, and told by
// NextDataAt) and bad ranges (every read touching them fails with EIO). Safe for the reader
// thread and the scan's thread at once.
class PatternSource : public ByteSource {
public:
    struct Range {
        u64 begin;
        u64 end;
    };

    PatternSource(u64 size, std::vector<Range> holes = {}, std::vector<Range> bad = {})
        : size_(size), holes_(std::move(holes)), bad_(std::move(bad)) {}

    long ReadAt(void* buffer, std::size_t size, u64 offset) override {
        const std::lock_guard lock(mutex_);
        reads_.push_back({offset, offset + size});
        if (offset >= size_) {
            return 0;
        }
        const u64 end = std::min<u64>(offset + size, size_);
        for (const Range& bad : bad_) {
            if (offset < bad.end && bad.begin < end) {
                errno = EIO;
                return -1;
            }
        }
        u8* out = static_cast<u8*>(buffer);
        for (u64 at = offset; at < end; ++at) {
            out[at - offset] = InHole(at) ? 0 : PatternByte(at);
        }
        return static_cast<long>(end - offset);
    }

    u64 NextDataAt(u64 offset) override {
        const std::lock_guard lock(mutex_);
        u64 at = offset;
        for (bool moved = true; moved;) {
            moved = false;
            for (const Range& hole : holes_) {
                if (at >= hole.begin && at < hole.end) {
                    at = hole.end;
                    moved = true;
                }
            }
        }
        return at >= size_ ? kNoDataAfter : at;
    }

    bool InHole(u64 at) const {
        for (const Range& hole : holes_) {
            if (at >= hole.begin && at < hole.end) {
                return true;
            }
        }
        return false;
    }

    // Reads made, and those that touch [begin, end).
    std::size_t ReadCount() const {
        const std::lock_guard lock(mutex_);
        return reads_.size();
    }
    std::size_t ReadsTouching(u64 begin, u64 end) const {
        const std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const Range& r : reads_) {
            n += r.begin < end && begin < r.end ? 1 : 0;
        }
        return n;
    }

private:
    u64 size_;
    std::vector<Range> holes_;
    std::vector<Range> bad_;
    mutable std::mutex mutex_;
    std::vector<Range> reads_;
};

struct Block {
    u64 firstSector;
    u32 sectors;
    bool matches;  // the bytes shown are the medium's
};

// The device under test over a PatternSource, with every block the hook is shown recorded.
struct Rig {
    Rig(u64 sectors, u32 sectorSize, u64 offsetSectors, StreamingOptions options,
        std::vector<PatternSource::Range> holes = {}, std::vector<PatternSource::Range> bad = {})
        : source(std::make_shared<PatternSource>((offsetSectors + sectors) * sectorSize,
                                                 std::move(holes), std::move(bad))),
          disk(source, sectorSize, offsetSectors, sectors) {
        const u64 byteOffset = offsetSectors * sectorSize;
        options.onBlock = [this, byteOffset](u64 first, const u8* data, u32 count, u32 size) {
            bool matches = true;
            for (u64 i = 0; i < u64{count} * size && matches; ++i) {
                matches = data[i] == ExpectedByte(byteOffset + first * size + i);
            }
            blocks.push_back({first, count, matches});
        };
        device = std::make_unique<StreamingDevice>(disk, std::move(options));
    }

    u8 ExpectedByte(u64 offset) const { return source->InHole(offset) ? 0 : PatternByte(offset); }

    // Reads `count` sectors at `sector` and checks them against the medium.
    ::testing::AssertionResult ReadsRight(u64 sector, u32 count = 1) {
        const u32 size = device->GetBytesPerSector();
        std::vector<u8> buffer(std::size_t{count} * size, 0xCC);
        if (device->ReadSectors(buffer.data(), sector, count, 0) == 0) {
            return ::testing::AssertionFailure() << "sector " << sector << " failed";
        }
        const u64 start = disk.ByteOffsetOf(sector);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            if (buffer[i] != ExpectedByte(start + i)) {
                return ::testing::AssertionFailure() << "sector " << sector << " byte " << i;
            }
        }
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<PatternSource> source;
    FileDevice disk;
    std::vector<Block> blocks;
    std::unique_ptr<StreamingDevice> device;
};

struct OrderCase {
    const char* name;
    u64 sectors;
    u32 sectorSize;
    u64 offsetSectors;  // where the device starts in the file
    u64 first;          // the region
    u64 count;
    std::size_t blockBytes;
};

TEST(StreamingDeviceTest, ASequentialScanReadsEachBlockOnceAndShowsItOnce) {
    const OrderCase cases[] = {
        {"whole device, last block short", 1000, 512, 0, 0, 0, 64 * 512},
        {"region inside, device at an offset", 1000, 512, 7, 100, 333, 64 * 512},
        {"4096-byte sectors, block not a whole number of them", 200, 4096, 0, 5, 0, 10000},
        {"region of one sector", 50, 512, 0, 49, 1, 8 * 512},
        {"count past the end is cut there", 100, 512, 0, 90, 1000, 4 * 512},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.sectors, c.sectorSize, c.offsetSectors,
                {.firstSector = c.first, .sectorCount = c.count, .blockBytes = c.blockBytes});
        const u64 end = c.count == 0 ? c.sectors : std::min(c.sectors, c.first + c.count);
        for (u64 s = c.first; s < end; ++s) {
            ASSERT_TRUE(rig.ReadsRight(s));
        }
        const u64 blockSectors = (c.blockBytes + c.sectorSize - 1) / c.sectorSize;
        const u64 blocks = (end - c.first + blockSectors - 1) / blockSectors;
        ASSERT_EQ(rig.blocks.size(), blocks);
        for (u64 b = 0; b < blocks; ++b) {
            EXPECT_EQ(rig.blocks[b].firstSector, c.first + b * blockSectors);
            EXPECT_EQ(rig.blocks[b].sectors,
                      std::min(blockSectors, end - (c.first + b * blockSectors)));
            EXPECT_TRUE(rig.blocks[b].matches) << "block " << b;
        }
        EXPECT_EQ(rig.device->BlocksRead(), blocks);
        // One read of the medium per block, and none else.
        EXPECT_EQ(rig.source->ReadCount(), blocks);
    }
}

TEST(StreamingDeviceTest, ReadsOutOfOrderGetTheMediumsBytes) {
    Rig rig(400, 512, 0, {.firstSector = 64, .sectorCount = 256, .blockBytes = 32 * 512});
    ASSERT_TRUE(rig.ReadsRight(0));        // before the region, before the scan starts
    ASSERT_TRUE(rig.ReadsRight(64));       // the first block
    ASSERT_TRUE(rig.ReadsRight(64 + 30));  // ahead, in the next block: a backup check
    ASSERT_TRUE(rig.ReadsRight(65));       // and back
    ASSERT_TRUE(rig.ReadsRight(94, 4));    // across two blocks
    ASSERT_TRUE(rig.ReadsRight(300, 20));  // far ahead, beyond what is read ahead
    for (u64 s = 66; s < 300; ++s) {       // the scan goes on
        ASSERT_TRUE(rig.ReadsRight(s));
    }
    ASSERT_TRUE(rig.ReadsRight(70));       // behind what is held
    ASSERT_TRUE(rig.ReadsRight(319));      // the region's last sector
    ASSERT_TRUE(rig.ReadsRight(320, 80));  // after the region, to the device's end
    for (const Block& block : rig.blocks) {
        EXPECT_TRUE(block.matches);
    }
    // Each block of the region read once, whatever came between; the other reads (sectors 0,
    // 94-97, 300-319, 70, 320-399) at most one each.
    EXPECT_EQ(rig.device->BlocksRead(), 8u);
    EXPECT_LE(rig.source->ReadCount(), 8u + 5u);
    // Shown once each, in ascending order: a block is not shown again when the scan comes
    // back to it.
    for (std::size_t i = 1; i < rig.blocks.size(); ++i) {
        EXPECT_LT(rig.blocks[i - 1].firstSector, rig.blocks[i].firstSector);
    }
}

TEST(StreamingDeviceTest, ReadsOutsideTheDeviceFail) {
    Rig rig(100, 512, 0, {.blockBytes = 16 * 512});
    std::vector<u8> buffer(4 * 512);
    EXPECT_EQ(rig.device->ReadSectors(buffer.data(), 100, 1, 0), 0u);
    EXPECT_EQ(rig.device->ReadSectors(buffer.data(), 98, 4, 0), 0u);
    EXPECT_EQ(rig.device->ReadSectors(nullptr, 0, 1, 0), 0u);
    EXPECT_EQ(rig.device->ReadSectors(buffer.data(), 0, 0, 0), 0u);
    EXPECT_TRUE(rig.ReadsRight(99));
}

TEST(StreamingDeviceTest, HolesOfASparseFileAreZerosWithoutARead) {
    constexpr u32 kSector = 512;
    constexpr u64 kBlock = 16;  // sectors
    // Blocks 1 to 3 are a hole; block 5 is half a hole; the file ends in a hole (blocks 8, 9).
    const std::vector<PatternSource::Range> holes = {
        {1 * kBlock * kSector, 4 * kBlock * kSector},
        {5 * kBlock * kSector, 5 * kBlock * kSector + 8 * kSector},
        {8 * kBlock * kSector, 10 * kBlock * kSector},
    };
    Rig rig(10 * kBlock, kSector, 0, {.blockBytes = kBlock * kSector}, holes);
    for (u64 s = 0; s < 10 * kBlock; ++s) {
        ASSERT_TRUE(rig.ReadsRight(s));
    }
    EXPECT_EQ(rig.device->HoleBlocks(), 5u);
    EXPECT_EQ(rig.device->BlocksRead(), 5u);
    EXPECT_EQ(rig.source->ReadsTouching(1 * kBlock * kSector, 4 * kBlock * kSector), 0u);
    EXPECT_EQ(rig.source->ReadsTouching(8 * kBlock * kSector, 10 * kBlock * kSector), 0u);
    std::vector<u64> shown;
    for (const Block& block : rig.blocks) {
        shown.push_back(block.firstSector / kBlock);
        EXPECT_TRUE(block.matches);
    }
    EXPECT_EQ(shown, (std::vector<u64>{0, 4, 5, 6, 7}));
}

TEST(StreamingDeviceTest, ABadSectorFailsAloneAndItsBlockIsNotShown) {
    constexpr u32 kSector = 512;
    constexpr u64 kBad = 37;  // in the third block of 16
    Rig rig(64, kSector, 0, {.blockBytes = 16 * kSector}, {},
            {{kBad * kSector + 100, kBad * kSector + 101}});
    for (u64 s = 0; s < 64; ++s) {
        if (s == kBad) {
            std::vector<u8> buffer(kSector);
            EXPECT_EQ(rig.device->ReadSectors(buffer.data(), s, 1, 0), 0u);
        } else {
            ASSERT_TRUE(rig.ReadsRight(s));
        }
    }
    EXPECT_EQ(rig.device->ScatteredReads().ReadErrorCount(), 1u);
    EXPECT_EQ(rig.device->ScatteredReads().LastReadError(), EIO);
    std::vector<u64> shown;
    for (const Block& block : rig.blocks) {
        shown.push_back(block.firstSector);
    }
    EXPECT_EQ(shown, (std::vector<u64>{0, 16, 48}));
}

TEST(StreamingDeviceTest, ClosingInTheMiddleOfAScanEndsTheReadAhead) {
    for (const u64 readFirst : {0, 1, 500}) {
        Rig rig(100000, 512, 0, {.blockBytes = 8 * 512, .blockCount = 3});
        for (u64 s = 0; s < readFirst; ++s) {
            ASSERT_TRUE(rig.ReadsRight(s));
        }
        rig.device.reset();  // must not hang with the read-ahead waiting for room
        // Read ahead no further than the blocks it may hold.
        EXPECT_LE(rig.source->ReadCount(), readFirst / 8 + 4);
    }
}

}  // namespace
}  // namespace fatsift
