// The quick search's side of reading one directory: the directory reader finds the entries,
// this handler turns them into the quick search's nodes. Files get their data runs and are
// reported at once, folders go through the duplicate check into the traversal's queue
// (deleted ones are held back), the volume label names the search's root, recycle-bin items
// go to the mapping, and entries may be rewritten by the first-cluster revision.
#pragma once

#include <optional>
#include <span>

#include "directory/directory_handler.h"
#include "entry/entry_decoder.h"
#include "fatsift/types.h"
#include "quick/fat_quick_search_worker.h"

namespace fatsift {

class CFileNode;

using QuickSearchWorker = CFATQuickSearch::CFATQuickSearchWorker;

// One per directory read; `parent` must have properties.
class QuickDirectoryHandler final : public DirectoryHandler {
public:
    QuickDirectoryHandler(QuickSearchWorker& worker, CFileNode& parent, FolderQueue& queue);

    bool ShouldContinue() override;
    // Consecutive FAT successors; without a FAT, the first cluster alone.
    ClusterRun RunFrom(u32 first, u32 maxClusters) override;
    // Refuses a deleted or generated folder whose clusters another walk has read.
    bool ClaimRun(u32 first, u32 count) override;
    void OnVolumeLabel(std::span<const u8> entry) override;
    void OnEntry(const FoundEntry& found) override;
    // A deleted folder whose entries fill what its lost chain let the walk read is counted.
    void OnChainCutShort() override;

private:
    // An entry that points at the directory itself.
    bool PointsAtItself(const FoundEntry& found) const;
    // With `checkUse`, a deleted file's clusters are checked for reuse.
    bool GiveRuns(CFATFileProperties& properties, u32 entryCluster, bool checkUse);
    void Attach(CFileNode* node);
    void PairInRecycleBin(CFileNode* node);
    void AddAlternatives(CFileNode* node, u32 entryCluster, const FoundEntry& found);

    QuickSearchWorker& worker_;
    CFileNode& parent_;
    FolderQueue& queue_;
    u32 ownCluster_;
    // Its entries are deleted with it (unless the host marked the folder).
    bool parentDeleted_;
    // Deleted or generated: its clusters are read once, by whichever walk comes first.
    bool readOnce_;
    bool folderDeleted_;
    // Deleted and generated.
    bool parentMarked_;
    u32 reviseBase_;
    bool inRecycleBin_;
    // Recycle-bin entries of the directory waiting for their partner.
    RecycleEntryList pending_;
    // Where the revision expects the next deleted file to start.
    u32 expectedNext_;
    // Reused for the names of all the directory's entries.
    EntryNameBuffers names_;
};

}  // namespace fatsift
