/*
 * Checks that empty files, which have no first cluster on a FAT volume, are listed with size zero
 * and without data, while other entries on cluster 0 are left out. One suite lets mkfs.fat and
 * mtools create real volumes, loads the image into memory and compares the listing with what was
 * written. The other places single entries by hand to separate the cases by type, size and
 * directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fat/directory_entry.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_codes.h"
#include "quick/walk_fixture.h"
#include "support/mtools_volume.h"
#include "support/run_reader.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using ::testing::Contains;
using testing::FatImageBuilder;
using testing::FatKind;
using testing::MemoryDevice;
using testing::MtoolsVolume;
using ::testing::Not;
using testing::QuickWalkTest;

// Has to match the emitted text exactly. The first suite checks only that it is absent, which a
// changed text would satisfy too. The case in the second suite that expects it once would reveal
// the change.
constexpr const char* kOverflowTrace = "File overflows partition!";

struct ToolVolume {
    const char* name;
    FatKind kind;
    u32 sizeKb;
    std::vector<std::string> options;
};

class EmptyFilesOnToolVolumes : public QuickWalkTest,
                                public ::testing::WithParamInterface<ToolVolume> {};

// Empty files made by mcopy, in the root and in a folder, some deleted again with mdel.
TEST_P(EmptyFilesOnToolVolumes, AreListedWithSizeZeroAndNoData) {
    // Without the external tools there is no volume to test, so the case is skipped.
    if (!MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    }
    testing::TempDir dir;
    MtoolsVolume volume(dir.File("volume.img"));
    ASSERT_TRUE(volume.Format(GetParam().kind, GetParam().sizeKb, GetParam().options));
    ASSERT_TRUE(volume.MakeFolder("/SUB"));
    ASSERT_TRUE(volume.WriteFile("/DATA.BIN", 3000));
    for (const char* path :
         {"/EMPTY.TXT", "/GONE.TXT", "/SUB/NIL.DAT", "/SUB/LOST.DAT", "/SUB/Empty long name.txt"}) {
        ASSERT_TRUE(volume.WriteFile(path, std::vector<u8>{}));
    }
    ASSERT_TRUE(volume.DeleteFile("/GONE.TXT"));
    ASSERT_TRUE(volume.DeleteFile("/SUB/LOST.DAT"));
    // Read after the last tool has run, because the search works on this copy in memory.
    const std::string bytes = testing::ReadFileBytes(volume.image());
    ASSERT_FALSE(bytes.empty());
    MemoryDevice device(std::vector<u8>(bytes.begin(), bytes.end()));

    ASSERT_EQ(Run(device), kResultOk);
    ASSERT_EQ(sink.roots.size(), 1u);
    u64 dataStart = 0;
    u32 sectorsPerCluster = 0;
    // The root node supplies the geometry that is needed later to turn runs into sectors.
    sink.roots[0]->GetClusterGeometry(&dataStart, &sectorsPerCluster);
    for (const char* path :
         {"/EMPTY.TXT", "/GONE.TXT", "/SUB/NIL.DAT", "/SUB/LOST.DAT", "/SUB/Empty long name.txt"}) {
        const testing::VolumeEntry* written = volume.Entry(path);
        ASSERT_NE(written, nullptr) << path;
        // Deleting a file changes its name on disk, so the path to look for is not the one it was
        // written under.
        const std::string listedPath = volume.ListedPath(*written);
        const CFileNode* node = Find(listedPath);
        ASSERT_NE(node, nullptr) << listedPath << " in " << ::testing::PrintToString(Paths());
        EXPECT_EQ(CountOf(listedPath), 1u) << listedPath;
        EXPECT_FALSE(node->IsDirectory()) << listedPath;
        EXPECT_EQ(node->properties->GetSize(), 0u) << listedPath;
        EXPECT_EQ((node->properties->GetStateFlags() & kStateDeleted) != 0, written->deleted)
            << listedPath;
        std::unique_ptr<IDataRunList> runs(node->properties->CreateRunList());
        // An empty file has no run list at all, not a list without runs.
        EXPECT_EQ(runs, nullptr) << listedPath;
        const auto recovered =
            testing::ReadThroughRuns(device, *node, dataStart, sectorsPerCluster);
        // Reading must still succeed and give zero bytes. An absent value would mean that the file
        // could not be read.
        ASSERT_TRUE(recovered.has_value()) << listedPath;
        EXPECT_TRUE(recovered->empty()) << listedPath;
    }
    // A file with data shows that the volume really was walked, so the missing trace below means
    // something.
    EXPECT_NE(Find("/DATA.BIN"), nullptr);
    EXPECT_THAT(trace, Not(Contains(kOverflowTrace)));
}

// One sector per cluster turns 40000 KB into 80000 sectors, which after the two FATs still leaves
// more than the 65525 clusters a FAT32 volume needs.
INSTANTIATE_TEST_SUITE_P(Volumes, EmptyFilesOnToolVolumes,
                         ::testing::Values(ToolVolume{"Fat16", FatKind::Fat16, 20000, {}},
                                           ToolVolume{"Fat32", FatKind::Fat32, 40000, {"-s", "1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// What still has no place in a listing: entries that point at their own directory, and files
// with bytes but no cluster.
struct ZeroClusterCase {
    const char* name;
    bool inRoot;
    u8 attributes;
    u32 size;
    bool listed;
    // Separate from `listed`: a file with bytes but no cluster is dropped in both places, yet only
    // the one in the folder leaves a trace.
    bool overflowTrace;
};

class ZeroClusterEntries : public QuickWalkTest,
                           public ::testing::WithParamInterface<ZeroClusterCase> {};

TEST_P(ZeroClusterEntries, AreListedOnlyWhenTheyAreEmptyFiles) {
    const ZeroClusterCase& c = GetParam();
    FatImageBuilder image = FatImageBuilder::Fat16();
    image.WriteDirEntry(image.RootDirSector(), 0, "SUB", kAttrDirectory, 3, 0);
    testing::WriteDotEntries(image, 3, 0);
    image.Chain({3});
    const u64 sector = c.inRoot ? image.RootDirSector() : image.ClusterSector(3);
    // Slot 2 comes right after the dot entries in SUB. In the root it leaves slot 1 unwritten,
    // which does not stop the walk.
    image.WriteDirEntry(sector, 2, "ENTRY.TXT", c.attributes, 0, c.size);
    MemoryDevice device = image.Device();

    Run(device);
    // Folders are listed with a closing slash. Without it the search for a folder would find
    // nothing even if it were listed, and the check would pass for the wrong reason.
    const std::string path = std::string(c.inRoot ? "/" : "/SUB/") + "ENTRY.TXT" +
                             ((c.attributes & kAttrDirectory) != 0 ? "/" : "");
    EXPECT_EQ(CountOf(path), c.listed ? 1u : 0u) << ::testing::PrintToString(Paths());
    EXPECT_EQ(std::count(trace.begin(), trace.end(), kOverflowTrace), c.overflowTrace ? 1 : 0);
}

// Cluster 0 alone does not decide: with size 0 the archive entries are listed, with 10 bytes they
// are not, and a directory is refused even though its size is 0.
INSTANTIATE_TEST_SUITE_P(
    Entries, ZeroClusterEntries,
    ::testing::Values(
        ZeroClusterCase{"EmptyFileInTheRoot", true, kAttrArchive, 0, true, false},
        ZeroClusterCase{"EmptyFileInAFolder", false, kAttrArchive, 0, true, false},
        ZeroClusterCase{"FolderOnClusterZeroInTheRoot", true, kAttrDirectory, 0, false, false},
        ZeroClusterCase{"FileWithBytesInTheRoot", true, kAttrArchive, 10, false, false},
        ZeroClusterCase{"FileWithBytesInAFolder", false, kAttrArchive, 10, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fatsift
