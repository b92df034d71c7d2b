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
