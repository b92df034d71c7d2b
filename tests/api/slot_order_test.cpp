// Hosts call every interface slot by its position; these tables pin the positions down.
#include <gtest/gtest.h>

#include "complete/fat_complete_search.h"
#include "deepscan/calc_partition.h"
#include "fatsift/fatsift.h"
#include "support/slot_index.h"

namespace fatsift {
namespace {

using testing::SlotIndex;

// One row of a table: the index measured by SlotIndex beside the index hosts rely on. The name is
// there for the failure message, as two bare numbers would not tell which slot moved.
struct SlotCase {
    const char* name;
    std::size_t actual;
    std::size_t expected;
};

void ExpectSlots(std::initializer_list<SlotCase> cases) {
    for (const SlotCase& c : cases) {
        // EXPECT, not ASSERT, so the loop goes on after a mismatch. A virtual method put in the
        // middle of an interface then shows up as a whole run of shifted slots, and the first name
        // reported is the place to look.
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(SlotOrder, HostSideInterfaces) {
    // Only some slots are listed, but the gaps are guarded too: adding or removing a virtual
    // method between GetBytesPerSector at 4 and GetBaseSector at 11 would move the latter and fail
    // its row.
    ExpectSlots({
        {"ISectorReader::ReadSectors", SlotIndex(&ISectorReader::ReadSectors), 1},
        {"ISectorReader::GetSectorCount", SlotIndex(&ISectorReader::GetSectorCount), 2},
        {"ISectorReader::GetEndSector", SlotIndex(&ISectorReader::GetEndSector), 3},
        {"ISectorReader::GetBytesPerSector", SlotIndex(&ISectorReader::GetBytesPerSector), 4},
        {"ISectorReader::GetBaseSector", SlotIndex(&ISectorReader::GetBaseSector), 11},
        {"ISearchCallback::ReportProgress", SlotIndex(&ISearchCallback::ReportProgress), 1},
        {"ISearchCallback::IsRunning", SlotIndex(&ISearchCallback::IsRunning), 2},
        {"ISearchCallback::WantsProgress", SlotIndex(&ISearchCallback::WantsProgress), 6},
        {"ISearchCallback::IsStopRequested", SlotIndex(&ISearchCallback::IsStopRequested), 17},
        {"IResultSink::AddTree", SlotIndex(&IResultSink::AddTree), 2},
        {"IResultSink::AddRoot", SlotIndex(&IResultSink::AddRoot), 3},
        {"IResultSink::OfferNode", SlotIndex(&IResultSink::OfferNode), 4},
        {"IResultSink::AddNode", SlotIndex(&IResultSink::AddNode), 5},
        {"IResultSink::GetRoot", SlotIndex(&IResultSink::GetRoot), 13},
        {"ISearchNotifier::NotifyNode", SlotIndex(&ISearchNotifier::NotifyNode), 2},
        {"ISearchNotifier::NotifyOffset", SlotIndex(&ISearchNotifier::NotifyOffset), 7},
        {"ISearchNotifier::NotifyVideoFile", SlotIndex(&ISearchNotifier::NotifyVideoFile), 15},
        {"INodeArchive::Read", SlotIndex(&INodeArchive::Read), 14},
        {"INodeArchive::Write", SlotIndex(&INodeArchive::Write), 15},
    });
}

// Slot 6 is the virtual destructor, which takes two table entries: later slots sit one
// entry further on for host and library alike.
TEST(SlotOrder, QuickController) {
    using Q = IQuickFileSystemSearchController;
    // Rows after the destructor are written as slot + 1, so the slot number stays readable beside
    // the table index: Search is slot 7 and sits at entry 8. The extra entry belongs to the
    // Itanium C++ ABI, which GCC and Clang follow on Linux; an ABI with a single destructor entry
    // would need the numbers without it.
    ExpectSlots({
        {"SetResultSink", SlotIndex(&Q::SetResultSink), 0},
        {"GetSearchedPartitions", SlotIndex(&Q::GetSearchedPartitions), 1},
        {"VerifyPartition", SlotIndex(&Q::VerifyPartition), 2},
        {"SetNotifier", SlotIndex(&Q::SetNotifier), 3},
        {"SetFileSystemTypeHint", SlotIndex(&Q::SetFileSystemTypeHint), 4},
        {"SetSearchRange", SlotIndex(&Q::SetSearchRange), 5},
        {"Search", SlotIndex(&Q::Search), 7 + 1},
        {"SetSectorBitmap", SlotIndex(&Q::SetSectorBitmap), 8 + 1},
        {"SetVolumeInfo", SlotIndex(&Q::SetVolumeInfo), 9 + 1},
    });
}

TEST(SlotOrder, CompleteController) {
    using C = CFatCompleteSearch;
    // The slots are measured on the concrete class, and the rows start right after the destructor.
    // The Noop and Query methods have rows like the rest: each holds a place in the table, and
    // removing one because it seems to do nothing would shift every slot behind it and make hosts
    // call the wrong method.
    ExpectSlots({
        {"SetSectorReader", SlotIndex(&C::SetSectorReader), 7 + 1},
        {"SetHostValue128", SlotIndex(&C::SetHostValue128), 8 + 1},
        {"PrepareSearch", SlotIndex(&C::PrepareSearch), 9 + 1},
        {"Query10", SlotIndex(&C::Query10), 10 + 1},
        {"Noop11", SlotIndex(&C::Noop11), 11 + 1},
        {"EnableRefinement", SlotIndex(&C::EnableRefinement), 12 + 1},
        {"SetOption8", SlotIndex(&C::SetOption8), 13 + 1},
        {"Noop14", SlotIndex(&C::Noop14), 14 + 1},
        {"ScanSectors", SlotIndex(&C::ScanSectors), 15 + 1},
        {"SetSignatureIndex", SlotIndex(&C::SetSignatureIndex), 16 + 1},
        {"BuildTree", SlotIndex(&C::BuildTree), 17 + 1},
        {"BelongsToPartition", SlotIndex(&C::BelongsToPartition), 18 + 1},
        {"BuildContiguousRuns", SlotIndex(&C::BuildContiguousRuns), 19 + 1},
        {"SaveFileSets", SlotIndex(&C::SaveFileSets), 20 + 1},
        {"LoadFileSets", SlotIndex(&C::LoadFileSets), 21 + 1},
        {"Query22", SlotIndex(&C::Query22), 22 + 1},
        {"SetStopCallback", SlotIndex(&C::SetStopCallback), 23 + 1},
        {"Query24", SlotIndex(&C::Query24), 24 + 1},
        {"Noop25", SlotIndex(&C::Noop25), 25 + 1},
        {"Noop26", SlotIndex(&C::Noop26), 26 + 1},
        {"Noop27", SlotIndex(&C::Noop27), 27 + 1},
        {"SetFoundVolumeCallback", SlotIndex(&C::SetFoundVolumeCallback), 28 + 1},
        {"FinishScan", SlotIndex(&C::FinishScan), 29 + 1},
        {"IsSupportedFileSystemType", SlotIndex(&C::IsSupportedFileSystemType), 30 + 1},
        {"FetchResultRoot", SlotIndex(&C::FetchResultRoot), 31 + 1},
    });
}

TEST(SlotOrder, CalcPartition) {
    using P = ICalcPartition;
    // The index jumps from 5 to 8 because the destructor takes entries 6 and 7 here as well. New
    // virtual methods can only go after the last slot without moving an existing one.
    ExpectSlots({
        {"SetDataStart", SlotIndex(&P::SetDataStart), 0},
        {"SetSectorsPerCluster", SlotIndex(&P::SetSectorsPerCluster), 1},
        {"GetSpec", SlotIndex(&P::GetSpec), 2},
        {"GetDataStart", SlotIndex(&P::GetDataStart), 3},
        {"GetSectorsPerCluster", SlotIndex(&P::GetSectorsPerCluster), 4},
        {"Noop5", SlotIndex(&P::Noop5), 5},
        {"GetSectorCount", SlotIndex(&P::GetSectorCount), 7 + 1},
        {"Query8", SlotIndex(&P::Query8), 8 + 1},
        {"Noop9", SlotIndex(&P::Noop9), 9 + 1},
        {"Query10", SlotIndex(&P::Query10), 10 + 1},
        {"BuildDataRuns", SlotIndex(&P::BuildDataRuns), 11 + 1},
    });
}

TEST(RecordLayout, FoundVolumeDescriptionAtOffset24) {
    // Declared without an initializer, so the values checked below have to come from the type's
    // own defaults.
    FoundVolumeInfo info;
    // Measured by subtracting addresses, as offsetof is guaranteed only for standard-layout types.
    // A field added, removed or resized ahead of the description can change the result.
    const auto offset =
        reinterpret_cast<const char*>(&info.description) - reinterpret_cast<const char*>(&info);
    EXPECT_EQ(offset, 24);
    // The same value that a new searcher has as its fsTypeHint.
    EXPECT_EQ(info.fileSystemType, 13u);
    EXPECT_EQ(info.reserved3, -1);
    EXPECT_EQ(info.marker, 0x2A);
}

}  // namespace
}  // namespace fatsift
