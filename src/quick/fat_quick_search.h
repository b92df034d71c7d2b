// The quick searcher: one FAT16 or FAT32 volume, walked from its boot sector.
#pragma once

#include <string>

#include "fatsift/search_controller.h"
#include "fatsift/searched_partition_info.h"

namespace fatsift {

class CFATQuickSearch : public IQuickFileSystemSearchController {
public:
    class CFATQuickSearchWorker;

    CFATQuickSearch();
    ~CFATQuickSearch() override;

    void SetResultSink(IResultSink* sink) override;
    void GetSearchedPartitions(PartitionList* out) override;
    // Whether the partition the host proposes at candidate->startSector, whose first sector
    // is `bootSector`, is a FAT32 volume: its backup boot sector or its first FAT must be
    // where the boot sector says. A proposed start that is really the backup boot sector is
    // moved back by 6. On acceptance the candidate gets type 2 and its sector count.
    bool VerifyPartition(ISectorReader* device, const u8* bootSector, u64 reserved,
                         PartitionCandidate* candidate) override;
    // Recognises the volume at the start of `device` (its boot sector, or the FAT32 backup at
    // sector 6), loads its FAT copies, reads its label, fills the partition record and walks
    // the tree, reporting every node to the result sink. Returns a result code.
    u32 Search(ISectorReader* device, ISearchCallback* callback) override;
    void SetVolumeInfo(const FoundVolumeInfo* info) override;

private:
    u32 RunSearch(ISectorReader* device, ISearchCallback* callback);
    void ResetPartition(u32 bytesPerSector);

public:
    IResultSink* resultSink = nullptr;
    ISectorReader* device = nullptr;
    ISearchCallback* callback = nullptr;
    // The volume found by the last Search; stays owned by the searcher.
    CFATSearchedPartitionInfo partition{kDefaultBytesPerSector};
    std::string displayName;
};

}  // namespace fatsift
