// The areas of the complete search: every hypothesis of a data area (where cluster 2 starts,
// with a cluster size) and the directory sectors bound to each. Process-wide, like the FAT-run
// tracker: one complete search at a time, emptied when its searcher is destroyed.
#pragma once

#include <map>
#include <memory>
#include <set>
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

class CAreaRegistry {
public:
    static CAreaRegistry& Instance();

    CAreaRegistry(const CAreaRegistry&) = delete;
    CAreaRegistry& operator=(const CAreaRegistry&) = delete;

    void SetReader(ISectorReader* reader, u32 bytesPerSector);
    void SetSignatureIndex(const SignatureIndex* index) { signatureIndex_ = index; }
    u32 BytesPerSector() const { return bytesPerSector_; }

    // Creates an area of `spec` unless an identical one exists; returns the area kept (the
    // new one or the one that was there), null when the spec has no cluster or sector size.
    Fat32CalcPartition* RegisterArea(const AreaSpec& spec);
    // Gives the areas at (dataStart, spc) that have no FAT yet `fat` (not owned).
    void AttachFat(IFATTable* fat, i64 dataStart, u32 sectorsPerCluster);
    // Records the clusters of the chain from `firstCluster` in every area; `size` in bytes,
    // -1 for a directory (whose chain is followed while its clusters look like directories).
    void WalkChain(u32 firstCluster, i64 size);
    // Binds `fileSet` to the area it lies in, when one is found (and keeps the run bookkeeping).
    void Bind(FileSet* fileSet);
    // Raises the extent of the file set's area from the clusters it and `nodes` name.
    void Extend(FileSet* fileSet, const std::vector<CFileNode*>& nodes);
    void BindBase(const BaseBinding& binding);
    // Rebinds a file set to one of the partitions the host chose.
    void Rebind(FileSet* fileSet, const ChosenGeometries& chosen);
    // Copies the extent and directory sectors of the candidate's area into the candidate.
    void SyncCandidate(CFATSearchedPartitionInfo* candidate);
    Fat32CalcPartition* FindOrCreateArea(i64 dataStart, u32 sectorsPerCluster);
    // The first area at (dataStart, spc), or null.
    Fat32CalcPartition* FindArea(i64 dataStart, u32 sectorsPerCluster) const;
    // Whether `fileSet` lies in the area (dataStart, spc), for the tree rebuild.
    bool BelongsTo(FileSet* fileSet, i64 dataStart, u32 sectorsPerCluster, const u8* dirBuffer);
    // Adds `sector` to the directory sectors of `area` (an area this registry holds).
    void AddDirectorySector(ICalcPartition* area, i64 sector);

    // The scan's side of the run bookkeeping: an empty sector extends the current run; a
    // sector that breaks the run of directory sectors ends it there.
    void NoteEmptySector();
    void EndRun(i64 sector);

    // The creation time (FILETIME) of a sector that looks like a root directory.
    void RememberRootTime(i64 sector, u64 fileTime);
    void CountChosenPartition() { ++chosenPartitionCount_; }

    // Cluster sizes (sectors) learnt from runs of directory sectors.
    const std::set<u32>& ClusterSizes() const { return clusterSizes_; }
    const std::multimap<i64, std::unique_ptr<Fat32CalcPartition>>& Areas() const { return areas_; }

    // Empties everything; the sector size stays.
    void Clear();

private:
    CAreaRegistry() = default;

    ISectorReader* reader_ = nullptr;
    u32 bytesPerSector_ = 512;
    const SignatureIndex* signatureIndex_ = nullptr;
    std::multimap<i64, std::unique_ptr<Fat32CalcPartition>> areas_;
    std::set<u32> clusterSizes_;
    u32 chosenPartitionCount_ = 0;
};

}  // namespace fatsift
