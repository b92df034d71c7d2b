// The partition hypotheses of the complete search: how each piece of evidence the scan finds
// (a boot sector, a FAT start, an FSInfo sector, a "." sector, a root directory) creates or
// strengthens a candidate, how a candidate's FAT is found, and how the candidates are scored
// and thinned out for the host.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "deepscan/file_set.h"
#include "deepscan/scan_bounds.h"
#include "fatsift/boot_sector.h"
#include "fatsift/search_controller.h"
#include "fatsift/searched_partition_info.h"
#include "fatsift/types.h"
#include "filetype/typed_file.h"

namespace fatsift {

class CFileNode;
class IFATTable;
class ISectorReader;
struct SignatureIndex;

// The FAT tables a candidate set holds at once, in bytes: two copies of the largest FAT32
// table the loaders accept for the scan's candidates, and as much again for the tree rebuild.
inline constexpr u64 kFatTableMemoryLimit = u64{1280} << 20;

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

    // A candidate made from a boot sector by the caller (the volume at sector 0): kept, its
    // FAT copies expected where it says they start, its root directory's area registered.
    // Its boot sector seen again by the scan changes nothing. Returns it.
    CFATSearchedPartitionInfo* AddBootCandidate(
        std::unique_ptr<CFATSearchedPartitionInfo> candidate);
    // A boot sector the scan found, for a volume starting at `volumeStart`: a new candidate or
    // more evidence for one; false when its fields make no volume or the start is negative.
    // The boot sector itself is taken to lie at volumeStart (+ 6 for a backup): a sector seen
    // before answers true and changes nothing.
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
    // not valid; may be invalid. Null when loading it would pass the memory bound (a trace
    // line says so). One table per FAT position and check, shared while anyone holds it.
    std::shared_ptr<IFATTable> GetFatTable(const CFATSearchedPartitionInfo& candidate,
                                           bool fullCheck);

    // Scores every candidate and appends the chosen ones to `out` (the host owns them then).
    // Every candidate leaves the set: handed out once, or deleted.
    void HandOut(PartitionList* out, bool refinement, const TypedFileList& typedFiles);

    // Deletes every candidate still held, releases the FAT tables and empties every set.
    void Clear();

    const std::multimap<i64, std::unique_ptr<CFATSearchedPartitionInfo>>& Candidates() const {
        return candidates_;
    }
    const std::set<i64>& FsInfoSectors() const { return fsInfoSectors_; }
    const std::set<i64>& FatStartPair() const { return fatStartPair_; }
    const std::set<i64>& FatStartSectors() const { return fatStartSectors_; }
    const std::set<i64>& RootClusterSectors() const { return rootClusterSectors_; }
    const std::set<i64>& RootCandidateSectors() const { return rootCandidateSectors_; }

    // Bytes of the FAT tables loaded through this set and still held by anyone.
    u64 HeldFatBytes() const;
    void SetFatMemoryLimit(u64 bytes);

private:
    struct FatBook;
    using CandidateMap = std::multimap<i64, std::unique_ptr<CFATSearchedPartitionInfo>>;
    using Geometry = std::pair<i64, u32>;  // data start, sectors per cluster

    CFATSearchedPartitionInfo* Insert(std::unique_ptr<CFATSearchedPartitionInfo> candidate);
    void ExpectFats(CFATSearchedPartitionInfo* candidate);
    void RegisterRootArea(CFATSearchedPartitionInfo& candidate);
    void Attach(i64 sector, FileSet* fileSet, CFATSearchedPartitionInfo& candidate,
                const std::vector<CFileNode*>& nodes);
    void PairFatStarts(i64 newest);
    // Gives guesses from directories alone the FAT16 copies the scan found for them.
    void AdoptFat16Pairs();
    std::shared_ptr<IFATTable> LoadFat(i64 firstSector, u32 sectorsPerFat, u32 fatType,
                                       bool fullCheck);
    std::shared_ptr<IFATTable> FallbackFat(i64 bound, const CFATSearchedPartitionInfo& candidate);
    void HoldFat(const Geometry& geometry, std::shared_ptr<IFATTable> fat);
    void ReleaseFat(const Geometry& geometry);
    // Deletes a candidate no longer in candidates_, with the FAT it alone held.
    void Discard(std::unique_ptr<CFATSearchedPartitionInfo> candidate);
    void MatchSignatures(CFATSearchedPartitionInfo& candidate);
    // Thins out this call's part of `out` (from `firstOwn`): the weak candidates put aside
    // that earned a place join it, the others go to `left`; what it drops goes to `removed`.
    void SelectCandidates(PartitionList* out, std::size_t firstOwn, CandidateMap& setAside,
                          CandidateMap& left,
                          std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>& removed);
    void RebuildDataAreaIndex() const;

    CandidateContext context_;
    std::multimap<i64, std::unique_ptr<CFATSearchedPartitionInfo>> candidates_;
    // Where a candidate's first and second FAT copies must start.
    std::multimap<i64, CFATSearchedPartitionInfo*> fatSectorIndex_;
    std::set<i64> fatStartPair_;
    std::set<i64> fatStartSectors_;
    std::set<i64> fat16Starts_;
    std::set<i64> fsInfoSectors_;
    std::set<i64> rootClusterSectors_;
    std::set<i64> rootCandidateSectors_;
    // Boot sectors already registered, and the candidates whose root area was registered.
    std::set<i64> bootSectorsSeen_;
    std::set<const CFATSearchedPartitionInfo*> rootAreasDone_;

    // The FAT attached to the areas of each geometry, held while a candidate of it lives
    // here or was handed out.
    std::shared_ptr<FatBook> fatBook_;
    std::map<Geometry, std::shared_ptr<IFATTable>> geometryFats_;
    std::set<Geometry> handedOutGeometries_;

    // The typed files of the HandOut call in progress, in sector order (a sorted copy when
    // the list was not), and how many of them matching may still visit.
    std::span<const TypedFile> matchFiles_;
    std::vector<TypedFile> sortedFiles_;
    u64 matchBudget_ = 0;

    // The union of the candidates' data areas as [first, end) sector ranges.
    mutable std::map<i64, i64> dataAreas_;
    mutable bool dataAreasStale_ = false;
};

}  // namespace fatsift
