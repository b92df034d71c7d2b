#include "fat/cluster_chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fat/double_fat_table.h"
#include "fat/fat_table.h"
#include "fatsift/boot_sector.h"
#include "fatsift/file_properties.h"
#include "fatsift/sector_bitmap.h"
#include "platform/diagnostic_sink.h"
#include "platform/trace.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"
#include "util/byte_order.h"

namespace fatsift {

// Readable runs in failure messages (internal: other test files may print runs their way).
[[maybe_unused]] static void PrintTo(const DataRun& run, std::ostream* out) {
    *out << "(" << run.start << ", " << run.length << ")";
}

[[maybe_unused]] static void PrintTo(const ClusterUse& use, std::ostream* out) {
    *out << use.inUse << " of " << use.checked << " in use";
}

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::MemoryDevice;

constexpr u32 kEnd = 0x0FFFFFFF;
constexpr u32 kClusterBytes = 4096;  // 8 sectors of 512 bytes

// Two copies given entry by entry; GetNext takes the first copy's entry unless it is free.
class FakeFat : public IFATTable {
public:
    FakeFat(std::map<u32, u32> first, std::map<u32, u32> second = {})
        : first_(std::move(first)), second_(std::move(second)) {}

    u32 GetNext(u32 cluster) const override {
        const u32 first = GetFirstCopyEntry(cluster);
        return first != 0 ? first : GetSecondCopyEntry(cluster);
    }
    u32 GetFirstCopyEntry(u32 cluster) const override { return Find(first_, cluster); }
    u32 GetSecondCopyEntry(u32 cluster) const override { return Find(second_, cluster); }

private:
    static u32 Find(const std::map<u32, u32>& copy, u32 cluster) {
        const auto entry = copy.find(cluster);
        return entry != copy.end() ? entry->second : 0;
    }

    std::map<u32, u32> first_;
    std::map<u32, u32> second_;
};

// A FakeFat that counts the walker's calls of GetNext.
class CountingFat : public FakeFat {
public:
    using FakeFat::FakeFat;
    u32 GetNext(u32 cluster) const override {
        ++lookups_;
        return FakeFat::GetNext(cluster);
    }
    u64 lookups() const { return lookups_; }

private:
    mutable u64 lookups_ = 0;
};

// The links of `clusters` (at least one) in order, the last one ending the chain.
std::map<u32, u32> Chain(std::initializer_list<u32> clusters) {
    std::map<u32, u32> links;
    const u32* c = clusters.begin();
    for (; c + 1 != clusters.end(); ++c) {
        links[*c] = *(c + 1);
    }
    links[*c] = kEnd;
    return links;
}

// A volume of 100 data clusters of 4096 bytes (800 sectors), a clean tracker and the trace
// lines collected.
class ClusterChainTest : public ::testing::Test {
protected:
    ClusterChainTest() {
        SetTraceSink([this](std::string_view line) { traces_.emplace_back(line); });
    }
    ~ClusterChainTest() override { SetTraceSink({}); }

    static ChainContext Volume(const IFATTable* fat, u64 sectorLimit = 800) {
        ChainContext volume;
        volume.sectorsPerCluster = 8;
        volume.bytesPerSector = 512;
        volume.sectorLimit = sectorLimit;
        volume.firstDataSector = 100;
        volume.fat = fat;
        return volume;
    }

    static std::optional<std::vector<DataRun>> RunsOf(
        const std::unique_ptr<CFATDataRunList>& list) {
        if (list == nullptr) {
            return std::nullopt;
        }
        return list->Runs();
    }

    std::vector<std::string> traces_;
};

using Runs = std::optional<std::vector<DataRun>>;
const Runs kNoList = std::nullopt;

TEST_F(ClusterChainTest, LiveFileRuns) {
    constexpr ChainDamage kSound = ChainDamage::kNone;
    constexpr ChainDamage kLoops = ChainDamage::kLoops;
    constexpr ChainDamage kBeyond = ChainDamage::kBeyondVolume;
    struct Case {
        const char* name;
        std::map<u32, u32> fat;
        bool withFat;
        u32 first;
        i64 size;
        u64 sectorLimit;
        Runs runs;
        ChainDamage damage;
    } const cases[] = {
        {"contiguous chain", Chain({5, 6, 7}), true, 5, 10000, 800, {{{3, 3}}}, kSound},
        {"chain with a jump", Chain({5, 9, 10}), true, 5, 10000, 800, {{{3, 1}, {7, 2}}}, kSound},
        {"last run sized from what is left",
         Chain({5, 9}),
         true,
         5,
         10000,
         800,
         {{{3, 1}, {7, 2}}},
         kSound},
        {"chain ending early", Chain({5}), true, 5, 12288, 800, {{{3, 3}}}, kSound},
        {"chain longer than the size", Chain({5, 6, 7, 8}), true, 5, 4096, 800, {{{3, 1}}}, kSound},
        {"size described before a jump", Chain({5, 9, 20}), true, 5, 4096, 800, {{{3, 1}}}, kSound},
        {"free link mid-chain", {{5, 6}}, true, 5, 12288, 800, {{{3, 3}}}, kSound},
        {"without a FAT", {}, false, 5, 10000, 800, {{{3, 3}}}, kSound},
        {"ending exactly at the volume end",
         Chain({99, 100, 101}),
         true,
         99,
         12288,
         800,
         {{{97, 3}}},
         kSound},
        // Runs that would pass the volume's end are cut there, and nothing after them is
        // taken; a file none of whose clusters lies within the volume gets no runs.
        {"one sector beyond the volume",
         Chain({99, 100, 101}),
         true,
         99,
         12288,
         799,
         {{{97, 2}}},
         kBeyond},
        {"a middle run beyond the volume",
         Chain({5, 200, 6}),
         true,
         5,
         12288,
         800,
         {{{3, 1}}},
         kBeyond},
        {"a size larger than the volume",
         Chain({5, 6}),
         true,
         5,
         1 << 30,
         800,
         {{{3, 97}}},
         kBeyond},
        {"without a FAT, larger than the volume",
         {},
         false,
         90,
         1 << 30,
         800,
         {{{88, 12}}},
         kBeyond},
        {"bad-cluster mark leads off the volume",
         {{5, kFatBadCluster}},
         true,
         5,
         8192,
         800,
         {{{3, 1}}},
         kBeyond},
        {"empty file, first cluster 0", {}, true, 0, 0, 800, kNoList, kBeyond},
        {"first cluster 1", {}, true, 1, 4096, 800, kNoList, kBeyond},
        {"first cluster 0 without a FAT", {}, false, 0, 4096, 800, kNoList, kBeyond},
        // Chains that come back to a cluster they passed end there; the rest of the size is
        // taken contiguously only where the volume holds it.
        {"loop to the first cluster",
         {{5, 6}, {6, 7}, {7, 5}},
         true,
         5,
         20480,
         800,
         {{{3, 5}}},
         kLoops},
        {"loop after a jump", {{5, 9}, {9, 5}}, true, 5, 12288, 800, {{{3, 1}, {7, 2}}}, kLoops},
        {"loop into the open run",
         {{5, 9}, {9, 10}, {10, 11}, {11, 10}},
         true,
         5,
         20480,
         800,
         {{{3, 1}, {7, 4}}},
         kLoops},
        {"loop of one cluster", {{5, 5}}, true, 5, 8192, 800, {{{3, 2}}}, kLoops},
        {"loop with a size beyond the volume",
         {{5, 6}, {6, 5}},
         true,
         5,
         0xFFFFFFFF,
         800,
         {{{3, 2}}},
         kLoops},
        {"loop after a jump, size beyond the volume",
         {{5, 9}, {9, 10}, {10, 9}},
         true,
         5,
         0xFFFFFFFF,
         800,
         {{{3, 1}, {7, 2}}},
         kLoops},
    };
    for (const Case& c : cases) {
        traces_.clear();
        const FakeFat fat(c.fat);
        ChainDamage damage = ChainDamage::kNone;
        // The data area starts at the volume's start, so that the bound check and the cut at
        // the data area's end agree.
        ChainContext volume = Volume(c.withFat ? &fat : nullptr, c.sectorLimit);
        volume.firstDataSector = 0;
        const auto list = BuildLiveFileRuns(volume, c.first, c.size, false, &damage);
        EXPECT_EQ(RunsOf(list), c.runs) << c.name;
        EXPECT_EQ(damage, c.damage) << c.name;
        if (c.damage == kBeyond) {
            EXPECT_THAT(traces_, ElementsAre("File overflows partition!")) << c.name;
        } else {
            EXPECT_TRUE(traces_.empty()) << c.name;
        }
    }
    // A cut ends where the data area does: 700 sectors after its start at sector 100.
    const FakeFat fat(Chain({5, 6}));
    EXPECT_EQ(RunsOf(BuildLiveFileRuns(Volume(&fat, 800), 5, 1 << 30, false)), Runs({{{3, 84}}}));
}

// What the table says now of a deleted file's clusters, run by run.
TEST_F(ClusterChainTest, ClusterUseOfDeletedFileRuns) {
    struct Case {
        const char* name;
        std::map<u32, u32> fat;
        std::vector<DataRun> runs;
        ClusterUse use;
    } const cases[] = {
        {"all free", {}, {{3, 3}}, {3, 0}},
        {"another file's chain over two of them", Chain({6, 7}), {{3, 3}}, {3, 2}},
        {"all taken, over two runs", {{5, kEnd}, {40, 41}, {41, kEnd}}, {{3, 1}, {38, 2}}, {3, 3}},
        {"a bad cluster is not another file's", {{5, kFatBadCluster}}, {{3, 2}}, {2, 0}},
        {"clusters past the volume are not checked", Chain({100, 101}), {{97, 10}}, {3, 2}},
        {"a run wholly past the volume", {}, {{200, 3}}, {0, 0}},
        {"a sparse run", {}, {{kSparseStart, 4}, {3, 1}}, {1, 0}},
    };
    for (const Case& c : cases) {
        const FakeFat fat(c.fat);
        CFATDataRunList runs;
        for (const DataRun& run : c.runs) {
            runs.AddRun(run);
        }
        EXPECT_EQ(CountClusterUse(Volume(&fat), runs), c.use) << c.name;
    }
    CFATDataRunList runs;
    runs.AddRun({3, 3});
    EXPECT_EQ(CountClusterUse(Volume(nullptr), runs), ClusterUse{}) << "without a table";
}

// The checks of a search share one budget: a file whose clusters no longer fit in what is
// left is not known, and says so once.
TEST_F(ClusterChainTest, ClusterUseChecksStopWhenTheBudgetIsSpent) {
    const FakeFat fat(Chain({5, 6}));
    ChainStepBudget budget(5, "checks spent");
    ChainContext volume = Volume(&fat);
    volume.useCheckBudget = &budget;
    CFATDataRunList runs;
    runs.AddRun({3, 3});
    EXPECT_EQ(CountClusterUse(volume, runs), (ClusterUse{3, 2}));
    EXPECT_EQ(CountClusterUse(volume, runs), ClusterUse{});
    EXPECT_EQ(CountClusterUse(volume, runs), ClusterUse{});
    EXPECT_THAT(traces_, ElementsAre("checks spent"));
}

// Live chains walked with one set of marks shared by all walks (as a search shares them) end
// where the walks with their own record end; a mark left behind would end a later chain early.
TEST_F(ClusterChainTest, LiveChainsEndAlikeWithSharedMarks) {
    struct Case {
        const char* name;
        std::map<u32, u32> fat;
        u32 first;
        i64 size;
        Runs runs;
    } const cases[] = {
        {"loop to the first cluster", {{5, 6}, {6, 7}, {7, 5}}, 5, 20480, {{{3, 5}}}},
        {"the same clusters again", Chain({5, 6, 7, 8}), 5, 16384, {{{3, 4}}}},
        {"loop after a jump", {{5, 9}, {9, 5}}, 5, 12288, {{{3, 1}, {7, 2}}}},
        {"loop into the open run",
         {{5, 9}, {9, 10}, {10, 11}, {11, 10}},
         5,
         20480,
         {{{3, 1}, {7, 4}}}},
        {"loop of one cluster", {{5, 5}}, 5, 8192, {{{3, 2}}}},
        {"a link past the marks", Chain({5, 190, 191}), 5, 12288, {{{3, 1}, {188, 2}}}},
        {"a jumping chain",
         Chain({9, 7, 5, 3, 8}),
         9,
         5 * 4096,
         {{{7, 1}, {5, 1}, {3, 1}, {1, 1}, {6, 1}}}},
    };
    ChainMarks marks(150);
    for (const Case& c : cases) {
        const FakeFat fat(c.fat);
        ChainContext volume = Volume(&fat, 8000);
        const auto own = BuildLiveFileRuns(volume, c.first, c.size, false);
        volume.passedMarks = &marks;
        const auto shared = BuildLiveFileRuns(volume, c.first, c.size, false);
        EXPECT_EQ(RunsOf(own), c.runs) << c.name;
        EXPECT_EQ(RunsOf(shared), c.runs) << c.name;
        EXPECT_FALSE(marks.Test(c.first)) << c.name;
    }
}

TEST_F(ClusterChainTest, DeletedFileRuns) {
    struct Case {
        const char* name;
        std::map<u32, u32> first;
        std::map<u32, u32> second;
        u32 firstCluster;
        i64 size;
        std::vector<DataRun> runs;
        i64 covered;
    } const cases[] = {
        {"all entries free", {}, {}, 5, 12288, {{3, 3}}, 12288},
        {"a used cluster is passed over", {{6, kEnd}}, {}, 5, 12288, {{3, 1}, {5, 2}}, 12288},
        {"another file's chain is passed over",
         {{6, 40}, {40, kEnd}},
         {},
         5,
         12288,
         {{3, 1}, {5, 2}},
         12288},
        {"second copy's link believed at a FAT-sector boundary",
         {},
         {{128, 300}},
         127,
         12288,
         {{125, 2}, {298, 1}},
         12288},
        {"second copy's link doubted inside a FAT sector",
         {},
         {{101, 300}},
         100,
         12288,
         {{98, 1}, {100, 2}},
         12288},
        {"first cluster 0", {}, {}, 0, 12288, {}, 0},
        {"first cluster 1", {}, {}, 1, 12288, {}, 0},
        {"partial last cluster", {}, {}, 5, 5000, {{3, 2}}, 8192},
        // The walk stops at the volume's end; the tail completes the size from there.
        {"chain leaving the volume", {}, {}, 1000, 16384, {{998, 4}}, 8192},
    };
    for (const Case& c : cases) {
        const FakeFat fat(c.first, c.second);
        CFATDataRunList list;
        i64 covered = 0;
        BuildChainRuns(Volume(&fat, 8000), &list, c.firstCluster, c.size, covered);
        EXPECT_THAT(list.Runs(), ElementsAreArray(c.runs)) << c.name;
        EXPECT_EQ(covered, c.covered) << c.name;
    }
}

TEST_F(ClusterChainTest, TheDeletedWalkerStopsAfterAsManyStepsAsTheVolumeHasClusters) {
    // Only the second copy links, at a FAT-sector boundary: the links are believed and lead
    // into a loop, 300 -> 301 -> 300, of a file far larger than the volume.
    const FakeFat fat({}, {{128, 300}, {300, 301}, {301, 300}});
    CFATDataRunList list;
    i64 covered = 0;
    BuildChainRuns(Volume(&fat, 8000), &list, 127, i64{1} << 32, covered);
    EXPECT_EQ(covered, 1000 * i64{kClusterBytes});  // 1000 clusters of 8 sectors
    EXPECT_LE(list.RunCount(), 1001u);
}

// A volume whose boot sector claims 2^32 sectors but whose table has 3072 entries: the walk
// of a deleted file that claims 4 GiB takes no more steps than the table has clusters, and
// the tail still describes the whole size (2^20 clusters) from where the walk stopped.
TEST_F(ClusterChainTest, TheDeletedWalkerIsBoundedByTheTableNotByTheClaimedSize) {
    constexpr u64 kFileClusters = u64{1} << 20;
    struct Case {
        const char* name;
        std::map<u32, u32> second;
        DataRun firstRun;
        DataRun lastRun;
        std::size_t runCount;
    } const cases[] = {
        {"all entries free", {}, {1, kFileClusters}, {1, kFileClusters}, 1},
        // Links believed at a FAT-sector boundary lead into the loop 300 -> 301 -> 300: 126
        // clusters, then the loop's pair 1473 times in 2946 steps, the last pair grown by
        // the tail.
        {"a loop of surviving links",
         {{128, 300}, {300, 301}, {301, 300}},
         {1, 126},
         {298, 2 + kFileClusters - 3072},
         1474},
    };
    for (const Case& c : cases) {
        const CountingFat fat({}, c.second);
        ChainContext volume = Volume(&fat, u64{1} << 32);
        volume.fatEntryCount = 3072;
        CFATDataRunList list;
        i64 covered = 0;
        BuildChainRuns(volume, &list, 3, i64{1} << 32, covered);
        EXPECT_EQ(covered, 3072 * i64{kClusterBytes}) << c.name;
        EXPECT_LE(fat.lookups(), 3 * 3072u) << c.name;
        const std::vector<DataRun> runs = list.Runs();
        ASSERT_EQ(runs.size(), c.runCount) << c.name;
        EXPECT_EQ(runs.front(), c.firstRun) << c.name;
        EXPECT_EQ(runs.back(), c.lastRun) << c.name;
    }
}

// Many entries sharing one chain that jumps at every cluster would each walk all of it; the
// search's step budget is shared by every walk, live and deleted. Once it is spent a walk stops
// where it is and the file is completed contiguously, as a chain that stops short is, and the
// trace says so once.
TEST_F(ClusterChainTest, WalksShareTheSearchsStepBudget) {
    const FakeFat fat(Chain({9, 7, 5, 3, 8}));
    ChainStepBudget budget(6);
    ChainContext volume = Volume(&fat, 8000);
    volume.stepBudget = &budget;
    const i64 size = 5 * i64{kClusterBytes};

    // Four steps: the whole chain.
    EXPECT_EQ(RunsOf(BuildLiveFileRuns(volume, 9, size, false)),
              Runs({{{7, 1}, {5, 1}, {3, 1}, {1, 1}, {6, 1}}}));
    EXPECT_EQ(budget.left(), 2u);
    EXPECT_TRUE(traces_.empty());
    // Two steps left: 9, 7 and 5 are followed; the rest goes on from 5.
    EXPECT_EQ(RunsOf(BuildLiveFileRuns(volume, 9, size, false)), Runs({{{7, 1}, {5, 1}, {3, 3}}}));
    // Spent: a live file is one run from its first cluster, and so is a deleted file.
    EXPECT_EQ(RunsOf(BuildLiveFileRuns(volume, 9, size, false)), Runs({{{7, 5}}}));
    CFATDataRunList deleted;
    i64 covered = 0;
    BuildChainRuns(volume, &deleted, 20, 3 * i64{kClusterBytes}, covered);
    EXPECT_THAT(deleted.Runs(), ElementsAre(DataRun{18, 3}));
    EXPECT_THAT(traces_, ElementsAre("Chain step limit reached: the files still to walk are "
                                     "taken as contiguous"));
}

TEST(ChainStepLimit, FourWalksOfTheVolumeAndAMillionStepsSaturating) {
    EXPECT_EQ(ChainStepLimitFor(0), u64{1} << 20);
    EXPECT_EQ(ChainStepLimitFor(65536), 4 * u64{65536} + (u64{1} << 20));
    EXPECT_EQ(ChainStepLimitFor(~u64{0}), ~u64{0});
}

// Past the first cluster about which neither the table nor the device can tell anything, the
// walker takes the rest of the file at once: the runs and the bytes covered are those of the
// walk cluster by cluster (over a table that is free from there on), with far fewer lookups.
TEST_F(ClusterChainTest, PastTheKnownEndTheRestIsTakenAtOnce) {
    std::map<u32, u32> usedUpToTheEnd;
    for (u32 c = 51; c < 199; ++c) {
        usedUpToTheEnd[c] = c + 1;
    }
    usedUpToTheEnd[199] = kEnd;
    struct Case {
        const char* name;
        std::map<u32, u32> first;
        std::map<u32, u32> second;
        u32 firstCluster;
        i64 size;
        u64 sectorLimit;
        std::vector<DataRun> runs;
    } const cases[] = {
        {"all free", {}, {}, 3, 16384 * i64{kClusterBytes}, 1u << 20, {{1, 16384}}},
        {"a used stretch up to the end",
         usedUpToTheEnd,
         {},
         50,
         40 * i64{kClusterBytes},
         1u << 20,
         {{48, 1}, {198, 39}}},
        {"a believed link past the end",
         {},
         {{128, 5000}},
         127,
         10 * i64{kClusterBytes},
         1u << 20,
         {{125, 2}, {4998, 8}}},
        {"the volume ends first", {}, {}, 3, 16384 * i64{kClusterBytes}, 8000, {{1, 16384}}},
        {"a first cluster past the end", {}, {}, 500, 5 * i64{kClusterBytes}, 1u << 20, {{498, 5}}},
    };
    for (const Case& c : cases) {
        const CountingFat stepwiseFat(c.first, c.second);
        CFATDataRunList stepwise;
        i64 stepwiseCovered = 0;
        BuildChainRuns(Volume(&stepwiseFat, c.sectorLimit), &stepwise, c.firstCluster, c.size,
                       stepwiseCovered);

        const CountingFat fat(c.first, c.second);
        ChainContext volume = Volume(&fat, c.sectorLimit);
        volume.knownClusterEnd = 200;
        CFATDataRunList list;
        i64 covered = 0;
        BuildChainRuns(volume, &list, c.firstCluster, c.size, covered);

        EXPECT_THAT(list.Runs(), ElementsAreArray(c.runs)) << c.name;
        EXPECT_THAT(stepwise.Runs(), ElementsAreArray(c.runs)) << c.name;
        EXPECT_EQ(covered, stepwiseCovered) << c.name;
        EXPECT_LE(fat.lookups(), 3 * 200u) << c.name;
    }
}

TEST_F(ClusterChainTest, ContiguousTail) {
    struct Case {
        const char* name;
        std::vector<DataRun> before;
        i64 size;
        i64 covered;
        std::vector<DataRun> after;
    } const cases[] = {
        {"covered equals the size", {{3, 1}}, 4096, 4096, {{3, 1}}},
        {"after the last run", {{3, 1}, {9, 1}}, 12000, 8192, {{3, 1}, {9, 2}}},
        {"runs that already hold the size", {{3, 3}}, 12288, 0, {{3, 3}}},
        {"empty list", {}, 10000, 0, {{3, 3}}},
        {"empty list, empty file", {}, 0, -1, {}},
    };
    for (const Case& c : cases) {
        CFATDataRunList list;
        for (const DataRun& run : c.before) {
            list.AddRun(run);
        }
        AddContiguousTail(&list, c.size, c.covered, 5, 8, 512);
        EXPECT_THAT(list.Runs(), ElementsAreArray(c.after)) << c.name;
    }
    CFATDataRunList list;
    AddContiguousTail(&list, 10000, 0, 5, 0, 512);
    AddContiguousTail(&list, 10000, 0, 5, 8, 0);
    EXPECT_TRUE(list.IsEmpty());
}

TEST_F(ClusterChainTest, LiveFilesMarkTheirSectorsInTheUsedSectorBitmap) {
    SectorBitmap used;
    ASSERT_EQ(used.Create(1000), 1u);
    ChainContext volume = Volume(nullptr);
    const FakeFat fat(Chain({5, 9}));
    volume.fat = &fat;
    volume.usedSectors = &used;

    // 5000 bytes: cluster 5 whole (sectors 124-131), then 904 bytes of cluster 9 (156, 157).
    ASSERT_NE(BuildLiveFileRuns(volume, 5, 5000, true), nullptr);
    std::vector<u64> marked;
    for (u64 s = 0; s < 1000; ++s) {
        if (used.Test(s) != 0) {
            marked.push_back(s);
        }
    }
    EXPECT_THAT(marked, ElementsAre(124, 125, 126, 127, 128, 129, 130, 131, 156, 157));

    // Runs of several clusters are marked whole, whatever the size leaves of the last one.
    used.Create(1000);
    ASSERT_NE(BuildLiveFileRuns(volume, 9, 5000, true), nullptr);  // 9 is the chain's end
    EXPECT_NE(used.Test(171), 0u);                                 // cluster 10's last sector
    EXPECT_EQ(used.Test(172), 0u);
}

TEST_F(ClusterChainTest, MarksOnlyWhenAskedAndTheBitmapAcceptsThem) {
    struct Case {
        const char* name;
        bool mark;
        u8 markEnabled;
        u8 markSuspended;
        bool marked;
    } const cases[] = {
        {"accepted", true, 1, 0, true},
        {"not asked", false, 1, 0, false},
        {"marks disabled", true, 0, 0, false},
        {"marks suspended", true, 1, 1, false},
    };
    for (const Case& c : cases) {
        SectorBitmap used;
        ASSERT_EQ(used.Create(1000), 1u);
        used.markEnabled = c.markEnabled;
        used.markSuspended = c.markSuspended;
        ChainContext volume = Volume(nullptr);
        volume.usedSectors = &used;
        ASSERT_NE(BuildLiveFileRuns(volume, 5, 4096, c.mark), nullptr) << c.name;
        EXPECT_EQ(used.Test(124) != 0, c.marked) << c.name;
    }
}

TEST_F(ClusterChainTest, FileRunsOfLiveEntriesMarkUnlessDeletedFlagOrSystem) {
    struct Case {
        const char* name;
        u8 deletedEntry;
        u16 attributes;
        bool marked;
    } const cases[] = {
        {"plain file", 0, kAttributeArchive, true},
        {"deleted-entry flag", 1, kAttributeArchive, false},
        {"system file", 0, kAttributeSystem, false},
    };
    for (const Case& c : cases) {
        SectorBitmap used;
        ASSERT_EQ(used.Create(1000), 1u);
        ChainContext volume = Volume(nullptr);
        volume.usedSectors = &used;
        CFATFileProperties file;
        file.SetSize(4096);
        file.SetFirstCluster(5);
        file.SetDeletedEntry(c.deletedEntry);
        file.SetAttributes(c.attributes);
        EXPECT_EQ(RunsOf(BuildFileRuns(volume, file, 5)), Runs({{3, 1}})) << c.name;
        EXPECT_EQ(used.Test(124) != 0, c.marked) << c.name;
    }
}

TEST_F(ClusterChainTest, DeletedFilesRetryFromTheEntrysOwnCluster) {
    const FakeFat fat({});
    struct Case {
        const char* name;
        const IFATTable* fat;
        u32 revised;
        u32 entryCluster;
        Runs runs;
        u32 firstAfter;
    } const cases[] = {
        {"with a FAT, revision kept", &fat, 20, 5, {{{18, 2}}}, 20},
        {"with a FAT, revision gave nothing", &fat, 1, 5, {{{3, 2}}}, 5},
        {"without a FAT, revision kept", nullptr, 20, 5, {{{18, 2}}}, 20},
        {"without a FAT, revision beyond the volume", nullptr, 500, 5, {{{3, 2}}}, 5},
        {"neither fits", nullptr, 500, 600, kNoList, 600},
    };
    for (const Case& c : cases) {
        CFATFileProperties file;
        file.SetStateFlags(kStateDeleted);
        file.SetSize(8000);
        file.SetFirstCluster(c.revised);
        EXPECT_EQ(RunsOf(BuildFileRuns(Volume(c.fat), file, c.entryCluster)), c.runs) << c.name;
        EXPECT_EQ(file.GetFirstCluster(), c.firstAfter) << c.name;
    }
}

// The corpus volume whose file BIGMAMMA claims 4 GiB - 1 bytes over the chain
// 35 -> 36 -> 37 -> 38 -> 39 -> 35.
TEST_F(ClusterChainTest, ALoopingChainOfARealVolumeEndsBounded) {
    const std::string image = "/work/shared/corpus/fatcat/infinite-file.img.gz";
    if (!std::filesystem::exists(image)) {
        GTEST_SKIP() << "no corpus image " << image;
    }
    FATSIFT_REQUIRE_TOOL("gzip");
    const testing::CommandResult unpacked = testing::RunCommand({"gzip", "-dc", image});
    ASSERT_EQ(unpacked.exitCode, 0);
    MemoryDevice device(std::vector<u8>(unpacked.out.begin(), unpacked.out.end()));
    const BootSectorInfo boot(device.bytes().data(), 512, kFat32);
    const auto fat =
        CreateDoubleFATTable(&device, boot.ReservedSectors(), kFat32, boot.SectorsPerFat(), false);
    ASSERT_TRUE(fat->IsValid());
    ChainContext volume;
    volume.sectorsPerCluster = 1;
    volume.bytesPerSector = 512;
    volume.sectorLimit = device.SectorsHeld();
    volume.firstDataSector = 1608;
    volume.fat = fat.get();

    // Sized as the entry says, far beyond the volume: the runs end at the loop.
    ChainDamage damage = ChainDamage::kNone;
    EXPECT_EQ(RunsOf(BuildLiveFileRuns(volume, 35, 0xFFFFFFFF, false, &damage)), Runs({{33, 5}}));
    EXPECT_EQ(damage, ChainDamage::kLoops);
    EXPECT_TRUE(traces_.empty());
    // With a size the volume can hold, every cluster of the loop is described once.
    EXPECT_EQ(RunsOf(BuildLiveFileRuns(volume, 35, 5 * 512, false)), Runs({{33, 5}}));
}

}  // namespace
}  // namespace fatsift
