// The controller interfaces a host drives a searcher through.
//
// Slots are called by position, so the declaration order of every virtual function is part
// of the contract with the host. The virtual destructor is slot 6; on this platform it takes
// two table entries, which shifts every later slot by one for host and library alike.
#pragma once

#include <utility>
#include <vector>

#include "fatsift/export.h"
#include "fatsift/found_volume_info.h"
#include "fatsift/partition_candidate.h"
#include "fatsift/types.h"

namespace fatsift {

class CFileNode;
class CFATSearchedPartitionInfo;
class CSearchedPartitionInfo;
class INodeArchive;
class IResultSink;
class ISearchCallback;
class ISearchNotifier;
class ISectorReader;
struct SectorBitmap;
struct SignatureIndex;

using PartitionList = std::vector<CSearchedPartitionInfo*>;

// The common base. Its data fields are public: hosts read and set them directly.
class FATSIFT_API IFileSystemSearchController {
public:
    ISearchNotifier* notifier = nullptr;
    // File-system type the host expects (0 FAT12, 1 FAT16, 2 FAT32, 13 none).
    u32 fsTypeHint = kNoFileSystem;
    // Region to search: first sector and sector count (0 = to the end of the device).
    u64 rangeStart = 0;
    u64 rangeLength = 0;

    virtual void SetResultSink(IResultSink* sink) = 0;
    // Appends the searched partition records to the host's vector.
    virtual void GetSearchedPartitions(PartitionList* out) = 0;
    // Whether the partition the host proposes, whose first sector is `bootSector`, is a FAT32
    // volume; may correct the candidate.
    virtual bool VerifyPartition(ISectorReader* device, const u8* bootSector, u64 reserved,
                                 PartitionCandidate* candidate) {
        (void)device;
        (void)bootSector;
        (void)reserved;
        (void)candidate;
        return false;
    }
    virtual void SetNotifier(ISearchNotifier* value) { notifier = value; }
    virtual void SetFileSystemTypeHint(u32 type) { fsTypeHint = type; }
    virtual void SetSearchRange(u64 first, u64 length) {
        rangeStart = first;
        rangeLength = length;
    }
    virtual ~IFileSystemSearchController() = default;
};

class FATSIFT_API IQuickFileSystemSearchController : public IFileSystemSearchController {
public:
    // Used-sector bitmap in which the search marks the sectors of every file. Host-owned.
    SectorBitmap* sectorBitmap = nullptr;
    // When non-zero, every reported node records the device's base sector.
    u8 reportBaseSector = 0;

    // Runs the whole search on the calling thread and returns a result code
    // (fatsift/result_codes.h).
    virtual u32 Search(ISectorReader* device, ISearchCallback* callback) = 0;
    virtual void SetSectorBitmap(SectorBitmap* bitmap) { sectorBitmap = bitmap; }
    virtual void SetVolumeInfo(const FoundVolumeInfo* info) { (void)info; }
};

class FATSIFT_API ICompleteFileSystemSearchController : public IFileSystemSearchController {
public:
    u8 option8 = 0;  // stored by slot 13; not read by the complete search
    FoundVolumeCallback foundVolumeCallback;

    // Slots 7 to 29, in order; the complete searcher documents what each does.
    virtual u32 SetSectorReader(ISectorReader* reader) = 0;
    virtual void SetHostValue128(u32 value) = 0;
    virtual void PrepareSearch() = 0;
    virtual bool Query10() { return false; }
    virtual void Noop11() {}
    virtual void EnableRefinement() {}
    virtual void SetOption8(u8 value) { option8 = value; }
    virtual void Noop14() {}
    virtual int ScanSectors(i64 first, i64 count, SectorBitmap* skip) = 0;
    virtual void SetSignatureIndex(SignatureIndex* index) = 0;
    virtual void BuildTree(PartitionList* chosen) = 0;
    virtual bool BelongsToPartition(CFileNode* node, CFATSearchedPartitionInfo* partition) = 0;
    virtual int BuildContiguousRuns(CFileNode* node, CFATSearchedPartitionInfo* partition) = 0;
    virtual void SaveFileSets(INodeArchive* archive) = 0;
    virtual void LoadFileSets(INodeArchive* archive) = 0;
    virtual u32 Query22() = 0;
    virtual void SetStopCallback(ISearchCallback* callback) { (void)callback; }
    virtual u32 Query24() = 0;
    virtual void Noop25() {}
    virtual void Noop26() {}
    virtual void Noop27() {}
    virtual void SetFoundVolumeCallback(FoundVolumeCallback callback) {
        foundVolumeCallback = std::move(callback);
    }
    virtual void FinishScan(PartitionList* chosen) { (void)chosen; }
};

}  // namespace fatsift
