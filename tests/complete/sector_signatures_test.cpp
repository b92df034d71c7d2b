// What a scanned sector's first bytes say it is: empty, FSInfo, or a FAT's first sector.
#include <gtest/gtest.h>

#include <vector>

#include "deepscan/sector_signatures.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

// The words are stored little endian, as on disk: 0x0FFFFFF8 becomes the bytes F8 FF FF 0F. The
// rest of the sector is zero.
std::vector<u8> Words(u32 w0, u32 w1, u32 w2) {
    std::vector<u8> sector(512, 0);
    StoreLe32(sector.data(), w0);
    StoreLe32(sector.data() + 4, w1);
    StoreLe32(sector.data() + 8, w2);
    return sector;
}

// The first word alone does not decide. 0xFFFFFFF8 followed by 0x00040003 is FAT16, where clusters
// 2 and 3 point to 3 and 4; followed by 0x0FFFFFF8 it is FAT32.
TEST(SectorSignatures, FatStarts) {
    const struct {
        const char* name;
        u32 w0, w1, w2;
        u32 type;
    } cases[] = {
        {"FAT32 as formatted", 0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF, kFat32},
        {"FAT32 with clean-shutdown bits cleared", 0x0FFFFFF8, 0x07FFFFFF, 0x0FFFFFFF,
         kNoFileSystem},
        {"FAT32 of media F0", 0x0FFFFFF0, 0xFFFFFFFF, 0x00000003, kFat32},
        {"FAT16 as formatted", 0xFFFFFFF8, 0x00000000, 0x00000000, kFat16},
        {"FAT16 whose third word ends a chain", 0xFFFFFFF8, 0x00040003, 0xFFFFFFFF, kFat16},
        {"F8 FF FF FF then FAT32 end marks", 0xFFFFFFF8, 0x0FFFFFF8, 0x00000005, kFat32},
        {"all ones", 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, kNoFileSystem},
        {"third word all ones, not FAT16", 0x0FFFFFF8, 0x0FFFFFFF, 0xFFFFFFFF, kNoFileSystem},
        {"data", 0x464C457F, 0x00010102, 0, kNoFileSystem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClassifyFatStart(Words(c.w0, c.w1, c.w2)), c.type);
    }
    // Eight bytes hold only two of the three words, and the result is no file system.
    EXPECT_EQ(ClassifyFatStart(std::vector<u8>(8, 0xFF)), kNoFileSystem);
}

TEST(SectorSignatures, EmptyHeadAndFsInfo) {
    std::vector<u8> sector(512, 0);
    EXPECT_TRUE(HasEmptyHead(sector));
    // Byte 15 still belongs to the head, so one set bit there is enough to make it not empty.
    sector[15] = 1;
    EXPECT_FALSE(HasEmptyHead(sector));
    // A buffer shorter than the head is judged by the bytes it has.
    EXPECT_TRUE(HasEmptyHead(std::vector<u8>(4, 0)));

    std::vector<u8> fsInfo(512, 0);
    fsInfo[0] = 'R';
    fsInfo[1] = 'R';
    fsInfo[2] = 'a';
    fsInfo[3] = 'A';
    EXPECT_TRUE(IsFsInfoSector(fsInfo));
    // The signature alone is not enough: a set byte among the reserved ones after it rules the
    // sector out.
    fsInfo[10] = 1;
    EXPECT_FALSE(IsFsInfoSector(fsInfo));
    EXPECT_FALSE(IsFsInfoSector(std::vector<u8>{'R', 'R', 'a', 'A'}));
}

}  // namespace
}  // namespace fatsift
