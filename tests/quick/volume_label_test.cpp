/*
 * Reads volume labels from FAT16 and FAT32 images and compares them with what was written. LabelOf
 * recognises the boot sector in sector 0 and picks the matching reader. Images made by mkfs.fat
 * and mlabel cover ordinary volumes, while hand-built ones cover deleted labels, early ends and
 * cluster chains of the root directory.
 */
#include "quick/volume_label.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::MemoryDevice;
using testing::ReadFileBytes;
using testing::TempDir;

// Any type other than FAT32, an unrecognised one included, goes to the FAT16 reader, so a broken
// boot sector in a test image does not fail here by itself.
std::string LabelOf(MemoryDevice& device) {
    BootSectorInfo boot(device.Sector(0).data(), device.GetBytesPerSector());
    const u32 type = RecogniseBootSector(boot);
    return type == kFat32 ? ReadVolumeLabel32(device, boot, 0) : ReadVolumeLabel(device, boot, 0);
}

MemoryDevice DeviceFromFile(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    return MemoryDevice(std::vector<u8>(bytes.begin(), bytes.end()));
}

struct MadeLabel {
    const char* name;
    const char* fatBits;
    const char* sizeKiB;
    bool setWithMlabel;
    const char* label;
};

class VolumeLabelFromTools : public ::testing::TestWithParam<MadeLabel> {};

TEST_P(VolumeLabelFromTools, IsReadFromTheRootDirectory) {
    const MadeLabel& c = GetParam();
    // Tells mtools to skip its checks of the disk geometry, which may otherwise make mlabel reject
    // an image file. The setting stays for the rest of the process.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    TempDir dir;
    const std::string image = dir.File("volume.img");
    if (c.setWithMlabel) {
        FATSIFT_RUN_TOOL("mkfs.fat", "-C", image, c.sizeKiB, "-F", c.fatBits);
        // The "::" prefix names the image given with -i as the drive, and the label follows it
        // directly. It may contain a space, as in "HOLIDAY 24".
        FATSIFT_RUN_TOOL("mlabel", "-i", image, std::string("::") + c.label);
    } else {
        FATSIFT_RUN_TOOL("mkfs.fat", "-C", image, c.sizeKiB, "-F", c.fatBits, "-n", c.label);
    }
    MemoryDevice device = DeviceFromFile(image);
    EXPECT_EQ(LabelOf(device), c.label);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, VolumeLabelFromTools,
    ::testing::Values(MadeLabel{"Fat16Mkfs", "16", "20000", false, "CAMERA"},
                      MadeLabel{"Fat16Mlabel", "16", "20000", true, "HOLIDAY 24"},
                      MadeLabel{"Fat32Mkfs", "32", "40000", false, "PHOTOS"},
                      MadeLabel{"Fat32Mlabel", "32", "40000", true, "MY DISK"}),
    [](const ::testing::TestParamInfo<MadeLabel>& info) { return info.param.name; });

TEST(VolumeLabel, Fat32LabelInTheRootsSecondCluster) {
    FatImageBuilder builder = FatImageBuilder::Fat32();
    builder.Chain({2, 7});
    // Sixteen entries of 32 bytes fill the 512-byte cluster exactly. No empty entry ends the
    // search there, so the reader has to follow the chain from cluster 2 to 7.
    for (u32 i = 0; i < 16; ++i) {  // the first cluster is full of files
        builder.WriteDirEntry(builder.ClusterSector(2), i, "FILE" + std::to_string(i) + ".TXT",
                              0x20, 100 + i, 10);
    }
    builder.WriteDirEntry(builder.ClusterSector(7), 0, "SECONDCLUST", 0x08, 0, 0);
    MemoryDevice device = builder.Device();
    EXPECT_EQ(LabelOf(device), "SECONDCLUST");
}

TEST(VolumeLabel, DeletedLabelIsPassedOverAndAnInvalidEntryEndsTheSearch) {
    FatImageBuilder builder = FatImageBuilder::Fat16();
    // A first byte of 0xE5 marks the entry as deleted. It still has the label attribute, so the
    // reader must look at the name before accepting it.
    builder.WriteDirEntry(builder.RootDirSector(), 0, "\xE5OLDLABEL", 0x08, 0, 0);
    builder.WriteDirEntry(builder.RootDirSector(), 1, "NEWLABEL", 0x08, 0, 0);
    MemoryDevice device = builder.Device();
    EXPECT_EQ(LabelOf(device), "NEWLABEL");

    FatImageBuilder ended = FatImageBuilder::Fat16();
    // Entry 0 is empty (all zero), so the label behind it is never reached.
    ended.WriteDirEntry(ended.RootDirSector(), 1, "HIDDEN", 0x08, 0, 0);
    MemoryDevice endedDevice = ended.Device();
    EXPECT_EQ(LabelOf(endedDevice), "");
}

TEST(VolumeLabel, LoopingFat32RootChainEnds) {
    FatImageBuilder builder = FatImageBuilder::Fat32();
    // Cluster 2 leads to 3 and 3 back to 2. Both are filled with plain files, so neither a label
    // nor an empty entry can stop the reader; it has to notice the loop.
    builder.SetFatEntry(2, 3).SetFatEntry(3, 2);
    for (u32 cluster : {2u, 3u}) {
        builder.WriteDirEntry(builder.ClusterSector(cluster), 0, "A.TXT", 0x20, 9, 1);
        for (u32 i = 1; i < 16; ++i) {
            builder.WriteDirEntry(builder.ClusterSector(cluster), i, "B.TXT", 0x20, 9, 1);
        }
    }
    MemoryDevice device = builder.Device();
    EXPECT_EQ(LabelOf(device), "");
    // Bounds the work as well as the result: a reader that went round the loop many times before
    // giving up would also return an empty label.
    EXPECT_LE(device.ReadCount(), 4u);
}

}  // namespace
}  // namespace fatsift
