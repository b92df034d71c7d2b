/*
 * Checks the two factory functions that hand out searchers through an out-parameter, and the state
 * such a searcher has before any device is attached. MakeQuick and MakeComplete put the raw
 * pointer into a unique_ptr at once, so each test owns a fresh searcher and deletes it through its
 * interface. The tests read the public fields directly to compare the defaults with what the
 * setters store, and call search entry points with nulls to pin down what they answer.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fatsift/fatsift.h"
#include "fatsift/searched_partition_info.h"

namespace fatsift {
namespace {

std::unique_ptr<IQuickFileSystemSearchController> MakeQuick() {
    // Starts as null, so a factory that stored nothing would give an empty unique_ptr, which
    // ASSERT_NE in the defaults tests catches before a field is read.
    IQuickFileSystemSearchController* searcher = nullptr;
    QvCreateFATQuickSearcher(&searcher);
    return std::unique_ptr<IQuickFileSystemSearchController>(searcher);
}

std::unique_ptr<ICompleteFileSystemSearchController> MakeComplete() {
    ICompleteFileSystemSearchController* searcher = nullptr;
    QvCreateFATSearcher(&searcher);
    return std::unique_ptr<ICompleteFileSystemSearchController>(searcher);
}

class NullNotifier : public ISearchNotifier {};

TEST(Factories, QuickSearcherStartsWithDefaultsAndStoresWhatTheHostSets) {
    auto searcher = MakeQuick();
    ASSERT_NE(searcher, nullptr);
    EXPECT_EQ(searcher->notifier, nullptr);
    EXPECT_EQ(searcher->fsTypeHint, 13u);
    EXPECT_EQ(searcher->rangeStart, 0u);
    EXPECT_EQ(searcher->rangeLength, 0u);
    EXPECT_EQ(searcher->sectorBitmap, nullptr);
    EXPECT_EQ(searcher->reportBaseSector, 0);

    NullNotifier notifier;
    auto* bitmap = reinterpret_cast<SectorBitmap*>(&notifier);  // stored, never used here
    searcher->SetNotifier(&notifier);
    searcher->SetFileSystemTypeHint(2);
    searcher->SetSearchRange(100, 50);
    searcher->SetSectorBitmap(bitmap);
    EXPECT_EQ(searcher->notifier, &notifier);
    EXPECT_EQ(searcher->fsTypeHint, 2u);
    EXPECT_EQ(searcher->rangeStart, 100u);
    EXPECT_EQ(searcher->rangeLength, 50u);
    EXPECT_EQ(searcher->sectorBitmap, bitmap);
}

TEST(Factories, QuickSearchWithoutDeviceChangesNothing) {
    auto searcher = MakeQuick();
    EXPECT_EQ(searcher->Search(nullptr, nullptr), kResultNoDevice);
    EXPECT_FALSE(searcher->VerifyPartition(nullptr, nullptr, 0, nullptr));
}

TEST(Factories, CompleteSearcherStartsWithDefaults) {
    auto searcher = MakeComplete();
    ASSERT_NE(searcher, nullptr);
    EXPECT_EQ(searcher->fsTypeHint, 13u);
    EXPECT_FALSE(searcher->VerifyPartition(nullptr, nullptr, 0, nullptr));
    EXPECT_FALSE(searcher->Query10());
    EXPECT_EQ(searcher->Query22(), 1u);
    EXPECT_EQ(searcher->Query24(), 0u);
    EXPECT_EQ(searcher->ScanSectors(0, 10, nullptr), 0);  // no reader set

    searcher->SetOption8(7);
    EXPECT_EQ(searcher->option8, 7);
    int calls = 0;
    searcher->SetFoundVolumeCallback([&calls](const FoundVolumeInfo&, void**) { ++calls; });
    ASSERT_TRUE(searcher->foundVolumeCallback);
    // Called by hand, because no scan runs here: the count shows that the stored callable is the
    // lambda passed in.
    searcher->foundVolumeCallback(FoundVolumeInfo{}, nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(Factories, QuickSearcherHandsOutItsOneRecordEveryTime) {
    auto searcher = MakeQuick();
    PartitionList partitions;
    searcher->GetSearchedPartitions(&partitions);
    searcher->GetSearchedPartitions(&partitions);
    // Both calls append, so one list used twice holds two entries for the same record; a caller
    // that reuses a list must expect duplicates.
    ASSERT_EQ(partitions.size(), 2u);
    EXPECT_NE(partitions[0], nullptr);
    EXPECT_EQ(partitions[0], partitions[1]);
    EXPECT_EQ(partitions[0]->GetRecordKind(), 1u);
    EXPECT_EQ(partitions[0]->bytesPerSector, 512u);
}

TEST(Factories, NullOutParameterIsRefused) {
    EXPECT_EQ(QvCreateFATQuickSearcher(nullptr), 0);
    EXPECT_EQ(QvCreateFATSearcher(nullptr), 0);
}

}  // namespace
}  // namespace fatsift
