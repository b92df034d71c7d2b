// The complete (deep) searcher: every sector of a region, volumes found by their traces.
#pragma once

#include "fatsift/search_controller.h"

namespace fatsift {

class CFileSystemNode;

class CFatCompleteSearch : public ICompleteFileSystemSearchController {
public:
    CFatCompleteSearch();
    ~CFatCompleteSearch() override;

    void SetResultSink(IResultSink* sink) override;
    void GetSearchedPartitions(PartitionList* out) override;
    u32 SetSectorReader(ISectorReader* value) override;
    void SetHostValue128(u32 value) override;
    void PrepareSearch() override;
    void EnableRefinement() override;
    int ScanSectors(i64 first, i64 count, SectorBitmap* skip) override;
    void SetSignatureIndex(SignatureIndex* index) override;
    void BuildTree(PartitionList* chosen) override;
    bool BelongsToPartition(CFileNode* node, CFATSearchedPartitionInfo* partition) override;
    int BuildContiguousRuns(CFileNode* node, CFATSearchedPartitionInfo* partition) override;
    void SaveFileSets(INodeArchive* archive) override;
    void LoadFileSets(INodeArchive* archive) override;
    u32 Query22() override;
    void SetStopCallback(ISearchCallback* callback) override;
    u32 Query24() override;
    void FinishScan(PartitionList* chosen) override;
    // Slots of the class's own, after the interface's.
    virtual bool IsSupportedFileSystemType(u32 type);
    virtual void FetchResultRoot();

    ISearchCallback* stopCallback = nullptr;
    u32 hostValue128 = 0xFFFFFFFF;
    IResultSink* resultSink = nullptr;
    ISectorReader* reader = nullptr;
    SignatureIndex* signatureIndex = nullptr;
    CFATSearchedPartitionInfo* currentPartition = nullptr;
    bool liveFeed = true;
    bool refinement = false;
    u32 labelCluster = 0xFFFFFFFF;
    SectorBitmap* skipBitmap = nullptr;
    CFileSystemNode* resultRoot = nullptr;
    u32 bytesPerSector = 512;
};

}  // namespace fatsift
