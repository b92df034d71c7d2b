// The complete (deep) searcher: every sector of a region, volumes found by their traces.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "complete/candidate_set.h"
#include "complete/folder_analyze_callback.h"
#include "config/mirrored_log.h"
#include "deepscan/content_marks.h"
#include "deepscan/file_set.h"
#include "fatsift/scan_replay.h"
#include "fatsift/search_controller.h"
#include "filetype/file_type_catalogue.h"
#include "filetype/typed_file.h"

namespace fatsift {

class CFATFileProperties;
class CFileSystemNode;
struct BootSectorInfo;

class CFatCompleteSearch : public ICompleteFileSystemSearchController, public CFatFolderAnalyzeCB {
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

    void OnDirectoryEntry(i64 sectorNumber, std::span<const u8> sector, const DirSectorProbe& probe,
                          const DirEntryVisit& visit, std::vector<CFileNode*>& nodes) override;

    // The host's record of the scan (FatsiftSetScanSectorLog), told of every sector scanned.
    IScanSectorLog* sectorLog = nullptr;
    // Shows the searcher sectors of an earlier scan again (FatsiftReplayScanSectors).
    bool ReplaySectors(i64 first, i64 count, u32 effect, std::span<const u8> bytes);
    // The same for many runs at once (FatsiftReplayScanRuns): all checked before any is shown.
    bool ReplayRuns(std::span<const ScanSectorRun> runs, std::span<const u8> keptBytes);
    void SaveContentMarks(INodeArchive& archive) const;
    bool LoadContentMarks(INodeArchive& archive);
    void SaveTypedFiles(INodeArchive& archive) const;
    bool LoadTypedFiles(INodeArchive& archive);

    // What the scan recorded; for the rebuild and for tests.
    const std::map<i64, FileSet*>& FileSets() const { return fileSets; }
    const CandidateSet& Candidates() const { return candidates; }
    const ContentMarks& Marks() const { return contentMarks; }
    const TypedFileList& TypedFiles() const { return typedFiles; }
    // The "." and ".." clusters of each first directory sector.
    const std::map<i64, std::pair<u32, u32>>& DotSectors() const { return dotSectors; }

    ISearchCallback* stopCallback = nullptr;
    u32 hostValue128 = 0xFFFFFFFF;
    IResultSink* resultSink = nullptr;
    ISectorReader* reader = nullptr;
    SignatureIndex* signatureIndex = nullptr;
    CFATSearchedPartitionInfo* currentPartition = nullptr;
    bool liveFeed = true;
    std::vector<CFileNode*> pendingNodes;
    bool refinement = false;
    u32 labelCluster = 0xFFFFFFFF;
    SectorBitmap* skipBitmap = nullptr;
    std::map<int, std::string> fileTypeExtensions{{0, "exe;dll;ocx;sys;com;"}};
    CFileSystemNode* resultRoot = nullptr;
    u32 bytesPerSector = 512;

private:
    bool SectorSizeAccepted() const { return sectorSizeAccepted_; }
    void RegisterVolumeAtSectorZero();
    void UpdateCandidateContext();
    bool IsSkipped(i64 sector, const SectorBitmap* skip) const;
    // Returns the sector's ScanSectorEffect.
    u32 ScanSector(i64 sector, std::span<const u8> bytes);
    bool RunAccepted(i64 first, u64 count, u32 effect, u64 keptBytes, u64 deviceSectors) const;
    void ShowRun(i64 first, u64 count, u32 effect, std::span<const u8> bytes);
    void LogSector(i64 sector, u32 effect, std::span<const u8> bytes);
    void MarkContent(i64 sector, std::span<const u8> bytes);
    bool BootSectorStep(i64 sector, std::span<const u8> bytes);
    bool IsBackupBootSector(i64 sector, const BootSectorInfo& boot);
    bool IsFurtherCopy(i64 sector, const BootSectorInfo& boot);
    bool FatStartsAt(i64 sector);
    // Whether `sector` holds a FAT32 boot sector with the parameter block of `boot`.
    bool SameParametersAt(i64 sector, const BootSectorInfo& boot);
    void AnnounceVolume(i64 volumeStart, const BootSectorInfo& boot, bool backup);
    // Whether the sector left more than the end of the runs (else it is a plain sector).
    bool DirectorySectorStep(i64 sector, std::span<const u8> bytes);
    // Whether the nodes of scanned entries go to the host (else they serve the scan alone).
    bool NodesTaken() const;
    CFATFileProperties* DecodeVisit(std::span<const u8> sector, const DirEntryVisit& visit);
    CFileNode* LeanNode(std::span<const u8> entry);
    void HandleDirectorySector(i64 sector, std::span<const u8> bytes, const DirSectorProbe& probe,
                               std::vector<CFileNode*>& nodes);
    bool IsRootDirectoryCandidate(std::span<const u8> bytes) const;
    void RememberRootTime(i64 sector, std::span<const u8> bytes);
    void FeedLiveNodes(FileSet& fileSet, std::vector<CFileNode*>& nodes);
    void RecordTypedFiles(i64 sector, std::span<const u8> bytes);
    FileSet* KeepFileSet(std::unique_ptr<FileSet> fileSet);

    CandidateSet candidates;
    ContentMarks contentMarks;
    std::map<i64, std::pair<u32, u32>> dotSectors;
    std::map<i64, FileSet*> fileSets;
    std::vector<std::unique_ptr<FileSet>> fileSetStore;
    TypedFileList typedFiles;
    bool sectorSizeAccepted_ = true;
    // Set while a kept sector is shown again: its content marks are loaded, not made.
    bool replaying_ = false;
    // Set once typed files are loaded: kept sectors shown again leave them as they are.
    bool typedFilesLoaded_ = false;
    // The debug marker looked for once for all the sectors shown again, not once a sector.
    std::unique_ptr<MarkerCheckScope> replayScope_;
    u64 deviceSectors_ = 0;
    // The entries of the sector being tested, kept to spare every sector their zeroing.
    std::unique_ptr<DirEntryVisits> visits_ = std::make_unique<DirEntryVisits>();
    // Lean nodes of the sectors before, with their properties, to be used again.
    std::vector<std::unique_ptr<CFileNode>> spareNodes_;
};

}  // namespace fatsift
