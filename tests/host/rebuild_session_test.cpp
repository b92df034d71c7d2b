// The rebuild of a scanned volume's tree by the searcher that scanned it, and the host's side
// of it: the tree handed over becomes a volume tree with every node once, a stop keeps what was
// built, and the same scan serves one rebuild after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "host/deep_scan.h"
#include "host/rebuild_collector.h"
#include "support/memory_device.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::FatKind;
using testing::MemoryDevice;
using testing::MtoolsVolume;
using testing::TempDir;

// A FAT32 volume of nested folders whose boot sector and its backup are zeroed.
class RebuildSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MtoolsVolume::ToolsAvailable()) {
            GTEST_SKIP() << "mkfs.fat or mtools is not installed";
        }
        MtoolsVolume volume(dir_.File("card.img"));
        ASSERT_TRUE(volume.Format(FatKind::Fat32, 40000, {"-s", "1"}));
        ASSERT_TRUE(volume.MakeFolder("/DOCS"));
        ASSERT_TRUE(volume.MakeFolder("/DOCS/SUB"));
        ASSERT_TRUE(volume.WriteFile("/DOCS/SUB/deep.bin", 30000));
        ASSERT_TRUE(volume.WriteFile("/DOCS/notes.txt", 700));
        ASSERT_TRUE(volume.WriteFile("/top.txt", 10));
        const std::string bytes = testing::ReadFileBytes(volume.image());
        device_ = MemoryDevice(std::vector<u8>(bytes.begin(), bytes.end()));
        for (const u64 sector : {0, 6}) {
            std::ranges::fill(device_.Sector(sector), u8{0});
        }
    }

    TempDir dir_;
    MemoryDevice device_;
};

TEST_F(RebuildSessionTest, EveryRebuildOfTheScanGivesTheFilesUnderTheirPaths) {
    DeepScanSession session(device_, {});
    ASSERT_TRUE(session.result().created);
    ASSERT_FALSE(session.result().candidates.empty());
    CFATSearchedPartitionInfo& best = *session.result().candidates.front();
    // Twice on one scan: the records of the scan stay for the next rebuild.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RebuildCollector collector;
        std::vector<u64> percents;
        ASSERT_TRUE(
            session.Rebuild(best, device_, collector, &collector,
                            {.progress = [&](u64 percent) { percents.push_back(percent); }}));
        ASSERT_FALSE(percents.empty());
        EXPECT_TRUE(std::ranges::is_sorted(percents));
        EXPECT_EQ(percents.back(), 100u);
        const VolumeTree tree = collector.TakeTree({}, best.startSector);
        EXPECT_EQ(collector.NotifiedCount(), tree.NodeCount());
        EXPECT_EQ(tree.UnplacedCount(), 0u);
        EXPECT_EQ(tree.dataStartSector(), best.dataStartSector - best.startSector);
        for (const auto& [path, size] : {std::pair<const char*, u64>{"/DOCS/SUB/deep.bin", 30000},
                                         {"/DOCS/notes.txt", 700},
                                         {"/top.txt", 10}}) {
            const TreeEntry* entry = tree.Find(path);
            ASSERT_NE(entry, nullptr) << path;
            EXPECT_EQ(entry->size, size) << path;
            EXPECT_FALSE(entry->runs.empty()) << path;
        }
        EXPECT_FALSE(collector.HasTree());
    }
}

TEST_F(RebuildSessionTest, AStopKeepsTheTreeBuiltSoFar) {
    DeepScanSession session(device_, {});
    ASSERT_FALSE(session.result().candidates.empty());
    CFATSearchedPartitionInfo& best = *session.result().candidates.front();
    u64 asked = 0;
    RebuildCollector collector;
    ASSERT_TRUE(session.Rebuild(best, device_, collector, &collector,
                                {.stopRequested = [&asked] { return ++asked > 0; }}));
    EXPECT_GT(asked, 0u);
    const VolumeTree stopped = collector.TakeTree();
    EXPECT_NE(stopped.rootNode(), nullptr);

    // The stop ended that rebuild only: the next one runs to its end.
    RebuildCollector again;
    ASSERT_TRUE(session.Rebuild(best, device_, again, &again));
    const VolumeTree whole = again.TakeTree();
    EXPECT_NE(whole.Find("/DOCS/SUB/deep.bin"), nullptr);
    EXPECT_GE(whole.NodeCount(), stopped.NodeCount());
}

CFileNode* Node(const char* name, bool folder) {
    auto* properties = new CFATFileProperties();
    properties->SetName(name);
    properties->SetAttributes(folder ? kAttributeDirectory : 0);
    auto* node = new CFileNode();
    node->SetProperties(properties);
    return node;
}

TEST(RebuildCollectorTest, ANodeLinkedTwiceIsOwnedOnceWhereItWasFirstReached) {
    // root → A → (f, A again), and root → B, whose id collides with A's.
    auto* root = new CFileSystemNode();
    root->SetClusterGeometry(5000, 4);
    CFileNode* a = Node("A", true);
    CFileNode* b = Node("B", true);
    CFileNode* f = Node("f.txt", false);
    root->firstChild = a;
    a->nextSibling = b;
    a->firstChild = f;
    f->nextSibling = a;
    a->id = b->id = 7;
    RebuildCollector collector;
    collector.AddTree(root, nullptr);
    const VolumeTree tree = collector.TakeTree({}, 1000);
    EXPECT_EQ(tree.NodeCount(), 3u);
    EXPECT_NE(tree.Find("/A/f.txt"), nullptr);
    EXPECT_NE(tree.Find("/B"), nullptr);
    EXPECT_EQ(tree.Find("/A/A"), nullptr);
    EXPECT_EQ(tree.dataStartSector(), 4000u);
    EXPECT_EQ(tree.sectorsPerCluster(), 4u);
}

TEST(RebuildCollectorTest, NodesBelowAFileAreOwnedAndShownUnplaced) {
    // root → f.txt → g.txt: a file is no folder, but what hangs below it is not lost.
    auto* root = new CFileSystemNode();
    CFileNode* f = Node("f.txt", false);
    CFileNode* g = Node("g.txt", false);
    root->firstChild = f;
    f->firstChild = g;
    RebuildCollector collector;
    collector.AddTree(root, nullptr);
    const VolumeTree tree = collector.TakeTree();
    EXPECT_EQ(tree.NodeCount(), 2u);
    EXPECT_NE(tree.Find("/f.txt"), nullptr);
    EXPECT_NE(tree.Find("/(unplaced)/g.txt"), nullptr);
    EXPECT_EQ(tree.UnplacedCount(), 1u);
    EXPECT_FALSE(collector.HasTree());
}

}  // namespace
}  // namespace fatsift
