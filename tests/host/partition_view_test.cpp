/*
 * Builds views over an in-memory disk and checks that sector numbers given to a view are shifted
 * by its first sector, and that its bounds hold. Each test makes its own disk, which must outlive
 * the views on it. Reads report failure as 0, so success is tested as non-zero, and the first byte
 * of a sector then tells which disk sector was served.
 */
#include "host/partition_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_device.h"

namespace fatsift {
namespace {

using testing::MemoryDevice;

// Sector s of the disk starts with the byte s, so a misplaced read shows.
MemoryDevice NumberedDisk(u64 sectors) {
    std::vector<u8> bytes(sectors * 512);
    for (u64 s = 0; s < sectors; ++s) {
        // The byte wraps at 256, so sectors are told apart only on disks of up to 256 sectors; the
        // tests use 200.
        bytes[s * 512] = static_cast<u8>(s);
    }
    return MemoryDevice(std::move(bytes));
}

TEST(PartitionView, SeesItsRangeAsADevice) {
    MemoryDevice disk = NumberedDisk(200);
    disk.SetBaseSector(1000);
    PartitionView view(disk, 100, 50);
    EXPECT_EQ(view.GetSectorCount(), 50u);
    EXPECT_EQ(view.GetBytesPerSector(), 512u);
    // The disk's own base adds up with the view's start: 1000 + 100.
    EXPECT_EQ(view.GetBaseSector(), 1100u);
    EXPECT_EQ(view.FirstSector(), 100u);

    std::vector<u8> buffer(3 * 512);
    // The last three sectors of the view: 47 to 49 are disk sectors 147 to 149.
    ASSERT_NE(view.ReadSectors(buffer.data(), 47, 3, 0), 0u);
    EXPECT_EQ(buffer[0], 147);
    EXPECT_EQ(buffer[2 * 512], 149);
}

TEST(PartitionView, ReadsBeyondTheViewFailWithoutReachingTheDisk) {
    MemoryDevice disk = NumberedDisk(200);
    PartitionView view(disk, 100, 50);
    std::vector<u8> buffer(60 * 512);
    struct Case {
        const char* name;
        u64 first;
        u32 count;
    };
    // In "Huge" first + count wraps round to 1, which a plain check of the sum against 50 would
    // let through.
    for (const Case& c : {Case{"AtTheEnd", 50, 1}, Case{"Across", 49, 2}, Case{"Larger", 0, 51},
                          Case{"Huge", ~u64{0}, 2}, Case{"None", 0, 0}}) {
        EXPECT_EQ(view.ReadSectors(buffer.data(), c.first, c.count, 0), 0u) << c.name;
    }
    EXPECT_EQ(view.ReadSectors(nullptr, 0, 1, 0), 0u);
    EXPECT_EQ(disk.ReadCount(), 0u);
}

TEST(PartitionView, RangeIsCutWhereTheDiskEnds) {
    MemoryDevice disk = NumberedDisk(200);
    struct Case {
        const char* name;
        u64 first;
        u64 count;
        u64 expected;
    };
    const Case cases[] = {
        {"Inside", 10, 190, 190},       {"PastTheEnd", 150, 100, 50},
        {"StartsAtTheEnd", 200, 10, 0}, {"StartsBeyond", 5000, 10, 0},
        {"HugeCount", 1, ~u64{0}, 199},
    };
    for (const Case& c : cases) {
        PartitionView view(disk, c.first, c.count);
        EXPECT_EQ(view.GetSectorCount(), c.expected) << c.name;
    }
    PartitionView cut(disk, 150, 100);
    std::vector<u8> buffer(512);
    ASSERT_NE(cut.ReadSectors(buffer.data(), 49, 1, 0), 0u);
    EXPECT_EQ(buffer[0], 199);
    EXPECT_EQ(cut.ReadSectors(buffer.data(), 50, 1, 0), 0u);
}

TEST(PartitionView, DiskReadFailuresReachTheCaller) {
    MemoryDevice disk = NumberedDisk(200);
    disk.FailReadsAt(120);
    PartitionView view(disk, 100, 50);
    std::vector<u8> buffer(2 * 512);
    // View sectors 19 and 20 are disk sectors 119 and 120: one failing sector fails the whole
    // read.
    EXPECT_EQ(view.ReadSectors(buffer.data(), 19, 2, 0), 0u);
    ASSERT_NE(view.ReadSectors(buffer.data(), 21, 1, 0), 0u);
    EXPECT_EQ(buffer[0], 121);
}

}  // namespace
}  // namespace fatsift
