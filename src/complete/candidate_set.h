// The partition hypotheses of the complete search: how each piece of evidence the scan finds
// (a boot sector, a FAT start, an FSInfo sector, a "." sector, a root directory) creates or
// strengthens a candidate, how a candidate's FAT is found, and how the candidates are scored
// and thinned out for the host.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "deepscan/file_set.h"
#include "deepscan/scan_bounds.h"
#include "fatsift/boot_sector.h"
#include "fatsift/search_controller.h"
#include "fatsift/searched_partition_info.h"
#include "fatsift/types.h"

namespace fatsift {

class CFileNode;
class IFATTable;
class ISectorReader;
struct SignatureIndex;
struct TypedFileList;

// What the candidate bookkeeping reads of the running search.
struct CandidateContext {
    ISectorReader* reader = nullptr;
    ScanBounds bounds;
    const SignatureIndex* signatureIndex = nullptr;
    // Recorded as each handed-out candidate's owner.
    ICompleteFileSystemSearchController* owner = nullptr;
};

class CandidateSet {
public:
    CandidateSet();
    ~CandidateSet();
    CandidateSet(const CandidateSet&) = delete;
    CandidateSet& operator=(const CandidateSet&) = delete;

    void SetContext(const CandidateContext& context);
    const CandidateContext& Context() const { return context_; }

    // The first candidate at (dataStart, spc), or null.
    CFATSearchedPartitionInfo* FindCandidate(i64 dataStart, u32 sectorsPerCluster) const;
    bool Empty() const;
    // Whether `sector` lies inside the data area of some candidate of at most
    // kContentMarkSectorLimit sectors (data start < sector < start + total sectors).
    bool InsideSomeDataArea(i64 sector) const;

    // A candidate made from a boot sector by the caller (the volume at sector 0): kept, and
    // its FAT copies expected where it says they start. Returns it.
    CFATSearchedPartitionInfo* AddBootCandidate(std::unique_ptr<CFATSearchedPartitionInfo> candidate);
    // A boot sector the scan found, for a volume starting at `volumeStart`: a new candidate or
    // more evidence for one; false when its fields make no volume.
    bool RegisterBootSector(i64 volumeStart, const BootSectorInfo& boot, bool backup);
    // The first sector of a directory, `sector`, whose "." entry names `dotCluster`.
    void DotSectorStep(i64 sector, u32 dotCluster, FileSet* fileSet,
                       const std::vector<CFileNode*>& nodes);
    // A FAT table start of `fatType` (kFat16 or kFat32) at `sector`.
    void OnFatStart(i64 sector, u32 fatType);
    void AddFsInfoSector(i64 sector);
    // A directory sector that looks like a root directory, with the nodes of its entries.
    void OnRootDirectoryCandidate(i64 sector, const std::vector<CFileNode*>& nodes);
    // The first sector of a root directory that a FAT32 boot sector names.
    void AddRootClusterSector(i64 sector);

    // The FAT of `candidate`, or of a FAT start the scan found where the candidate's own is
    // not valid; may be invalid, null when none can be loaded. Shared per FAT position.
    std::shared_ptr<IFATTable> GetFatTable(const CFATSearchedPartitionInfo& candidate,
                                           bool fullCheck);

    // Scores every candidate and appends the chosen ones to `out` (the host owns them then).
    void HandOut(PartitionList* out, bool refinement, const TypedFileList& typedFiles);

    // Deletes every candidate still held and empties every set.
    void Clear();

private:
    CandidateContext context_;
    std::multimap<i64, std::unique_ptr<CFATSearchedPartitionInfo>> candidates_;
};

}  // namespace fatsift
