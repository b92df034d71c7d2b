/*
 * Checks that a deleted FAT32 file whose entry kept only the low half of its start cluster is
 * listed twice, once for each plausible start. The test builds one volume with a folder beyond
 * cluster 0xFFFF, runs the fixture's search and compares the ids and data runs of the two nodes
 * that share a path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fat/directory_entry.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_codes.h"
#include "quick/walk_fixture.h"
#include "support/image_builder.h"
#include "support/memory_device.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::MemoryDevice;

// A deleted file that no probe confirmed is listed at the stored low word as well.
using RevisionInTheWalk = testing::QuickWalkTest;

TEST_F(RevisionInTheWalk, UnconfirmedDeletedFileGetsAnAlternativeNode) {
    testing::FatLayout layout = FatImageBuilder::Fat32Layout();
    // Large enough for clusters beyond 0xFFFF: 600 sectors of 128 entries hold 76800 entries, and
    // the file's cluster 0x10010 is 65552.
    layout.sectorsPerFat = 600;
    layout.totalSectors = 71300;
    FatImageBuilder image = FatImageBuilder::Fat32(layout);
    // The folder's high word is 1. Joined with the stored low word 0x0010 it gives 0x10010, the
    // first candidate.
    constexpr u32 kFolder = 0x10005;
    image.WriteDirEntry(image.ClusterSector(2), 0, "HIGH", kAttrDirectory, kFolder, 0);
    // The dot entries take slots 0 and 1, which is why the deleted file goes into slot 2.
    testing::WriteDotEntries(image, kFolder, 0);
    image.Chain({kFolder});
    // The entry kept only the low word 0x0010 of its cluster 0x10010.
    image.WriteDirEntry(image.ClusterSector(kFolder), 2, "\xE5OO.XYZ", kAttrArchive, 0x0010, 1000);
    MemoryDevice device = image.Device();

    EXPECT_EQ(Run(device), kResultOk);
    const std::vector<const CFileNode*> listed = [&] {
        std::vector<const CFileNode*> nodes;
        for (const auto& node : sink.nodes) {
            if (PathOf(*node) == "/HIGH/#OO.XYZ") {
                nodes.push_back(node.get());
            }
        }
        return nodes;
    }();
    ASSERT_EQ(listed.size(), 2u) << ::testing::PrintToString(Paths());
    EXPECT_EQ(listed[0]->id, 0x10010u);
    EXPECT_EQ(listed[1]->id, 0x0010u);
    for (const CFileNode* node : listed) {
        EXPECT_EQ(node->properties->GetStateFlags(), kStateDeleted);
        EXPECT_EQ(node->properties->GetSize(), 1000u);
        std::unique_ptr<IDataRunList> runs(node->properties->CreateRunList());
        ASSERT_NE(runs, nullptr);
        // Runs count from the first data cluster, which is number 2, so the starts are 65550 and
        // 14. The length is 2 because 1000 bytes need two 512-byte clusters.
        EXPECT_THAT(runs->Runs(),
                    ::testing::ElementsAre(DataRun{static_cast<i64>(node->id) - 2, 2}));
    }
}

}  // namespace
}  // namespace fatsift
