// The tree rebuild of the complete search: from the root directory and every directory sector
// the scan recorded inside one candidate volume, a tree of file and folder nodes. Folders are
// linked through their "." and ".." entries; a directory whose own entry was never found
// becomes a generated "DIR<n>" folder, and what has no parent at all ends up under "File Path
// Lost". One builder per rebuild: constructed, run once with Build, destroyed.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_set>
#include <vector>

#include "directory/directory_reader.h"
#include "fat/cluster_chain.h"
#include "fatsift/boot_sector.h"
#include "fatsift/data_run_list.h"
#include "rebuild/complete_revision.h"
#include "rebuild/name_repair.h"
#include "rebuild/tree_build_inputs.h"
#include "recycle/recycle_bin_mapper.h"

namespace fatsift {

class CFileNode;
class CFileSystemNode;

class TreeBuilder {
public:
    using DirectoryMap = RecycleBinMapper::DirectoryMap;
    using PendingList = std::vector<CFileNode*>;

    TreeBuilder(const TreeBuildInputs& inputs, const TreeVolume& volume);
    ~TreeBuilder();
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    // The whole rebuild. Returns the new volume root with everything rebuilt linked under it;
    // every node made and not in the tree is in CNodeRegistry. A stop ends each pass early,
    // and the passes that follow finish what exists.
    CFileSystemNode* Build();

    // Reads the directory `dir` from `firstCluster` and links what its entries hold under it
    // (folders are also appended to `pending`). `root` for the FAT32 root directory, which
    // must not open with "." and "..". False when the walk was given up.
    bool WalkDirectory(CFileNode* dir, u32 firstCluster, PendingList& pending, bool root);
    // The entries of `buffer`, read from `firstSector`, into `dir`: kStrict for clusters whose
    // owner is not known. `hostIndex` (0: none) is given to every entry node.
    ParseResult ParseDirectoryBuffer(std::span<u8> buffer, CFileNode* dir, PendingList& pending,
                                     ParseMode mode, u64 firstSector, u16 hostIndex);

    // --- What the directory handler and the duplicate rules use ------------------------------

    bool ShouldContinue();
    const TreeBuildInputs& inputs() const { return inputs_; }
    const TreeVolume& volume() const { return volume_; }
    u32 bytesPerSector() const { return bytesPerSector_; }
    // The first cluster number past the volume: valid clusters are 2 <= c < ClusterEnd().
    u32 ClusterEnd() const { return clusterEnd_; }
    bool IsValidCluster(u64 cluster) const { return cluster >= 2 && cluster < clusterEnd_; }
    // The first sector of a valid cluster.
    u64 ClusterSector(u32 cluster) const;
    // The cluster that holds `sector` (at or after the data start).
    u32 ClusterOf(u64 sector) const;
    CFileSystemNode* root() const { return root_; }
    DirectoryMap& dirNodes() { return dirNodes_; }
    std::unordered_set<const CFileNode*>& undeletedDirs() { return undeletedDirs_; }
    std::unordered_set<u32>& visitedClusters() { return visitedClusters_; }
    std::unordered_set<u32>& walkedClusters() { return walkedClusters_; }
    std::unordered_set<u64>& liveClusters() { return liveClusters_; }
    RecycleBinMapper& recycleBin() { return recycle_; }
    const ChainContext& chainContext() const { return chain_; }
    CFATDataRunList& runScratch() { return runScratch_; }
    // The cluster of the lost cluster being parsed into a directory found for it; 0 otherwise.
    u32 lostParentCluster() const { return lostParentCluster_; }
    bool debugLog() const { return debugLog_; }
    // The first-cluster revision of deleted FAT32 entries, when it is on (FAT32 and the
    // setting); null otherwise.
    CompleteRevisionState* revision() { return revise_ ? &revision_ : nullptr; }
    // Names given back from the recycle-bin records the scan found.
    void RepairNames(CFileNode* node) { nameRepair_.RepairNames(node); }
    // Whether the scan found a directory's first sector at `sector`.
    bool IsDotSector(u64 sector) const;
    // Whether the scan recorded a directory sector at `sector`.
    bool HasFileSet(u64 sector) const;
    // The successor of `cluster` in the candidate's table, one step of the rebuild's chain
    // budget; 0 (free) without a table, and kFatEndOfChain once the budget is spent.
    u32 NextCluster(u32 cluster);

private:
    CFileSystemNode* CreateRoot();
    void ReadRootDirectory(PendingList& pending);
    // Walks the folders found by walks (live ones first), each from its first cluster once.
    void WalkFound(PendingList& pending);
    void RecordLoop();
    // Whether `record` opens a directory at its first cluster, in this volume: the records
    // the record loop reads from, and that the progress counts.
    bool OpensDirectory(const FileSet& record) const;
    // Notes the recorded directories, for the progress.
    void CountRecordedDirectories();
    // The recorded directory at `cluster` is rebuilt (read, or passed over for good): the
    // progress advances, once per directory, whichever walk reached it.
    void DirectoryDone(u32 cluster);
    // Tells the host how far the rebuild is (the recorded directories rebuilt, in percent),
    // each percentage once.
    void ReportProgress(u64 percent);
    // The records of the volume's sectors, [data start, volume end).
    std::pair<std::map<i64, FileSet*>::const_iterator, std::map<i64, FileSet*>::const_iterator>
    RecordRange() const;
    // The parent cluster of a generated folder: `dotDot`, or the root when it names a system
    // folder.
    u32 GeneratedParent(u32 dotDot) const;
    CFileNode* FolderForRecord(u32 cluster, u32 dotDot);
    void OrphanPass();
    CFileNode* LostFolder();
    void LostClusterPass();
    void ParseLostCluster(const FileSet& record);
    CFileNode* PreFullDirOwner(u32 cluster);
    CFileNode* BackwardOwner(u64 sector);
    u32 CarriedBytes(u64 clusterSector, std::span<u8> room);
    void LinkUnparented();
    void CleanLostFolder();
    void NotifyPass();
    void ReportPendingNodes();

    TreeBuildInputs inputs_;
    TreeVolume volume_;
    u32 bytesPerSector_;
    u64 volumeEnd_;
    u32 clusterEnd_;
    VolumeGeometry geometry_;
    DirectoryReader reader_;
    ChainStepBudget chainSteps_{0};
    ChainStepBudget useChecks_{0};
    ChainContext chain_;
    std::optional<ChainMarks> chainMarks_;
    CFATDataRunList runScratch_;

    CFileSystemNode* root_ = nullptr;
    CFileNode* lostFolder_ = nullptr;
    DirectoryMap dirNodes_;
    std::unordered_set<const CFileNode*> undeletedDirs_;
    std::unordered_set<u32> visitedClusters_;
    std::unordered_set<u32> walkedClusters_;
    std::unordered_set<u64> liveClusters_;
    RecycleBinMapper recycle_;
    u32 lostParentCluster_ = 0;
    bool debugLog_ = false;
    bool stopped_ = false;
    bool revise_ = false;
    u64 lastPercent_ = 0;
    // The first clusters of the recorded directories not yet rebuilt, and how many there were.
    std::unordered_set<u32> directoriesLeft_;
    u64 directoriesRecorded_ = 0;
    CompleteRevisionState revision_;
    NameRepair nameRepair_;

    // The lost-cluster pass: one cluster with carried bytes in front, sized for this builder.
    std::vector<u8> lostBuffer_;
    // Directory first sectors whose first cluster holds no blank sector, with their clusters.
    std::map<u64, u32> dirStartIndex_;
    bool dirStartIndexBuilt_ = false;
    // What BackwardOwner learnt of each cluster it read: the owner's first and ".." clusters,
    // or none.
    struct OwnerGuess {
        u32 owner = 0;
        u32 parent = 0;
    };
    std::map<u32, std::optional<OwnerGuess>> ownerGuesses_;
    std::vector<u8> ownerBuffer_;
};

// The count of rebuilds the debug log numbers them by goes back to its start (-1); the
// complete search's controller calls it when it is destroyed.
void ResetRebuildCounter();

// Whether the long-name slots that open `buffer` (bytes carried over from the cluster before)
// may belong to the short entry that follows them: both names are at least 4 bytes long and
// their second and third characters agree without regard to case.
bool LongNameAgrees(std::span<const u8> buffer);

}  // namespace fatsift
