// Searched partition records: one found or hypothesised volume, with its geometry, where it
// starts, the evidence for it and its score. The quick search embeds one in its searcher; the
// complete search makes one per hypothesis and hands the chosen ones to the host, which owns
// them from then on and may store them through its archive stream.
#pragma once

#include <cstddef>
#include <vector>

#include "fatsift/export.h"
#include "fatsift/node_archive.h"
#include "fatsift/search_controller.h"
#include "fatsift/types.h"

namespace fatsift {

class CFileNode;
struct FileSet;

// Sector size used when the one given is 0 or not a multiple of this.
inline constexpr u32 kDefaultBytesPerSector = 512;

// Sizes of the persisted records: the base record, then (for FAT records) the FAT record.
inline constexpr std::size_t kSearchedPartitionRecordSize = 4 + 4 + 8 * 4 + 4 + 8 * 3 + 4 + 4;
inline constexpr std::size_t kFatSearchedPartitionRecordSize = 2 + 4 * 4;
static_assert(kSearchedPartitionRecordSize == 76);
static_assert(kFatSearchedPartitionRecordSize == 18);

// What GetRecordKind answers for the base record and for a FAT record.
inline constexpr u32 kBaseRecordKind = 8;
inline constexpr u32 kFatRecordKind = 1;

// The record base shared with the host's other file-system modules. Its data fields are
// public: hosts read and set them directly.
//
// Slots are called by position: keep the declaration order (the destructor is slot 0).
class FATSIFT_API CSearchedPartitionInfo {
public:
    // `bytesPerSector` 0 or not a multiple of 512 is replaced by 512.
    explicit CSearchedPartitionInfo(u32 bytesPerSector = kDefaultBytesPerSector);

    virtual ~CSearchedPartitionInfo();
    // 8 for the base record, 1 for a FAT record.
    virtual u32 GetRecordKind() const;
    // Whether `node` lies on this partition; the base knows no partition and answers 0.
    virtual u32 BelongsToPartition(CFileNode* node);
    // Gives `node` contiguous data runs on this partition; the base answers 0.
    virtual u32 BuildContiguousRuns(CFileNode* node);
    // Writes the base record (76 bytes). Nothing for a null archive.
    virtual void Save(INodeArchive* archive) const;
    // Reads the base record. Only a complete record is taken: when the archive ends early
    // (or is null) the record keeps its fields and the answer is false. A stored sector size
    // that the constructor would refuse reads as 512.
    virtual bool Load(INodeArchive* archive);

    u32 fatType = kNoFileSystem;  // FileSystemType code
    u32 sectorsPerCluster = 1;
    u64 dataStartSector = 0;  // absolute sector of cluster 2
    u64 startSector = 0;      // first sector of the volume (its boot sector)
    u64 signatureMatches = 0;
    u64 directoryHits = 0;
    i64 lowestMatchSector = -1;  // -1 while no content sector is confirmed
    i64 matchEndSector = 0;
    u64 lowestSector = 0;
    u64 highestSector = 0;
    u64 rootDirSector = 0;
    u32 bytesPerSector = kDefaultBytesPerSector;
    u32 auxValue = 0;
    u64 totalSectors = 0;
    u64 score = 1;  // at most 100
    u64 auxValue64 = 0;
    u32 defaultMark = 1;
    u16 zeroSectorMark = 0;
    u32 zeroSectorFlag = 0;
};

// Evidence bits of CFATSearchedPartitionInfo::evidenceFlags.
enum PartitionEvidence : u32 {
    kEvidenceFat12Boot = 0x01,
    kEvidenceFat16Boot = 0x02,
    kEvidenceFat32Boot = 0x04,
    kEvidenceFat32BackupBoot = 0x08,  // also set when two hypotheses merge
    kEvidenceDirectories = 0x10,
    kEvidenceFirstFat = 0x40,
    kEvidenceFirstFatExtra = 0x80,
    kEvidenceSecondFat = 0x100,
    kEvidenceSecondFatExtra = 0x200,
    kEvidenceBothFats =
        kEvidenceFirstFat | kEvidenceFirstFatExtra | kEvidenceSecondFat | kEvidenceSecondFatExtra,
    // What the quick search's checked boot sector stands for, by the signature its FAT carries.
    kEvidenceCheckedFat32Volume = kEvidenceFat32Boot | kEvidenceFat32BackupBoot | kEvidenceBothFats,
    kEvidenceCheckedFat16Volume = kEvidenceFat12Boot | kEvidenceFat16Boot | kEvidenceBothFats,
};

// A FAT volume record.
class FATSIFT_API CFATSearchedPartitionInfo : public CSearchedPartitionInfo {
public:
    explicit CFATSearchedPartitionInfo(u32 bytesPerSector = kDefaultBytesPerSector);

    ~CFATSearchedPartitionInfo() override;
    u32 GetRecordKind() const override;
    // Asks the owner's BelongsToPartition with this record; 0 without owner.
    u32 BelongsToPartition(CFileNode* node) override;
    // Asks the owner's BuildContiguousRuns with this record; 0 without owner.
    u32 BuildContiguousRuns(CFileNode* node) override;
    // The base record, then the FAT record (18 bytes).
    void Save(INodeArchive* archive) const override;
    // Both records, taken only when both are complete (see the base). `owner` and the other
    // fields that are not persisted keep their values.
    bool Load(INodeArchive* archive) override;

    ICompleteFileSystemSearchController* owner = nullptr;  // not owned
    u16 reservedSectors = 0;  // sectors from startSector to the first FAT copy
    u32 sectorsPerFat = 0;
    u32 clusterCount = 0;
    // FAT32: the root directory's first cluster. FAT12/FAT16 hypotheses built from directory
    // evidence: the root directory's sector count.
    u32 rootCluster = 0;
    u32 evidenceFlags = 0;  // PartitionEvidence bits
    u8 rootConfirmed = 0;
    std::vector<i64> directorySectors;
    FileSet* baseFileSet = nullptr;  // not owned

    // Deleted folders whose first cluster is full of entries (its last slot is not the end
    // mark): with their chain gone, the rest of their entries lies in clusters the quick search
    // cannot find. Set by the quick search; not part of the stored record.
    u32 DeletedFoldersCutShort() const { return deletedFoldersCutShort_; }
    void SetDeletedFoldersCutShort(u32 count) { deletedFoldersCutShort_ = count; }

private:
    u32 deletedFoldersCutShort_ = 0;
};

}  // namespace fatsift
