/*
 * Checks the three run list classes through their common interface: how runs are added, walked,
 * saved and loaded. A kind number picks the class, so one table can hold FAT, resident and
 * non-resident cases side by side. Saved records go into an in-memory archive, which is either
 * compared byte by byte or loaded into a second list. Adding merges runs in the FAT class alone,
 * while loading appends in all three.
 */
#include "fatsift/data_run_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/memory_archive.h"
#include "support/slot_index.h"

namespace fatsift {
namespace {

using testing::MemoryArchive;
using testing::SlotIndex;
using Runs = std::vector<DataRun>;

// The numbers match what GetListKind returns; any value above 1 gives the non-resident class.
std::unique_ptr<IDataRunList> MakeList(u32 kind) {
    switch (kind) {
        case 0:
            return std::make_unique<CFATDataRunList>();
        case 1:
            return std::make_unique<CResidentNTFSDataRunList>();
        default:
            return std::make_unique<CNoneResidentNTFSDataRunList>();
    }
}

// Pins the order of the virtual methods: inserting or moving one shifts the entries after it, and
// a caller that goes by position would reach the wrong method.
TEST(DataRunList, SlotsKeepTheirPositions) {
    // The destructor is slot 0 and takes two entries, so slot k sits at entry k + 1.
    EXPECT_EQ(SlotIndex(&IDataRunList::IsResident), 2u);
    EXPECT_EQ(SlotIndex(&IDataRunList::GetResidentValue), 3u);
    EXPECT_EQ(SlotIndex(&IDataRunList::Save), 4u);
    EXPECT_EQ(SlotIndex(&IDataRunList::Load), 5u);
    EXPECT_EQ(SlotIndex(&IDataRunList::GetListKind), 6u);
    EXPECT_EQ(SlotIndex(&IDataRunList::QueryFlag), 7u);
    EXPECT_EQ(SlotIndex(&IDataRunList::AddRun), 8u);
}

TEST(DataRunList, FixedAnswersPerClass) {
    struct Case {
        u32 kind;
        u32 resident;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}};
    for (const Case& c : cases) {
        auto list = MakeList(c.kind);
        EXPECT_EQ(list->GetListKind(), c.kind);
        EXPECT_EQ(list->IsResident(), c.resident) << c.kind;
        EXPECT_FALSE(list->QueryFlag()) << c.kind;
    }
    CResidentNTFSDataRunList resident;
    resident.SetResidentValue(77);
    EXPECT_EQ(resident.GetResidentValue(), 77u);
}

// A FAT run is merged when its start equals the last run's start plus length: 5 + 1 = 6 and 5 + 2
// = 7 join into {5, 3}, while 9 is not 8 and opens a new run. The resident class drops added runs;
// PutRun is its way in.
TEST(DataRunList, AddRunMergesOnlyContiguousFatRuns) {
    struct Case {
        const char* name;
        u32 kind;
        Runs added;
        Runs expected;
    } cases[] = {
        {"fat merges stretches", 0, {{5, 1}, {6, 1}, {7, 1}, {9, 1}}, {{5, 3}, {9, 1}}},
        {"fat never merges into a sparse run",
         0,
         {{5, 1}, {kSparseStart, 4}, {1, 1}},
         {{5, 1}, {kSparseStart, 4}, {1, 1}}},
        {"fat sparse run after its predecessor's end",
         0,
         {{0, 1}, {kSparseStart, 1}, {kSparseStart, 1}},
         {{0, 1}, {kSparseStart, 1}, {kSparseStart, 1}}},
        {"fat merges multi-cluster runs", 0, {{10, 4}, {14, 6}}, {{10, 10}}},
        {"ntfs appends", 2, {{5, 1}, {6, 1}, {7, 1}, {9, 1}}, {{5, 1}, {6, 1}, {7, 1}, {9, 1}}},
        {"resident ignores", 1, {{5, 1}, {6, 1}}, {}},
    };
    for (const Case& c : cases) {
        auto list = MakeList(c.kind);
        for (const DataRun& run : c.added) {
            list->AddRun(run);
        }
        EXPECT_EQ(list->Runs(), c.expected) << c.name;
    }
}

// FirstRun rewinds the cursor, so the NextRun after it gives the second run. Past the end NextRun
// keeps returning null instead of starting over.
TEST(DataRunList, CursorWalksFromFirstRun) {
    CNoneResidentNTFSDataRunList list;
    EXPECT_EQ(list.FirstRun(), nullptr);
    EXPECT_EQ(list.NextRun(), nullptr);
    list.AddRun({1, 2});
    list.AddRun({8, 3});
    ASSERT_NE(list.FirstRun(), nullptr);
    EXPECT_EQ(*list.FirstRun(), (DataRun{1, 2}));
    ASSERT_NE(list.NextRun(), nullptr);
    EXPECT_EQ(list.NextRun(), nullptr);
    EXPECT_EQ(list.NextRun(), nullptr);
    EXPECT_EQ(*list.FirstRun(), (DataRun{1, 2}));  // the cursor resets
}

// A record is a 4-byte little-endian run count, then 8 bytes of start and 8 of length per run: 4 +
// 2 * 16 = 36 bytes here. The resident class adds its 4-byte value at the end.
TEST(DataRunList, RecordBytes) {
    CFATDataRunList list;
    list.AddRun({2, 3});
    list.AddRun({kSparseStart, 1});
    MemoryArchive archive;
    list.Save(&archive);
    EXPECT_EQ(archive.bytes,
              (std::vector<u8>{2,    0,    0,    0,    2, 0, 0, 0, 0,    0,    0,    0,
                               3,    0,    0,    0,    0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0,    0,    0,    0}));

    CResidentNTFSDataRunList resident;
    resident.PutRun({7, 1});
    resident.SetResidentValue(0x01020304);
    MemoryArchive residentArchive;
    resident.Save(&residentArchive);
    ASSERT_EQ(residentArchive.bytes.size(), 4u + 16u + 4u);
    EXPECT_EQ(std::vector<u8>(residentArchive.bytes.end() - 4, residentArchive.bytes.end()),
              (std::vector<u8>{4, 3, 2, 1}));
}

TEST(DataRunList, SaveThenLoadReproducesAndAppends) {
    // No two neighbours touch, so the FAT list keeps all four runs too. The last run needs more
    // than 32 bits in both fields.
    const Runs runs = {{5, 3}, {kSparseStart, 2}, {1, 1}, {0x123456789A, 0xFFFFFFFFFF}};
    for (u32 kind : {0u, 1u, 2u}) {
        auto source = MakeList(kind);
        for (const DataRun& run : runs) {
            if (auto* resident = dynamic_cast<CResidentNTFSDataRunList*>(source.get())) {
                resident->PutRun(run);
                resident->SetResidentValue(9);
            } else {
                source->AddRun(run);
            }
        }
        MemoryArchive archive;
        source->Save(&archive);
        // Two records back to back feed the two loads below.
        source->Save(&archive);

        auto loaded = MakeList(kind);
        EXPECT_TRUE(loaded->Load(&archive)) << kind;
        EXPECT_EQ(loaded->Runs(), runs) << kind;
        EXPECT_EQ(loaded->GetResidentValue(), source->GetResidentValue()) << kind;
        // A second load appends without merging, even into a FAT list.
        EXPECT_TRUE(loaded->Load(&archive)) << kind;
        Runs twice = runs;
        twice.insert(twice.end(), runs.begin(), runs.end());
        EXPECT_EQ(loaded->Runs(), twice) << kind;
        EXPECT_TRUE(archive.AtEnd()) << kind;
    }
}

// Loading goes field by field, at most 8 bytes per read, so a huge count costs no more than the
// bytes present. A run is added once both its start and its length have arrived.
TEST(DataRunList, LoadOfTruncatedOrHostileRecordKeepsWholeRunsOnly) {
    // A count of 0xFFFFFFFF followed by one whole run and half of another.
    MemoryArchive archive(
        {0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0});
    CFATDataRunList list;
    EXPECT_FALSE(list.Load(&archive));
    EXPECT_EQ(list.Runs(), (Runs{{4, 1}}));
    EXPECT_LE(archive.largestRead, 8u);

    MemoryArchive empty;
    CNoneResidentNTFSDataRunList other;
    EXPECT_FALSE(other.Load(&empty));
    EXPECT_TRUE(other.IsEmpty());
    EXPECT_FALSE(other.Load(nullptr));

    // A resident record whose trailing value is cut keeps its previous value.
    MemoryArchive residentArchive({0, 0, 0, 0, 5, 0});
    // The record above holds run count 0 and then only two of the four value bytes.
    CResidentNTFSDataRunList resident;
    resident.SetResidentValue(3);
    EXPECT_FALSE(resident.Load(&residentArchive));
    EXPECT_EQ(resident.GetResidentValue(), 3u);
}

}  // namespace
}  // namespace fatsift
