/*
 * Runs SearchVolume over small in-memory images and checks the tree, the result code and the hook
 * calls that come back. SmallVolume writes the directory entries and cluster chains by hand, and a
 * MemoryDevice made from that image feeds the search. The tests cover a search that runs to its
 * end, one whose stop hook answers true from the first call, and a device of zeros that holds no
 * volume.
 */
#include "host/volume_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "fatsift/file_properties.h"
#include "fatsift/result_codes.h"
#include "support/image_builder.h"

namespace fatsift {
namespace {

using ::testing::ElementsAre;
using testing::FatImageBuilder;

// A FAT16 volume: /README.TXT, a deleted /#LD.TXT and /DOCS/NOTE.TXT (two clusters).
FatImageBuilder SmallVolume() {
    FatImageBuilder image = FatImageBuilder::Fat16();
    const u64 root = image.RootDirSector();
    image.WriteDirEntry(root, 0, "README.TXT", kAttributeArchive, 2, 10);
    image.Chain({2});
    // 0xE5 as the first name byte marks a deleted FAT entry; the search shows it as '#'. Cluster 3
    // gets no chain, as deleting a file frees its clusters in the FAT.
    image.WriteDirEntry(root, 1, "\xE5LD.TXT", kAttributeArchive, 3, 20);
    image.WriteDirEntry(root, 2, "DOCS", kAttributeDirectory, 4, 0);
    image.Chain({4});
    const u64 docs = image.ClusterSector(4);
    image.WriteDirEntry(docs, 0, ".", kAttributeDirectory, 4, 0);
    // In FAT a ".." entry with cluster 0 points to the root directory.
    image.WriteDirEntry(docs, 1, "..", kAttributeDirectory, 0, 0);
    image.WriteDirEntry(docs, 2, "NOTE.TXT", kAttributeArchive, 5, 3000);
    image.Chain({5, 6});
    return image;
}

std::vector<std::string> Paths(const VolumeTree& tree) {
    std::vector<std::string> paths;
    for (const TreeEntry& entry : tree.entries()) {
        paths.push_back(entry.Path());
    }
    // Sorting makes the comparison independent of the order in which the tree stores its entries.
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(VolumeSearchTest, KeepsEveryReportedNodeAsATreeWithRunsAndGeometry) {
    FatImageBuilder image = SmallVolume();
    testing::MemoryDevice device = image.Device();
    std::vector<u64> percents;
    std::size_t lastCount = 0;
    VolumeSearchHooks hooks;
    hooks.progress = [&](u64 percent) { percents.push_back(percent); };
    hooks.nodeFound = [&](std::size_t count) { lastCount = count; };
    const VolumeSearchResult result = SearchVolume(device, hooks);

    ASSERT_EQ(result.resultCode, kResultOk);
    EXPECT_FALSE(result.stopped);
    EXPECT_THAT(Paths(result.tree),
                ElementsAre("/#LD.TXT", "/DOCS", "/DOCS/NOTE.TXT", "/README.TXT"));
    EXPECT_EQ(lastCount, result.tree.NodeCount());
    // Fatal, because back() below needs at least one element.
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LE(percents.back(), 100u);
    EXPECT_EQ(result.tree.dataStartSector(), image.FirstDataSector());
    EXPECT_EQ(result.tree.fileSystemType(), kFat16);
    const TreeEntry* note = result.tree.Find("/DOCS/NOTE.TXT");
    ASSERT_NE(note, nullptr);
    // Runs count clusters from the start of the data area, where cluster 2 is the first: the chain
    // 5, 6 becomes start 5 - 2 = 3, length 2.
    EXPECT_THAT(note->runs, ElementsAre(DataRun{3, 2}));
    EXPECT_TRUE(result.tree.Find("/#LD.TXT")->deleted);
}

TEST(VolumeSearchTest, AStopRequestEndsTheSearchWithWhatWasFound) {
    FatImageBuilder image = SmallVolume();
    testing::MemoryDevice device = image.Device();
    int asked = 0;
    VolumeSearchHooks hooks;
    hooks.stopRequested = [&] {
        ++asked;
        return true;
    };
    const VolumeSearchResult result = SearchVolume(device, hooks);
    EXPECT_EQ(result.resultCode, kResultOk);
    EXPECT_TRUE(result.stopped);
    EXPECT_GE(asked, 1);
    // The subfolder was never read; the tree holds what came before (maybe nothing).
    EXPECT_LT(result.tree.NodeCount(), 4u);
    EXPECT_EQ(result.tree.Find("/DOCS/NOTE.TXT"), nullptr);
}

TEST(VolumeSearchTest, AVolumeWithoutBootSectorGivesTheLibrarysCodeAndAnEmptyTree) {
    testing::MemoryDevice device(std::vector<u8>(64 * 512, 0));
    const VolumeSearchResult result = SearchVolume(device);
    EXPECT_EQ(result.resultCode, kResultNoBootSector);
    EXPECT_EQ(result.tree.rootNode(), nullptr);
    EXPECT_EQ(result.tree.NodeCount(), 0u);
}

}  // namespace
}  // namespace fatsift
