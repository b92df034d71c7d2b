/*
 * Runs CFATQuickSearch over FAT volumes held in memory and checks the result code, the partition
 * record, the roots passed to the sink and the trace. The first group edits images from
 * FatImageBuilder to provoke one outcome at a time; the second searches volumes made by mkfs.fat.
 * The searcher must be given its sink before Search, which Run does for the first group. Known
 * FATs and registered nodes live in process-wide singletons, so they are cleared between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "deepscan/fat_table_analysis.h"
#include "fatsift/file_node.h"
#include "fatsift/result_codes.h"
#include "fatsift/result_sink.h"
#include "fatsift/search_callback.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "quick/fat_quick_search.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::MemoryDevice;

// Takes ownership of each root and node it is given, which keeps them readable after Search
// returns and frees them with the sink. Parents, sizes and the int pointer are ignored.
class CollectingSink : public IResultSink {
public:
    void AddRoot(CFileSystemNode* root, u64, u64, u64) override { roots.emplace_back(root); }
    u32 AddNode(CFileNode* node, CFileNode*, int*) override {
        nodes.emplace_back(node);
        return 1;
    }
    std::vector<std::unique_ptr<CFileSystemNode>> roots;
    std::vector<std::unique_ptr<CFileNode>> nodes;
};

// Answers with fixed values that a test sets beforehand. The defaults, running and no stop
// requested, let a search go through.
class ScriptedCallback : public ISearchCallback {
public:
    u32 IsRunning() override { return running; }
    bool IsStopRequested() override { return stopRequested; }
    u32 running = 1;
    bool stopRequested = false;
};

class QuickSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTraceSink([this](std::string_view line) { trace.emplace_back(line); });
        // Cleared before the test as well as after it, because a test here expects an exact number
        // of known FATs and leftovers would change it.
        CFatTableAnalysis::Instance().Clear();
    }
    void TearDown() override {
        SetTraceSink({});
        CNodeRegistry::Instance().DeleteAll();
        CFatTableAnalysis::Instance().Clear();
    }

    // May be called repeatedly in one test: the record is then that of the latest search, while
    // roots and trace lines pile up in the fixture.
    u32 Run(MemoryDevice& device, ISearchCallback* callback = nullptr) {
        searcher.SetResultSink(&sink);
        return searcher.Search(&device, callback);
    }

    CFATQuickSearch searcher;
    CollectingSink sink;
    std::vector<std::string> trace;
};

TEST_F(QuickSearchTest, Fat16VolumeFillsTheRecordAndReportsItsRoot) {
    FatImageBuilder builder = FatImageBuilder::Fat16();
    MemoryDevice device = builder.Device();
    EXPECT_EQ(Run(device), kResultOk);

    const CFATSearchedPartitionInfo& record = searcher.partition;
    EXPECT_EQ(record.fatType, 2u);  // the record says FAT32 whatever the volume is
    // The mask stands on both sides, so each of its bits must be set while other bits are ignored.
    EXPECT_EQ(record.evidenceFlags & 0x3C3u, 0x3C3u);
    EXPECT_EQ(record.startSector, 0u);
    EXPECT_EQ(record.dataStartSector, builder.FirstDataSector());
    EXPECT_EQ(record.sectorsPerCluster, 4u);
    EXPECT_EQ(record.bytesPerSector, 512u);
    // One less than the device's sector count: a device that reports 1000 sectors gives 999.
    EXPECT_EQ(record.totalSectors, device.GetSectorCount() - 1);

    ASSERT_EQ(sink.roots.size(), 1u);
    CFileSystemNode& root = *sink.roots[0];
    EXPECT_STREQ(root.DisplayName(), "FAT16");
    // The root gets 1 for this FAT16 volume although the record above holds 2, so the two type
    // fields cannot stand in for each other.
    EXPECT_EQ(root.GetFileSystemType(), 1u);
    EXPECT_EQ(root.id, 0u);
    u64 dataStart = 0;
    u32 sectorsPerCluster = 0;
    root.GetClusterGeometry(&dataStart, &sectorsPerCluster);
    EXPECT_EQ(dataStart, builder.FirstDataSector());
    EXPECT_EQ(sectorsPerCluster, 4u);
    EXPECT_TRUE(root.IsDirectory());
}

TEST_F(QuickSearchTest, ZeroedSectorZeroFallsBackToTheFat32Backup) {
    FatImageBuilder builder = FatImageBuilder::Fat32();
    MemoryDevice device = builder.Device();
    // Wipes the boot sector in the device's own memory, leaving the backup at sector 6 as the one
    // boot sector to find.
    std::fill(device.Sector(0).begin(), device.Sector(0).end(), 0);
    EXPECT_EQ(Run(device), kResultOk);
    // Compared with the search that used sector 0, the low bits expected are 0xC instead of 0x3;
    // the 0x3C0 part is the same in both.
    EXPECT_EQ(searcher.partition.evidenceFlags & 0x3CCu, 0x3CCu);
    ASSERT_EQ(sink.roots.size(), 1u);
    EXPECT_STREQ(sink.roots[0]->DisplayName(), "FAT32");
    EXPECT_EQ(searcher.partition.dataStartSector, builder.FirstDataSector());
    // Both FAT copies are known to the tracker the chain walker asks.
    const auto& knownFats = CFatTableAnalysis::Instance().KnownFats();
    ASSERT_EQ(knownFats.size(), 2u);
    // The map is keyed by the sector at which each FAT copy starts, so a wrong start sector makes
    // at() throw and fails the test.
    EXPECT_EQ(knownFats.at(static_cast<i64>(builder.FatSector(0))), 16);
    EXPECT_EQ(knownFats.at(static_cast<i64>(builder.FatSector(1))), 16);
}

TEST_F(QuickSearchTest, NoBootSectorGivesItsCodeAndTracesWhy) {
    MemoryDevice device(std::vector<u8>(512 * 64, 0));
    EXPECT_EQ(Run(device), kResultNoBootSector);
    EXPECT_TRUE(sink.roots.empty());
    // The whole vector is compared, so the order counts too: sector 0 is tried first, then sector
    // 6, and the general failure line comes last.
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "Boot sector at sector 0 refused: no FAT16 or FAT32 label",
                         "Boot sector at sector 6 refused: no FAT16 or FAT32 label",
                         "Failed to read DBR information!",
                     }));
}

TEST_F(QuickSearchTest, SoundBootSectorsOverForeignTablesTraceWhatTheTablesHold) {
    FatImageBuilder builder = FatImageBuilder::Fat32();
    // Twelve bytes cover entries 0 to 2 of a FAT32 table, at four bytes each. Both copies are
    // overwritten while both boot sectors stay intact, so the refusal can come only from the
    // tables.
    const std::vector<u8> zeros(12, 0);
    builder.WriteBytes(builder.FatSector(0), 0, zeros);
    builder.WriteBytes(builder.FatSector(1), 0, zeros);
    MemoryDevice device = builder.Device();
    // The code is the same as for a disk without any boot sector; the trace is what tells the two
    // cases apart.
    EXPECT_EQ(Run(device), kResultNoBootSector);
    const std::string why =
        " refused: FAT copy 1: entry 0 (0x00000000) is not a media mark; FAT copy 2: entry 0 "
        "(0x00000000) is not a media mark";
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "Boot sector at sector 0" + why,
                         "Boot sector at sector 6" + why,
                         "Failed to read DBR information!",
                     }));
}

TEST_F(QuickSearchTest, TotalSectorsComeFromTheDeviceWhenItKnowsThem) {
    MemoryDevice device = FatImageBuilder::Fat32().Device();
    device.ReportSectorCount(1000);
    Run(device);
    EXPECT_EQ(searcher.partition.totalSectors, 999u);

    MemoryDevice unknown = FatImageBuilder::Fat32().Device();
    // A count of 0 means the device does not know its size. The boot sector's 2048 is then used as
    // it stands, without the subtraction of one that applies to the device's count.
    unknown.ReportSectorCount(0);
    Run(unknown);
    EXPECT_EQ(searcher.partition.totalSectors, 2048u);  // the boot sector's count
}

TEST_F(QuickSearchTest, VolumeLabelNamesTheRootUnlessTheHostNamedIt) {
    FatImageBuilder builder = FatImageBuilder::Fat16();
    // Attribute 0x08 marks a directory entry as the volume label. No volume info is set in this
    // test, so nothing competes with the label.
    builder.WriteDirEntry(builder.RootDirSector(), 0, "CARD LABEL", 0x08, 0, 0);
    MemoryDevice device = builder.Device();
    Run(device);
    ASSERT_EQ(sink.roots.size(), 1u);
    EXPECT_STREQ(sink.roots[0]->volumeName.get(), "CARD LABEL");
}

TEST_F(QuickSearchTest, HostDescriptionNamesTheRoot) {
    FoundVolumeInfo info;
    info.description = "Camera card";
    searcher.SetVolumeInfo(&info);
    FatImageBuilder builder = FatImageBuilder::Fat32();
    // The root directory of this FAT32 volume starts at cluster 2. The label is there to be found,
    // so the expected name shows that the host's description takes precedence.
    builder.WriteDirEntry(builder.ClusterSector(2), 0, "THE LABEL", 0x08, 0, 0);
    MemoryDevice device = builder.Device();
    Run(device);
    ASSERT_EQ(sink.roots.size(), 1u);
    ASSERT_NE(sink.roots[0]->volumeName, nullptr);
    EXPECT_STREQ(sink.roots[0]->volumeName.get(), "Camera card");
}

TEST_F(QuickSearchTest, CallbackDecidesTheOutcome) {
    MemoryDevice device = FatImageBuilder::Fat32().Device();

    ScriptedCallback stopped;
    stopped.stopRequested = true;
    // A requested stop counts as success, so the result code alone does not show that anything was
    // searched; the empty sink does.
    EXPECT_EQ(Run(device, &stopped), kResultOk);
    EXPECT_TRUE(sink.roots.empty());  // nothing is created after a stop at the start

    ScriptedCallback notRunning;
    // Unlike a stop request, a callback that reports it is not running gets a result code of its
    // own.
    notRunning.running = 0;
    EXPECT_EQ(Run(device, &notRunning), kResultNotRunning);
}

}  // namespace
}  // namespace fatsift

namespace fatsift {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// One mkfs.fat run and what the search should make of it. Sizes and FAT widths are strings because
// they go straight onto the command line. The root name is not looked at when a failure is
// expected.
struct ToolVolume {
    const char* name;
    const char* fatBits;  // "12", "16" or "32"
    const char* sizeKiB;
    u32 expectedResult;
    const char* expectedRootName;
};

class QuickSearchOnToolVolumes : public ::testing::TestWithParam<ToolVolume> {
protected:
    void TearDown() override {
        SetTraceSink({});
        CNodeRegistry::Instance().DeleteAll();
        CFatTableAnalysis::Instance().Clear();
    }
};

TEST_P(QuickSearchOnToolVolumes, RecognisesTheVolumeOrSaysWhyNot) {
    const ToolVolume& c = GetParam();
    TempDir dir;
    const std::string image = dir.File("volume.img");
    // The -C option creates the image file and takes its size in KiB, so 20000 gives 40000 sectors
    // of 512 bytes. The -F option forces the FAT width instead of letting the tool choose one by
    // size.
    FATSIFT_RUN_TOOL("mkfs.fat", "-C", image, c.sizeKiB, "-F", c.fatBits, "-n", "MYLABEL");
    const std::string bytes = ReadFileBytes(image);
    MemoryDevice device(std::vector<u8>(bytes.begin(), bytes.end()));

    std::vector<std::string> trace;
    SetTraceSink([&trace](std::string_view line) { trace.emplace_back(line); });
    CFATQuickSearch searcher;
    CollectingSink sink;
    searcher.SetResultSink(&sink);
    EXPECT_EQ(searcher.Search(&device, nullptr), c.expectedResult);
    if (c.expectedResult != kResultOk) {
        // Only FAT12 is refused; its sector 6 lies inside the first FAT.
        EXPECT_EQ(trace, (std::vector<std::string>{
                             "Boot sector at sector 0 refused: a FAT12 boot sector, which is "
                             "not searched",
                             "Boot sector at sector 6 refused: no FAT16 or FAT32 label",
                             "Failed to read DBR information!",
                         }));
        EXPECT_TRUE(sink.roots.empty());
        // Leaves before the root checks, since a refused volume has no root to index.
        return;
    }
    ASSERT_EQ(sink.roots.size(), 1u);
    EXPECT_STREQ(sink.roots[0]->DisplayName(), c.expectedRootName);
    EXPECT_STREQ(sink.roots[0]->volumeName.get(), "MYLABEL");
}

INSTANTIATE_TEST_SUITE_P(
    Mkfs, QuickSearchOnToolVolumes,
    ::testing::Values(ToolVolume{"Fat12", "12", "1440", kResultNoBootSector, ""},
                      ToolVolume{"Fat16", "16", "20000", kResultOk, "FAT16"},
                      ToolVolume{"Fat32", "32", "40000", kResultOk, "FAT32"}),
    [](const ::testing::TestParamInfo<ToolVolume>& info) { return info.param.name; });

}  // namespace
}  // namespace fatsift
