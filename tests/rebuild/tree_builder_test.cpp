// The tree builder on small FAT32 volumes written byte by byte, with the scan's records made
// by hand: which directory sectors were found and which of them open a directory.
#include "rebuild/tree_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deepscan/area_registry.h"
#include "deepscan/content_marks.h"
#include "fat/double_fat_table.h"
#include "fat/fat_table.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/search_callback.h"
#include "fatsift/search_progress.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "rebuild/duplicate_directories.h"
#include "rebuild/generated_folders.h"
#include "rebuilt_tree.h"
#include "support/image_builder.h"
#include "support/memory_device.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::MemoryDevice;
using testing::TreeSink;

constexpr u8 kDir = 0x10;
constexpr u8 kFile = 0x20;
constexpr u32 kEnd = 0x0FFFFFF8;

// A FAT32 volume of about 3500 one-sector clusters, its directories and the scan's records.
testing::FatLayout Layout(u16 bytesPerSector = 512) {
    testing::FatLayout layout = FatImageBuilder::Fat32Layout();
    layout.bytesPerSector = bytesPerSector;
    layout.sectorsPerFat = bytesPerSector == 512 ? 256 : 32;
    layout.reservedSectors = bytesPerSector == 512 ? 32 : 8;
    layout.totalSectors = bytesPerSector == 512 ? 4096 : 1024;
    return layout;
}

class RebuildFixture : public ::testing::Test {
protected:
    ~RebuildFixture() override {
        CNodeRegistry::Instance().DeleteAll();
        CAreaRegistry::Instance().Clear();
    }

    // Opens a directory at `cluster` with "." and ".." and records its first sector.
    void Folder(u32 cluster, u32 parent) {
        const u64 sector = image_.ClusterSector(cluster);
        image_.WriteDirEntry(sector, 0, ".", kDir, cluster, 0);
        image_.WriteDirEntry(sector, 1, "..", kDir, parent, 0);
        image_.SetFatEntry(cluster, kEnd);
        Record(cluster, cluster, parent);
    }
    // A directory sector the scan found in `cluster` (dot clusters only for a first sector).
    void Record(u32 cluster, u32 dot = kNoDotCluster, u32 dotDot = kNoDotCluster) {
        auto record = std::make_unique<FileSet>();
        record->sector = static_cast<i64>(image_.ClusterSector(cluster));
        record->dotCluster = dot;
        record->dotDotCluster = dotDot;
        if (dot != kNoDotCluster) {
            dotSectors_[record->sector] = {dot, dotDot};
        }
        fileSets_[record->sector] = record.get();
        records_.push_back(std::move(record));
    }
    // Entry `index` of the directory data from `dirCluster` on (an index past the cluster's
    // last entry lies in the sectors that follow).
    void Entry(u32 dirCluster, u32 index, const char* name, u8 attr, u32 cluster, u32 size) {
        const u32 perSector = image_.layout().bytesPerSector / 32;
        image_.WriteDirEntry(image_.ClusterSector(dirCluster) + index / perSector,
                             index % perSector, name, attr, cluster, size);
    }
    void RootEntry(u32 index, const char* name, u8 attr, u32 cluster, u32 size) {
        Entry(2, index, name, attr, cluster, size);
    }
    // Long-name slots for the ASCII `longName` from entry `index` on, then the short entry;
    // returns the index after it.
    u32 LongEntry(u32 dirCluster, u32 index, std::string_view longName, const char* shortName,
                  u8 attr, u32 cluster) {
        static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        const u32 slots = static_cast<u32>((longName.size() + 12) / 13);
        const u64 sector = image_.ClusterSector(dirCluster);
        for (u32 slot = slots; slot >= 1; --slot) {
            std::vector<u8> bytes(32, 0xFF);
            bytes[0] = static_cast<u8>(slot | (slot == slots ? 0x40 : 0));
            bytes[11] = 0x0F;
            bytes[12] = 0;
            bytes[26] = bytes[27] = 0;
            for (int i = 0; i < 13; ++i) {
                const std::size_t at = (slot - 1) * 13 + static_cast<std::size_t>(i);
                const u16 unit = at < longName.size() ? static_cast<u8>(longName[at])
                                                      : (at == longName.size() ? 0 : 0xFFFF);
                bytes[kOffsets[i]] = static_cast<u8>(unit);
                bytes[kOffsets[i] + 1] = static_cast<u8>(unit >> 8);
            }
            image_.WriteBytes(sector + index / 16, index % 16 * 32, bytes);
            ++index;
        }
        Entry(dirCluster, index++, shortName, attr, cluster, 0);
        return index;
    }
    // A file of `size` bytes at `cluster` with its chain; its bytes are the cluster number.
    void FileData(u32 cluster, u32 clusters) {
        for (u32 i = 0; i < clusters; ++i) {
            std::vector<u8> fill(512, static_cast<u8>(cluster + i));
            image_.WriteBytes(image_.ClusterSector(cluster + i), 0, fill);
            image_.SetFatEntry(cluster + i, i + 1 < clusters ? cluster + i + 1 : kEnd);
        }
    }

    // Rebuilds into sink_, with the volume `totalSectors` long (0: the whole image).
    void Build(u64 totalSectors = 0) {
        image_.SetFatEntry(2, kEnd);
        device_ = std::make_unique<MemoryDevice>(image_.Device());
        for (const u64 sector : failing_) {
            device_->FailReadsAt(sector);
        }
        fat_ = CreateDoubleFATTable(device_.get(), image_.FatSector(0), kFat32,
                                    image_.layout().sectorsPerFat, false);
        TreeBuildInputs inputs;
        inputs.reader = device_.get();
        inputs.fileSets = &fileSets_;
        inputs.dotSectors = &dotSectors_;
        inputs.contentMarks = withMarks_ ? &marks_ : nullptr;
        inputs.stopCallback = callback_;
        TreeVolume volume;
        volume.fatType = kFat32;
        volume.startSector = 0;
        volume.totalSectors = totalSectors != 0 ? totalSectors : image_.layout().totalSectors;
        volume.dataStart = image_.FirstDataSector();
        volume.sectorsPerCluster = image_.layout().sectorsPerCluster;
        volume.rootCluster = 2;
        ASSERT_TRUE(fat_ != nullptr && fat_->IsValid());
        volume.fat = fat_.get();
        TreeBuilder builder(inputs, volume);
        sink_.AddTree(builder.Build(), nullptr);
    }

    const CFileNode* Find(const std::string& path) const { return sink_.Find(path); }
    std::size_t Count(const std::string& path) const { return sink_.Paths().count(path); }
    // The path of the first node named `name`, or "".
    std::string PathOf(const std::string& name) const {
        for (const auto& [path, node] : sink_.Paths()) {
            if (path.size() >= name.size() + 1 &&
                path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) == 0) {
                return path;
            }
        }
        return {};
    }
    std::string Listing() const { return sink_.Listing(); }

    FatImageBuilder image_ = FatImageBuilder::Fat32(Layout());
    std::vector<std::unique_ptr<FileSet>> records_;
    std::map<i64, FileSet*> fileSets_;
    std::map<i64, std::pair<u32, u32>> dotSectors_;
    ContentMarks marks_;
    bool withMarks_ = true;
    std::vector<u64> failing_;
    ISearchCallback* callback_ = nullptr;
    std::unique_ptr<MemoryDevice> device_;
    std::unique_ptr<IFATTable> fat_;
    TreeSink sink_;
};

TEST_F(RebuildFixture, LiveFolderWhoseChainLoopsIsReadOnce) {
    RootEntry(0, "LOOP", kDir, 3, 0);
    Folder(3, 0);
    image_.SetFatEntry(3, 5).SetFatEntry(5, 3);
    Entry(3, 2, "A.TXT", kFile, 10, 5);
    Entry(5, 0, "B.TXT", kFile, 11, 5);
    Record(5);
    FileData(10, 1);
    FileData(11, 1);
    Build();
    ASSERT_TRUE(sink_.WellFormed());
    EXPECT_EQ(Count("/LOOP/A.TXT"), 1u) << Listing();
    EXPECT_EQ(Count("/LOOP/B.TXT"), 1u) << Listing();
}

TEST_F(RebuildFixture, FailedReadEndsTheFoldersWalk) {
    RootEntry(0, "SUB", kDir, 3, 0);
    Folder(3, 0);
    image_.SetFatEntry(3, 6);
    image_.SetFatEntry(6, kEnd);
    Entry(3, 2, "A.TXT", kFile, 10, 5);
    Entry(6, 0, "B.TXT", kFile, 11, 5);
    FileData(10, 1);
    FileData(11, 1);
    failing_.push_back(image_.ClusterSector(6));
    Build();
    ASSERT_TRUE(sink_.WellFormed());
    EXPECT_EQ(Count("/SUB/A.TXT"), 1u) << Listing();
    EXPECT_EQ(Count("/SUB/B.TXT"), 0u) << Listing();
}

// A folder of two clusters right before another folder: the table's count of clusters is read,
// neither less (its second cluster) nor more (its neighbour's entries).
TEST_F(RebuildFixture, FolderReadsTheClustersItsChainCounts) {
    RootEntry(0, "FIRST", kDir, 3, 0);
    RootEntry(1, "SECOND", kDir, 5, 0);
    Folder(3, 0);
    image_.SetFatEntry(3, 4).SetFatEntry(4, kEnd);
    Record(4);
    Folder(5, 0);
    for (u32 i = 2; i < 16; ++i) {
        Entry(3, i, ("F" + std::to_string(i) + ".TXT").c_str(), kFile, 0, 0);
    }
    Entry(4, 0, "LATE.TXT", kFile, 0, 0);
    Entry(5, 2, "OTHER.TXT", kFile, 0, 0);
    Build();
    ASSERT_TRUE(sink_.WellFormed());
    EXPECT_NE(Find("/FIRST/F15.TXT"), nullptr) << Listing();
    EXPECT_NE(Find("/FIRST/LATE.TXT"), nullptr) << Listing();
    EXPECT_EQ(Find("/FIRST/OTHER.TXT"), nullptr) << Listing();
    EXPECT_NE(Find("/SECOND/OTHER.TXT"), nullptr) << Listing();
}

TEST_F(RebuildFixture, EmptyFilesAreListedLiveAndDeleted) {
    RootEntry(0, "EMPTY.TXT", kFile, 0, 0);
    RootEntry(1, "\xE5GONE.TXT", kFile, 0, 0);
    RootEntry(2, "SUB", kDir, 3, 0);
    Folder(3, 0);
    Entry(3, 2, "INNER.TXT", kFile, 0, 0);
    Entry(3, 3, "\xE5INNER2.TXT", kFile, 0, 0);
    Build();
    for (const char* path : {"/EMPTY.TXT", "/#GONE.TXT", "/SUB/INNER.TXT", "/SUB/#INNER2.TXT"}) {
        const CFileNode* node = Find(path);
        ASSERT_NE(node, nullptr) << path << "\n" << Listing();
        EXPECT_EQ(node->properties->GetSize(), 0u) << path;
    }
    EXPECT_EQ(Find("/EMPTY.TXT")->properties->GetStateFlags() & kStateDeleted, 0);
    EXPECT_NE(Find("/#GONE.TXT")->properties->GetStateFlags() & kStateDeleted, 0);
}

// Folders whose ".." entries point at each other, or at themselves, and a folder entry naming
// an ancestor's cluster: the tree stays a tree and holds every folder once.
TEST_F(RebuildFixture, NoFolderHangsFromItself) {
    Folder(3, 4);  // no entry names either: each names the other as its parent
    Folder(4, 3);
    Folder(5, 5);
    Entry(3, 2, "IN3.TXT", kFile, 0, 0);
    Entry(4, 2, "IN4.TXT", kFile, 0, 0);
    Entry(5, 2, "IN5.TXT", kFile, 0, 0);
    RootEntry(0, "A", kDir, 6, 0);
    Folder(6, 0);
    Entry(6, 2, "B", kDir, 7, 0);
    Folder(7, 6);
    Entry(7, 2, "BACKUP", kDir, 6, 0);  // names A again, from below A
    Entry(7, 3, "IN7.TXT", kFile, 0, 0);
    Build();
    ASSERT_TRUE(sink_.WellFormed());
    for (const char* name : {"IN3.TXT", "IN4.TXT", "IN5.TXT"}) {
        EXPECT_NE(PathOf(name), "") << name << "\n" << Listing();
    }
    EXPECT_NE(Find("/A/B/IN7.TXT"), nullptr) << Listing();
}

TEST_F(RebuildFixture, RecordsPastTheVolumesEndAreNotRebuilt) {
    Folder(1500, 777);
    Entry(1500, 2, "BEYOND.TXT", kFile, 0, 0);
    Folder(100, 777);
    Entry(100, 2, "INSIDE.TXT", kFile, 0, 0);
    Build(image_.ClusterSector(1000));
    EXPECT_NE(PathOf("INSIDE.TXT"), "") << Listing();
    EXPECT_EQ(PathOf("BEYOND.TXT"), "") << Listing();
}

// A folder's parent by its "..": the root, a folder found later, the root in place of a system
// folder, and the lost-files folder when nothing is known of it.
TEST_F(RebuildFixture, GeneratedFoldersFindTheirParents) {
    LongEntry(2, 0, "System Volume Information", "SYSTEM~1", kDir, 3);
    Folder(3, 0);
    Folder(10, 0);   // ".." 0: the root
    Folder(11, 12);  // its parent comes later on the disk
    Folder(12, 0);
    Folder(13, 3);    // below the system folder: the root
    Folder(14, 900);  // nothing at 900
    for (u32 cluster : {10u, 11u, 12u, 13u, 14u}) {
        Entry(cluster, 2, ("IN" + std::to_string(cluster) + ".TXT").c_str(), kFile, 0, 0);
    }
    Build();
    ASSERT_TRUE(sink_.WellFormed());
    ASSERT_NE(Find("/System Volume Information"), nullptr) << Listing();
    const std::string in10 = PathOf("IN10.TXT");
    EXPECT_EQ(in10.find("/DIR"), 0u) << in10;
    EXPECT_EQ(std::count(in10.begin(), in10.end(), '/'), 2) << in10;
    const std::string in11 = PathOf("IN11.TXT");
    EXPECT_EQ(std::count(in11.begin(), in11.end(), '/'), 3) << in11;
    EXPECT_EQ(in11.find("/DIR"), 0u) << in11;
    const std::string in13 = PathOf("IN13.TXT");
    EXPECT_EQ(in13.find("/DIR"), 0u) << in13;
    EXPECT_EQ(std::count(in13.begin(), in13.end(), '/'), 2) << in13;
    EXPECT_EQ(PathOf("IN14.TXT").find(std::string("/") + kLostFolderName + "/DIR"), 0u)
        << Listing();
}

// Lost clusters whose owner is found by reading back to its first cluster: the owner, made up
// and entered after the orphan pass, is still linked (under the lost-files folder).
TEST_F(RebuildFixture, OwnerFoundByReadingBackIsLinked) {
    const u64 first = image_.ClusterSector(40);
    image_.WriteDirEntry(first, 0, ".", kDir, 40, 0);
    image_.WriteDirEntry(first, 1, "..", kDir, 900, 0);
    for (u32 i = 2; i < 16; ++i) {
        Entry(40, i, ("E" + std::to_string(i) + ".TXT").c_str(), kFile, 0, 0);
    }
    Entry(41, 0, "LOST.TXT", kFile, 0, 0);
    Entry(41, 1, "LOST2.TXT", kFile, 0, 0);
    Record(41);  // the scan did not take cluster 40 for a directory's start
    withMarks_ = false;
    Build();
    ASSERT_TRUE(sink_.WellFormed());
    const std::string path = PathOf("LOST.TXT");
    EXPECT_EQ(path.find(std::string("/") + kLostFolderName + "/DIR"), 0u) << Listing();
}

TEST_F(RebuildFixture, EntriesWithClustersOutsideTheVolumeAreSkipped) {
    RootEntry(0, "FAR.TXT", kFile, 0x0FFFFF00, 100);
    RootEntry(1, "FARDIR", kDir, 0x00FFFFFF, 0);
    RootEntry(2, "NEAR.TXT", kFile, 10, 100);
    FileData(10, 1);
    Build();
    EXPECT_EQ(Find("/FAR.TXT"), nullptr) << Listing();
    EXPECT_EQ(Find("/FARDIR"), nullptr) << Listing();
    EXPECT_NE(Find("/NEAR.TXT"), nullptr) << Listing();
}

// A live file whose chain leaves the volume or comes back on itself is kept with the runs it
// has, marked damaged.
TEST_F(RebuildFixture, DamagedLiveFilesAreKeptAndMarked) {
    RootEntry(0, "OUT.BIN", kFile, 20, 3 * 512);
    RootEntry(1, "LOOP.BIN", kFile, 30, 6 * 512);
    FileData(20, 2);
    image_.SetFatEntry(21, 0x0F000000);
    FileData(30, 2);
    image_.SetFatEntry(31, 30);
    Build();
    const CFileNode* out = Find("/OUT.BIN");
    const CFileNode* loop = Find("/LOOP.BIN");
    ASSERT_NE(out, nullptr) << Listing();
    ASSERT_NE(loop, nullptr) << Listing();
    const auto damage = [](const CFileNode* node) {
        return static_cast<const CFATFileProperties*>(node->properties)->GetChainDamage();
    };
    EXPECT_NE(damage(out), ChainDamage::kNone);
    EXPECT_EQ(damage(loop), ChainDamage::kLoops);
    EXPECT_TRUE(static_cast<const CFATFileProperties*>(out->properties)->HasRuns());
}

// Entries that share one long chain are walked against one budget, so the work stays bounded.
TEST_F(RebuildFixture, SharedLongChainsSpendOneBudget) {
    constexpr u32 kChain = 1700;
    for (u32 c = 100; c < 100 + kChain; ++c) {
        image_.SetFatEntry(c, c + 1 < 100 + kChain ? c + 1 : kEnd);
    }
    RootEntry(0, "MANY", kDir, 3, 0);
    Folder(3, 0);
    u32 cluster = 3;
    u32 index = 2;
    // 16 entries a cluster: 700 entries in 44 clusters, each naming the whole chain.
    for (u32 n = 0; n < 700; ++n) {
        if (index == 16) {
            image_.SetFatEntry(cluster, cluster + 1);
            ++cluster;
            image_.SetFatEntry(cluster, kEnd);
            index = 0;
        }
        Entry(cluster, index++, ("F" + std::to_string(n) + ".BIN").c_str(), kFile, 100,
              kChain * 512);
    }
    std::vector<std::string> traced;
    SetTraceSink([&](std::string_view line) { traced.emplace_back(line); });
    Build();
    SetTraceSink({});
    EXPECT_NE(Find("/MANY/F699.BIN"), nullptr) << Listing();
    EXPECT_TRUE(std::any_of(traced.begin(), traced.end(), [](const std::string& line) {
        return line.find("step limit") != std::string::npos;
    }));
}

TEST_F(RebuildFixture, TwoRebuildsContinueTheFolderNumbers) {
    Folder(10, 900);
    Entry(10, 2, "IN.TXT", kFile, 0, 0);
    const u32 before = NextDirFolderNumber();
    Build();
    const std::string first = "/" + std::string(kLostFolderName) + "/DIR" + std::to_string(before);
    EXPECT_NE(Find(first), nullptr) << Listing();
    const u32 between = NextDirFolderNumber();
    EXPECT_GT(between, before);
    Build();  // the sink's second tree
    EXPECT_NE(Find("/" + std::string(kLostFolderName) + "/DIR" + std::to_string(between)), nullptr)
        << Listing();
}

// Two folder entries naming one cluster: which of them the tree keeps, in either order.
TEST_F(RebuildFixture, FolderEntriesSharingAClusterKeepOne) {
    struct Case {
        const char* first;
        const char* second;
        const char* kept;
        const char* dropped;
    };
    for (const Case c : {Case{"FIRST", "SECOND", "/SECOND", "/FIRST"},
                         Case{"\xE5OLDER", "FOLDER", "/FOLDER", "/#OLDER"},
                         Case{"FOLDER", "\xE5OLDER", "/FOLDER", "/#OLDER"},
                         Case{"$RECYCLE.BIN", "OTHER", "/$RECYCLE.BIN", "/OTHER"}}) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        image_ = FatImageBuilder::Fat32(Layout());
        records_.clear();
        fileSets_.clear();
        dotSectors_.clear();
        RootEntry(0, c.first, kDir, 3, 0);
        RootEntry(1, c.second, kDir, 3, 0);
        Folder(3, 0);
        Entry(3, 2, "INSIDE.TXT", kFile, 0, 0);
        std::vector<std::string> traced;
        SetTraceSink([&](std::string_view line) { traced.emplace_back(line); });
        Build();
        SetTraceSink({});
        ASSERT_TRUE(sink_.WellFormed());
        EXPECT_NE(Find(std::string(c.kept) + "/INSIDE.TXT"), nullptr) << Listing();
        EXPECT_EQ(Find(c.dropped), nullptr) << Listing();
        if (std::string_view(c.first) == "FIRST") {
            EXPECT_TRUE(std::any_of(traced.begin(), traced.end(), [](const std::string& line) {
                return line.find("\t\t\t\t\t\t\t") != std::string::npos;
            }));
        }
    }
}

// In a cluster whose owner is only guessed, a folder entry naming a folder the tree holds
// already is dropped: the guess never takes a folder away from where its entry was found.
TEST_F(RebuildFixture, LostClusterEntriesNeverDisplaceFolders) {
    RootEntry(0, "SUB", kDir, 3, 0);
    Folder(3, 0);
    Entry(3, 2, "KEPT.TXT", kFile, 0, 0);
    Folder(40, 0);
    Entry(40, 2, "OWNER.TXT", kFile, 0, 0);
    Entry(41, 0, "DUP", kDir, 3, 0);
    Entry(41, 1, "X.TXT", kFile, 0, 0);
    Record(41);
    Build();
    ASSERT_TRUE(sink_.WellFormed());
    EXPECT_NE(Find("/SUB/KEPT.TXT"), nullptr) << Listing();
    EXPECT_EQ(PathOf("DUP"), "") << Listing();
    EXPECT_EQ(PathOf("X.TXT").find("/DIR"), 0u) << Listing();
}

CFileNode* FolderNode(const char* name, u32 cluster, u8 state) {
    auto* properties = new CFATFileProperties();
    properties->SetName(name);
    properties->SetAttributes(kAttributeDirectory);
    properties->SetFirstCluster(cluster);
    properties->SetStateFlags(state);
    auto* node = new CFileNode();
    node->SetProperties(properties);
    node->id = cluster;
    return node;
}

TEST(TemporaryFolders, GeneratedFolderTakesTheDeletedEntrysName) {
    CFileNode parent;
    CFileNode* generated = FolderNode("DIR5", 0x51234, kStateDeleted | kStateSynthetic);
    CFileNode* deleted = FolderNode("#ATA", 0x1234, kStateDeleted);
    CFileNode* other = FolderNode("#OTHER", 0x1235, kStateDeleted);
    CFileNode* child = FolderNode("INNER", 0x60000, 0);
    generated->AddChild(child);
    parent.AddChild(generated);
    parent.AddChild(deleted);
    parent.AddChild(other);
    ReplaceTemporaryFolders(&parent);
    EXPECT_STREQ(generated->DisplayName(), "#ATA");
    EXPECT_EQ(generated->properties->GetFirstCluster(), 0x51234u);
    EXPECT_EQ(generated->properties->GetStateFlags() & kStateSynthetic, 0);
    EXPECT_STREQ(deleted->DisplayName(), "DIR5");
    EXPECT_STREQ(other->DisplayName(), "#OTHER");
    for (CFileNode* node : {child, other, deleted, generated}) {
        delete node;
    }
    parent.firstChild = nullptr;
}

// The displaced node of a collision on the low cluster word moves to one cluster, the first
// where a directory's first sector was found, and is entered there only.
TEST(DisplacedFolders, MoveToTheFirstDirectoryStartOnly) {
    constexpr u64 kDataStart = 100;
    std::map<i64, std::pair<u32, u32>> dotSectors;
    for (const u32 cluster : {0x11234u, 0x21234u}) {
        dotSectors[static_cast<i64>(kDataStart + cluster - 2)] = {cluster, 0};
    }
    TreeBuildInputs inputs;
    inputs.dotSectors = &dotSectors;
    TreeVolume volume;
    volume.fatType = kFat32;
    volume.totalSectors = 0x40000;
    volume.dataStart = kDataStart;
    volume.sectorsPerCluster = 1;
    TreeBuilder builder(inputs, volume);
    CFileNode* old = FolderNode("OLD", 0x1234, 0);
    CFileNode* replacement = FolderNode("NEW", 0x1234, 0);
    EXPECT_TRUE(RehomeDisplaced(builder, old, replacement));
    EXPECT_EQ(old->id, 0x11234u);
    EXPECT_EQ(builder.dirNodes().count(0x11234), 1u);
    EXPECT_EQ(builder.dirNodes().count(0x21234), 0u);
    CFileNode* deletedReplacement = FolderNode("#EW", 0x1234, kStateDeleted);
    EXPECT_FALSE(RehomeDisplaced(builder, old, deletedReplacement));
    for (CFileNode* node : {old, replacement, deletedReplacement}) {
        delete node;
    }
}

// The lost-cluster pass reads a cluster of whatever sector size the device has, one rebuild
// after another.
TEST_F(RebuildFixture, LostClustersOfEverySectorSize) {
    withMarks_ = false;
    for (const u16 bytesPerSector : {512, 4096, 512}) {
        SCOPED_TRACE(bytesPerSector);
        image_ = FatImageBuilder::Fat32(Layout(bytesPerSector));
        records_.clear();
        fileSets_.clear();
        dotSectors_.clear();
        const u64 first = image_.ClusterSector(40);
        image_.WriteDirEntry(first, 0, ".", kDir, 40, 0);
        image_.WriteDirEntry(first, 1, "..", kDir, 900, 0);
        const u32 perSector = bytesPerSector / 32;
        for (u32 i = 2; i < perSector; ++i) {
            Entry(40, i, ("E" + std::to_string(i) + ".TXT").c_str(), kFile, 0, 0);
        }
        for (u32 i = 0; i < perSector; ++i) {
            Entry(41, i, ("LOST" + std::to_string(i) + ".TXT").c_str(), kFile, 0, 0);
        }
        Record(41);
        Build();
        ASSERT_TRUE(sink_.WellFormed());
        EXPECT_NE(PathOf("LOST" + std::to_string(perSector - 1) + ".TXT"), "") << Listing();
    }
}

class CountingCallback : public ISearchCallback {
public:
    explicit CountingCallback(u32 stopAfter) : stopAfter_(stopAfter) {}
    void ReportProgress(const SearchProgress* progress) override {
        percents.push_back(progress->done);
    }
    bool WantsProgress() override { return true; }
    bool IsStopRequested() override { return ++asked_ > stopAfter_; }

    std::vector<u64> percents;

private:
    u32 stopAfter_;
    u32 asked_ = 0;
};

TEST_F(RebuildFixture, ProgressRisesToAHundred) {
    for (u32 cluster = 10; cluster < 60; ++cluster) {
        Folder(cluster, 0);
        Entry(cluster, 2, "IN.TXT", kFile, 0, 0);
    }
    CountingCallback callback(~u32{0});
    callback_ = &callback;
    Build();
    ASSERT_FALSE(callback.percents.empty());
    EXPECT_EQ(callback.percents.front(), 0u);
    EXPECT_EQ(callback.percents.back(), 100u);
    EXPECT_TRUE(std::is_sorted(callback.percents.begin(), callback.percents.end()));
}

// Stops once the progress has reached `percent`.
class StopAtPercent : public ISearchCallback {
public:
    explicit StopAtPercent(u64 percent) : percent_(percent) {}
    void ReportProgress(const SearchProgress* progress) override {
        percents.push_back(progress->done);
    }
    bool WantsProgress() override { return true; }
    bool IsStopRequested() override { return !percents.empty() && percents.back() >= percent_; }

    std::vector<u64> percents;

private:
    u64 percent_;
};

// Folders named from the root are read before the records are looked at: the progress counts
// them as they are read, so a host stopping at half way stops that first walk half way.
TEST_F(RebuildFixture, ProgressCountsFoldersReadFromTheRoot) {
    constexpr u32 kFolders = 14;
    for (u32 i = 0; i < kFolders; ++i) {
        const u32 cluster = 10 + i;
        RootEntry(i, ("DIR" + std::to_string(i)).c_str(), kDir, cluster, 0);
        Folder(cluster, 0);
        Entry(cluster, 2, "IN.TXT", kFile, 0, 0);
    }
    StopAtPercent callback(50);
    callback_ = &callback;
    Build();
    ASSERT_TRUE(sink_.WellFormed());
    std::size_t read = 0;
    for (u32 i = 0; i < kFolders; ++i) {
        read += Count("/DIR" + std::to_string(i) + "/IN.TXT");
    }
    EXPECT_GT(read, 0u) << Listing();
    EXPECT_LT(read, kFolders) << Listing();
    ASSERT_GE(callback.percents.size(), 3u);
    EXPECT_EQ(callback.percents.front(), 0u);
    EXPECT_EQ(callback.percents.back(), 100u);
    EXPECT_TRUE(std::is_sorted(callback.percents.begin(), callback.percents.end()));
}

// A stop keeps what was rebuilt: a tree, with the lost-files folder, every node linked once.
TEST_F(RebuildFixture, StopKeepsWhatWasBuilt) {
    for (u32 cluster = 10; cluster < 60; ++cluster) {
        Folder(cluster, 0);
        Entry(cluster, 2, "IN.TXT", kFile, 0, 0);
    }
    CountingCallback callback(40);
    callback_ = &callback;
    Build();
    ASSERT_TRUE(sink_.WellFormed());
    const std::size_t found = sink_.Paths().size();
    EXPECT_GT(found, 2u) << Listing();
    EXPECT_LT(found, 50u * 2) << Listing();
}

// A long name whose slots end one cluster while its short entry opens the next, lost one: the
// slots are carried over when they agree with the short entry, dropped when they do not.
TEST_F(RebuildFixture, LongNameSlotsCarriedIntoALostCluster) {
    struct Case {
        const char* shortName;
        const char* listed;
    };
    for (const Case c :
         {Case{"PROGRA~1", "/SUB/Program Files"}, Case{"DOCUME~1", "/SUB/DOCUME~1"}}) {
        SCOPED_TRACE(c.shortName);
        image_ = FatImageBuilder::Fat32(Layout());
        records_.clear();
        fileSets_.clear();
        dotSectors_.clear();
        CAreaRegistry::Instance().Clear();
        CAreaRegistry::Instance().RegisterArea(
            {static_cast<i64>(image_.FirstDataSector()), 1, 512, 2, 0, kAreaFromBootSector});
        RootEntry(0, "SUB", kDir, 3, 0);
        Folder(3, 0);
        for (u32 i = 2; i < 15; ++i) {
            Entry(3, i, ("F" + std::to_string(i) + ".TXT").c_str(), kFile, 0, 0);
        }
        // "Program Files": one slot in the last entry of cluster 3, the short entry in 4.
        LongEntry(3, 15, "Program Files", c.shortName, kDir, 60);
        // LongEntry wrote the short entry at index 16: that is cluster 4's first entry.
        Folder(60, 3);
        Record(4);
        Build();
        ASSERT_TRUE(sink_.WellFormed());
        EXPECT_NE(Find(c.listed), nullptr) << Listing();
    }
}

TEST(LongNameAgreement, SecondAndThirdCharactersDecide) {
    // "Program Files" in one slot, then a short entry.
    std::vector<u8> buffer(64, 0);
    const char16_t name[] = u"Program Files";
    buffer[0] = 0x41;
    buffer[11] = 0x0F;
    const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
        buffer[offsets[i]] = static_cast<u8>(name[i]);
    }
    struct Case {
        const char* shortName;
        bool agrees;
    };
    for (const Case c : {Case{"PROGRA~1   ", true}, Case{"DOCUME~1   ", false}}) {
        std::copy_n(c.shortName, 11, buffer.begin() + 32);
        buffer[32 + 11] = 0x10;
        EXPECT_EQ(LongNameAgrees(buffer), c.agrees) << c.shortName;
    }
}

TEST(SystemFolder, KnownNamesInAnyCase) {
    struct Case {
        const char* name;
        bool system;
    };
    for (const Case c :
         {Case{"System Volume Information", true}, Case{"SYSTEM VOLUME INFORMATION", true},
          Case{"aadrecoverypassworddelete", true}, Case{"ClientRecoveryPasswordRotation", true},
          Case{"System", false}, Case{"System Volume Informatio", false}}) {
        CFileNode node;
        auto* properties = new CFATFileProperties();
        properties->SetName(c.name);
        node.SetProperties(properties);
        EXPECT_EQ(IsSystemFolder(&node), c.system) << c.name;
    }
    EXPECT_FALSE(IsSystemFolder(nullptr));
}

}  // namespace
}  // namespace fatsift
