// The per-search walker of the quick search: builds the volume root and walks the tree.
#pragma once

#include <string>

#include "quick/fat_quick_search.h"

namespace fatsift {

class CFileSystemNode;
class IFATTable;

// What Search hands the walker about the volume (sectors relative to the device).
struct QuickVolume {
    u32 fatType = kNoFileSystem;
    u64 startSector = 0;
    u32 sectorsPerCluster = 0;
    u64 rootDirSector = 0;
    u32 rootDirSectors = 0;
    u32 rootCluster = 0;
    u64 firstDataSector = 0;
    u64 totalSectors = 0;
};

class CFATQuickSearch::CFATQuickSearchWorker {
public:
    CFATQuickSearchWorker(CFATQuickSearch& owner, ISectorReader* device, const QuickVolume& volume,
                          IFATTable* fat, bool reportBaseSector);
    ~CFATQuickSearchWorker();

    void SetVolumeName(std::string name) { volumeName_ = std::move(name); }
    void SetSectorBitmap(SectorBitmap* bitmap) { sectorBitmap_ = bitmap; }
    // The walk; 0 when done.
    u32 Traverse();

    // 0 running, 2 stopped by the host.
    u32 state() const { return state_; }

private:
    bool ShouldContinue();
    void ReportProgress(u64 percent);
    CFileSystemNode* CreateRoot();

    CFATQuickSearch& owner_;
    ISectorReader* device_;
    QuickVolume volume_;
    IFATTable* fat_;
    bool reportBaseSector_;
    u32 state_ = 0;
    CFileSystemNode* root_ = nullptr;
    u32 bytesPerSector_ = 512;
    SectorBitmap* sectorBitmap_ = nullptr;
    std::string volumeName_;
};

}  // namespace fatsift
