// The complete searcher's controller: what it does before, around and after the scan, and
// what it keeps and frees from one search to the next.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "complete/fat_complete_search.h"
#include "fatsift/data_run_list.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/sector_bitmap.h"
#include "model/node_registry.h"
#include "support/image_builder.h"
#include "support/memory_archive.h"
#include "support/memory_device.h"
#include "support/test_host.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

using testing::MemoryArchive;
using testing::MemoryDevice;

// A device that counts the sectors the scan asks for.
class CountingDevice : public MemoryDevice {
public:
    using MemoryDevice::MemoryDevice;
    // Notes the first sector before the base class serves the request, so a read that then fails
    // is recorded too. A request for several sectors leaves a single entry.
    u32 ReadSectors(u8* buffer, u64 first, u32 count, u8 flag) override {
        sectorsRead.push_back(first);
        return MemoryDevice::ReadSectors(buffer, first, count, flag);
    }
    // Kept in request order, so comparing it with an ascending list also catches sectors read
    // twice or out of turn.
    std::vector<u64> sectorsRead;
};

TEST(CompleteSearch, ScanNeedsAReaderOfASupportedSectorSize) {
    CFatCompleteSearch search;
    EXPECT_EQ(search.ScanSectors(0, 10, nullptr), 0);

    // A reader is set this time, so the sector size of 520 bytes alone must make the scan return
    // 0.
    MemoryDevice odd(std::vector<u8>(520 * 8, 0), 520);
    search.SetSectorReader(&odd);
    search.PrepareSearch();
    EXPECT_EQ(search.ScanSectors(0, 8, nullptr), 0);
}

TEST(CompleteSearch, VisitsEverySectorOnceUnlessSkipped) {
    CountingDevice device(std::vector<u8>(512 * 64, 0));
    // Sector 5 stays in the expected list below, as do the sectors after it: a failed read neither
    // ends the scan nor is tried again.
    device.FailReadsAt(5);
    CFatCompleteSearch search;
    search.SetSectorReader(&device);
    search.PrepareSearch();
    // Drops any reads made up to this point, so that only the requests of ScanSectors are
    // compared.
    device.sectorsRead.clear();

    // A zero or negative count is a scan with nothing to do: it succeeds with 1 and reads nothing,
    // unlike a missing reader, which gives 0.
    EXPECT_EQ(search.ScanSectors(0, 0, nullptr), 1);
    EXPECT_EQ(search.ScanSectors(0, -3, nullptr), 1);
    EXPECT_TRUE(device.sectorsRead.empty());

    SectorBitmap skip;
    ASSERT_NE(skip.Create(64), 0u);
    // Marks the four sectors 10 to 13. The expected list leaves out exactly these, so sector 14
    // must be read again.
    skip.SetRange(10, 0, 4);
    EXPECT_EQ(search.ScanSectors(0, 32, &skip), 1);
    std::vector<u64> expected;
    for (u64 s = 0; s < 32; ++s) {
        if (s < 10 || s >= 14) {
            expected.push_back(s);
        }
    }
    EXPECT_EQ(device.sectorsRead, expected);
    skip.Release();
}

// A node of a file found by the scan, as BuildContiguousRuns meets it.
std::unique_ptr<CFileNode> FileNode(u64 firstCluster, u64 size, u16 attributes = 0x20) {
    auto node = std::make_unique<CFileNode>();
    auto* properties = new CFATFileProperties();
    properties->SetSize(size);
    properties->SetAttributes(attributes);
    properties->SetFirstCluster(static_cast<u32>(firstCluster));
    node->SetProperties(properties);
    node->id = firstCluster;
    return node;
}

// Copies the runs out with FirstRun and NextRun, because the list is freed on return. A node
// without a run list gives an empty vector, just like one whose list is empty, so callers must
// check the result of BuildContiguousRuns to tell success from failure.
std::vector<DataRun> RunsOf(const CFileNode& node) {
    std::vector<DataRun> runs;
    std::unique_ptr<IDataRunList> list(node.properties->CreateRunList());
    if (list == nullptr) {
        return runs;
    }
    for (const DataRun* run = list->FirstRun(); run != nullptr; run = list->NextRun()) {
        runs.push_back(*run);
    }
    return runs;
}

// Runs are pairs of first cluster, counted from cluster 2, and length. A cluster here has 4 * 512
// = 2048 bytes, so a file of 4097 bytes at cluster 5 needs three clusters and gives {3, 3}.
TEST(CompleteSearch, ContiguousRunsCountFromClusterTwo) {
    CFatCompleteSearch search;
    CFATSearchedPartitionInfo partition;
    partition.sectorsPerCluster = 4;
    partition.bytesPerSector = 512;
    // With numbering from 2, 100 clusters are numbers 2 to 101. Cluster 102 is therefore refused,
    // and a five-cluster file at cluster 100 keeps only clusters 100 and 101, which is {98, 2}. An
    // empty file succeeds without runs, while a bad first cluster returns 0.
    partition.clusterCount = 100;
    const struct {
        const char* name;
        u64 cluster;
        u64 size;
        int result;
        std::vector<DataRun> runs;
    } cases[] = {
        {"first data cluster", 2, 1, 1, {{0, 1}}},
        {"later cluster", 5, 2048 * 2 + 1, 1, {{3, 3}}},
        {"cluster 0 holds no data", 0, 100, 0, {}},
        {"cluster 1 holds no data", 1, 100, 0, {}},
        {"past the last cluster", 102, 100, 0, {}},
        {"cut at the last cluster", 100, 2048 * 5, 1, {{98, 2}}},
        {"empty file", 7, 0, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = FileNode(c.cluster, c.size);
        EXPECT_EQ(search.BuildContiguousRuns(node.get(), &partition), c.result);
        EXPECT_EQ(RunsOf(*node), c.runs);
    }

    // Cluster 9 and size 100 would give a plain file one run; the folder attribute 0x10 makes the
    // call succeed without any.
    auto folder = FileNode(9, 100, 0x10);
    EXPECT_EQ(search.BuildContiguousRuns(folder.get(), &partition), 1);
    EXPECT_TRUE(RunsOf(*folder).empty());
    EXPECT_EQ(search.BuildContiguousRuns(nullptr, &partition), 0);
}

// FAT packs a date as years since 1980 in the top seven bits, the month in the next four and the
// day in the low five. Month 6 and day 15 make this a valid calendar date, which a zero field
// would not be.
constexpr u16 kSomeDate = (45 << 9) | (6 << 5) | 15;

// A FAT32 volume whose root holds two files and a folder with one file.
testing::FatImageBuilder SmallVolume() {
    auto image = testing::FatImageBuilder::Fat32();
    const u64 root = image.ClusterSector(2);
    const u64 folder = image.ClusterSector(5);
    // The arguments after the sector are slot, name, attributes, first cluster and size. The ".."
    // entry of SUB holds cluster 0 because its parent is the root, which FAT writes as 0 even
    // though the root lies at cluster 2 here. Each file or folder fills one cluster, so each chain
    // has a single member.
    image.WriteDirEntry(root, 0, "A.TXT", 0x20, 3, 100)
        .WriteDirEntry(root, 1, "B.JPG", 0x20, 4, 100)
        .WriteDirEntry(root, 2, "SUB", 0x10, 5, 0)
        .WriteDirEntry(folder, 0, ".", 0x10, 5, 0)
        .WriteDirEntry(folder, 1, "..", 0x10, 0, 0)
        .WriteDirEntry(folder, 2, "C.TXT", 0x20, 6, 10)
        .Chain({3})
        .Chain({4})
        .Chain({5})
        .Chain({6});
    // Directory entries are 32 bytes long, with the creation date at byte 16 and the last write
    // date at byte 24. Both sectors hold three entries, and all of them get a valid date.
    for (const u64 sector : {root, folder}) {
        for (u32 i = 0; i < 3; ++i) {
            u8* entry = image.Sector(sector).data() + i * 32;
            StoreLe16(entry + 16, kSomeDate);
            StoreLe16(entry + 24, kSomeDate);
        }
    }
    return image;
}

// Builds one 24-byte file set record, little endian: sector at byte 0, "." cluster at byte 8, ".."
// cluster at byte 12. The size matches the two records counted in the archive test above 4 bytes
// of record count.
std::vector<u8> FileSetRecord(i64 sector, u32 dot, u32 dotDot) {
    std::vector<u8> record(24, 0xAB);  // the last eight bytes mean nothing to a reader
    StoreLe64(record.data(), static_cast<u64>(sector));
    StoreLe32(record.data() + 8, dot);
    StoreLe32(record.data() + 12, dotDot);
    return record;
}

TEST(CompleteSearch, ScanRecordsDirectorySectorsAndTypedFiles) {
    auto image = SmallVolume();
    MemoryDevice device = image.Device();
    CFatCompleteSearch search;
    search.SetSectorReader(&device);
    search.PrepareSearch();
    ASSERT_EQ(search.ScanSectors(0, static_cast<i64>(device.SectorsHeld()), nullptr), 1);

    const i64 root = static_cast<i64>(image.ClusterSector(2));
    const i64 folder = static_cast<i64>(image.ClusterSector(5));
    // The sets are keyed by directory sector. The root has no "." entry and so is not a first
    // directory sector, while the sector of SUB starts with one that names its own cluster 5.
    ASSERT_EQ(search.FileSets().size(), 2u);
    EXPECT_FALSE(search.FileSets().at(root)->IsFirstDirectorySector());
    EXPECT_EQ(search.FileSets().at(folder)->dotCluster, 5u);
    EXPECT_EQ(search.DotSectors().at(folder), std::make_pair(5u, 0u));
    ASSERT_EQ(search.TypedFiles().files.size(), 1u);  // B.JPG; TXT is no catalogue type
    // Clusters of typed files are counted from cluster 2, so B.JPG, whose entry says 4, is stored
    // as 2. The sector is the one of the directory entry, not of the file's data.
    EXPECT_EQ(search.TypedFiles().files[0].cluster, 2);
    EXPECT_EQ(search.TypedFiles().files[0].sector, root);
}

TEST(CompleteSearch, FileSetsSurviveTheArchive) {
    auto image = SmallVolume();
    MemoryDevice device = image.Device();
    MemoryArchive archive;
    {
        // The first search is gone before the reload, so whatever the second one holds can come
        // only from the archive.
        CFatCompleteSearch search;
        search.SetSectorReader(&device);
        search.PrepareSearch();
        search.ScanSectors(0, static_cast<i64>(device.SectorsHeld()), nullptr);
        search.SaveFileSets(&archive);
    }
    // A 4-byte count comes first, then one 24-byte record for each of the two file sets.
    ASSERT_EQ(archive.bytes.size(), 4u + 2 * 24);
    CFatCompleteSearch reloaded;
    reloaded.LoadFileSets(&archive);
    ASSERT_EQ(reloaded.FileSets().size(), 2u);
    const FileSet& folder = *reloaded.FileSets().at(static_cast<i64>(image.ClusterSector(5)));
    EXPECT_EQ(folder.dotCluster, 5u);
    EXPECT_EQ(folder.dotDotCluster, 0u);
    // The area pointer is not restored; code that uses loaded sets must be ready for null.
    EXPECT_EQ(folder.area, nullptr);
    const FileSet& root = *reloaded.FileSets().at(static_cast<i64>(image.ClusterSector(2)));
    EXPECT_FALSE(root.IsFirstDirectorySector());
}

// The count is read as a signed number, so 0xFFFFFFFF is negative and loads nothing even though
// two records follow. A count that is too high loads whole records until the archive runs out, and
// the 10 bytes left over make no set.
TEST(CompleteSearch, LoadedFileSetsAreWhatTheArchiveHolds) {
    const struct {
        const char* name;
        u32 count;
        u32 wholeRecords;
        bool cutRecord;
        std::size_t loaded;
    } cases[] = {
        {"count as written", 2, 2, false, 2},
        {"count far above the records", 0x7FFFFFFF, 2, true, 2},
        {"negative count", 0xFFFFFFFF, 2, false, 0},
        {"count of zero", 0, 2, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryArchive archive;
        archive.bytes.resize(4);
        StoreLe32(archive.bytes.data(), c.count);
        for (u32 i = 0; i < c.wholeRecords; ++i) {
            // The sectors differ because they are the keys of the map; equal ones would fall
            // together and spoil the size check.
            const auto record = FileSetRecord(1000 + i, 0xFFFFFFFF, 0xFFFFFFFF);
            archive.bytes.insert(archive.bytes.end(), record.begin(), record.end());
        }
        if (c.cutRecord) {
            archive.bytes.insert(archive.bytes.end(), 10, 0x11);
        }
        CFatCompleteSearch search;
        search.LoadFileSets(&archive);
        EXPECT_EQ(search.FileSets().size(), c.loaded);
        // The loader must take at most one record per read. Reading by the stated count would ask
        // for 0x7FFFFFFF * 24 bytes, about 51 GB, on the word of a damaged file.
        EXPECT_LE(archive.largestRead, 24u);
    }
}

// Nodes the host refuses are not kept: the live feed stops and the search frees them.
TEST(CompleteSearch, LiveFeedEndsAtTheFirstRefusal) {
    auto image = SmallVolume();
    MemoryDevice device = image.Device();
    testing::CollectingSink sink;
    int offered = 0;
    // Takes two nodes and refuses from the third on; the scan itself goes on after the refusal.
    sink.accept = [&offered](const CFileNode&) { return ++offered <= 2; };
    CFatCompleteSearch search;
    search.SetResultSink(&sink);
    search.SetSectorReader(&device);
    search.PrepareSearch();
    search.ScanSectors(0, static_cast<i64>(device.SectorsHeld()), nullptr);
    EXPECT_EQ(sink.nodes.size(), 2u);
    EXPECT_FALSE(search.liveFeed);
    // Checked while the search still exists, so the registry must be empty once the scan is over
    // and not only after the destructor has run.
    EXPECT_EQ(CNodeRegistry::Instance().Size(), 0u);
}

// A backup boot sector is known by the primary six sectors before it, even when a tool wrote
// a further copy six sectors after it (mtools' mlabel writes one at sector 12); with the
// primary and the backup gone, that copy makes no volume six sectors off the real one.
TEST(CompleteSearch, ABootSectorCopyAfterTheBackupMakesNoVolume) {
    for (const bool primaryAndBackupGone : {false, true}) {
        SCOPED_TRACE(primaryAndBackupGone ? "primary and backup zeroed" : "all three copies");
        testing::FatLayout layout = testing::FatImageBuilder::Fat32Layout();
        // One FAT sector holds 128 FAT32 entries, so 600 sectors describe 76,800 clusters, enough
        // for 70,000 sectors even at one sector per cluster.
        layout.totalSectors = 70'000;
        layout.sectorsPerFat = 600;
        auto image = testing::FatImageBuilder::Fat32(layout);
        const std::vector<u8> boot(image.Sector(0).begin(), image.Sector(0).end());
        std::copy(boot.begin(), boot.end(), image.Sector(12).begin());
        if (primaryAndBackupGone) {
            std::fill(image.Sector(0).begin(), image.Sector(0).end(), 0);
            std::fill(image.Sector(6).begin(), image.Sector(6).end(), 0);
        }
        MemoryDevice device = image.Device();
        CFatCompleteSearch search;
        search.SetSectorReader(&device);
        search.PrepareSearch();
        search.ScanSectors(0, static_cast<i64>(device.SectorsHeld()), nullptr);
        PartitionList out;
        search.GetSearchedPartitions(&out);
        // The list hands out raw pointers that the caller must delete; wrapping them at once frees
        // them even when an assertion leaves the test early.
        std::vector<std::unique_ptr<CSearchedPartitionInfo>> owned(out.begin(), out.end());
        for (const auto& record : owned) {
            // Taking the copy at sector 12 for a backup would put the volume at sector 6, and
            // taking it for a primary would put it at sector 12. Both readings are wrong.
            EXPECT_NE(record->startSector, 6u) << "a volume said to start at sector 6";
            EXPECT_NE(record->startSector, 12u) << "a volume said to start at sector 12";
        }
        if (!primaryAndBackupGone) {
            ASSERT_FALSE(owned.empty());
            const auto& volume = static_cast<const CFATSearchedPartitionInfo&>(*owned.front());
            // Both bits must be set together: the volume found first is backed by its primary boot
            // sector and by the backup.
            EXPECT_EQ(volume.evidenceFlags & (kEvidenceFat32Boot | kEvidenceFat32BackupBoot),
                      u32{kEvidenceFat32Boot | kEvidenceFat32BackupBoot});
        }
    }
}

TEST(CompleteSearch, TwoSearchesInOneProcessStartAlike) {
    auto image = SmallVolume();
    MemoryDevice device = image.Device();
    std::size_t fileSets[2];
    for (std::size_t& count : fileSets) {
        // Declared inside the loop, so the first search is destroyed before the second begins.
        // State left behind in the process would show as a different count or as nodes still in
        // the registry.
        CFatCompleteSearch search;
        search.SetSectorReader(&device);
        search.PrepareSearch();
        search.ScanSectors(0, static_cast<i64>(device.SectorsHeld()), nullptr);
        count = search.FileSets().size();
    }
    EXPECT_EQ(fileSets[0], fileSets[1]);
    EXPECT_EQ(CNodeRegistry::Instance().Size(), 0u);
}

}  // namespace
}  // namespace fatsift
