// The tree rebuild's side of reading one directory: the directory reader finds the entries,
// this handler turns them into nodes of the rebuilt tree. Runs follow the candidate's table,
// or, at a free entry, the next cluster when the scan recorded a directory sector there;
// folders go through the duplicate rules, files get their data runs, recycle-bin items go to
// the mapping, and whatever a folder not known to be live holds is shown as deleted.
#pragma once

#include <span>
#include <vector>

#include "directory/directory_handler.h"
#include "directory/directory_reader.h"
#include "entry/entry_decoder.h"
#include "fatsift/types.h"
#include "recycle/recycle_bin_pairing.h"

namespace fatsift {

class CFATFileProperties;
class CFileNode;
class TreeBuilder;

class RebuildDirectoryHandler final : public DirectoryHandler {
public:
    // `dir` must have properties.
    RebuildDirectoryHandler(TreeBuilder& builder, CFileNode& dir, std::vector<CFileNode*>& pending,
                            ParseMode mode, u16 hostIndex);

    bool ShouldContinue() override;
    ClusterRun RunFrom(u32 first, u32 maxClusters) override;
    // Refuses a deleted or generated folder whose clusters another walk has read.
    bool ClaimRun(u32 first, u32 count) override;
    // A failed read ends the folder's walk: its bytes are not known.
    bool ReadFailed(u64 sector, u32 count) override;
    void CarryOver(std::span<const u8> bytes) override;
    void CarryTaken() override;
    void OnVolumeLabel(std::span<const u8> entry) override;
    void OnEntry(const FoundEntry& found) override;

private:
    bool PointsAtItself(const FoundEntry& found) const;
    // The first cluster of a decoded entry.
    u32 FirstClusterOf(const FoundEntry& found, CFATFileProperties& properties);
    // False when the file is dropped (its node is then in CNodeRegistry).
    bool GiveRuns(CFileNode* node, CFATFileProperties& properties, u32 entryCluster);
    bool SkippedByHost(u32 firstCluster, u64 size) const;
    void Drop(CFileNode* node);
    void Link(CFileNode* node);
    void PairInRecycleBin(CFileNode* node);
    void PropagateLive(CFileNode* node);
    void LogEntry(const CFileNode* node) const;
    // For a deleted FAT32 file whose revision moved it: the entry listed at the clusters it may
    // have meant as well.
    void AddAlternatives(CFileNode* node, const FoundEntry& found);
    void AddAlternative(CFileNode* node, u32 cluster, std::span<const u8> span);

    TreeBuilder& builder_;
    CFileNode& dir_;
    std::vector<CFileNode*>& pending_;
    bool strict_;
    u16 hostIndex_;
    u32 ownCluster_;
    bool isRoot_;
    bool inheritDeleted_;
    bool readOnce_;
    bool inRecycleBin_;
    // The directory's entries were revised before (a generated folder read again, or a lost
    // cluster parsed into the folder found for it).
    bool revised_ = false;
    // Where the revision expects the next deleted file to start.
    u32 expectedNext_ = 0;
    // The revision moved the entry being handled.
    bool revisionChanged_ = false;
    // The last cluster of the run read last, and the cluster bytes were parked for.
    u32 lastRunCluster_ = 0;
    u32 parkedCluster_ = 0;
    RecycleEntryList recyclePending_;
    EntryNameBuffers names_;
};

}  // namespace fatsift
