// Volumes made by mkfs.fat and mtools, their boot sectors then zeroed: the rebuilt tree must
// hold every live file under its path with its size and contents, and every deleted file whose
// clusters followed one another with its contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fatsift/boot_sector.h"
#include "fatsift/file_properties.h"
#include "rebuild/generated_folders.h"
#include "rebuilt_tree.h"
#include "support/memory_device.h"
#include "support/mtools_volume.h"
#include "support/run_reader.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::FatKind;
using testing::MemoryDevice;
using testing::MtoolsVolume;
using testing::ScannedDevice;
using testing::TreeSink;

struct LostBootCase {
    const char* name;
    FatKind kind;
    u32 sizeKb;
    std::vector<std::string> options;
};

void PrintTo(const LostBootCase& c, std::ostream* out) {
    *out << c.name;
}

// Folders several levels deep, files of one byte to several clusters, an empty file, files
// fragmented around a deleted one, and deleted files left as the deletion left them.
::testing::AssertionResult Populate(MtoolsVolume& volume) {
    for (const char* folder : {"/DCIM", "/DCIM/100CANON", "/Docs", "/Docs/Old", "/Music",
                               "/Docs/Old/Deeper Folder With A Long Name"}) {
        if (auto result = volume.MakeFolder(folder); !result) {
            return result;
        }
    }
    u32 n = 0;
    for (const char* folder : {"/DCIM/100CANON", "/Docs", "/Docs/Old", "/Music", "",
                               "/Docs/Old/Deeper Folder With A Long Name"}) {
        for (int i = 0; i < 4; ++i) {
            const std::string path = std::string(folder) + "/FILE" + std::to_string(n++) + ".JPG";
            if (auto result = volume.WriteFile(path, 1 + 5000 * i); !result) {
                return result;
            }
        }
    }
    for (const char* path : {"/Docs/empty.txt", "/empty root.dat"}) {
        if (auto result = volume.WriteFile(path, 0); !result) {
            return result;
        }
    }
    // A gap left by a deleted file is filled by the next one, which then goes on past it.
    if (auto result = volume.WriteFile("/Music/GAP.BIN", 9000); !result) {
        return result;
    }
    if (auto result = volume.WriteFile("/Music/AFTER.BIN", 3000); !result) {
        return result;
    }
    if (auto result = volume.DeleteFile("/Music/GAP.BIN"); !result) {
        return result;
    }
    if (auto result = volume.ForgetNextFreeCluster(); !result) {
        return result;
    }
    if (auto result = volume.WriteFile("/Music/Fragmented track.bin", 30000); !result) {
        return result;
    }
    for (const char* path : {"/Docs/GONE.TXT", "/DCIM/100CANON/Deleted picture.jpg"}) {
        if (auto result = volume.WriteFile(path, 7000); !result) {
            return result;
        }
        if (auto result = volume.DeleteFile(path); !result) {
            return result;
        }
    }
    return ::testing::AssertionSuccess();
}

class LostBootSectorTest : public ::testing::TestWithParam<LostBootCase> {};

TEST_P(LostBootSectorTest, EveryFileComesBackUnderItsPath) {
    if (!MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    }
    const LostBootCase& c = GetParam();
    testing::TempDir dir;
    MtoolsVolume volume(dir.File("volume.img"));
    ASSERT_TRUE(volume.Format(c.kind, c.sizeKb, c.options));
    ASSERT_TRUE(Populate(volume));
    std::string image = testing::ReadFileBytes(volume.image());
    std::vector<u8> bytes(image.begin(), image.end());
    BootSectorInfo boot(bytes.data(), 512);
    ASSERT_NE(RecogniseBootSector(boot), kNoFileSystem);
    const VolumeGeometry geometry = ComputeGeometry(boot, 0);
    for (const u64 sector : {u64{0}, u64{6}}) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, 0);
    }

    MemoryDevice device(std::move(bytes));
    ScannedDevice scan(device);
    CFATSearchedPartitionInfo* candidate =
        scan.WithGeometry(geometry.firstDataSector, geometry.sectorsPerCluster);
    ASSERT_NE(candidate, nullptr) << scan.Describe();
    TreeSink sink;
    scan.Rebuild(candidate, sink);
    ASSERT_TRUE(sink.WellFormed());
    const std::string listing = sink.Listing();

    for (const testing::VolumeEntry* file : volume.LiveFiles()) {
        const CFileNode* node = sink.Find(file->path);
        ASSERT_NE(node, nullptr) << file->path << "\n" << listing;
        EXPECT_EQ(node->properties->GetSize(), file->bytes.size()) << file->path;
        EXPECT_EQ(node->properties->GetStateFlags() & kStateDeleted, 0) << file->path;
        EXPECT_TRUE(
            testing::BytesMatch(testing::ReadThroughRuns(device, *node, geometry.firstDataSector,
                                                         geometry.sectorsPerCluster),
                                file->bytes))
            << file->path;
    }
    for (const testing::VolumeEntry* folder : volume.LiveFolders()) {
        const CFileNode* node = sink.Find(folder->path);
        ASSERT_NE(node, nullptr) << folder->path << "\n" << listing;
        EXPECT_TRUE(node->IsDirectory()) << folder->path;
    }
    for (const testing::VolumeEntry* file : volume.RecoverableDeletedFiles()) {
        const std::string path = volume.ListedPath(*file);
        const CFileNode* node = sink.Find(path);
        ASSERT_NE(node, nullptr) << path << "\n" << listing;
        EXPECT_NE(node->properties->GetStateFlags() & kStateDeleted, 0) << path;
        EXPECT_TRUE(
            testing::BytesMatch(testing::ReadThroughRuns(device, *node, geometry.firstDataSector,
                                                         geometry.sectorsPerCluster),
                                file->bytes))
            << path;
    }
    EXPECT_NE(sink.Find(std::string("/") + kLostFolderName), nullptr) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, LostBootSectorTest,
    ::testing::Values(LostBootCase{"Fat32", FatKind::Fat32, 70 * 1024, {"-s", "1"}},
                      LostBootCase{
                          "Fat32TwoSectorClusters", FatKind::Fat32, 70 * 1024, {"-s", "2"}},
                      LostBootCase{"Fat16", FatKind::Fat16, 32 * 1024, {"-s", "4"}}),
    [](const ::testing::TestParamInfo<LostBootCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace fatsift
