#include "quick/fat_quick_search_worker.h"

#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_sink.h"
#include "fatsift/search_callback.h"
#include "fatsift/search_progress.h"
#include "fatsift/sector_reader.h"
#include "model/node_registry.h"

namespace fatsift {

namespace {

const char* RootName(u32 fatType) {
    switch (fatType) {
        case kFat12:
            return "FAT12";
        case kFat16:
            return "FAT16";
        case kFat32:
            return "FAT32";
        default:
            return "UNKNOWN";
    }
}

constexpr u16 kDirectoryAttribute = 0x10;
constexpr u32 kNoParentCluster = 0xFFFFFFFF;

}  // namespace

CFATQuickSearch::CFATQuickSearchWorker::CFATQuickSearchWorker(CFATQuickSearch& owner,
                                                              ISectorReader* device,
                                                              const QuickVolume& volume,
                                                              IFATTable* fat, bool reportBaseSector)
    : owner_(owner),
      device_(device),
      volume_(volume),
      fat_(fat),
      reportBaseSector_(reportBaseSector) {
    if (device_ != nullptr && device_->GetBytesPerSector() != 0) {
        bytesPerSector_ = device_->GetBytesPerSector();
    }
}

CFATQuickSearch::CFATQuickSearchWorker::~CFATQuickSearchWorker() = default;

bool CFATQuickSearch::CFATQuickSearchWorker::ShouldContinue() {
    ISearchCallback* callback = owner_.callback;
    if (callback == nullptr) {
        return true;
    }
    return callback->IsRunning() != 0 && !callback->IsStopRequested();
}

void CFATQuickSearch::CFATQuickSearchWorker::ReportProgress(u64 percent) {
    ISearchCallback* callback = owner_.callback;
    if (callback == nullptr || !callback->WantsProgress()) {
        return;
    }
    SearchProgress progress;
    progress.kind = kProgressKindSearch;
    progress.total = 100;
    progress.done = percent;
    callback->ReportProgress(&progress);
}

CFileSystemNode* CFATQuickSearch::CFATQuickSearchWorker::CreateRoot() {
    auto* properties = new CFATFileProperties();
    properties->SetName(RootName(volume_.fatType));
    properties->SetAttributes(properties->GetAttributes() | kDirectoryAttribute);
    properties->SetFirstCluster(0);
    properties->SetParentCluster(kNoParentCluster);

    auto* root = new CFileSystemNode();
    root->SetProperties(properties);
    root->SetClusterGeometry(volume_.firstDataSector, volume_.sectorsPerCluster);
    root->SetFileSystemType(volume_.fatType);
    root->id = 0;
    if (!volumeName_.empty()) {
        root->SetVolumeName(volumeName_.c_str());
    }
    if (owner_.resultSink != nullptr) {
        owner_.resultSink->AddRoot(root->Clone(), 0, 0, 0);
    }
    owner_.partition.dataStartSector = volume_.firstDataSector;
    owner_.partition.sectorsPerCluster = volume_.sectorsPerCluster;
    return root;
}

u32 CFATQuickSearch::CFATQuickSearchWorker::Traverse() {
    ReportProgress(0);
    if (!ShouldContinue()) {
        state_ = 2;
        return 0;
    }
    root_ = CreateRoot();
    // The search's own tree goes to the registry; the host keeps its copies.
    CNodeRegistry::Instance().Add(root_);
    return 0;
}

}  // namespace fatsift
