/*
 * Builds a volume root node, reads the root directory and then works through a queue of folders,
 * which QuickDirectoryHandler fills while the directory reader feeds it entries. Nodes stay in a
 * private tree and the host gets clones, so the walk can go on relinking its own nodes. Folders in
 * a deleted state wait in a list until the walk ends, because the duplicate check may still
 * replace them. The visited clusters, the folder registry, the recycle-bin mapping and the step
 * budgets are shared by the walks of one search. Set the volume name and the sector bitmap before
 * Traverse.
 */
#include "quick/fat_quick_search_worker.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "config/trace_messages.h"
#include "deepscan/fat_table_analysis.h"
#include "entry/entry_decoder.h"
#include "fat/directory_entry.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_sink.h"
#include "fatsift/search_callback.h"
#include "fatsift/search_notifier.h"
#include "fatsift/search_progress.h"
#include "fatsift/sector_reader.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "quick/quick_directory_handler.h"

namespace fatsift {

namespace {

constexpr u32 kNoParentCluster = 0xFFFFFFFF;

// The device's sector size; 512 without a device or when it answers 0.
u32 BytesPerSectorOf(ISectorReader* device) {
    const u32 size = device != nullptr ? device->GetBytesPerSector() : 0;
    return size != 0 ? size : 512;
}

bool IsDeletedFolder(const CFileNode* node) {
    // A node without properties counts as not deleted, so ReportOrDefer reports it at once.
    return node->properties != nullptr &&
           (node->properties->GetAttributes() & kAttributeDirectory) != 0 &&
           (node->properties->GetStateFlags() & kStateDeleted) != 0;
}

}  // namespace

// reader_ and revision_ are built from bytesPerSector_, so that member must stay declared ahead of
// them. The chain context filled below holds pointers to members of this object, which is one
// reason the worker cannot be copied.
CFATQuickSearch::CFATQuickSearchWorker::CFATQuickSearchWorker(CFATQuickSearch& owner,
                                                              ISectorReader* device,
                                                              const VolumeGeometry& geometry,
                                                              IFATTable* fat, u64 fatEntryCount,
                                                              bool reportBaseSector)
    : owner_(owner),
      device_(device),
      geometry_(geometry),
      fat_(fat),
      fatEntryCount_(fatEntryCount),
      bytesPerSector_(BytesPerSectorOf(device)),
      reader_(geometry, device, bytesPerSector_),
      reportBaseSector_(reportBaseSector),
      revision_(geometry.fatType, device, geometry.sectorsPerCluster, geometry.firstDataSector,
                bytesPerSector_) {
    chainContext_.sectorsPerCluster = geometry_.sectorsPerCluster;
    chainContext_.bytesPerSector = bytesPerSector_;
    chainContext_.sectorLimit = geometry_.totalSectors;
    chainContext_.firstDataSector = geometry_.firstDataSector;
    chainContext_.fat = fat_;
    chainContext_.fatEntryCount = fatEntryCount_;
    chainContext_.knownClusterEnd = std::min(fatEntryCount_, DeviceClusterEnd());
    // Loop marks are allotted per table entry, so they exist just when there is a table with a
    // known, non-zero entry count. Otherwise passedMarks keeps its default.
    if (fat_ != nullptr && fatEntryCount_ != kUnknownClusterCount && fatEntryCount_ != 0) {
        chainContext_.passedMarks = &chainMarks_.emplace(fatEntryCount_);
    }
    // The budget object is assigned in place, so the pointer taken on the next line stays valid
    // for the worker's lifetime. Its limit grows out of the volume's cluster count, which is why
    // the context's limits are filled in first.
    chainSteps_ = ChainStepBudget(ChainStepLimitFor(chainContext_.VolumeClusterCount()));
    chainContext_.stepBudget = &chainSteps_;
    // A second budget of the same size with its own trace message: checking the clusters of
    // deleted files cannot use up the steps meant for following chains.
    useChecks_ = ChainStepBudget(ChainStepLimitFor(chainContext_.VolumeClusterCount()),
                                 kTraceClusterUseChecksSpent);
    chainContext_.useCheckBudget = &useChecks_;
    chainContext_.nextClusterGuess = &CFatTableAnalysis::Instance();
}

u64 CFATQuickSearch::CFATQuickSearchWorker::DeviceClusterEnd() const {
    const u64 deviceSectors = device_ != nullptr ? device_->GetSectorCount() : 0;
    const u64 spc = geometry_.sectorsPerCluster;
    if (deviceSectors == 0 || spc == 0) {
        return kUnknownClusterCount;
    }
    // Data clusters are numbered from 2, and a cluster the device holds in part still counts. With
    // 1000 device sectors, data from sector 100 and 8 sectors per cluster, 900 / 8 gives 112, the
    // rest of 4 adds one, and the result is 115; cluster 114 is the last to begin on the device. A
    // data start past the device's end gives 2, meaning no data cluster at all.
    const u64 dataStart = geometry_.volumeStart + geometry_.firstDataSector;
    const u64 dataSectors = deviceSectors > dataStart ? deviceSectors - dataStart : 0;
    return dataSectors / spc + (dataSectors % spc != 0 ? 1 : 0) + 2;
}

CFATQuickSearch::CFATQuickSearchWorker::~CFATQuickSearchWorker() = default;

void CFATQuickSearch::CFATQuickSearchWorker::SetSectorBitmap(SectorBitmap* bitmap) {
    sectorBitmap_ = bitmap;
    // The chain context was filled in the constructor, before a bitmap was known, so it has to be
    // updated here as well.
    chainContext_.usedSectors = bitmap;
}

bool CFATQuickSearch::CFATQuickSearchWorker::ShouldContinue() {
    ISearchCallback* callback = owner_.callback;
    // Without a callback nobody can ask for a stop, so the search runs to its end.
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
    properties->SetName(FileSystemTypeText(geometry_.fatType));
    properties->SetAttributes(properties->GetAttributes() | kAttributeDirectory);
    // The root carries cluster 0 on FAT32 too, although its walk starts at geometry_.rootCluster.
    // QuickDirectoryHandler takes this 0 as the folder's own cluster and uses it to recognise
    // entries that refer back to the root.
    properties->SetFirstCluster(0);
    properties->SetParentCluster(kNoParentCluster);

    auto* root = new CFileSystemNode();
    Track(root);
    root->SetProperties(properties);
    root->SetClusterGeometry(geometry_.firstDataSector, geometry_.sectorsPerCluster);
    root->SetFileSystemType(geometry_.fatType);
    root->id = 0;
    if (!volumeName_.empty()) {
        root->SetVolumeName(volumeName_.c_str());
    }
    if (owner_.resultSink != nullptr) {
        owner_.resultSink->AddRoot(root->Clone(), 0, 0, 0);
    }
    owner_.partition.dataStartSector = geometry_.firstDataSector;
    owner_.partition.sectorsPerCluster = geometry_.sectorsPerCluster;
    return root;
}

u32 CFATQuickSearch::CFATQuickSearchWorker::Traverse() {
    ReportProgress(0);
    // A stop at this point comes before the root exists, so there is nothing to report or release.
    if (!ShouldContinue()) {
        state_ = SearchState::kStoppedByHost;
        return 0;
    }
    deletedFolders_.clear();
    reportedFolders_.clear();
    // Read before the mapping starts work; ReleaseTree compares it with the later value to learn
    // whether path folders were added to the tree.
    pathFoldersBefore_ = RecycleBinMapper::PathFolderCounter();
    root_ = CreateRoot();
    recycleBin_.Reset(device_, root_, geometry_.firstDataSector, geometry_.sectorsPerCluster);

    FolderQueue queue;
    // When the root walk is abandoned, the queued folders stay unread, but what was found so far
    // still goes through the reporting and release below.
    if (WalkRoot(queue) && !queue.empty()) {
        WalkQueue(queue);
    }
    // The order matters. Reporting the deleted folders adds their host copies to reportedFolders_
    // and may point the mapping at a copy, and Finish works with both. The tree goes last because
    // the steps before it still use its nodes.
    ReportDeletedFolders();
    recycleBin_.Finish(reportedFolders_, this);
    ReleaseTree();
    return 0;
}

bool CFATQuickSearch::CFATQuickSearchWorker::WalkRoot(FolderQueue& queue) {
    // On FAT32 the root is a cluster chain like a subfolder; on the other types it is a fixed
    // range of sectors with no chain to follow.
    if (geometry_.fatType == kFat32) {
        return WalkFolder(*root_, geometry_.rootCluster, DirectoryKind::kRoot, queue) ==
               WalkResult::kFinished;
    }
    QuickDirectoryHandler handler(*this, *root_, queue);
    return reader_.WalkFixedRoot(handler, geometry_.rootDirSector, geometry_.rootDirSectors) ==
           WalkResult::kFinished;
}

WalkResult CFATQuickSearch::CFATQuickSearchWorker::WalkFolder(CFileNode& folder, u32 firstCluster,
                                                              DirectoryKind kind,
                                                              FolderQueue& queue) {
    // The handler's constructor reads the properties without a null check, so such a folder has to
    // be turned away here.
    if (folder.properties == nullptr) {
        return WalkResult::kAbandoned;
    }
    QuickDirectoryHandler handler(*this, folder, queue);
    return reader_.Walk(handler, firstCluster, kind);
}

void CFATQuickSearch::CFATQuickSearchWorker::WalkQueue(FolderQueue& queue) {
    u64 step = 1;
    u64 lastPercent = 1;
    while (!queue.empty()) {
        // With step starting at 1, the first turn counts as 2: eight queued folders give 100 * 2 /
        // (8 + 2) = 20. The value stays below 100 while a folder is queued, and it can fall when a
        // walk adds many folders, so a percentage is sent only when it exceeds the last one.
        ++step;
        // Taken before the folder leaves the queue; the queue grows as walks find folders.
        const u64 percent = 100 * step / (queue.size() + step);
        if (percent > lastPercent) {
            lastPercent = percent;
            ReportProgress(percent);
        }
        if (!ShouldContinue()) {
            state_ = SearchState::kStoppedByHost;
            return;
        }
        CFileNode* folder = queue.front();
        // Removed before the walk, which appends subfolders to this queue and, through the
        // duplicate check, may erase others from it.
        queue.pop_front();
        // A folder that took over another's children has been read already.
        if (folder->firstChild != nullptr || folder->properties == nullptr) {
            continue;
        }
        const WalkResult walked = WalkFolder(*folder, folder->properties->GetFirstCluster(),
                                             DirectoryKind::kSubfolder, queue);
        if (walked == WalkResult::kAbandoned && state_ == SearchState::kStoppedByHost) {
            return;
        }
    }
}

void CFATQuickSearch::CFATQuickSearchWorker::ReportDeletedFolders() {
    for (CFileNode* folder : deletedFolders_) {
        CFileNode* copy = folder->Clone();
        // The mapping has to refer to the node the host receives rather than to the tree node, so
        // it is switched before the copy is reported.
        if (recycleBin_.RecycleRoot() == folder) {
            recycleBin_.SetRecycleRoot(copy);
        }
        ReportNode(copy);
    }
    deletedFolders_.clear();
}

// Decides who owns the copy. Without a sink, or when the sink answers 0, it goes to CNodeRegistry;
// an accepted copy is not registered here. ReportNow reads the copy after this returns, so it must
// still exist then.
void CFATQuickSearch::CFATQuickSearchWorker::ReportNode(CFileNode* copy) {
    IResultSink* sink = owner_.resultSink;
    if (sink == nullptr || copy == nullptr) {
        // Nobody takes the copy: it is the library's to delete.
        CNodeRegistry::Instance().Add(copy);
        return;
    }
    int cookie = 0;
    if (sink->AddNode(copy, nullptr, &cookie) == 0) {
        CNodeRegistry::Instance().Add(copy);
        return;
    }
    ISearchNotifier* notifier = owner_.notifier;
    if (notifier == nullptr) {
        return;
    }
    if (copy->IsDirectory()) {
        // A folder's id is its first cluster, so a later folder with the same id takes the place
        // of the earlier one in this map.
        reportedFolders_[static_cast<u32>(copy->id)] = copy;
    }
    if (reportBaseSector_ && device_ != nullptr) {
        // Set before the notification so that the host finds it in place.
        copy->deviceBaseSector = device_->GetBaseSector();
    }
    notifier->NotifyNode(0, copy);
}

void CFATQuickSearch::CFATQuickSearchWorker::ReportNow(CFileNode* node) {
    CFileNode* copy = node->Clone();
    ReportNode(copy);
    // Read after ReportNode because the host may set the mark while it is being notified. The
    // handler looks for it on the tree node when it opens the folder.
    node->SetFlag(kNodeFlagHostMark, copy->HasFlag(kNodeFlagHostMark));
}

void CFATQuickSearch::CFATQuickSearchWorker::ReportOrDefer(CFileNode* node) {
    // A folder held back can still be taken out of the list when the duplicate check replaces it;
    // once reported, the host would already have it.
    if (IsDeletedFolder(node)) {
        deletedFolders_.push_back(node);
    } else {
        ReportNow(node);
    }
}

void CFATQuickSearch::CFATQuickSearchWorker::HandOverNode(CFileNode* node) {
    if (node != nullptr) {
        ReportNode(node->Clone());
    }
}

void CFATQuickSearch::CFATQuickSearchWorker::AddAlternative(CFileNode* parent, CFileNode* entryNode,
                                                            u32 cluster, std::span<const u8> span) {
    auto* entryProperties = static_cast<CFATFileProperties*>(entryNode->properties);
    if (entryProperties == nullptr || (entryProperties->GetStateFlags() & kStateDeleted) == 0) {
        return;
    }
    auto* node = new CFileNode();
    Track(node);
    CFATFileProperties* properties = DecodeEntry(span);
    if (properties == nullptr) {
        CNodeRegistry::Instance().Add(node);
        return;
    }
    node->SetProperties(properties);
    // The first cluster, cluster use and runs are set after this copy, so that they describe the
    // alternative cluster and not the one of the entry node.
    properties->CopyFrom(entryProperties);

    const i64 size = static_cast<i64>(properties->GetSize());
    auto runs = std::make_unique<CFATDataRunList>();
    bool hasRuns = false;
    if (fat_ != nullptr) {
        i64 covered = 0;
        BuildChainRuns(chainContext_, runs.get(), cluster, size, covered);
        // Without a table the file is taken to be contiguous. A run start counts from cluster 2 as
        // zero, and the test keeps the unsigned subtraction from wrapping. For cluster 5, 10000
        // bytes and 4096-byte clusters, the length is (10000 + 4095) / 4096 = 3 and the run is {3,
        // 3}, clusters 5 to 7. A cluster size of 0 gives length 0 instead of a division by zero.
        hasRuns = !runs->IsEmpty();
    } else if (cluster >= 2) {
        const u32 clusterBytes = chainContext_.ClusterBytes();
        const u64 length =
            clusterBytes == 0 ? 0 : (static_cast<u64>(size) + clusterBytes - 1) / clusterBytes;
        if (chainContext_.EndsWithinVolume(cluster - 2, length)) {
            runs->AddRun(DataRun{static_cast<i64>(cluster - 2), length});
            hasRuns = true;
        } else {
            ReleaseTrace("%s", kTraceFileOverflowsPartition);
        }
    }
    if (!hasRuns) {
        CNodeRegistry::Instance().Add(node);
        return;
    }
    properties->SetFirstCluster(cluster);
    // Counted while runs still owns the list; release() on the next line passes it to the
    // properties and leaves the pointer null.
    properties->SetClusterUse(CountClusterUse(chainContext_, *runs));
    properties->AttachRunList(runs.release());
    node->parentId = entryNode->parentId;
    node->id = cluster;
    parent->AddChild(node);
    ReportOrDefer(node);
}

void CFATQuickSearch::CFATQuickSearchWorker::ReleaseTree() {
    CNodeRegistry& registry = CNodeRegistry::Instance();
    registry.Reserve(created_.size());
    // Every node this search made, in the order they were made (so the registry deletes them
    // in that order too), and the registered folders among them.
    for (CFileNode* node : created_) {
        registry.Add(node);
    }
    for (const auto& [cluster, folder] : folders_.ByCluster()) {
        registry.Add(folder);
    }
    // The only nodes of the tree made elsewhere are the recycle-bin mapping's path folders.
    if (RecycleBinMapper::PathFolderCounter() != pathFoldersBefore_) {
        // Needs root_, so it has to run before the members are cleared below.
        ReleaseUntrackedTreeNodes();
    }
    created_.clear();
    created_.shrink_to_fit();
    folders_.Clear();
    root_ = nullptr;
}

// Uses a list of pending nodes instead of recursion, so depth costs no stack, and the seen set
// ends the walk even if links form a cycle. Tracked nodes are met here too and handed over again,
// so the registry has to accept repeats.
void CFATQuickSearch::CFATQuickSearchWorker::ReleaseUntrackedTreeNodes() {
    CNodeRegistry& registry = CNodeRegistry::Instance();
    std::unordered_set<const CFileNode*> seen;
    std::vector<CFileNode*> pending;
    if (root_ != nullptr) {
        pending.push_back(root_);
    }
    while (!pending.empty()) {
        CFileNode* node = pending.back();
        pending.pop_back();
        if (!seen.insert(node).second) {
            continue;
        }
        registry.Add(node);
        for (CFileNode* child = node->firstChild; child != nullptr; child = child->nextSibling) {
            pending.push_back(child);
        }
    }
}

}  // namespace fatsift
