/*
 * Checks how ReadFileHead copies the start of a file into a buffer by following the file's data
 * runs. Each test fills sectors of an in-memory device, attaches a run list to a node and compares
 * the returned byte count, and in places the buffer, with what the runs should yield. Run starts
 * count from the first data cluster, so start 0 is cluster 2. The cluster geometry comes from the
 * node's owning volume or is passed in explicitly.
 */
#include "recycle/recycle_bin_file_head.h"

#include <gtest/gtest.h>

#include <array>

#include "recycle_bin_fixture.h"

namespace fatsift::testing {
namespace {

class FileHead : public RecycleVolume {
protected:
    // Fills cluster `cluster` with `value`.
    void FillCluster(u32 cluster, u8 value) {
        // Holds for one-sector clusters only: cluster 10 is sector kDataStart + 8.
        std::span<u8> sector = device_.Sector(kDataStart + cluster - 2);
        std::fill(sector.begin(), sector.end(), value);
    }

    CFileNode* FileWithRuns(u64 size, std::initializer_list<DataRun> runs) {
        CFileNode* file = Node("F.BIN", 0x20, size, root_, 3);
        auto* list = new CFATDataRunList();
        for (const DataRun& run : runs) {
            list->AddRun(run);
        }
        static_cast<CFATFileProperties*>(file->properties)->AttachRunList(list);
        return file;
    }

    // Zeroed and 24 bytes longer than the 1024-byte limit, so a write past the expected end shows
    // up as a nonzero byte.
    std::array<u8, 1048> buffer_{};
};

TEST_F(FileHead, FollowsTheRunsInOrderUpToTheFileSize) {
    FillCluster(10, 0xAA);
    FillCluster(4, 0xBB);
    // The 800 bytes are 512 from cluster 10 and 288 from cluster 4. The rest of cluster 4 also
    // holds 0xBB, so copying the whole sector would show at index 800.
    const CFileNode* file = FileWithRuns(800, {{8, 1}, {2, 1}});  // clusters 10, then 4
    ASSERT_EQ(ReadFileHead(&device_, file, buffer_), 800u);
    EXPECT_EQ(buffer_[0], 0xAA);
    EXPECT_EQ(buffer_[511], 0xAA);
    EXPECT_EQ(buffer_[512], 0xBB);
    EXPECT_EQ(buffer_[799], 0xBB);
    EXPECT_EQ(buffer_[800], 0);  // nothing beyond the size
}

TEST_F(FileHead, ReadsAtMost1024Bytes) {
    FillCluster(5, 1);
    FillCluster(6, 2);
    FillCluster(7, 3);
    const CFileNode* file = FileWithRuns(5000, {{3, 10}});
    EXPECT_EQ(ReadFileHead(&device_, file, buffer_), 1024u);
    EXPECT_EQ(buffer_[1023], 2);
    EXPECT_EQ(buffer_[1024], 0);
    // Only the two sectors needed were asked for, although the run is ten clusters long.
    EXPECT_EQ(device_.ReadStarts(), (std::vector<u64>{kDataStart + 3}));
}

TEST_F(FileHead, KeepsWhatArrivedBeforeAnUnreadablePiece) {
    FillCluster(5, 1);
    struct Case {
        const char* label;
        std::vector<DataRun> runs;
        std::size_t expected;
    };
    // Every file claims 1000 bytes, so 512 means that only the first run's single sector arrived.
    const Case cases[] = {
        {"SparseRun", {{3, 1}, {kSparseStart, 1}}, 512},
        {"RunBeyondDevice", {{3, 1}, {500, 1}}, 512},
        {"FirstRunBeyondDevice", {{500, 1}}, 0},
    };
    for (const Case& c : cases) {
        CFileNode* file = Node("F.BIN", 0x20, 1000, root_, 3);
        auto* list = new CNoneResidentNTFSDataRunList();
        for (const DataRun& run : c.runs) {
            list->AddRun(run);
        }
        static_cast<CFATFileProperties*>(file->properties)->AttachRunList(list);
        EXPECT_EQ(ReadFileHead(&device_, file, buffer_), c.expected) << c.label;
    }

    // The failing sector is the first of the run, so nothing counts although the second is
    // readable. This comes after the loop because its cases read the same sector.
    const CFileNode* file = FileWithRuns(1000, {{3, 2}});
    device_.FailReadsAt(kDataStart + 3);
    EXPECT_EQ(ReadFileHead(&device_, file, buffer_), 0u);
}

TEST_F(FileHead, NeedsReaderSizeRunsAndGeometry) {
    const CFileNode* file = FileWithRuns(100, {{3, 1}});
    EXPECT_EQ(ReadFileHead(nullptr, file, buffer_), 0u);
    EXPECT_EQ(ReadFileHead(&device_, nullptr, buffer_), 0u);
    EXPECT_EQ(ReadFileHead(&device_, Node("E.BIN", 0x20, 0, root_, 4), buffer_), 0u);    // size 0
    EXPECT_EQ(ReadFileHead(&device_, Node("N.BIN", 0x20, 100, root_, 5), buffer_), 0u);  // no runs
    CFileNode* unlinked = Node("U.BIN", 0x20, 100);
    static_cast<CFATFileProperties*>(unlinked->properties)->AttachRunList([] {
        auto* list = new CFATDataRunList();
        list->AddRun({3, 1});
        return list;
    }());
    EXPECT_EQ(ReadFileHead(&device_, unlinked, buffer_), 0u);  // no owning volume
    // With the geometry given, the same node needs no volume; zero sectors per cluster is still
    // refused.
    EXPECT_EQ(ReadFileHead(&device_, unlinked, ClusterGeometry{kDataStart, 1}, buffer_), 100u);
    EXPECT_EQ(ReadFileHead(&device_, unlinked, ClusterGeometry{kDataStart, 0}, buffer_), 0u);
}

TEST_F(FileHead, ClustersOfSeveralSectorsAreAddressedFromTheDataStart) {
    // Four sectors per cluster: run start 1 is cluster 3, sectors 12 to 15.
    std::span<u8> sector = device_.Sector(kDataStart + 4);
    std::fill(sector.begin(), sector.end(), 0x5A);
    // Start 1 times 4 sectors lands on kDataStart + 4. The 600 bytes take 88 from the next sector,
    // which was not filled.
    const CFileNode* file = FileWithRuns(600, {{1, 1}});
    EXPECT_EQ(ReadFileHead(&device_, file, ClusterGeometry{kDataStart, 4}, buffer_), 600u);
    EXPECT_EQ(buffer_[0], 0x5A);
    EXPECT_EQ(buffer_[599], 0);  // the cluster's second sector
}

}  // namespace
}  // namespace fatsift::testing
