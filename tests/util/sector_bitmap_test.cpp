/*
 * Tests SectorBitmap through its public fields and its Create, SetRange, Test, Fill and Release
 * calls. Create must succeed before bits can be set, and backingPath has to be assigned before it,
 * since that path decides between a file mapping and heap storage. SetRange and Test both add
 * baseIndex to the index they are given. The file tests also look at the disk, to see when the
 * backing file appears and disappears.
 */
#include "fatsift/sector_bitmap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::TempDir;

// Lists the set bits by position. lastIndex is inclusive, hence the <=. Test adds baseIndex, so a
// caller that has changed baseIndex puts it back to 0 first, or the positions come out shifted.
std::vector<u64> SetBits(const SectorBitmap& bitmap) {
    std::vector<u64> set;
    for (u64 i = 0; i <= bitmap.lastIndex; ++i) {
        if (bitmap.Test(i) != 0) {
            set.push_back(i);
        }
    }
    return set;
}

TEST(SectorBitmap, StartsEmpty) {
    SectorBitmap bitmap;
    EXPECT_EQ(bitmap.bits, nullptr);
    EXPECT_EQ(bitmap.markEnabled, 1);
    EXPECT_EQ(bitmap.markSuspended, 0);
    EXPECT_TRUE(bitmap.backingPath.empty());
    // Without storage, Test, SetRange and Fill answer 0, while Release still reports success.
    EXPECT_EQ(bitmap.Test(0), 0u);
    EXPECT_EQ(bitmap.SetRange(0, 0, 1), 0u);
    EXPECT_EQ(bitmap.Fill(), 0u);
    EXPECT_EQ(bitmap.Release(), 1u);
}

TEST(SectorBitmap, CreateSizesStorageInPages) {
    // Storage is rounded up to 4096-byte pages of 32768 bits each. One bit more takes a second
    // page, and 1000000 bits need 125000 bytes, which is 31 pages or 126976 bytes.
    struct Case {
        u64 count;
        u64 byteSize;
    } cases[] = {{1, 4096}, {8, 4096}, {32768, 4096}, {32769, 8192}, {1000000, 126976}};
    for (const Case& c : cases) {
        SectorBitmap bitmap;
        ASSERT_EQ(bitmap.Create(c.count), 1u) << c.count;
        EXPECT_EQ(bitmap.byteSize, c.byteSize) << c.count;
        EXPECT_EQ(bitmap.lastIndex, c.count - 1) << c.count;
        EXPECT_EQ(bitmap.sectorsPerBit, 1u);
        EXPECT_TRUE(SetBits(bitmap).empty()) << c.count;
        // The storage reaches 8 bytes past byteSize (the sanitizer build checks the access).
        bitmap.bits[bitmap.byteSize + 7] = 1;
    }
}

TEST(SectorBitmap, SetRangeIsCutAtTheLastBit) {
    SectorBitmap bitmap;
    ASSERT_EQ(bitmap.Create(1), 1u);
    EXPECT_EQ(bitmap.Test(0), 0u);
    // A range that starts inside the bitmap succeeds even when its tail is cut off; one that
    // starts past the last bit answers 0, as the call at index 1 below shows.
    EXPECT_EQ(bitmap.SetRange(0, 0, 5), 1u);
    EXPECT_EQ(bitmap.Test(0), 1u);
    EXPECT_EQ(bitmap.Test(1), 0u);
    EXPECT_EQ(bitmap.bits[0], 0x01);
    EXPECT_EQ(bitmap.SetRange(1, 0, 1), 0u);
}

TEST(SectorBitmap, SetRangeSetsExactlyTheRange) {
    // The bitmap has 40 bits, so 39 is the last position. Base 30 with index 5 starts at 35, while
    // base 39 with index 1 starts at 40 and is refused. In the huge case 38 + 0xFFFFFFFF would
    // wrap to 37 in 32 bits, so the end has to be computed without wrapping.
    struct Case {
        const char* name;
        u64 baseIndex;
        u64 index;
        u32 count;
        u32 result;
        std::vector<u64> set;
    } cases[] = {
        {"inside one byte", 0, 2, 3, 1, {2, 3, 4}},
        {"across bytes", 0, 6, 4, 1, {6, 7, 8, 9}},
        {"zero count", 0, 5, 0, 1, {}},
        {"base index", 30, 5, 2, 1, {35, 36}},
        {"cut at the end", 0, 37, 10, 1, {37, 38, 39}},
        {"beyond the end", 0, 40, 1, 0, {}},
        {"base index beyond the end", 39, 1, 1, 0, {}},
        {"huge count", 0, 38, 0xFFFFFFFF, 1, {38, 39}},
    };
    for (const Case& c : cases) {
        SectorBitmap bitmap;
        ASSERT_EQ(bitmap.Create(40), 1u);
        bitmap.baseIndex = c.baseIndex;
        EXPECT_EQ(bitmap.SetRange(c.index, 0, c.count), c.result) << c.name;
        // Back to 0 so that SetBits reports absolute positions.
        bitmap.baseIndex = 0;
        EXPECT_EQ(SetBits(bitmap), c.set) << c.name;
        // Nothing lands in the bytes past the last bit.
        EXPECT_EQ(bitmap.bits[5], 0) << c.name;
    }
}

TEST(SectorBitmap, LongRangesMatchBitByBit) {
    SectorBitmap bitmap;
    ASSERT_EQ(bitmap.Create(100000), 1u);
    // The range ends before 13 + 70000 = 70013. The total at the end catches holes in the middle
    // that the four edge probes would miss.
    bitmap.SetRange(13, 0, 70000);
    EXPECT_EQ(bitmap.Test(12), 0u);
    EXPECT_EQ(bitmap.Test(13), 1u);
    EXPECT_EQ(bitmap.Test(70012), 1u);
    EXPECT_EQ(bitmap.Test(70013), 0u);
    EXPECT_EQ(SetBits(bitmap).size(), 70000u);
}

TEST(SectorBitmap, BaseIndexShiftsSetRangeAndTest) {
    SectorBitmap bitmap;
    ASSERT_EQ(bitmap.Create(200), 1u);
    bitmap.baseIndex = 100;
    EXPECT_EQ(bitmap.SetRange(5, 0, 1), 1u);
    EXPECT_EQ(bitmap.Test(5), 1u);
    EXPECT_EQ(bitmap.Test(4), 0u);
    EXPECT_EQ(bitmap.Test(100), 0u);  // 200 lies beyond the last bit
    bitmap.baseIndex = 0;
    EXPECT_EQ(SetBits(bitmap), std::vector<u64>{105});
}

TEST(SectorBitmap, FailedCreateKeepsOrEmpties) {
    SectorBitmap bitmap;
    ASSERT_EQ(bitmap.Create(64), 1u);
    bitmap.SetRange(3, 0, 1);
    // A count of 0 is refused before the old storage is given up, so bit 3 and the size survive.
    EXPECT_EQ(bitmap.Create(0), 0u);
    EXPECT_EQ(bitmap.Test(3), 1u);
    EXPECT_EQ(bitmap.lastIndex, 63u);

    // Just above 2 GiB of storage: refused before any allocation, the old storage gone.
    EXPECT_EQ(bitmap.Create(0x80000000ULL * 8 + 1), 0u);
    // Unlike the zero count, this failure leaves the bitmap empty.
    EXPECT_EQ(bitmap.bits, nullptr);
    EXPECT_EQ(bitmap.byteSize, 0u);
    EXPECT_EQ(bitmap.lastIndex, 0u);
    EXPECT_EQ(bitmap.Test(0), 0u);
    // With the largest count, adding 7 to round up to whole bytes would wrap around in 64 bits.
    EXPECT_EQ(bitmap.Create(~u64{0}), 0u);
}

TEST(SectorBitmap, CreateReplacesAndReleaseResets) {
    SectorBitmap bitmap;
    ASSERT_EQ(bitmap.Create(64), 1u);
    bitmap.SetRange(3, 0, 1);
    ASSERT_EQ(bitmap.Create(64), 1u);
    EXPECT_EQ(bitmap.Test(3), 0u);
    // Set to a nonzero value so that the reset by Release can be seen.
    bitmap.baseIndex = 7;
    EXPECT_EQ(bitmap.Release(), 1u);
    EXPECT_EQ(bitmap.bits, nullptr);
    EXPECT_EQ(bitmap.byteSize, 0u);
    EXPECT_EQ(bitmap.lastIndex, 0u);
    EXPECT_EQ(bitmap.baseIndex, 0u);
}

TEST(SectorBitmap, FillClearsHeapStorage) {
    SectorBitmap bitmap;
    ASSERT_EQ(bitmap.Create(100), 1u);
    bitmap.SetRange(0, 0, 100);
    // On heap storage Fill writes zeros, the opposite of what it does on a file-backed bitmap.
    EXPECT_EQ(bitmap.Fill(), 1u);
    EXPECT_TRUE(SetBits(bitmap).empty());
}

TEST(SectorBitmap, FileBackedStorageLivesUntilRelease) {
    TempDir dir;
    const std::string path = dir.File("used.bits");
    SectorBitmap bitmap;
    bitmap.backingPath = path;
    ASSERT_EQ(bitmap.Create(40000), 1u);
    ASSERT_NE(bitmap.mappingHandle, nullptr);
    EXPECT_GE(bitmap.fileHandle, 0);
    // 40000 bits take 5000 bytes, rounded up to two pages, plus the 8 extra bytes past byteSize.
    EXPECT_EQ(std::filesystem::file_size(path), 8192u + 8u);
    EXPECT_TRUE(SetBits(bitmap).empty());

    bitmap.SetRange(9, 0, 2);
    EXPECT_EQ(bitmap.Test(10), 1u);
    EXPECT_EQ(bitmap.Fill(), 1u);  // a file-backed bitmap fills with ones
    // SetRange never reached this last bit, so only Fill can have set it.
    EXPECT_EQ(bitmap.Test(39999), 1u);

    EXPECT_EQ(bitmap.Release(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(bitmap.mappingHandle, nullptr);
    EXPECT_EQ(bitmap.fileHandle, -1);
}

TEST(SectorBitmap, ExistingFileIsNeverTouched) {
    TempDir dir;
    const std::string path = dir.File("taken.bits");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // Create runs.
    std::ofstream(path) << "keep me";
    {
        SectorBitmap bitmap;
        bitmap.backingPath = path;
        ASSERT_EQ(bitmap.Create(16), 1u);  // falls back to the heap
        EXPECT_EQ(bitmap.mappingHandle, nullptr);
        bitmap.SetRange(0, 0, 16);
        // Release deletes a backing file only when the bitmap created it; here the file must stay.
        bitmap.Release();
    }
    EXPECT_EQ(testing::ReadFileBytes(path), "keep me");

    // A path that cannot be created also falls back to the heap.
    SectorBitmap bitmap;
    bitmap.backingPath = dir.File("missing/folder/bits");
    ASSERT_EQ(bitmap.Create(16), 1u);
    EXPECT_EQ(bitmap.mappingHandle, nullptr);
}

TEST(SectorBitmap, DestructionDeletesTheBackingFile) {
    TempDir dir;
    const std::string path = dir.File("scoped.bits");
    {
        SectorBitmap bitmap;
        bitmap.backingPath = path;
        ASSERT_EQ(bitmap.Create(10), 1u);
        // Without this check the final one would also pass if no file had ever been created.
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace fatsift
