// A crafted volume whose entries all share one chain that jumps at every cluster: each walk
// would follow all of it, entries x chain length steps in all. The search's step budget ends
// that: the first files get the chain, the rest one contiguous run each.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fat/cluster_chain.h"
#include "fat/directory_entry.h"
#include "fatsift/data_run_list.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_codes.h"
#include "walk_fixture.h"

namespace fatsift::testing {
namespace {

constexpr u32 kChainClusters = 1000;
constexpr u32 kFiles = 3000;

// FAT16, one 512-byte sector per cluster, 8192 sectors; the chain 3 -> 5 -> 7 -> ... of
// kChainClusters clusters, and kFiles root entries that all start at cluster 3 and claim the
// whole chain.
FatImageBuilder SharedChainVolume() {
    FatLayout layout = FatImageBuilder::Fat16Layout();
    layout.sectorsPerCluster = 1;
    layout.sectorsPerFat = 32;
    layout.totalSectors = 8192;
    layout.rootEntryCount = 4096;
    FatImageBuilder image = FatImageBuilder::Fat16(layout);
    for (u32 i = 0; i + 1 < kChainClusters; ++i) {
        image.SetFatEntry(3 + 2 * i, 3 + 2 * (i + 1));
    }
    image.SetFatEntry(3 + 2 * (kChainClusters - 1), 0xFFFF);
    const u32 perSector = layout.bytesPerSector / 32;
    for (u32 file = 0; file < kFiles; ++file) {
        const std::string name = "F" + std::to_string(10000000 + file).substr(1) + ".BIN";
        image.WriteDirEntry(image.RootDirSector() + file / perSector, file % perSector, name, 0, 3,
                            kChainClusters * 512);
    }
    return image;
}

std::size_t RunCountOf(const CFileNode& node) {
    const std::unique_ptr<IDataRunList> runs(node.properties->CreateRunList());
    std::size_t count = 0;
    for (const DataRun* run = runs->FirstRun(); run != nullptr; run = runs->NextRun()) {
        ++count;
    }
    return count;
}

class SharedChainTest : public QuickWalkTest {};

TEST_F(SharedChainTest, TheSearchsWalksStopAtTheStepBudget) {
    FatImageBuilder image = SharedChainVolume();
    MemoryDevice device = image.Device();
    ASSERT_EQ(Run(device), kResultOk);
    ASSERT_EQ(sink.nodes.size(), kFiles);

    std::vector<std::size_t> runs;
    for (const auto& node : sink.nodes) {
        EXPECT_EQ(node->properties->GetSize(), kChainClusters * 512u);
        runs.push_back(RunCountOf(*node));
    }
    // A whole chain takes kChainClusters - 1 steps. The file walked when the budget runs out
    // gets the steps left, then its contiguous tail; every file after it is one run.
    const u64 budget = ChainStepLimitFor(8192);
    const std::size_t whole = budget / (kChainClusters - 1);
    ASSERT_LT(whole, kFiles);
    for (std::size_t file = 0; file < kFiles; ++file) {
        const std::size_t expected = file < whole    ? kChainClusters
                                     : file == whole ? budget % (kChainClusters - 1) + 1
                                                     : 1;
        ASSERT_EQ(runs[file], expected) << sink.nodes[file]->DisplayName();
    }
    EXPECT_EQ(std::count(trace.begin(), trace.end(),
                         "Chain step limit reached: the files still to walk are taken as "
                         "contiguous"),
              1);
}

}  // namespace
}  // namespace fatsift::testing
