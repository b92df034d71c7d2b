// The areas of the complete search: every hypothesis of a data area (where cluster 2 starts,
// with a cluster size) and the directory sectors bound to each. Process-wide, like the FAT-run
// tracker: one complete search at a time, emptied when its searcher is destroyed.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "deepscan/area_spec.h"
#include "deepscan/fat32_calc_partition.h"
#include "deepscan/file_set.h"
#include "fatsift/types.h"

namespace fatsift {

class CFATSearchedPartitionInfo;
class CFileNode;
class IFATTable;
class ISectorReader;
struct SignatureIndex;

// The area of a candidate and the file set it was built from (BindBase).
struct BaseBinding {
    i64 dataStart = 0;
    u32 sectorsPerCluster = 0;
    u32 rootCluster = 0;
    i64 directorySector = 0;
    FileSet* baseFileSet = nullptr;
};

// A run of consecutive directory sectors, from which cluster sizes are learnt.
struct DirRun {
    i64 firstSector = -1;
    i64 endSector = -1;
    u32 sectorCount = 0;
    i64 emptyCount = 0;
};

// The partitions the host chose, by (data-area start, sectors per cluster).
using ChosenGeometries = std::map<std::pair<i64, u32>, CFATSearchedPartitionInfo*>;

// A new area from a boot sector or a root directory further than this many sectors beyond
// the area before it bounds that area there.
inline constexpr i64 kAreaBoundDistance = 0x2800;
// The links one chain walk follows at most, per area.
inline constexpr u32 kMaxChainWalkLinks = 2000;

class CAreaRegistry {
public:
    using AreaMap = std::multimap<i64, std::unique_ptr<Fat32CalcPartition>>;

    static CAreaRegistry& Instance();

    CAreaRegistry(const CAreaRegistry&) = delete;
    CAreaRegistry& operator=(const CAreaRegistry&) = delete;

    // The device the areas lie on (given to each new area) and its sector size.
    void SetReader(ISectorReader* reader, u32 bytesPerSector);
    void SetSignatureIndex(const SignatureIndex* index) { signatureIndex_ = index; }
    u32 BytesPerSector() const { return bytesPerSector_; }

    // Creates an area of `geometry` unless an identical one (same data start, cluster size, sector
    // size and root cluster) exists; returns the area kept (the new one or the one that was
    // there), null when the geometry has no cluster or sector size or a negative data start. A
    // new area from a boot sector or a root directory more than kAreaBoundDistance sectors
    // after the areas before it ends those there, unless they are known to end sooner.
    Fat32CalcPartition* RegisterArea(const AreaSpec& geometry);
    // Gives the areas at (dataStart, spc) that have no FAT yet `fat` (not owned).
    void AttachFat(IFATTable* fat, i64 dataStart, u32 sectorsPerCluster);
    // Records the clusters of the chain from `firstCluster` in every area; `size` in bytes,
    // below 1 for a directory (whose chain is followed while its clusters look like
    // directories). Nothing when `firstCluster` was walked before. Per area the walk follows
    // at most kMaxChainWalkLinks links, only to clusters the area holds, and stops at a
    // cluster the area has seen walked (a cycle, or a chain walked already).
    void WalkChain(u32 firstCluster, i64 size);
    // Binds `fileSet` to the area it lies in, when one is found (and keeps the run bookkeeping).
    // A first directory sector whose "." cluster disagrees with its area loses it first.
    void Bind(FileSet* fileSet);
    // Whether `fileSet` lies in `area`, binding it there when it does (true at once when it
    // has an area).
    bool BelongsToArea(FileSet* fileSet, Fat32CalcPartition* area) const;
    // Raises the extent of the file set's area (and of the areas of the same geometry) to
    // the last sector of the highest cluster the file set's "." entry and `nodes` name among
    // the clusters the area holds.
    void Extend(FileSet* fileSet, const std::vector<CFileNode*>& nodes);
    void BindBase(const BaseBinding& binding);
    // Rebinds a file set to one of the partitions the host chose: to the area of that
    // partition's geometry (found or made), never by changing the area it has.
    void Rebind(FileSet* fileSet, const ChosenGeometries& chosen);
    // Copies the extent and directory sectors of the candidate's area into the candidate: the
    // candidate reaches at least to the extent.
    void SyncCandidate(CFATSearchedPartitionInfo* candidate);
    // The first area at (dataStart, spc), made when there is none (with the registry's sector
    // size); null for a cluster size of 0 or a negative data start.
    Fat32CalcPartition* FindOrCreateArea(i64 dataStart, u32 sectorsPerCluster);
    // The first area at (dataStart, spc), or null.
    Fat32CalcPartition* FindArea(i64 dataStart, u32 sectorsPerCluster) const;
    // The registry's area behind `area`, or null when the registry does not hold it.
    Fat32CalcPartition* Held(const ICalcPartition* area) const;
    // Whether `fileSet` lies in the area (dataStart, spc), for the tree rebuild; `dirBuffer`
    // (may be empty) is the file set's directory data, whose first entry's creation time is
    // compared with a root directory found at dataStart.
    bool BelongsTo(FileSet* fileSet, i64 dataStart, u32 sectorsPerCluster,
                   std::span<const u8> dirBuffer);
    // Adds `sector` to the directory sectors of `area` (nothing for an area this registry
    // does not hold).
    void AddDirectorySector(ICalcPartition* area, i64 sector);

    // The scan's side of the run bookkeeping: an empty sector extends the current run; a
    // sector that breaks the run of directory sectors ends it there.
    void NoteEmptySector() { NoteEmptySectors(1); }
    void NoteEmptySectors(u64 count);
    void EndRun(i64 sector);
    const DirRun* CurrentRun() const { return currentRun_; }

    // The creation time (FILETIME) of a sector that looks like a root directory.
    void RememberRootTime(i64 sector, u64 fileTime) { rootTimes_[sector] = fileTime; }
    void CountChosenPartition() { ++chosenPartitionCount_; }

    // Directory bytes carried from one cluster to the next, kept by every area at
    // (dataStart, spc) for the cluster's first sector in that area's geometry; nothing for more
    // than ParkedBuffer::kMaxLength bytes or none. Found in the first area of that geometry.
    void ParkBuffer(i64 dataStart, u32 sectorsPerCluster, u32 cluster, std::span<const u8> bytes);
    void DropParkedBuffer(i64 dataStart, u32 sectorsPerCluster, u32 cluster);
    std::vector<const ParkedBuffer*> FindParkedBuffers(i64 dataStart, u32 sectorsPerCluster,
                                                       i64 firstSector, i64 endSector) const;

    // What the tree rebuild keeps here between its passes.
    std::set<i64>& TreeSectors() { return treeSectors_; }
    i64 TreeValue() const { return treeValue_; }
    void SetTreeValue(i64 value) { treeValue_ = value; }

    // Cluster sizes (sectors) learnt from runs of directory sectors.
    const std::set<u32>& ClusterSizes() const { return clusterSizes_; }
    const AreaMap& Areas() const { return areas_; }
    const std::set<u32>& WalkedClusters() const { return walkedClusters_; }

    // Empties everything; the sector size stays.
    void Clear();

private:
    CAreaRegistry() = default;

    void KeepRuns(FileSet* fileSet);
    void StartRun(i64 sector);
    void LearnClusterSize();
    void BoundAreasBefore(i64 dataStart);
    i64 ExpectedDotSector(const FileSet& fileSet) const;
    void WalkChainInArea(Fat32CalcPartition& area, u32 firstCluster, i64 size);
    bool LooksLikeDirectoryCluster(const Fat32CalcPartition& area, u32 cluster);
    bool FileSignatureAt(i64 sector) const;
    bool RebindByFirstEntry(FileSet* fileSet, const ChosenGeometries& chosen);
    bool IsAtOrAfterRootTime(i64 dataStart, std::span<const u8> dirBuffer) const;

    ISectorReader* reader_ = nullptr;
    u32 bytesPerSector_ = 512;
    std::set<u32> walkedClusters_;
    AreaMap areas_;
    // Only asked whether a sector was bound before: no order needed.
    std::unordered_set<i64> boundSectors_;
    std::map<i64, u64> rootTimes_;
    u32 chosenPartitionCount_ = 0;
    std::set<i64> treeSectors_;
    i64 treeValue_ = -1;
    const SignatureIndex* signatureIndex_ = nullptr;
    DirRun* currentRun_ = nullptr;
    const FileSet* lastFileSet_ = nullptr;
    std::vector<std::unique_ptr<DirRun>> runs_;
    std::set<u32> clusterSizes_;
    std::map<i64, DirRun*> runsBySector_;
    std::vector<u8> sectorBuffer_;  // one sector, for the chain walks' directory test
};

}  // namespace fatsift
