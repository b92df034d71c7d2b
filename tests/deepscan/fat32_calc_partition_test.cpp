// A computed area: its geometry and the data runs it gives a file from the FAT it is bound to.
#include "deepscan/fat32_calc_partition.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "deepscan/fat_table_analysis.h"
#include "fat/double_fat_table.h"
#include "fat/fat_table.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "support/crafted_volumes.h"
#include "support/hand_built_nodes.h"
#include "support/image_builder.h"

namespace fatsift {
namespace {

// GetSpec answers in two ways: it returns the sector count and, when given a target, fills it with
// the whole geometry. A null target is accepted, so a caller who wants just the count need not
// supply a struct.
TEST(Fat32CalcPartition, HoldsItsGeometry) {
    const AreaSpec geometry{5000, 4, 512, 2, 80'000, kAreaFromRootDirectory};
    Fat32CalcPartition area(geometry, nullptr);
    AreaSpec copy;
    EXPECT_EQ(area.GetSpec(&copy), 80'000);
    EXPECT_EQ(copy.dataStart, 5000);
    EXPECT_EQ(copy.sectorsPerCluster, 4u);
    EXPECT_EQ(copy.bytesPerSector, 512u);
    EXPECT_EQ(copy.rootCluster, 2u);
    EXPECT_EQ(copy.sectorCount, 80'000);
    EXPECT_EQ(copy.evidence, u32{kAreaFromRootDirectory});
    EXPECT_EQ(area.GetSpec(nullptr), 80'000);

    area.SetDataStart(6000);
    area.SetSectorsPerCluster(8);
    EXPECT_EQ(area.GetDataStart(), 6000);
    EXPECT_EQ(area.GetSectorsPerCluster(), 8u);
    EXPECT_EQ(area.GetSectorCount(), 80'000);
    // Data clusters are numbered from 2, so 0 and 1 have no sector and give 0. From there on the
    // sector is the data start plus (cluster - 2) times the cluster size: cluster 10 gives 6000 +
    // 8 * 8 = 6064. The values set just above are used, not those passed to the constructor.
    EXPECT_EQ(area.ClusterSector(0), 0);
    EXPECT_EQ(area.ClusterSector(1), 0);
    EXPECT_EQ(area.ClusterSector(2), 6000);
    EXPECT_EQ(area.ClusterSector(10), 6000 + 64);
}

// The calls go through the interface, so they reach the area by virtual dispatch. They must return
// harmlessly even for an area with default geometry and no reader.
TEST(CalcPartitionInterface, PlaceholderSlotsAnswerNothing) {
    Fat32CalcPartition area(AreaSpec{}, nullptr);
    ICalcPartition& slots = area;
    slots.Noop5();
    slots.Noop9();
    EXPECT_EQ(slots.Query8(), 0u);
    EXPECT_FALSE(slots.Query10());
}

// A FAT32 volume whose file at cluster 5 goes on at 6 and then at 9.
class AreaRunsTest : public ::testing::Test {
protected:
    AreaRunsTest() : builder_(testing::SmallFat32(512)) {
        // The links go into the builder before the device is taken from it, so that the FAT opened
        // on that device shows them.
        builder_.Chain({5, 6, 9});
        device_ = builder_.Device();
        fat_ = CreateDoubleFATTable(&device_, builder_.FatSector(0), kFat32,
                                    builder_.layout().sectorsPerFat, false);
        // The tracker is one instance for the whole process. It is emptied before and after each
        // test so that no FAT runs found elsewhere can influence these walks.
        CFatTableAnalysis::Instance().Clear();
    }
    ~AreaRunsTest() override { CFatTableAnalysis::Instance().Clear(); }

    AreaSpec AreaOf(i64 sectorCount) const {
        return {static_cast<i64>(builder_.FirstDataSector()), 1, 512, 2, sectorCount, 0};
    }

    testing::FatImageBuilder builder_;
    testing::MemoryDevice device_;
    // Declared after the device it reads from, so it is destroyed first.
    std::unique_ptr<CDoubleFATTable> fat_;
};

TEST_F(AreaRunsTest, RunsFollowTheChainWithinTheArea) {
    ASSERT_TRUE(fat_ != nullptr && fat_->IsValid());
    struct Case {
        const char* name;
        i64 sectorCount;
        // Runs are {start, length} in clusters counted from cluster 2. Clusters 5 and 6 merge into
        // {3, 2}, and cluster 9 stands alone as {7, 1}.
        std::vector<DataRun> runs;
    } const cases[] = {
        {"bounded by the device for a count below 2", 1, {{3, 2}, {7, 1}}},
        {"bounded by the area", 5, {{3, 3}}},  // cluster 9 lies past it: the rest follows on
    };
    for (const Case& c : cases) {
        Fat32CalcPartition area(AreaOf(c.sectorCount), &device_);
        area.SetFatTable(fat_.get());
        // 1436 bytes still take three clusters of 512, so the partly filled last cluster has to
        // appear in the runs.
        auto node = testing::MakeNode({.name = "A.BIN", .id = 5, .size = 3 * 512 - 100});
        ASSERT_TRUE(area.BuildDataRuns(node.get())) << c.name;
        std::unique_ptr<IDataRunList> runs(node->properties->CreateRunList());
        ASSERT_NE(runs, nullptr) << c.name;
        EXPECT_EQ(runs->Runs(), c.runs) << c.name;
    }
}

TEST_F(AreaRunsTest, NothingIsBuiltWithoutFatReaderOrProperties) {
    auto node = testing::MakeNode({.name = "A.BIN", .id = 5, .size = 512});
    Fat32CalcPartition noFat(AreaOf(0), &device_);
    EXPECT_FALSE(noFat.BuildDataRuns(node.get()));

    Fat32CalcPartition noReader(AreaOf(0), nullptr);
    noReader.SetFatTable(fat_.get());
    EXPECT_FALSE(noReader.BuildDataRuns(node.get()));

    Fat32CalcPartition area(AreaOf(0), &device_);
    area.SetFatTable(fat_.get());
    EXPECT_FALSE(area.BuildDataRuns(nullptr));
    CFileNode bare;
    EXPECT_FALSE(area.BuildDataRuns(&bare));
}

// In each case the cluster size is zero when multiplied in 32 bits; 128 * 2^25 is 2^32, which
// wraps to 0. Subtracting such a size would never use up the file's bytes, so the walk needs
// another way to stop. The runs themselves are not checked, just that the call returns true.
TEST_F(AreaRunsTest, HostileGeometryEndsTheWalk) {
    struct Case {
        const char* name;
        u32 sectorsPerCluster;
        u32 bytesPerSector;
    } const cases[] = {
        {"no sectors per cluster", 0, 512},
        {"no bytes per sector", 1, 0},
        {"clusters of 2^32 bytes", 128, 1u << 25},
    };
    for (const Case& c : cases) {
        Fat32CalcPartition area({0, c.sectorsPerCluster, c.bytesPerSector, 2, 0, 0}, &device_);
        area.SetFatTable(fat_.get());
        auto node = testing::MakeNode({.name = "B.BIN", .id = 5, .size = 1'000'000});
        EXPECT_TRUE(area.BuildDataRuns(node.get())) << c.name;
    }
}

// Files that share one long chain cannot walk it again and again: the area's walks share one
// budget, and once it is spent a file is taken as contiguous where its chain would go on.
TEST(AreaChainSteps, AreSharedByEveryFileOfTheArea) {
    testing::FatLayout layout = testing::SmallFat32(512);
    layout.totalSectors = 4096;  // room for the chain's 2000 clusters
    testing::FatImageBuilder builder(layout);
    constexpr u32 kLinks = 1000;
    // The chain goes 5, 7, 9 and so on up to 2003, which holds the end mark. No two links are
    // adjacent, so no clusters can merge and a full walk yields 1000 runs.
    for (u32 i = 0; i < kLinks; ++i) {
        builder.SetFatEntry(5 + 2 * i, i + 1 < kLinks ? 7 + 2 * i : 0x0FFFFFFF);
    }
    testing::MemoryDevice device = builder.Device();
    auto fat = CreateDoubleFATTable(&device, builder.FatSector(0), kFat32,
                                    builder.layout().sectorsPerFat, false);
    CFatTableAnalysis::Instance().Clear();
    // One area serves all the files below; a new one for each file would not show the budget being
    // shared.
    Fat32CalcPartition area({static_cast<i64>(builder.FirstDataSector()), 1, 512, 2, 0, 0},
                            &device);
    area.SetFatTable(fat.get());
    std::size_t firstRuns = 0;
    std::size_t lastRuns = 0;
    for (int file = 0; file < 2000; ++file) {
        auto node = testing::MakeNode({.name = "SAME.BIN", .id = 5, .size = kLinks * 512});
        ASSERT_TRUE(area.BuildDataRuns(node.get()));
        std::unique_ptr<IDataRunList> runs(node->properties->CreateRunList());
        (file == 0 ? firstRuns : lastRuns) = runs->Runs().size();
    }
    // The first file still gets its whole chain. Walking it for all 2000 files would take two
    // million steps, so by the last file the budget is spent and the clusters after 5 are taken as
    // contiguous, which leaves just a few runs.
    EXPECT_EQ(firstRuns, kLinks);
    EXPECT_LT(lastRuns, 10u);
}

}  // namespace
}  // namespace fatsift
