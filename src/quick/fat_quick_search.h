// The quick searcher: one FAT16 or FAT32 volume, walked from its boot sector.
#pragma once

#include <string>

#include "fatsift/search_controller.h"
#include "fatsift/searched_partition_info.h"

namespace fatsift {

class CFATQuickSearch : public IQuickFileSystemSearchController {
public:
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
    u32 Search(ISectorReader* device, ISearchCallback* callback) override;
    void SetVolumeInfo(const FoundVolumeInfo* info) override;

    IResultSink* resultSink = nullptr;
    ISectorReader* device = nullptr;
    ISearchCallback* callback = nullptr;
    // The volume found by the last Search; stays owned by the searcher.
    CFATSearchedPartitionInfo partition{kDefaultBytesPerSector};
    std::string displayName;
};

}  // namespace fatsift
