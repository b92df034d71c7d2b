// The per-search walker of the quick search: builds the volume root, walks the tree breadth
// first, reports every node to the host as soon as it is complete and holds deleted folders
// back until the end.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "directory/directory_reader.h"
#include "fat/cluster_chain.h"
#include "fatsift/boot_sector.h"
#include "quick/fat_quick_search.h"
#include "quick/folder_registry.h"
#include "recycle/recycle_bin_mapper.h"
#include "recycle/recycle_bin_node_2ui.h"
#include "revision/first_cluster_revision.h"

namespace fatsift {

class CFATFileProperties;
class CFileNode;
class CFileSystemNode;
class IFATTable;

class CFATQuickSearch::CFATQuickSearchWorker final : public IRecycleBinNode2UI {
public:
    // `geometry` (sectors relative to the device) outlives the worker. `fatEntryCount` is the
    // number of entries of the larger loaded FAT copy, 0 when neither copy loaded.
    CFATQuickSearchWorker(CFATQuickSearch& owner, ISectorReader* device,
                          const VolumeGeometry& geometry, IFATTable* fat, u64 fatEntryCount,
                          bool reportBaseSector);
    ~CFATQuickSearchWorker() override;
    CFATQuickSearchWorker(const CFATQuickSearchWorker&) = delete;
    CFATQuickSearchWorker& operator=(const CFATQuickSearchWorker&) = delete;

    void SetVolumeName(std::string name) { volumeName_ = std::move(name); }
    void SetSectorBitmap(SectorBitmap* bitmap);
    // The walk: the root, then every folder breadth first, then the deleted folders held
    // back, the recycle-bin mapping, and the search's own nodes into CNodeRegistry. Returns 0.
    u32 Traverse();

    // Slot 0: reports a copy of `node` (null does nothing).
    void HandOverNode(CFileNode* node) override;

    // --- Used by the quick directory handler -----------------------------------------------

    // The host's stop check: false once IsRunning answers 0 or IsStopRequested true.
    bool ShouldContinue();

    const VolumeGeometry& geometry() const { return geometry_; }
    ISectorReader* device() const { return device_; }
    const IFATTable* fat() const { return fat_; }
    CFileSystemNode* root() const { return root_; }
    // Clusters already read as directory data, by any walk of this search.
    std::set<u32>& visitedClusters() { return visitedClusters_; }
    RecycleBinMapper& recycleBin() { return recycleBin_; }
    FolderRegistry& folders() { return folders_; }
    std::vector<CFileNode*>& deletedFolders() { return deletedFolders_; }
    // Volume and FAT for building file runs.
    const ChainContext& chainContext() const { return chainContext_; }
    // A run list that the walk builds each file's runs in before the properties store them.
    CFATDataRunList& runScratch() { return runScratch_; }

    // Remembers a node this search made; every one of them ends in CNodeRegistry.
    void Track(CFileNode* node) { created_.push_back(node); }

    // The first cluster of a decoded entry, set on its properties: the entry's own, or on
    // FAT32 the one the revision chooses (written back into `entry`).
    RevisedCluster ReviseFirstCluster(std::span<u8> entry, CFATFileProperties& properties,
                                      const RevisionDirectory& directory) {
        return revision_.Revise(entry, properties, directory);
    }
    FirstClusterRevision& revision() { return revision_; }

    // A deleted folder whose entries go on past what its lost chain let the walk read.
    void CountFolderCutShort() { ++foldersCutShort_; }
    u32 FoldersCutShort() const { return foldersCutShort_; }

    // Hands a copy of `node` to the host and takes the copy's hostMark back.
    void ReportNow(CFileNode* node);
    // A deleted folder is held back until the end; anything else is reported now.
    void ReportOrDefer(CFileNode* node);
    // For a deleted file entry whose revision found nothing: a second node for `cluster` under
    // `parent`, decoded again from `span` and given the entry node's properties, with runs from
    // that cluster. Nothing unless the entry node is deleted; the node goes to CNodeRegistry
    // when no runs can be built.
    void AddAlternative(CFileNode* parent, CFileNode* entryNode, u32 cluster,
                        std::span<const u8> span);

private:
    enum class SearchState { kRunning, kStoppedByHost };

    // The first cluster that lies wholly past the device's last sector; unknown when the
    // device does not know its size.
    u64 DeviceClusterEnd() const;
    CFileSystemNode* CreateRoot();
    void ReportProgress(u64 percent);
    bool WalkRoot(FolderQueue& queue);
    WalkResult WalkFolder(CFileNode& folder, u32 firstCluster, DirectoryKind kind,
                          FolderQueue& queue);
    void WalkQueue(FolderQueue& queue);
    void ReportDeletedFolders();
    // `copy` is a Clone made for the host.
    void ReportNode(CFileNode* copy);
    // Hands every node of the search to CNodeRegistry, each once.
    void ReleaseTree();
    // The tree's nodes that were not tracked, found by walking it from the root.
    void ReleaseUntrackedTreeNodes();

    CFATQuickSearch& owner_;
    ISectorReader* device_;
    const VolumeGeometry& geometry_;
    IFATTable* fat_;
    u64 fatEntryCount_;
    u32 bytesPerSector_;
    DirectoryReader reader_;
    SearchState state_ = SearchState::kRunning;
    RecycleBinMapper recycleBin_;
    FolderRegistry folders_{recycleBin_};
    std::set<u32> visitedClusters_;
    CFileSystemNode* root_ = nullptr;
    std::vector<CFileNode*> deletedFolders_;
    // Host copies of the folders reported, by first cluster.
    RecycleBinMapper::DirectoryMap reportedFolders_;
    SectorBitmap* sectorBitmap_ = nullptr;
    std::string volumeName_;
    bool reportBaseSector_;
    // Shared by the walks of every file's chain.
    ChainStepBudget chainSteps_{0};
    // Shared by the checks of every deleted file's clusters.
    ChainStepBudget useChecks_{0};
    ChainContext chainContext_;
    FirstClusterRevision revision_;
    std::vector<CFileNode*> created_;
    CFATDataRunList runScratch_;
    // The live chain walks' loop marks, sized to the table when its entries are known.
    std::optional<ChainMarks> chainMarks_;
    // The mapping's path-folder counter when the walk began.
    u64 pathFoldersBefore_ = 0;
    u32 foldersCutShort_ = 0;
};

}  // namespace fatsift
