/*
 * Runs one quick search and turns what it reports into a tree. A single collector serves the
 * searcher as both result sink and notifier, while a callback adapts the caller's hooks for
 * progress and stop requests. Both are locals of the search call, and the searcher pointing at
 * them is destroyed first.
 */
#include "host/volume_search.h"

#include <memory>

#include "fatsift/fatsift.h"
#include "fatsift/searched_partition_info.h"
#include "host/node_collector.h"
#include "host/searchers.h"

namespace fatsift {

namespace {

u32 DeletedFoldersCutShort(IQuickFileSystemSearchController& searcher) {
    PartitionList partitions;
    searcher.GetSearchedPartitions(&partitions);
    u32 count = 0;
    for (const CSearchedPartitionInfo* partition : partitions) {
        // The record kind is what justifies the static_cast below; null entries and other kinds
        // add nothing.
        if (partition != nullptr && partition->GetRecordKind() == kFatRecordKind) {
            count +=
                static_cast<const CFATSearchedPartitionInfo*>(partition)->DeletedFoldersCutShort();
        }
    }
    return count;
}

}  // namespace

void FunctionSearchCallback::ReportProgress(const SearchProgress* progress) {
    if (progress != nullptr && hooks_.progress) {
        // Caps the percentage: 130 is passed on as 100.
        hooks_.progress(progress->done > 100 ? 100 : progress->done);
    }
}

bool FunctionSearchCallback::IsStopRequested() {
    // A true answer sticks: the hook is not asked again, and StopWasRequested() can still report
    // it after the search.
    if (!stopRequested_ && hooks_.stopRequested && hooks_.stopRequested()) {
        stopRequested_ = true;
    }
    return stopRequested_;
}

VolumeSearchResult SearchVolume(ISectorReader& volume, const VolumeSearchHooks& hooks,
                                TreeContents contents) {
    VolumeSearchResult result;
    QuickSearcher searcher = CreateQuickSearcher();
    if (searcher == nullptr) {
        result.resultCode = kResultNoDevice;
        return result;
    }
    NodeCollector collector;
    collector.onNode = hooks.nodeFound;
    FunctionSearchCallback callback(hooks);
    searcher->SetResultSink(&collector);
    searcher->SetNotifier(&collector);
    result.resultCode = searcher->Search(&volume, &callback);
    result.stopped = callback.StopWasRequested();
    // Must come before the reset below, as the partitions are obtained through the searcher.
    result.deletedFoldersCutShort = DeletedFoldersCutShort(*searcher);
    // The nodes taken are the collector's own: the searcher goes first, so that the tree can
    // reuse the memory of what it kept for the search.
    searcher.reset();
    result.tree = collector.TakeTree(contents);
    return result;
}

}  // namespace fatsift
