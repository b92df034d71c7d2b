// The area registry: which area each directory sector found by the scan lies in, what the
// chain walks and runs of directory sectors teach it, and how it answers the rebuild.
#include "deepscan/area_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fat/fat_table.h"
#include "fatsift/file_node.h"
#include "fatsift/searched_partition_info.h"
#include "fatsift/signature_index.h"
#include "platform/diagnostic_sink.h"
#include "platform/dos_time.h"
#include "support/image_builder.h"
#include "support/memory_device.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::MemoryDevice;

// The FAT32 end-of-chain mark, all 28 bits of an entry set.
constexpr u32 kEnd = 0x0FFFFFFF;

// A FAT given entry by entry; a cluster without an entry is free.
class MapFat : public IFATTable {
public:
    explicit MapFat(std::map<u32, u32> links) : links_(std::move(links)) {}
    u32 GetNext(u32 cluster) const override {
        const auto link = links_.find(cluster);
        return link != links_.end() ? link->second : 0;
    }
    // Both copies answer like GetNext, so the tests here do not meet FAT copies that differ.
    u32 GetFirstCopyEntry(u32 cluster) const override { return GetNext(cluster); }
    u32 GetSecondCopyEntry(u32 cluster) const override { return GetNext(cluster); }

private:
    std::map<u32, u32> links_;
};

// Every cluster links to the next one: a chain as long as the walker lets it be.
class EndlessFat : public IFATTable {
public:
    // No end mark comes up in the range the tests use, so a walk has to be stopped by the file
    // size, the area's bounds or the link limit.
    u32 GetNext(u32 cluster) const override { return cluster + 1; }
    u32 GetFirstCopyEntry(u32 cluster) const override { return cluster + 1; }
    u32 GetSecondCopyEntry(u32 cluster) const override { return cluster + 1; }
};

// The arguments are not in the order of AreaSpec: the root cluster comes last here because few
// tests set it. A sector count of 0 means the size is unknown, and the sector size is fixed at
// 512.
AreaSpec Geometry(i64 dataStart, u32 spc, i64 sectorCount = 0,
                  u32 evidence = kAreaFromDirectoryClusters, u32 rootCluster = 2) {
    return {dataStart, spc, 512, rootCluster, sectorCount, evidence};
}

// Sets no dot cluster, so the registry has to place the sector by what it has learned: data
// starts, directory sectors and walked chains.
FileSet DirectorySector(i64 sector) {
    FileSet fs;
    fs.sector = sector;
    return fs;
}

// The "." entry of a directory holds the directory's own cluster, so `dot` alone fixes where the
// sector must lie: data start + (dot - 2) * sectors per cluster. For data start 1000 and 4 sectors
// per cluster, dot 7 gives 1020.
FileSet FirstDirectorySector(i64 sector, u32 dot, u32 dotDot = 0) {
    FileSet fs;
    fs.sector = sector;
    fs.dotCluster = dot;
    fs.dotDotCluster = dotDot;
    return fs;
}

// A registry emptied before and after each test, on a zeroed device of 8192 sectors, with the
// geometry log collected.
class AreaRegistryTest : public ::testing::Test {
protected:
    // Clear comes first because it also drops the reader. The sector size outlives Clear, so it is
    // set to 512 again here; otherwise a test that chose 4096 would pass it on to the next one.
    // The log lines are joined without separators, which is why the tests look for substrings.
    AreaRegistryTest() : device_(std::vector<u8>(8192 * 512)) {
        registry_.Clear();
        registry_.SetReader(&device_, 512);
        SetDiagnosticSink([this](std::string_view line) { log_ += line; });
    }
    // The registry outlives the fixture and holds pointers to `device_` and to FATs local to the
    // test body, and the sink captures `this`. All of them have to be let go before the members
    // are destroyed.
    ~AreaRegistryTest() override {
        registry_.Clear();
        SetDiagnosticSink({});
    }

    // Writes two entries with plausible attributes at `sector`: it looks like a directory.
    void WriteDirectoryLooking(u64 sector) {
        const auto file = testing::ShortEntryBytes("FILE.TXT", kAttrArchive, 9, 10);
        std::copy(file.begin(), file.end(), device_.Sector(sector).begin());
        std::copy(file.begin(), file.end(), device_.Sector(sector).begin() + 32);
    }

    // ClusterOwners maps each recorded cluster to the first cluster of the chain it was reached
    // from. Its keys come in ascending order, so the result can be compared with ElementsAre
    // whatever the order of the walks.
    std::vector<u32> Owned(const Fat32CalcPartition* area) const {
        std::vector<u32> clusters;
        for (const auto& [cluster, first] : area->ClusterOwners()) {
            clusters.push_back(cluster);
        }
        return clusters;
    }

    // One instance shared by all tests of the process; what a test leaves in it would be seen by
    // the next.
    CAreaRegistry& registry_ = CAreaRegistry::Instance();
    MemoryDevice device_;
    std::string log_;
};

// --- Registration ---------------------------------------------------------------------------

TEST_F(AreaRegistryTest, RegistrationKeepsOneAreaPerGeometryAndRootCluster) {
    // The data start, the cluster size and the root cluster together tell areas apart. Registering
    // the same three again returns the existing area, while root cluster 5 or clusters of 8
    // sectors make a new one.
    Fat32CalcPartition* first = registry_.RegisterArea(Geometry(1000, 4));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(registry_.RegisterArea(Geometry(1000, 4)), first);
    Fat32CalcPartition* otherRoot = registry_.RegisterArea(Geometry(1000, 4, 0, 8, 5));
    EXPECT_NE(otherRoot, first);
    EXPECT_NE(registry_.RegisterArea(Geometry(1000, 8)), first);
    EXPECT_EQ(registry_.Areas().size(), 3u);
    EXPECT_EQ(registry_.FindArea(1000, 4), first);
    EXPECT_EQ(first->Reader(), &device_);

    // No sectors per cluster, no bytes per sector and a negative data start are each refused with
    // null, and the list of areas stays as it was.
    EXPECT_EQ(registry_.RegisterArea(Geometry(1000, 0)), nullptr);
    EXPECT_EQ(registry_.RegisterArea({1000, 4, 0, 2, 0, 8}), nullptr);
    EXPECT_EQ(registry_.RegisterArea(Geometry(-1, 4)), nullptr);
    EXPECT_EQ(registry_.Areas().size(), 3u);
}

// A volume known by its boot sector or root directory ends the areas before it once it starts more
// than 0x2800 sectors after them. The distance becomes their sector count: 50,000 - 1000 = 49,000.
// That count replaces an unknown (0) or larger one, so 90,000 is cut and 20,000 stays.
TEST_F(AreaRegistryTest, AVolumeFarBeyondAnAreaEndsIt) {
    struct Case {
        const char* name;
        i64 previousCount;
        i64 newStart;
        u32 evidence;
        i64 expectedCount;
    };
    const Case cases[] = {
        {"boot sector at the distance limit", 0, 1000 + 0x2800, kAreaFromBootSector, 0},
        {"boot sector beyond it", 0, 1000 + 0x2801, kAreaFromBootSector, 0x2801},
        {"root directory beyond it", 0, 50'000, kAreaFromRootDirectory, 49'000},
        {"directory clusters bound nothing", 0, 50'000, kAreaFromDirectoryClusters, 0},
        {"a known shorter area keeps its end", 20'000, 50'000, kAreaFromBootSector, 20'000},
        {"a known longer area is cut", 90'000, 50'000, kAreaFromBootSector, 49'000},
    };
    for (const Case& c : cases) {
        registry_.Clear();
        registry_.SetReader(&device_, 512);
        // This area is more than 0x2800 sectors before the new volume in every row, yet must stay
        // unbounded: the cut goes to the nearest start below the new one, here 1000, and to both
        // cluster sizes registered there.
        registry_.RegisterArea(Geometry(10, 1));
        Fat32CalcPartition* previous = registry_.RegisterArea(Geometry(1000, 4, c.previousCount));
        Fat32CalcPartition* sibling = registry_.RegisterArea(Geometry(1000, 8, c.previousCount));
        registry_.RegisterArea(Geometry(c.newStart, 8, 0, c.evidence));
        EXPECT_EQ(previous->GetSectorCount(), c.expectedCount) << c.name;
        EXPECT_EQ(sibling->GetSectorCount(), c.expectedCount) << c.name;
        EXPECT_EQ(registry_.FindArea(10, 1)->GetSectorCount(), 0) << c.name;
    }
}

// One AttachFat call serves all areas of the geometry, whatever their root cluster. The second
// call finds both already supplied and replaces nothing. The areas hold the caller's pointer, so
// the FAT must live as long as they use it.
TEST_F(AreaRegistryTest, FatsGoToAreasOfTheGeometryThatHaveNone) {
    MapFat first({}), second({});
    Fat32CalcPartition* a = registry_.RegisterArea(Geometry(1000, 4));
    Fat32CalcPartition* b = registry_.RegisterArea(Geometry(1000, 4, 0, 8, 7));
    Fat32CalcPartition* other = registry_.RegisterArea(Geometry(1000, 8));
    registry_.AttachFat(&first, 1000, 4);
    registry_.AttachFat(&second, 1000, 4);
    EXPECT_EQ(a->FatTable(), &first);
    EXPECT_EQ(b->FatTable(), &first);
    EXPECT_EQ(other->FatTable(), nullptr);
}

// The caller gives no sector size, so the area takes the 4096 that was set with the reader. A
// second call returns the same area, and a cluster size of 0 gives null without adding one.
TEST_F(AreaRegistryTest, FindOrCreateMakesAnAreaWithTheDevicesSectorSize) {
    registry_.SetReader(&device_, 4096);
    Fat32CalcPartition* made = registry_.FindOrCreateArea(3000, 16);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetDataStart(), 3000);
    EXPECT_EQ(made->GetSectorsPerCluster(), 16u);
    EXPECT_EQ(made->BytesPerSector(), 4096u);
    EXPECT_EQ(registry_.FindOrCreateArea(3000, 16), made);
    EXPECT_EQ(registry_.FindOrCreateArea(3000, 0), nullptr);
    EXPECT_EQ(registry_.Areas().size(), 1u);
}

// --- Binding --------------------------------------------------------------------------------

// One area at 1000 with 4 sectors per cluster and 400 sectors (clusters 2 to 101); its
// directory sectors 1020 (cluster 7) and, before it, an area at 1000 one sector long in
// clusters of 1 that binds nothing but its start.
TEST_F(AreaRegistryTest, BelongsToAreaByStartDotClusterDirectoryClusterAndWalkedChain) {
    Fat32CalcPartition* area = registry_.RegisterArea(Geometry(1000, 4, 400));
    area->AddDirectorySector(1020);
    // Sector 1388, the start of cluster 99. The row for sector 1389 below binds through this
    // directory sector.
    area->AddDirectorySector(1000 + 4 * (99 - 2));
    MapFat fat({{30, 31}, {31, kEnd}});
    registry_.AttachFat(&fat, 1000, 4);
    registry_.WalkChain(30, 8 * 512);  // a file of two clusters: 30 and 31

    struct Case {
        const char* name;
        FileSet fs;
        bool belongs;
    };
    // Where a dot cluster is given, it decides. Sector 1020 is a known directory sector, but dot 8
    // would put it at 1024, so it is refused; likewise sector 1112 lies in walked cluster 30, but
    // dot 40 points to 1152. In the last row dot 102 does give 1400, but the area's 400 sectors
    // end at 1399.
    const Case cases[] = {
        {"the data start", DirectorySector(1000), true},
        {"a dot cluster that places the sector", FirstDirectorySector(1020, 7), true},
        {"a dot cluster that does not", FirstDirectorySector(1020, 8), false},
        {"inside a directory sector's cluster", DirectorySector(1023), true},
        {"the cluster after it", DirectorySector(1024), false},
        {"a walked cluster", DirectorySector(1000 + 4 * 28 + 2), true},
        {"a walked cluster with another dot", FirstDirectorySector(1000 + 4 * 28, 40), false},
        {"just below the data start", DirectorySector(999), false},
        {"below it, with dot cluster 2", FirstDirectorySector(997, 2), false},
        {"the last cluster of the area", DirectorySector(1000 + 4 * 97 + 1), true},
        {"past the area's end", FirstDirectorySector(1400, 102), false},
    };
    for (const Case& c : cases) {
        // BelongsToArea writes the area into the file set when it accepts it, so each row works on
        // a copy.
        FileSet fs = c.fs;
        EXPECT_EQ(registry_.BelongsToArea(&fs, area), c.belongs) << c.name;
        EXPECT_EQ(fs.area, c.belongs ? area : nullptr) << c.name;
    }
}

TEST_F(AreaRegistryTest, BindTakesTheFirstAreaThatHoldsTheSectorAndLogsIt) {
    // Dot cluster 7 lies at 500 + 5 * 8 = 540 in the first area and at 1000 + 5 * 4 = 1020 in the
    // second, so the first one is passed over.
    registry_.RegisterArea(Geometry(500, 8));
    Fat32CalcPartition* second = registry_.RegisterArea(Geometry(1000, 4));
    Fat32CalcPartition* later = registry_.RegisterArea(Geometry(1020, 4));
    FileSet fs = FirstDirectorySector(1020, 7);
    registry_.Bind(&fs);
    EXPECT_EQ(fs.area, second);
    EXPECT_THAT(log_, HasSubstr("FileSet:1020,belong to [area:1000,clusize:4]"));

    // Nothing in order before it takes the start of `later`, so its start binds there.
    FileSet start = DirectorySector(1020);
    registry_.Bind(&start);
    EXPECT_EQ(start.area, later);

    // Sector 300 lies below every data start. It stays unbound, and the log marks it with
    // asterisks instead of an area.
    FileSet stray = DirectorySector(300);
    registry_.Bind(&stray);
    EXPECT_EQ(stray.area, nullptr);
    EXPECT_THAT(log_, HasSubstr("FileSet:300  *****"));
}

// An area that is already set is checked against the dot cluster. Cluster 7 would be at 1020 with
// 4 sectors per cluster but is at 1040 with 8, so Bind drops the small area and searches again.
TEST_F(AreaRegistryTest, ADotClusterThatDisagreesWithTheAreaLosesItAndIsBoundAgain) {
    Fat32CalcPartition* small = registry_.RegisterArea(Geometry(1000, 4));
    Fat32CalcPartition* large = registry_.RegisterArea(Geometry(1000, 8));
    FileSet fs = FirstDirectorySector(1040, 7);  // cluster 7 of 8 sectors
    fs.area = small;
    registry_.Bind(&fs);
    EXPECT_EQ(fs.area, large);
    EXPECT_THAT(log_, HasSubstr("FileSet:1040 xxxxxx [area:1000,clusize:4] *****"));

    // 0x10000003 clusters of 16 sectors wrap to cluster 3's sector in 32 bits: no agreement.
    Fat32CalcPartition* wide = registry_.RegisterArea(Geometry(2000, 16));
    // (0x10000003 - 2) * 16 is 0x100000010. Its low 32 bits are 0x10, which would give 2000 + 16 =
    // 2016, the very sector of this file set, so the sum has to be made in 64 bits.
    FileSet wrapped = FirstDirectorySector(2016, 0x10000003);
    wrapped.area = wide;
    registry_.Bind(&wrapped);
    EXPECT_EQ(wrapped.area, nullptr);

    FileSet agreeing = FirstDirectorySector(2016, 3);
    agreeing.area = wide;
    registry_.Bind(&agreeing);
    EXPECT_EQ(agreeing.area, wide);
}

// Bind remembers the sectors it has handled. A sector without a dot cluster that found no area the
// first time is not searched for again, even though the area has since learned it as a directory
// sector. A dot cluster gets it bound after all: 1000 + (252 - 2) * 4 = 2000.
TEST_F(AreaRegistryTest, ASectorSeenBeforeIsBoundAgainOnlyWhereAnAreaStarts) {
    Fat32CalcPartition* area = registry_.RegisterArea(Geometry(1000, 4));
    FileSet first = DirectorySector(2000);
    registry_.Bind(&first);
    ASSERT_EQ(first.area, nullptr);

    area->AddDirectorySector(2000);
    FileSet again = DirectorySector(2000);
    registry_.Bind(&again);
    EXPECT_EQ(again.area, nullptr);

    FileSet opening = FirstDirectorySector(2000, 252);
    registry_.Bind(&opening);
    EXPECT_EQ(opening.area, area);

    // An area that starts at the sector opens the search again, but the search goes through the
    // areas in order. The area at 1000 comes first and holds 2000 as a directory sector, so the
    // new area does not get it.
    Fat32CalcPartition* startsThere = registry_.RegisterArea(Geometry(2000, 1));
    FileSet third = DirectorySector(2000);
    registry_.Bind(&third);
    EXPECT_EQ(third.area, area);
    EXPECT_NE(third.area, startsThere);
}

// BindBase registers the geometry if it is not there yet, with directory clusters as its evidence
// and the sector size of the reader, then binds the base file set to it.
TEST_F(AreaRegistryTest, BindBaseRegistersTheAreaAndBindsTheBaseFileSet) {
    FileSet base = FirstDirectorySector(1020, 7);
    registry_.BindBase({1000, 4, 2, 1020, &base});
    Fat32CalcPartition* area = registry_.FindArea(1000, 4);
    ASSERT_NE(area, nullptr);
    AreaSpec geometry;
    area->GetSpec(&geometry);
    EXPECT_EQ(geometry.evidence, u32{kAreaFromDirectoryClusters});
    EXPECT_EQ(geometry.bytesPerSector, 512u);
    EXPECT_EQ(base.area, area);
    EXPECT_THAT(log_, HasSubstr("___FileSet:1020 BaseFDT:1020,belong to 1000,Clu:4"));

    // The last area of the geometry in order takes a base file set.
    Fat32CalcPartition* otherRoot = registry_.RegisterArea(Geometry(1000, 4, 0, 8, 9));
    FileSet next = FirstDirectorySector(1040, 12);
    registry_.BindBase({1000, 4, 2, 1040, &next});
    EXPECT_EQ(next.area, otherRoot);
    // Repeating the call for a file set that is already bound changes nothing.
    registry_.BindBase({1000, 4, 2, 1040, &next});
    EXPECT_EQ(next.area, otherRoot);

    // A negative data start is refused as in RegisterArea, and the file set may be null. The count
    // stays at the two areas made above.
    registry_.BindBase({-4, 4, 2, 0, nullptr});
    EXPECT_EQ(registry_.Areas().size(), 2u);
}

// --- Runs of directory sectors ----------------------------------------------------------------

TEST_F(AreaRegistryTest, RunsOfDirectorySectorsTeachClusterSizes) {
    // A directory cluster of four sectors, two of them empty, then a lone sector.
    std::vector<FileSet> sets = {DirectorySector(100), DirectorySector(101), DirectorySector(104),
                                 DirectorySector(200)};
    // No area is registered in this test: runs are counted whether or not the sectors find an
    // area.
    registry_.Bind(&sets[0]);
    registry_.Bind(&sets[0]);  // the second call for the same sector counts nothing
    registry_.Bind(&sets[1]);
    registry_.NoteEmptySector();
    registry_.NoteEmptySector();
    // A run teaches nothing while it is open, since more sectors could still join it.
    EXPECT_TRUE(registry_.ClusterSizes().empty());
    registry_.Bind(&sets[2]);  // after empty sectors: the run 100-103 ends here
    ASSERT_NE(registry_.CurrentRun(), nullptr);
    // The sector that ended the old run opens the next one. The ended run spans 100 to 103 and
    // counted two directory sectors and two empty ones, so span and count agree on 4.
    EXPECT_EQ(registry_.CurrentRun()->firstSector, 104);
    EXPECT_THAT(registry_.ClusterSizes(), ElementsAre(4u));

    // 104 to 110 spans 6 sectors but counts one: 8 and 1 do not agree.
    registry_.EndRun(110);
    EXPECT_EQ(registry_.CurrentRun(), nullptr);
    registry_.Bind(&sets[3]);
    EXPECT_THAT(registry_.ClusterSizes(), ElementsAre(4u));

    // A directory sector and an empty one, ended by a sector that is no directory.
    registry_.NoteEmptySector();
    // The run from 200 spans two sectors up to 202 and counted two, one directory and one empty,
    // so 2 is learned. The sizes come out in ascending order, not in the order of learning.
    registry_.EndRun(202);
    FileSet last = DirectorySector(300);
    registry_.Bind(&last);
    EXPECT_THAT(registry_.ClusterSizes(), ElementsAre(2u, 4u));
}

// --- Chain walks ----------------------------------------------------------------------------

TEST_F(AreaRegistryTest, DirectoryChainWalkEndsOnACycleAndWhereClustersStopLookingLikeOnes) {
    Fat32CalcPartition* area = registry_.RegisterArea(Geometry(100, 1));
    MapFat fat({{10, 11}, {11, 12}, {12, 10}, {20, 21}, {21, 22}, {22, kEnd}});
    registry_.AttachFat(&fat, 100, 1);
    // With one sector per cluster, cluster n is sector 100 + n - 2. Cluster 22 is left zeroed on
    // purpose so that the walk from 20 has something to stop at.
    for (u64 cluster : {10, 11, 12, 20, 21}) {
        WriteDirectoryLooking(100 + cluster - 2);
    }

    // A size of -1 asks for a directory walk, which reads each linked cluster and goes on only
    // while it looks like a directory. The first cluster is taken without a read, hence two reads
    // for three clusters.
    registry_.WalkChain(10, -1);
    EXPECT_THAT(Owned(area), ElementsAre(10u, 11u, 12u));
    EXPECT_EQ(device_.ReadCount(), 2u);  // clusters 11 and 12; the cycle back to 10 is known

    // Both starting clusters were recorded by the first walk, so neither call reads the device
    // again.
    registry_.WalkChain(10, -1);
    registry_.WalkChain(11, -1);
    EXPECT_EQ(device_.ReadCount(), 2u);

    registry_.WalkChain(20, -1);  // cluster 22 is zeroed: no directory
    EXPECT_THAT(Owned(area), ElementsAre(10u, 11u, 12u, 20u, 21u));
    // The owner of a cluster is the start of its chain, not the cluster that links to it.
    EXPECT_EQ(area->ClusterOwners().at(21), 20u);
    EXPECT_THAT(registry_.WalkedClusters(), ElementsAre(10u, 11u, 12u, 20u, 21u));
}

TEST_F(AreaRegistryTest, FileChainWalkFollowsAtMostTheLinkLimit) {
    Fat32CalcPartition* area = registry_.RegisterArea(Geometry(100, 1));
    EndlessFat fat;
    registry_.AttachFat(&fat, 100, 1);
    // 2^40 bytes would be 2^31 clusters of 512 bytes, far more than the limit allows. The first
    // cluster is not reached by a link, so one cluster more than kMaxChainWalkLinks is recorded.
    registry_.WalkChain(2, i64{1} << 40);
    EXPECT_EQ(area->ClusterOwners().size(), kMaxChainWalkLinks + 1);
    EXPECT_EQ(area->ClusterOwners().rbegin()->first, 2 + kMaxChainWalkLinks);

    // A file of three clusters of 512 bytes.
    registry_.WalkChain(5000, 3 * 512 - 1);
    // 1535 bytes round up to three clusters, 5000 to 5002, none of them recorded before. A file
    // walk relies on the FAT and the size alone and reads no sector.
    EXPECT_EQ(area->ClusterOwners().size(), kMaxChainWalkLinks + 1 + 3);
    EXPECT_EQ(device_.ReadCount(), 0u);
}

TEST_F(AreaRegistryTest, ChainWalksStayWithinEachArea) {
    // 16-sector clusters; 0x10000005 - 2 clusters wrap in 32 bits onto cluster 5's sector.
    Fat32CalcPartition* area = registry_.RegisterArea(Geometry(100, 16));
    // 128 sectors make 8 clusters, 2 to 9. The root cluster 3 keeps this area apart from the
    // unbounded one of the same geometry, and each walk is done for both.
    Fat32CalcPartition* bounded = registry_.RegisterArea(Geometry(100, 16, 16 * 8, 8, 3));
    MapFat fat({{5, 0x10000005}, {0x10000005, 6}, {6, 9}, {9, 10}, {10, kEnd}});
    registry_.AttachFat(&fat, 100, 16);
    // Sector 148 is the start of cluster 5. (0x10000005 - 2) * 16 is 0x100000030, which cut to 32
    // bits gives 48 and so sector 148 again. Made to look like a directory, it would let a wrapped
    // address pass; the expected count of 0 reads shows that the link is refused before anything
    // is read.
    WriteDirectoryLooking(100 + 3 * 16);

    registry_.WalkChain(5, -1);
    EXPECT_THAT(Owned(area), ElementsAre(5u));
    EXPECT_THAT(Owned(bounded), ElementsAre(5u));
    EXPECT_EQ(device_.ReadCount(), 0u);

    // The bounded area holds clusters 2 to 9: its walk stops before 10, the other's does not.
    registry_.WalkChain(6, 10 * 8192);
    EXPECT_THAT(Owned(area), ElementsAre(5u, 6u, 9u, 10u));
    EXPECT_THAT(Owned(bounded), ElementsAre(5u, 6u, 9u));

    // An area without a FAT records the first cluster only; one that does not hold it, nothing.
    Fat32CalcPartition* noFat = registry_.RegisterArea(Geometry(4000, 1, 50));
    // 50 sectors in clusters of one make clusters 2 to 51, so 40 is inside and 60 is not.
    registry_.WalkChain(40, -1);
    registry_.WalkChain(60, -1);
    EXPECT_THAT(Owned(noFat), ElementsAre(40u));
}

// --- Extents and candidates -------------------------------------------------------------------

TEST_F(AreaRegistryTest, ExtentIsTheLastSectorOfTheHighestClusterWithinTheArea) {
    // Clusters 2 to 101 of 4 sectors from 1000.
    Fat32CalcPartition* area = registry_.RegisterArea(Geometry(1000, 4, 400));
    // Areas of one data start and cluster size share their extent even when their root clusters
    // differ; the area with 8 sectors per cluster must not take part.
    Fat32CalcPartition* sibling = registry_.RegisterArea(Geometry(1000, 4, 400, 8, 9));
    Fat32CalcPartition* otherSize = registry_.RegisterArea(Geometry(1000, 8, 400));
    FileSet fs = FirstDirectorySector(1032, 10);
    fs.area = area;

    // With an empty list the file set's own dot cluster still counts: cluster 10 ends at sector
    // 1035.
    registry_.Extend(&fs, {});
    EXPECT_EQ(area->Extent(), 1000 + 8 * 4 + 3);

    std::vector<std::unique_ptr<CFileNode>> nodes;
    // Just the first id may count. 102 is one past the area's last cluster and 1 is below the
    // first. (0x40000002 - 2) * 4 wraps to 0 in 32 bits, and 0x100000032 cut to 32 bits would be
    // 50, so ids have to be checked at full width.
    for (u64 id : {u64{50}, u64{102}, u64{0x40000002}, u64{0x100000032}, u64{1}}) {
        nodes.push_back(std::make_unique<CFileNode>());
        nodes.back()->id = id;
    }
    std::vector<CFileNode*> list;
    for (const auto& node : nodes) {
        list.push_back(node.get());
    }
    registry_.Extend(&fs, list);
    EXPECT_EQ(area->Extent(), 1000 + 48 * 4 + 3);
    EXPECT_EQ(sibling->Extent(), area->Extent());
    EXPECT_EQ(otherSize->Extent(), 0);

    // Only a larger cluster raises the extent.
    nodes[0]->id = 20;
    registry_.Extend(&fs, {nodes[0].get()});
    EXPECT_EQ(area->Extent(), 1000 + 48 * 4 + 3);

    // Cluster 60 would raise the extent to 1235, but a file set without an area has nothing to
    // extend.
    FileSet unbound = FirstDirectorySector(1200, 60);
    registry_.Extend(&unbound, {});
    EXPECT_EQ(area->Extent(), 1000 + 48 * 4 + 3);
}

TEST_F(AreaRegistryTest, AnAreaOfUnknownSizeIsBoundedByTheDevice) {
    // 8192 sectors: from 8000, 48 whole clusters of 4 sectors (2 to 49).
    Fat32CalcPartition* area = registry_.RegisterArea(Geometry(8000, 4));
    // ClusterEnd is one past the last cluster. Cluster 49 ends at 8000 + 47 * 4 + 3 = 8191, the
    // last sector of the device, and extending to cluster 50 is ignored.
    EXPECT_EQ(area->ClusterEnd(), 50u);
    area->ExtendToCluster(49);
    EXPECT_EQ(area->Extent(), 8191);
    area->ExtendToCluster(50);
    EXPECT_EQ(area->Extent(), 8191);
}

TEST_F(AreaRegistryTest, SyncCandidateMakesTheCandidateReachTheExtent) {
    Fat32CalcPartition* area = registry_.RegisterArea(Geometry(1000, 4));
    area->ExtendToCluster(100);  // extent 1000 + 98 * 4 + 3 = 1395
    area->AddDirectorySector(1020);

    CFATSearchedPartitionInfo candidate;
    candidate.startSector = 900;
    candidate.dataStartSector = 1000;
    candidate.sectorsPerCluster = 4;
    candidate.totalSectors = 300;
    candidate.clusterCount = 50;
    // The candidate is found by its data start and cluster size. Its 300 sectors and 50 clusters
    // fall short of the extent, so they grow to 496 sectors, counted from the start sector 900,
    // and to the 99 clusters from 2 to 100.
    registry_.SyncCandidate(&candidate);
    EXPECT_EQ(candidate.highestSector, 1395u);
    EXPECT_EQ(candidate.totalSectors, 1395u - 900 + 1);
    EXPECT_EQ(candidate.clusterCount, 99u);
    EXPECT_TRUE(candidate.directorySectors.empty());  // one directory sector is not enough

    area->AddDirectorySector(1040);
    // Totals that already reach past the extent are left alone: the sync can raise them but does
    // not shrink them.
    candidate.totalSectors = 5000;
    candidate.clusterCount = 1200;
    registry_.SyncCandidate(&candidate);
    EXPECT_EQ(candidate.totalSectors, 5000u);
    EXPECT_EQ(candidate.clusterCount, 1200u);
    EXPECT_THAT(candidate.directorySectors, ElementsAre(1020, 1040));

    // The candidate's list was filled by the sync before, so a directory sector learned later is
    // not added to it.
    area->AddDirectorySector(1060);
    registry_.SyncCandidate(&candidate);
    EXPECT_THAT(candidate.directorySectors, ElementsAre(1020, 1040));

    // There is no area with 8 sectors per cluster at 1000, so the candidate stays untouched.
    CFATSearchedPartitionInfo elsewhere;
    elsewhere.dataStartSector = 1000;
    elsewhere.sectorsPerCluster = 8;
    registry_.SyncCandidate(&elsewhere);
    EXPECT_EQ(elsewhere.highestSector, 0u);
}

// --- The host's choice --------------------------------------------------------------------

class RebindTest : public AreaRegistryTest {
protected:
    // The base constructor has already cleared the registry, so the index set here stays in place.
    // `chosen_` is keyed by data start and cluster size and points to the partition itself, so a
    // test can change the partition afterwards and Rebind sees it.
    RebindTest() {
        registry_.SetSignatureIndex(&index_);
        chosenPartition_.dataStartSector = 3000;
        chosenPartition_.sectorsPerCluster = 8;
        chosen_[{3000, 8}] = &chosenPartition_;
    }

    void WriteEntry(u64 sector, u32 slot, std::span<const u8, kDirEntrySize> entry) {
        std::copy(entry.begin(), entry.end(), device_.Sector(sector).begin() + 32 * slot);
    }

    SignatureIndex index_;
    CFATSearchedPartitionInfo chosenPartition_;
    ChosenGeometries chosen_;
};

TEST_F(RebindTest, AFirstDirectorySectorMovesToTheChosenAreaAndLeavesItsOldOneAlone) {
    // Cluster 12 of 8 sectors from 3000 is sector 3080; the scan had bound it elsewhere.
    Fat32CalcPartition* old = registry_.RegisterArea(Geometry(1000, 4));
    // Slots 0 and 1 hold the "." and ".." entries that open a directory, so the device agrees with
    // the dot cluster given in the file set.
    WriteEntry(3080, 0, testing::ShortEntryBytes(".", kAttrDirectory, 12, 0));
    WriteEntry(3080, 1, testing::ShortEntryBytes("..", kAttrDirectory, 0, 0));
    FileSet moved = FirstDirectorySector(3080, 12);
    moved.area = old;
    FileSet stays = DirectorySector(1500);
    stays.area = old;

    registry_.Rebind(&moved, chosen_);
    // Sector 1500 has no dot cluster and is zeroed on the device, so nothing ties it to the chosen
    // geometry and it keeps its area.
    registry_.Rebind(&stays, chosen_);
    Fat32CalcPartition* chosenArea = registry_.FindArea(3000, 8);
    ASSERT_NE(chosenArea, nullptr);
    EXPECT_EQ(moved.area, chosenArea);
    EXPECT_EQ(stays.area, old);
    // Rebind must point the file set at another area, not rewrite the old one: other file sets
    // still use it, and the list is keyed by the data start, which would no longer match.
    EXPECT_EQ(old->GetDataStart(), 1000);
    EXPECT_EQ(old->GetSectorsPerCluster(), 4u);
    for (const auto& [start, area] : registry_.Areas()) {
        EXPECT_EQ(start, area->GetDataStart());
    }

    // Bound to a chosen geometry already: nothing changes.
    registry_.Rebind(&moved, chosen_);
    EXPECT_EQ(moved.area, chosenArea);
}

TEST_F(RebindTest, AnotherSectorMovesWhereItsFirstFileHasASignature) {
    // A long-name slot, then a file at cluster 20: sector 3000 + 18 * 8 = 3144.
    const std::array<u8, kDirEntrySize> slot = [] {
        std::array<u8, kDirEntrySize> bytes{};
        bytes[0] = 0x41;
        bytes[11] = kAttrLongName;
        return bytes;
    }();
    // The long-name slot has no file data of its own, so the first file is the entry after it.
    WriteEntry(5000, 0, slot);
    WriteEntry(5000, 1, testing::ShortEntryBytes("PHOTO.JPG", kAttrArchive, 20, 4000));
    FileSet fs = DirectorySector(5000);

    // The computed sector alone proves nothing. Without a signature at 3144 the file set stays
    // unbound.
    registry_.Rebind(&fs, chosen_);
    EXPECT_EQ(fs.area, nullptr);

    // The registry reads the test's own index, so an entry added after SetSignatureIndex takes
    // effect at the next call.
    index_.signatures[3144] = {4000, 1};
    registry_.Rebind(&fs, chosen_);
    EXPECT_EQ(fs.area, registry_.FindArea(3000, 8));

    // A cluster past the chosen partition's clusters is placed nowhere.
    chosenPartition_.clusterCount = 18;  // clusters 2 to 19
    FileSet past = DirectorySector(5000);
    registry_.Rebind(&past, chosen_);
    EXPECT_EQ(past.area, nullptr);
}

// The sector is zeroed, with neither a dot entry nor a file to go by. Being the data start of a
// chosen partition is enough, and the area is made if it does not exist.
TEST_F(RebindTest, AnUnboundSectorAtAChosenDataStartTakesThatArea) {
    FileSet fs = DirectorySector(3000);
    registry_.Rebind(&fs, chosen_);
    ASSERT_NE(fs.area, nullptr);
    EXPECT_EQ(fs.area->GetDataStart(), 3000);
    EXPECT_EQ(fs.area->GetSectorsPerCluster(), 8u);
}

// --- The rebuild's questions ----------------------------------------------------------------

TEST_F(AreaRegistryTest, BelongsToBindsByDirectoryClusterAndAnswersByGeometry) {
    // With no file set there is nothing to rule out, so the answer is yes even before any area is
    // registered.
    EXPECT_TRUE(registry_.BelongsTo(nullptr, 1000, 4, {}));
    registry_.RegisterArea(Geometry(500, 8));
    Fat32CalcPartition* area = registry_.RegisterArea(Geometry(1000, 4));
    area->AddDirectorySector(1020);

    FileSet inside = DirectorySector(1023);
    // Directory sector 1020 opens cluster 7, sectors 1020 to 1023, so the call binds 1023 to that
    // area. From then on the answer is whether the area's data start and cluster size match those
    // asked for.
    EXPECT_TRUE(registry_.BelongsTo(&inside, 1000, 4, {}));
    EXPECT_EQ(inside.area, area);
    EXPECT_FALSE(registry_.BelongsTo(&inside, 1000, 8, {}));

    // The next cluster's first sector is not in the directory sector's cluster.
    FileSet next = DirectorySector(1024);
    // An unbound file set is not refused: the answer is yes while its area stays null.
    EXPECT_TRUE(registry_.BelongsTo(&next, 1000, 4, {}));
    EXPECT_EQ(next.area, nullptr);
}

TEST_F(AreaRegistryTest, WithOneChosenPartitionAnUnboundFileSetGoesToTheFirstArea) {
    Fat32CalcPartition* first = registry_.RegisterArea(Geometry(500, 8));
    registry_.RegisterArea(Geometry(1000, 4));
    // While exactly one partition is chosen, a file set that fits nowhere can be given to the
    // first area in order. With the second count below that is no longer clear, so the file set
    // stays unbound, though still not refused.
    registry_.CountChosenPartition();
    FileSet fs = DirectorySector(7000);
    EXPECT_TRUE(registry_.BelongsTo(&fs, 500, 8, {}));
    EXPECT_EQ(fs.area, first);

    registry_.CountChosenPartition();
    FileSet other = DirectorySector(7000);
    EXPECT_TRUE(registry_.BelongsTo(&other, 1000, 4, {}));
    EXPECT_EQ(other.area, nullptr);
}

TEST_F(AreaRegistryTest, AnUnboundDirectoryMadeBeforeTheRootIsNoPartOfItsVolume) {
    u64 rootTime = 0;
    ASSERT_TRUE(DosDateTimeToFileTime(0x5A21, 0x6000, &rootTime));  // 2025-01-01 12:00
    // The time is kept for the volume whose data starts at 3000. The same buffer asked about for
    // 4000 has no root time to be compared with and is accepted in every row.
    registry_.RememberRootTime(3000, rootTime);

    struct Case {
        const char* name;
        u16 date;
        u16 time;
        bool belongs;
    };
    // The dates pack year since 1980, month and day, the times hour, minute and two-second steps:
    // 0x5A22 is the day after the root's, and 0x5000 is 10:00 against its 12:00. An equal time is
    // still accepted, and a stamp with month and day 0 is not held against the directory.
    const Case cases[] = {
        {"made after the root", 0x5A22, 0x6000, true},
        {"made with it", 0x5A21, 0x6000, true},
        {"made before it", 0x5A21, 0x5000, false},
        {"no valid stamp", 0x0000, 0x0000, true},
    };
    for (const Case& c : cases) {
        std::vector<u8> buffer(512);
        buffer[0] = 0x41;
        buffer[11] = kAttrLongName;
        const auto entry = testing::ShortEntryBytes("DOC.TXT", kAttrArchive, 5, 10);
        std::copy(entry.begin(), entry.end(), buffer.begin() + 32);
        // Bytes 14 and 16 of a directory entry hold its creation time and date. The entry sits at
        // byte 32, behind a long-name slot that has to be skipped to reach the stamp.
        StoreLe16(&buffer[32 + 14], c.time);
        StoreLe16(&buffer[32 + 16], c.date);
        FileSet fs = DirectorySector(6000);
        EXPECT_EQ(registry_.BelongsTo(&fs, 3000, 8, buffer), c.belongs) << c.name;
        FileSet elsewhere = DirectorySector(6000);
        EXPECT_TRUE(registry_.BelongsTo(&elsewhere, 4000, 8, buffer)) << c.name;
    }
    // Without the sector's bytes there is no creation time to compare, so the file set is
    // accepted.
    FileSet noBuffer = DirectorySector(6000);
    EXPECT_TRUE(registry_.BelongsTo(&noBuffer, 3000, 8, {}));
}

TEST_F(AreaRegistryTest, ParkedBuffersAreKeptOncePerClusterInEveryAreaOfTheGeometry) {
    Fat32CalcPartition* a = registry_.RegisterArea(Geometry(1000, 4));
    Fat32CalcPartition* b = registry_.RegisterArea(Geometry(1000, 4, 0, 8, 9));
    Fat32CalcPartition* other = registry_.RegisterArea(Geometry(1000, 8));
    const std::vector<u8> carried(96, 0x41);
    const std::vector<u8> later(32, 0x42);
    // The first buffer for a cluster wins, so the second call for 7 is ignored. The one for 9 is a
    // byte longer than a sector and is not kept; at sector 1028 it would otherwise turn up in the
    // search below.
    registry_.ParkBuffer(1000, 4, 7, carried);
    registry_.ParkBuffer(1000, 4, 7, later);
    registry_.ParkBuffer(1000, 4, 9, std::vector<u8>(513, 0x43));
    registry_.ParkBuffer(1000, 4, 11, later);

    // The end of the range is not included: cluster 11 starts at 1000 + 9 * 4 = 1036 and is left
    // out, while cluster 7 at 1020 is found.
    const auto found = registry_.FindParkedBuffers(1000, 4, 1020, 1036);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->sector, 1020);
    EXPECT_EQ(found[0]->cluster, 7u);
    EXPECT_EQ(found[0]->bytes, carried);
    EXPECT_EQ(b->FindParkedBuffers(0, 2000).size(), 2u);
    EXPECT_TRUE(other->FindParkedBuffers(0, 2000).empty());

    // Dropping works like parking, on every area of the geometry. Cluster 11 stays in both, and
    // asking for a geometry without an area gives an empty result.
    registry_.DropParkedBuffer(1000, 4, 7);
    EXPECT_TRUE(a->FindParkedBuffers(1020, 1036).empty());
    EXPECT_TRUE(b->FindParkedBuffers(1020, 1036).empty());
    EXPECT_EQ(a->FindParkedBuffers(0, 2000).size(), 1u);
    EXPECT_TRUE(registry_.FindParkedBuffers(2000, 4, 0, 9000).empty());
}

TEST_F(AreaRegistryTest, ClearEmptiesEverythingButTheSectorSize) {
    registry_.RegisterArea(Geometry(1000, 4));
    MapFat fat({{10, kEnd}});
    registry_.AttachFat(&fat, 1000, 4);
    registry_.WalkChain(10, 512);
    FileSet fs = DirectorySector(1000);
    registry_.Bind(&fs);
    registry_.TreeSectors().insert(5);
    registry_.SetTreeValue(7);
    // Set last, so that the 4096 expected after Clear cannot come from the fixture's 512.
    registry_.SetReader(&device_, 4096);

    registry_.Clear();
    EXPECT_TRUE(registry_.Areas().empty());
    EXPECT_TRUE(registry_.WalkedClusters().empty());
    EXPECT_TRUE(registry_.TreeSectors().empty());
    EXPECT_EQ(registry_.TreeValue(), -1);
    EXPECT_EQ(registry_.CurrentRun(), nullptr);
    EXPECT_EQ(registry_.BytesPerSector(), 4096u);
    // Clear also forgets the reader, so an area made afterwards has none until SetReader is called
    // again.
    EXPECT_EQ(registry_.FindOrCreateArea(1000, 4)->Reader(), nullptr);
}

}  // namespace
}  // namespace fatsift
