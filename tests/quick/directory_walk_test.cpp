/*
 * Runs the quick search over FAT volumes held in memory and checks which nodes reach the sink, in
 * what order, and which sectors were read for them. A test writes directory entries and FAT links
 * with the image builder, turns the image into a device, runs the search and then looks at the
 * paths, traces or notifications. Many expected orders follow from a breadth-first queue in which
 * live nodes are reported as their directory is read, while deleted folders are held back until
 * the end. Further tests use real looping volumes and a recycle bin.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_codes.h"
#include "quick/walk_fixture.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using ::testing::ElementsAre;
using testing::FatImageBuilder;
using ::testing::HasSubstr;
using testing::MemoryDevice;
using testing::QuickWalkTest;
using testing::ShortEntryBytes;
using ::testing::UnorderedElementsAre;

// Sector of a directory: the fixed FAT16 root for cluster 0, else the cluster's first sector.
u64 DirSector(FatImageBuilder& image, u32 cluster) {
    return cluster == 0 ? image.RootDirSector() : image.ClusterSector(cluster);
}

// The cluster entries of the root's folders point back to: 0 on both FAT types.
constexpr u32 kRootParent = 0;

// Adds a live folder of one cluster: its entry in the parent, its dot entries and its chain. The
// dot entries take slots 0 and 1, so children start at slot 2. A test that needs a longer folder
// calls Chain again afterwards.
void AddFolder(FatImageBuilder& image, u32 dirCluster, u32 index, std::string_view name,
               u32 cluster) {
    image.WriteDirEntry(DirSector(image, dirCluster), index, name, kAttrDirectory, cluster, 0);
    testing::WriteDotEntries(image, cluster, dirCluster);
    image.Chain({cluster});
}

// Gives the file a single cluster whatever its size, so a larger file needs its own entry and
// chain, as BIG.BIN has.
void AddFile(FatImageBuilder& image, u32 dirCluster, u32 index, std::string_view name, u32 cluster,
             u32 size) {
    image.WriteDirEntry(DirSector(image, dirCluster), index, name, kAttrArchive, cluster, size);
    image.Chain({cluster});
}

// Returns the start sectors of the reads that begin in [first, end), in recorded order. A read
// that begins earlier and runs into the range is not counted.
std::vector<u64> ReadsFrom(const MemoryDevice& device, u64 first, u64 end) {
    std::vector<u64> starts;
    for (u64 start : device.ReadStarts()) {
        if (start >= first && start < end) {
            starts.push_back(start);
        }
    }
    return starts;
}

// The caller owns the list that CreateRunList returns. A null list and a list without runs both
// come out as an empty vector here.
std::vector<DataRun> RunsOf(const CFileNode& node) {
    std::unique_ptr<IDataRunList> list(node.properties->CreateRunList());
    return list == nullptr ? std::vector<DataRun>{} : list->Runs();
}

struct VolumeCase {
    const char* name;
    // A function instead of a finished builder, so that each test starts from a fresh image.
    FatImageBuilder (*make)();
    // Cluster of the root directory as entries name it.
    u32 rootCluster;
};

class WalkOnBothTypes : public QuickWalkTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(WalkOnBothTypes, ListsFoldersAndFilesWithTheirRuns) {
    FatImageBuilder image = GetParam().make();
    const u32 root = GetParam().rootCluster;
    const u32 clusterBytes = image.layout().sectorsPerCluster * 512u;
    AddFolder(image, root, 0, "DOCS", 3);
    AddFile(image, 3, 2, "NOTE.TXT", 4, 100);
    // One byte more than two clusters, so the file needs the third cluster of its chain.
    image.WriteDirEntry(DirSector(image, root), 1, "BIG.BIN", kAttrArchive, 5,
                        2 * clusterBytes + 1);
    image.Chain({5, 6, 9});
    AddFolder(image, 3, 3, "INNER", 10);
    AddFile(image, 10, 2, "DEEP.DAT", 11, 1);
    MemoryDevice device = image.Device();

    EXPECT_EQ(Run(device), kResultOk);
    // Breadth first: both root entries come before the contents of DOCS, and those before the
    // contents of INNER.
    EXPECT_THAT(Paths(), ElementsAre("/DOCS/", "/BIG.BIN", "/DOCS/NOTE.TXT", "/DOCS/INNER/",
                                     "/DOCS/INNER/DEEP.DAT"));
    const CFileNode* big = Find("/BIG.BIN");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->id, 5u);
    EXPECT_EQ(big->properties->GetSize(), 2 * clusterBytes + 1);
    // Runs count clusters from 2, the first data cluster: 5 and 6 become {3, 2}, and 9 becomes {7,
    // 1}.
    EXPECT_THAT(RunsOf(*big), ElementsAre(DataRun{3, 2}, DataRun{7, 1}));
    const CFileNode* docs = Find("/DOCS/");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->id, 3u);
    EXPECT_EQ(docs->properties->GetStateFlags(), 0u);
    // Every accepted copy is announced to the notifier.
    EXPECT_EQ(notifier.notified.size(), sink.nodes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, WalkOnBothTypes,
    ::testing::Values(VolumeCase{"Fat16", [] { return FatImageBuilder::Fat16(); }, 0},
                      VolumeCase{"Fat32", [] { return testing::Fat32Image(); }, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuickWalkTest, ProgressFollowsTheQueue) {
    FatImageBuilder image = testing::Fat32Image();
    // Neither folder has children, so the queue only shrinks after the root. A is the second
    // directory taken with two waiting, itself included, and B the third with one. The root itself
    // is reported as 0.
    AddFolder(image, 2, 0, "A", 3);
    AddFolder(image, 2, 1, "B", 4);
    MemoryDevice device = image.Device();
    testing::ScriptedCallback callback;

    EXPECT_EQ(Run(device, &callback), kResultOk);
    // After the root the queue holds two folders: 100 * 2 / (2 + 2), then 100 * 3 / (1 + 3).
    EXPECT_THAT(callback.percentages, ElementsAre(0u, 50u, 75u));
    EXPECT_THAT(callback.kinds, ElementsAre(2u, 2u, 2u));
    EXPECT_THAT(callback.totals, ElementsAre(100u, 100u, 100u));
}

TEST_F(QuickWalkTest, StopDuringTheWalkStillReportsDeletedFoldersFound) {
    FatImageBuilder image = testing::Fat32Image();
    // The byte E5 at the start marks a deleted entry and is listed as '#'. The literal is split
    // because the following E is a hex digit and would be read as part of the escape.
    AddFolder(image, 2, 0,
              "\xE5"
              "EL",
              5);
    AddFolder(image, 2, 1, "A", 3);
    AddFile(image, 3, 2, "INSIDE.TXT", 6, 10);
    AddFolder(image, 2, 2, "B", 4);
    MemoryDevice device = image.Device();
    testing::ScriptedCallback callback;
    callback.stopAtPercent = 40;  // the first folder taken: 100 * 2 / (3 + 2)

    EXPECT_EQ(Run(device, &callback), kResultOk);
    EXPECT_THAT(callback.percentages, ElementsAre(0u, 40u));
    // A and B were reported while the root was read, before the stop. INSIDE.TXT is missing
    // because A was never read, yet the deleted folder held back until the end still comes out.
    EXPECT_THAT(Paths(), ElementsAre("/A/", "/B/", "/#EL/"));
}

TEST_F(QuickWalkTest, DeletedFoldersComeAfterEveryLiveNode) {
    FatImageBuilder image = testing::Fat32Image();
    // Deleted folders keep no FAT chain.
    image.WriteDirEntry(image.ClusterSector(2), 0, "\xE5LD", kAttrDirectory, 3, 0);
    testing::WriteDotEntries(image, 3, kRootParent);
    image.WriteDirEntry(image.ClusterSector(3), 2, "KEEP.TXT", kAttrArchive, 7, 10);
    AddFolder(image, 2, 1, "LIVE", 4);
    image.WriteDirEntry(image.ClusterSector(4), 2, "\xE5UB", kAttrDirectory, 5, 0);
    testing::WriteDotEntries(image, 5, 4);
    AddFile(image, 4, 3, "FILE.TXT", 6, 10);
    MemoryDevice device = image.Device();

    Run(device);
    // The deleted folder is read in its turn, ahead of LIVE, so KEEP.TXT appears before FILE.TXT
    // and also before its own parent. Both deleted folders follow at the end, in the order they
    // were found.
    EXPECT_THAT(Paths(),
                ElementsAre("/LIVE/", "/#LD/KEEP.TXT", "/LIVE/FILE.TXT", "/#LD/", "/LIVE/#UB/"));
    const CFileNode* kept = Find("/#LD/KEEP.TXT");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->properties->GetStateFlags(), kStateDeleted);  // from its deleted folder
    EXPECT_EQ(Find("/#LD/")->properties->GetStateFlags(), kStateDeleted);
}

// On FAT16, where no revision probe reads a folder's first sector besides the walk.
TEST_F(QuickWalkTest, SecondLiveFolderOnTheSameClusterIsDropped) {
    FatImageBuilder image = FatImageBuilder::Fat16();
    AddFolder(image, 0, 0, "A", 3);
    // B names the cluster that A already has. The entry in slot 0 is met first and wins.
    image.WriteDirEntry(image.RootDirSector(), 1, "B", kAttrDirectory, 3, 0);
    AddFile(image, 3, 2, "X.TXT", 6, 10);
    MemoryDevice device = image.Device();

    Run(device);
    EXPECT_THAT(Paths(), ElementsAre("/A/", "/A/X.TXT"));
    // A single read shows that the folder was walked once, not walked twice with the duplicates
    // removed later.
    EXPECT_EQ(ReadsFrom(device, image.ClusterSector(3), image.ClusterSector(4)).size(), 1u);
    EXPECT_TRUE(trace.empty());
}

TEST_F(QuickWalkTest, LiveFolderReplacesADeletedOneAndInheritsItsChildren) {
    FatImageBuilder image = FatImageBuilder::Fat16();
    image.WriteDirEntry(image.RootDirSector(), 0, "\xE5LD", kAttrDirectory, 3, 0);
    testing::WriteDotEntries(image, 3, kRootParent);
    AddFile(image, 3, 2, "FILE.TXT", 6, 10);
    // SUB stands behind the deleted folder in the queue, so cluster 3 has already been read when
    // the live entry MOVED turns up in SUB.
    AddFolder(image, 0, 1, "SUB", 4);
    image.WriteDirEntry(image.ClusterSector(4), 2, "MOVED", kAttrDirectory, 3, 0);
    MemoryDevice device = image.Device();

    Run(device);
    // The deleted folder is never reported; what was read from it now lies under MOVED.
    EXPECT_THAT(Paths(), UnorderedElementsAre("/SUB/", "/SUB/MOVED/", "/SUB/MOVED/FILE.TXT"));
    // MOVED takes over the children found earlier, so its cluster is not read a second time.
    EXPECT_EQ(ReadsFrom(device, image.ClusterSector(3), image.ClusterSector(4)).size(), 1u);
}

TEST_F(QuickWalkTest, ChainOf191ClustersIsReadAs128And63Sectors) {
    FatImageBuilder image = testing::Fat32Image();
    image.WriteDirEntry(image.ClusterSector(2), 0, "BIG", kAttrDirectory, 10, 0);
    testing::WriteDotEntries(image, 10, kRootParent);
    // Links clusters 10 to 200 into one contiguous chain, 191 clusters of one sector each.
    for (u32 cluster = 10; cluster < 200; ++cluster) {
        image.SetFatEntry(cluster, cluster + 1);
    }
    image.SetFatEntry(200, 0x0FFFFFFF);
    // The last slot of the last sector: the file is found only if the second read happens and the
    // unwritten entries before it do not end the walk.
    AddFile(image, 200, 15, "LAST.TXT", 300, 10);
    MemoryDevice device = image.Device();

    Run(device);
    // The first read covers clusters 10 to 137, which is 128 sectors, and the second starts at 138
    // for the remaining 63.
    EXPECT_THAT(ReadsFrom(device, image.ClusterSector(10), image.ClusterSector(201)),
                ElementsAre(image.ClusterSector(10), image.ClusterSector(138)));
    EXPECT_NE(Find("/BIG/LAST.TXT"), nullptr);
}

TEST_F(QuickWalkTest, LongNameEndingAReadIsJoinedWithItsShortEntryFromTheNext) {
    FatImageBuilder image = testing::Fat32Image();
    AddFolder(image, 2, 0, "DIR", 10);
    // The clusters are not adjacent, so the folder takes two reads and the name is cut between
    // them.
    image.Chain({10, 20});
    const auto shortEntry = ShortEntryBytes("QUARTE~1.TXT", kAttrArchive, 30, 100);
    // Long-name slots carry a checksum of the short name, so they have to be made from the very
    // entry they precede. A slot holds 13 characters, so these 20 need two.
    const auto slots = testing::LongNameSlots("Quarterly report.txt", shortEntry);
    ASSERT_EQ(slots.size(), 2u);
    // Slots in the last two entries of cluster 10, the short entry first in cluster 20.
    image.WriteRawEntry(image.ClusterSector(10), 14, slots[0]);
    image.WriteRawEntry(image.ClusterSector(10), 15, slots[1]);
    image.WriteRawEntry(image.ClusterSector(20), 0, shortEntry);
    image.Chain({30});
    MemoryDevice device = image.Device();

    Run(device);
    EXPECT_THAT(Paths(), ElementsAre("/DIR/", "/DIR/Quarterly report.txt"));
    // The slots begin at entry 14, byte 14 * 32 = 448, and two of them are 64 bytes. The texts
    // must match the emitted lines character for character.
    EXPECT_THAT(trace, ElementsAre("Unporcessed long file name directory entry at 448",
                                   "Found unproessed buffer, lengh:64 bytes"));
}

TEST_F(QuickWalkTest, FailedReadYieldsNothing) {
    FatImageBuilder image = testing::Fat32Image();
    AddFolder(image, 2, 0, "DIR", 10);
    // Gaps between the clusters give each one its own read, so a failure at 20 can leave 10 and 22
    // readable.
    image.Chain({10, 20, 22});
    AddFile(image, 10, 2, "ONE.TXT", 30, 10);
    AddFile(image, 22, 0, "TWO.TXT", 31, 10);
    MemoryDevice device = image.Device();
    device.FailReadsAt(image.ClusterSector(20));

    Run(device);
    // The failed read neither repeats cluster 10's entries nor hides TWO.TXT behind it.
    EXPECT_THAT(Paths(), ElementsAre("/DIR/", "/DIR/ONE.TXT", "/DIR/TWO.TXT"));
}

TEST_F(QuickWalkTest, FailedFat16RootReadLeavesTheRootEmpty) {
    FatImageBuilder image = FatImageBuilder::Fat16();
    AddFile(image, 0, 0, "ONE.TXT", 3, 10);
    MemoryDevice device = image.Device();
    device.FailReadsAt(image.RootDirSector());

    // An unreadable root does not fail the search: the root node is still delivered, just without
    // children.
    EXPECT_EQ(Run(device), kResultOk);
    EXPECT_EQ(sink.roots.size(), 1u);
    EXPECT_TRUE(sink.nodes.empty());
}

struct LoopCase {
    const char* name;
    // FAT links from the folder's first cluster 10 on; the last one closes the loop.
    std::vector<std::pair<u32, u32>> links;
};

class LoopingChain : public QuickWalkTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopingChain, EndsWhereItComesBack) {
    FatImageBuilder image = testing::Fat32Image();
    image.WriteDirEntry(image.ClusterSector(2), 0, "LOOP", kAttrDirectory, 10, 0);
    testing::WriteDotEntries(image, 10, kRootParent);
    for (const auto& [from, to] : GetParam().links) {
        image.SetFatEntry(from, to);
    }
    AddFile(image, 10, 2, "A.TXT", 30, 10);
    // Cluster 20 belongs to only two of the chains. In the others B.TXT is out of reach, which is
    // why the check below allows zero or one.
    AddFile(image, 20, 0, "B.TXT", 31, 10);
    MemoryDevice device = image.Device();

    EXPECT_EQ(Run(device), kResultOk);
    EXPECT_EQ(CountOf("/LOOP/A.TXT"), 1u);
    EXPECT_LE(CountOf("/LOOP/B.TXT"), 1u);
    // The folder's first cluster must not be the start of a second read once the chain has come
    // back to it.
    EXPECT_EQ(ReadsFrom(device, image.ClusterSector(10), image.ClusterSector(11)).size(), 1u);
}

// The loops close in different places: on a single cluster, at the end of the contiguous run 10 to
// 12, across two separate runs, and at cluster 20. The last never returns to 10, so comparing with
// the first cluster alone would not end it.
INSTANTIATE_TEST_SUITE_P(
    Chains, LoopingChain,
    ::testing::Values(LoopCase{"OntoItself", {{10, 10}}},
                      LoopCase{"RunBackToItsStart", {{10, 11}, {11, 12}, {12, 10}}},
                      LoopCase{"BackToTheFirstCluster", {{10, 20}, {20, 10}}},
                      LoopCase{"BackIntoItsMiddle", {{10, 20}, {20, 21}, {21, 20}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuickWalkTest, Fat32RootChainThatLoopsEnds) {
    FatImageBuilder image = testing::Fat32Image();
    // Clusters 2 and 3 point at each other, so the root needs the same loop check as a folder.
    image.SetFatEntry(2, 3);
    image.SetFatEntry(3, 2);
    AddFile(image, 2, 0, "A.TXT", 10, 10);
    MemoryDevice device = image.Device();

    EXPECT_EQ(Run(device), kResultOk);
    EXPECT_THAT(Paths(), ElementsAre("/A.TXT"));
}

struct DotCase {
    const char* name;
    // Writes the first entries of the folder's cluster 10.
    void (*write)(FatImageBuilder&);
    // Whether the child in slot 2 is expected in the listing, that is, whether the opening was
    // accepted as a folder's.
    bool walked;
};

class DotEntries : public QuickWalkTest, public ::testing::WithParamInterface<DotCase> {};

TEST_P(DotEntries, DecideWhetherAFolderIsWalked) {
    FatImageBuilder image = testing::Fat32Image();
    image.WriteDirEntry(image.ClusterSector(2), 0, "SUB", kAttrDirectory, 10, 0);
    image.Chain({10});
    // Fills the opening before the child is added. The child sits in slot 2, so it stays the same
    // whatever is written to the first two slots.
    GetParam().write(image);
    AddFile(image, 10, 2, "CHILD.TXT", 30, 10);
    MemoryDevice device = image.Device();

    Run(device);
    EXPECT_EQ(Find("/SUB/CHILD.TXT") != nullptr, GetParam().walked);
}

// A folder is walked when it opens with both dot entries and "." has the directory attribute.
// Otherwise the folder's contents are left out.
INSTANTIATE_TEST_SUITE_P(
    Folders, DotEntries,
    ::testing::Values(
        DotCase{"DotAndDotDot",
                [](FatImageBuilder& image) { testing::WriteDotEntries(image, 10, 0); }, true},
        DotCase{"NoDotEntries", [](FatImageBuilder&) {}, false},
        DotCase{"DotWithoutDotDot",
                [](FatImageBuilder& image) {
                    image.WriteDirEntry(image.ClusterSector(10), 0, ".", kAttrDirectory, 10, 0);
                },
                false},
        DotCase{"DotWithoutDirectoryBit",
                [](FatImageBuilder& image) {
                    testing::WriteDotEntries(image, 10, 0);
                    // Overwrites the correct "." just written, so the attribute is the one thing
                    // that differs from the accepted case.
                    image.WriteDirEntry(image.ClusterSector(10), 0, ".", kAttrArchive, 10, 0);
                },
                false},
        DotCase{"SixByteException",
                [](FatImageBuilder& image) {
                    // This opening is accepted in place of dot entries, although no ".." follows
                    // it.
                    const u8 opening[6] = {0x01, 0, 0, 0, 0, 0};
                    image.WriteBytes(image.ClusterSector(10), 0, opening);
                },
                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuickWalkTest, Fat32RootOpeningWithADotEntryIsNotWalked) {
    FatImageBuilder image = testing::Fat32Image();
    // The rule is reversed for the root, which has no dot entries on a FAT volume: finding them
    // there keeps the whole directory from being listed.
    testing::WriteDotEntries(image, 2, 0);
    AddFile(image, 2, 2, "A.TXT", 10, 10);
    MemoryDevice device = image.Device();

    EXPECT_EQ(Run(device), kResultOk);
    EXPECT_EQ(sink.roots.size(), 1u);
    EXPECT_TRUE(sink.nodes.empty());
}

TEST_F(QuickWalkTest, ThirdDotEntryEndsTheFolder) {
    FatImageBuilder image = testing::Fat32Image();
    AddFolder(image, 2, 0, "SUB", 10);
    image.Chain({10, 11});
    AddFile(image, 10, 2, "A.TXT", 30, 10);
    // A further "." after the opening pair ends the folder at once: B.TXT behind it in the same
    // cluster is dropped, and so is C.TXT in the next cluster of the chain.
    image.WriteDirEntry(image.ClusterSector(10), 3, ".", kAttrDirectory, 10, 0);
    AddFile(image, 10, 4, "B.TXT", 31, 10);
    AddFile(image, 11, 0, "C.TXT", 32, 10);
    MemoryDevice device = image.Device();

    Run(device);
    EXPECT_THAT(Paths(), ElementsAre("/SUB/", "/SUB/A.TXT"));
}

struct NotifierCase {
    const char* name;
    bool notifier;
    bool reportBaseSector;
    // The base sector expected on each reported copy: the device's 1000 when there is a notifier
    // and the option is on, otherwise 0.
    u64 expectedBase;
};

class ReportedCopies : public QuickWalkTest, public ::testing::WithParamInterface<NotifierCase> {};

TEST_P(ReportedCopies, CarryTheBaseSectorOnlyWhenNotifiedAndAsked) {
    FatImageBuilder image = testing::Fat32Image();
    AddFolder(image, 2, 0, "DIR", 3);
    AddFile(image, 3, 2, "A.TXT", 10, 10);
    MemoryDevice device = image.Device();
    device.SetBaseSector(1000);
    searcher.reportBaseSector = GetParam().reportBaseSector ? 1 : 0;

    // The notifier varies between cases and may be null, so the searcher is wired by hand. Sink
    // and notifier are set before Search starts.
    searcher.SetResultSink(&sink);
    searcher.SetNotifier(GetParam().notifier ? &notifier : nullptr);
    searcher.Search(&device, nullptr);
    ASSERT_EQ(sink.nodes.size(), 2u);
    for (const auto& node : sink.nodes) {
        EXPECT_EQ(node->deviceBaseSector, GetParam().expectedBase) << node->DisplayName();
    }
    EXPECT_EQ(notifier.notified.size(), GetParam().notifier ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ReportedCopies,
                         ::testing::Values(NotifierCase{"NotifiedAndAsked", true, true, 1000},
                                           NotifierCase{"NotAsked", true, false, 0},
                                           NotifierCase{"NoNotifier", false, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuickWalkTest, RefusedCopiesAreNotAnnounced) {
    FatImageBuilder image = testing::Fat32Image();
    AddFolder(image, 2, 0, "DIR", 3);
    AddFile(image, 3, 2, "A.TXT", 10, 10);
    MemoryDevice device = image.Device();
    sink.refuse = true;

    // A sink that refuses nodes does not turn the search into a failure.
    EXPECT_EQ(Run(device), kResultOk);
    EXPECT_TRUE(notifier.notified.empty());
    // The refused copies and the search's own nodes wait in the registry for the searcher.
    EXPECT_EQ(CNodeRegistry::Instance().Size(), 3u + 2u);
}

// Real volumes that loop: each walk must end, and every folder is listed once.
class CorpusLoops : public QuickWalkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CorpusLoops, WalkEnds) {
    const std::string source = std::string("/work/shared/corpus/") + GetParam();
    // The images lie outside the test tree, so a machine without them skips the test instead of
    // failing it.
    if (!std::filesystem::exists(source)) {
        GTEST_SKIP() << source << " is not available";
    }
    testing::TempDir temp;
    const std::string image = temp.File("volume.img");
    const bool gz = source.ends_with(".gz");
    // gzip writes the volume to standard output, where it is captured, while xxd writes it to the
    // file. The bytes are therefore fetched from two different places below.
    const testing::CommandResult expanded = gz ? testing::RunCommand({"gzip", "-dc", source})
                                               : testing::RunCommand({"xxd", "-r", source, image});
    ASSERT_EQ(expanded.exitCode, 0) << expanded.err;
    std::string bytes = gz ? expanded.out : testing::ReadFileBytes(image);
    ASSERT_FALSE(bytes.empty());
    MemoryDevice device(std::vector<u8>(bytes.begin(), bytes.end()));
    bytes.clear();

    EXPECT_EQ(Run(device), kResultOk);
    std::vector<std::string> folders;
    for (const std::string& path : Paths()) {
        if (path.ends_with("/")) {
            folders.push_back(path);
        }
    }
    // Works on a copy, so that the failure message can still print the folders in the order they
    // were listed.
    std::vector<std::string> unique = folders;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    // Equal sizes mean that no folder path occurred twice, which is what following a loop would
    // cause.
    EXPECT_EQ(unique.size(), folders.size()) << ::testing::PrintToString(folders);
}

INSTANTIATE_TEST_SUITE_P(Images, CorpusLoops,
                         ::testing::Values("fatcat/directory-loop.img.gz",
                                           "dosfstools/check-circular_chain.xxd"),
                         [](const auto& info) {
                             // Two stems strip both endings of "directory-loop.img.gz", and the
                             // second changes nothing for the .xxd name. GoogleTest does not
                             // accept '-' in a test name, hence the replacement.
                             std::string name = std::filesystem::path(info.param).stem().stem();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace fatsift

namespace fatsift {
namespace {

// The info record of a recycled item (version 2): its size, then its full path in UTF-16.
std::vector<u8> RecycleInfoRecord(std::string_view path, u64 size) {
    // A 28-byte header, then two bytes per character and a closing NUL. The 21 characters of the
    // path used below give 28 + 2 * 22 = 72 bytes.
    std::vector<u8> record(28 + 2 * (path.size() + 1), 0);
    record[0] = 2;
    for (int i = 0; i < 8; ++i) {
        // Stores the size at offset 8, lowest byte first.
        record[8 + i] = static_cast<u8>(size >> (8 * i));
    }
    // The length counts the NUL, so it is 22 for that path. Only its lowest byte is written, which
    // limits a path to 254 characters.
    record[24] = static_cast<u8>(path.size() + 1);
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Sets just the low byte of each unit, so the path has to be ASCII.
        record[28 + 2 * i] = static_cast<u8>(path[i]);
    }
    return record;
}

TEST_F(QuickWalkTest, RecycledFileIsHandedOverUnderItsRecordedPath) {
    FatImageBuilder image = FatImageBuilder::Fat16();
    AddFolder(image, 0, 0, "$RECYCLE.BIN", 3);
    const std::vector<u8> info = RecycleInfoRecord("C:\\Users\\Bob\\note.txt", 5);
    AddFile(image, 3, 2, "$IAB12CD.TXT", 10, static_cast<u32>(info.size()));
    image.WriteBytes(image.ClusterSector(10), 0, info);
    AddFile(image, 3, 3, "$RAB12CD.TXT", 11, 5);
    image.WriteBytes(image.ClusterSector(11), 0, std::vector<u8>{'h', 'e', 'l', 'l', 'o'});
    AddFile(image, 0, 1, "KEEP.TXT", 12, 5);
    MemoryDevice device = image.Device();

    Run(device);
    // The bin's own entries are held during the walk; the data file comes out at the end,
    // named and placed as its info record says.
    const CFileNode* note = Find("/Users/Bob/note.txt");
    ASSERT_NE(note, nullptr) << ::testing::PrintToString(Paths());
    EXPECT_EQ(note->properties->GetSize(), 5u);
    // The data file must not be listed a second time under its name in the bin.
    EXPECT_EQ(CountOf("/$RECYCLE.BIN/$RAB12CD.TXT"), 0u);
    EXPECT_LT(IndexOf("/KEEP.TXT"), IndexOf("/Users/Bob/note.txt"));
    EXPECT_EQ(notifier.notified.size(), sink.nodes.size());
}

}  // namespace
}  // namespace fatsift
