/*
 * Turns the directory sectors recorded for one candidate volume into a linked tree of file and
 * folder nodes. Build runs its passes in a fixed order: the root directory and what its entries
 * lead to, recorded directories not reached that way, lost clusters whose owner must be worked
 * out, then linking, cleaning and reporting. dirNodes_ maps a directory's first cluster to its
 * node and is how the passes find parents; walkedClusters_ and visitedClusters_ keep one pass from
 * repeating another's reading. Later passes depend on what earlier ones put there, so the order
 * matters. A stop request ends the reading loops, while linking and reporting still run on what
 * was built.
 */
#include "rebuild/tree_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "config/debug_marker.h"
#include "config/del_fat_log.h"
#include "config/search_settings.h"
#include "config/trace_messages.h"
#include "deepscan/area_registry.h"
#include "deepscan/content_marks.h"
#include "deepscan/fat_table_analysis.h"
#include "entry/entry_plausibility.h"
#include "entry/long_name.h"
#include "entry/short_name.h"
#include "fat/directory_entry.h"
#include "fat/fat_table.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_sink.h"
#include "fatsift/search_callback.h"
#include "fatsift/search_notifier.h"
#include "fatsift/search_progress.h"
#include "fatsift/sector_bitmap.h"
#include "fatsift/sector_reader.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "rebuild/duplicate_directories.h"
#include "rebuild/generated_folders.h"
#include "rebuild/rebuild_directory_handler.h"
#include "rebuild/tree_links.h"
#include "util/byte_order.h"

namespace fatsift {

namespace {

// Cluster numbers a FAT32 entry can name end below the bad-cluster mark.
constexpr u64 kClusterNumberLimit = kFatBadCluster;
// Chain marks are kept for volumes of at most this many clusters (a bit each).
constexpr u64 kMarkedClusterLimit = u64{1} << 28;
// How many clusters BackwardOwner reads back from a lost cluster at most.
constexpr u32 kBackwardReach = 64;

// The result is never 0, because sector arithmetic later divides by it: a missing reader or one
// that reports 0 gives 512.
u32 BytesPerSectorOf(ISectorReader* reader) {
    const u32 size = reader != nullptr ? reader->GetBytesPerSector() : 0;
    return size != 0 ? size : 512;
}

// The end of the volume's sectors: its start plus its size, no further than the device.
u64 VolumeEnd(const TreeVolume& volume, ISectorReader* reader) {
    const u64 most = std::numeric_limits<u64>::max();
    // Tested by subtraction so that a huge recorded size cannot wrap the sum to a small sector
    // number; it is held at the largest u64 instead.
    u64 end = volume.totalSectors > most - volume.startSector
                  ? most
                  : volume.startSector + volume.totalSectors;
    const u64 deviceSectors = reader != nullptr ? reader->GetSectorCount() : 0;
    // A device size of 0 is taken as unknown and does not shorten the volume.
    if (deviceSectors != 0) {
        end = std::min(end, deviceSectors);
    }
    return end;
}

bool IsDotEntryPair(std::span<const u8> data) {
    // The size test comes first, since taking a subspan past the end of a shorter buffer would be
    // undefined.
    return data.size() >= 2 * kDirEntrySize &&
           ClassifyDotEntry(data.subspan(0, kDirEntrySize)) == DotEntryKind::kSelf &&
           ClassifyDotEntry(data.subspan(kDirEntrySize, kDirEntrySize)) == DotEntryKind::kParent;
}

const char* FileSystemName(u32 fatType) {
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

// The rebuilds since the complete search began: -1 before the first.
i32& RebuildCounter() {
    static i32 counter = -1;
    return counter;
}

}  // namespace

void ResetRebuildCounter() {
    RebuildCounter() = -1;
}

TreeBuilder::TreeBuilder(const TreeBuildInputs& inputs, const TreeVolume& volume)
    : inputs_(inputs),
      volume_(volume),
      bytesPerSector_(BytesPerSectorOf(inputs.reader)),
      volumeEnd_(VolumeEnd(volume, inputs.reader)),
      reader_(geometry_, inputs.reader, bytesPerSector_),
      nameRepair_(inputs.contentMarks) {
    const u64 spc = std::max<u32>(volume_.sectorsPerCluster, 1);
    const u64 dataSectors = volumeEnd_ > volume_.dataStart ? volumeEnd_ - volume_.dataStart : 0;
    // Cluster numbering starts at 2, hence the added 2. With 80,000 data sectors and 8 sectors per
    // cluster there are 10,000 clusters, the end is 10,002 and the valid numbers are 2 to 10,001.
    // A partial cluster at the end is dropped by the division.
    clusterEnd_ = static_cast<u32>(std::min<u64>(dataSectors / spc + 2, kClusterNumberLimit));

    geometry_.fatType = volume_.fatType;
    geometry_.volumeStart = volume_.dataStart;
    geometry_.bytesPerSector = bytesPerSector_;
    geometry_.sectorsPerCluster = volume_.sectorsPerCluster;
    geometry_.firstDataSector = volume_.dataStart;
    geometry_.rootCluster = volume_.rootCluster;
    geometry_.totalSectors = dataSectors;

    // Runs count clusters from the data area's start; the chain walks know only the data area.
    chain_.sectorsPerCluster = volume_.sectorsPerCluster;
    chain_.bytesPerSector = bytesPerSector_;
    chain_.sectorLimit = dataSectors;
    chain_.firstDataSector = 0;
    chain_.fat = volume_.fat;
    chain_.fatEntryCount = clusterEnd_;
    chain_.knownClusterEnd = clusterEnd_;
    // Without a table there are no chains to mark. At the limit of 2^28 clusters the marks take 32
    // MiB; above it passedMarks is not set here.
    if (volume_.fat != nullptr && clusterEnd_ <= kMarkedClusterLimit) {
        chain_.passedMarks = &chainMarks_.emplace(clusterEnd_);
    }
    chainSteps_ = ChainStepBudget(ChainStepLimitFor(clusterEnd_));
    // chain_ points at members of this same object, so the builder must stay where it is built;
    // its copy operations are deleted.
    chain_.stepBudget = &chainSteps_;
    // A budget of its own, so that cluster use checks cannot eat up the steps meant for following
    // chains.
    useChecks_ = ChainStepBudget(ChainStepLimitFor(clusterEnd_), kTraceClusterUseChecksSpent);
    chain_.useCheckBudget = &useChecks_;
    chain_.nextClusterGuess = &CFatTableAnalysis::Instance();
    debugLog_ = IsDebugMarkerPresent();
    if (volume_.fatType == kFat32 && ReadSearchSettings(kFat32).bRevise != 0) {
        revise_ = true;
        CompleteProbeSources sources;
        sources.signatures = inputs_.signatureIndex;
        sources.marks = inputs_.contentMarks;
        sources.directoryFirstSectors = inputs_.dotSectors;
        sources.hasDirectoryRecords = inputs_.fileSets != nullptr && !inputs_.fileSets->empty();
        // Goes through ShouldContinue, so a stop noticed while probing is remembered by the
        // builder and ends its own loops too.
        sources.stopRequested = [this] { return !ShouldContinue(); };
        PrepareCompleteRevision(
            revision_,
            {inputs_.reader, volume_.sectorsPerCluster, volume_.startSector, volume_.dataStart,
             volumeEnd_ - volume_.startSector, bytesPerSector_},
            std::move(sources));
    }
}

TreeBuilder::~TreeBuilder() = default;

bool TreeBuilder::ShouldContinue() {
    // A stop is final: once seen it is kept in stopped_ and the callback is not asked again, so a
    // callback that later answers otherwise cannot restart half of the passes.
    if (stopped_) {
        return false;
    }
    if (inputs_.stopCallback != nullptr && inputs_.stopCallback->IsStopRequested()) {
        stopped_ = true;
    }
    return !stopped_;
}

u64 TreeBuilder::ClusterSector(u32 cluster) const {
    return FirstSectorOfCluster(volume_.dataStart, volume_.sectorsPerCluster, cluster);
}

u32 TreeBuilder::ClusterOf(u64 sector) const {
    // With the data area at sector 1000 and 8 sectors per cluster, sector 1017 is 17 sectors in,
    // so 17 / 8 + 2 gives cluster 4. The subtraction is unsigned and would wrap for a sector
    // before the data start, so callers check that first.
    const u64 spc = std::max<u32>(volume_.sectorsPerCluster, 1);
    return static_cast<u32>((sector - volume_.dataStart) / spc + 2);
}

bool TreeBuilder::IsDotSector(u64 sector) const {
    return inputs_.dotSectors != nullptr && inputs_.dotSectors->contains(static_cast<i64>(sector));
}

bool TreeBuilder::HasFileSet(u64 sector) const {
    return inputs_.fileSets != nullptr && inputs_.fileSets->contains(static_cast<i64>(sector));
}

u32 TreeBuilder::NextCluster(u32 cluster) {
    if (volume_.fat == nullptr) {
        return 0;
    }
    // A spent budget looks like an ordinary end of chain, so a walk over a looping or damaged
    // table stops without special handling. Without a table no step is charged.
    if (!chainSteps_.Take()) {
        return kFatEndOfChain;
    }
    return volume_.fat->GetNext(cluster);
}

// --- Build ---------------------------------------------------------------------------------

CFileSystemNode* TreeBuilder::Build() {
    root_ = CreateRoot();
    ReportProgress(0);
    // The counter starts at -1 and is raised before use, so the first rebuild is logged as 0.
    const i32 rebuild = ++RebuildCounter();
    if (debugLog_) {
        LogDelFat(
            "**********************%d  area:%llu,clu:%u,totoal:%llu "
            "**********************\r\n",
            rebuild, static_cast<unsigned long long>(volume_.dataStart), volume_.sectorsPerCluster,
            static_cast<unsigned long long>(volumeEnd_ - volume_.startSector));
    }
    recycle_.Reset(inputs_.reader, root_, volume_.dataStart, volume_.sectorsPerCluster);
    // Must come before any walk: DirectoryDone takes clusters out of the set filled here, and a
    // directory walked earlier would stay counted as left.
    CountRecordedDirectories();
    PendingList pending;
    ReadRootDirectory(pending);
    // The root is entered under cluster 0 because a \"..\" entry names the root directory that
    // way; first-level folders find their parent through this key.
    dirNodes_[0] = root_;
    WalkFound(pending);
    RecordLoop();
    OrphanPass();
    // Called for its effect: the lost-files folder exists from here on even when the orphan pass
    // had nothing to put in it.
    LostFolder();
    LostClusterPass();
    // The recycle bin is settled before LinkUnparented, which leaves alone the nodes that recycle_
    // says it holds.
    recycle_.Finish(dirNodes_, nullptr);
    LinkUnparented();
    // Runs after the last pass that can put something in the lost-files folder, and before
    // NotifyPass, so that folders removed here are not announced.
    CleanLostFolder();
    NotifyPass();
    ReportPendingNodes();
    ReportProgress(100);
    return root_;
}

CFileSystemNode* TreeBuilder::CreateRoot() {
    auto* properties = new CFATFileProperties();
    properties->SetName(FileSystemName(volume_.fatType));
    properties->SetAttributes(properties->GetAttributes() | kAttributeDirectory);
    properties->SetFirstCluster(0);
    properties->SetParentCluster(kNoClusterNumber);
    auto* root = new CFileSystemNode();
    root->SetProperties(properties);
    root->SetClusterGeometry(volume_.dataStart, volume_.sectorsPerCluster);
    root->SetFileSystemType(volume_.fatType);
    // The id doubles as a cluster number: GeneratedParent returns it as the parent cluster, and 0
    // is the key of the root in dirNodes_.
    root->id = 0;
    return root;
}

void TreeBuilder::ReadRootDirectory(PendingList& pending) {
    // On FAT32 the root is a cluster chain like other directories; on FAT12 and FAT16 it is a
    // fixed run of sectors outside the cluster numbering.
    if (volume_.fatType == kFat32) {
        if (IsValidCluster(volume_.rootCluster)) {
            WalkDirectory(root_, volume_.rootCluster, pending, true);
        }
        return;
    }
    // The start is compared before the length, so volumeEnd_ - rootDirSector cannot wrap. A root
    // at sector 100 with 32 sectors in a volume ending at 120 is not read, as only 20 sectors
    // remain.
    if (volume_.rootDirSector == TreeVolume::kNoRootSector || volume_.rootDirSectors == 0 ||
        volume_.rootDirSector >= volumeEnd_ ||
        volume_.rootDirSectors > volumeEnd_ - volume_.rootDirSector) {
        return;
    }
    RebuildDirectoryHandler handler(*this, *root_, pending, ParseMode::kLenient, 1);
    reader_.WalkFixedRoot(handler, volume_.rootDirSector, volume_.rootDirSectors);
}

bool TreeBuilder::WalkDirectory(CFileNode* dir, u32 firstCluster, PendingList& pending, bool root) {
    if (dir == nullptr || dir->properties == nullptr || !IsValidCluster(firstCluster)) {
        return false;
    }
    // The owner is known here, so the entries are parsed leniently; ParseLostCluster asks for the
    // strict mode because its owner may be a guess.
    RebuildDirectoryHandler handler(*this, *dir, pending, ParseMode::kLenient, 1);
    return reader_.Walk(handler, firstCluster,
                        root ? DirectoryKind::kRoot : DirectoryKind::kSubfolder) ==
           WalkResult::kFinished;
}

ParseResult TreeBuilder::ParseDirectoryBuffer(std::span<u8> buffer, CFileNode* dir,
                                              PendingList& pending, ParseMode mode, u64 firstSector,
                                              u16 hostIndex) {
    if (dir == nullptr || dir->properties == nullptr || buffer.empty()) {
        return {};
    }
    RebuildDirectoryHandler handler(*this, *dir, pending, mode, hostIndex);
    return reader_.Parse(handler, buffer, firstSector, mode);
}

// Folders found in the entries just read are read at once, those not deleted first, so that a
// live folder's clusters are its own before a deleted entry's walk could claim them.
void TreeBuilder::WalkFound(PendingList& pending) {
    std::deque<CFileNode*> live;
    std::deque<CFileNode*> deleted;
    // Sorts found folders into the two queues. A node without properties goes with the live ones
    // and is passed over when its turn comes.
    const auto take = [&](PendingList& found) {
        for (CFileNode* node : found) {
            const bool isDeleted = node->properties != nullptr &&
                                   (node->properties->GetStateFlags() & kStateDeleted) != 0;
            (isDeleted ? deleted : live).push_back(node);
        }
        found.clear();
    };
    take(pending);
    while ((!live.empty() || !deleted.empty()) && ShouldContinue()) {
        // The choice is made anew on each turn, so a live folder found inside a deleted one is
        // read before the deleted folders still waiting. With X and Y deleted, and live C found in
        // X, the order is X, C, Y.
        std::deque<CFileNode*>& queue = !live.empty() ? live : deleted;
        CFileNode* folder = queue.front();
        queue.pop_front();
        // A folder dropped as a duplicate since it was found is not read.
        if (CNodeRegistry::Instance().Contains(folder) || folder->properties == nullptr) {
            continue;
        }
        const u32 first = folder->properties->GetFirstCluster();
        // The first folder to reach a first cluster reads it; another entry naming the same
        // cluster stays in the tree but is not read again.
        if (!IsValidCluster(first) || walkedClusters_.contains(first)) {
            continue;
        }
        // Marked before the walk, so a directory whose entries lead back to itself or to a folder
        // above it cannot keep the loop going.
        walkedClusters_.insert(first);
        PendingList found;
        WalkDirectory(folder, first, found, false);
        DirectoryDone(first);
        take(found);
    }
    pending.clear();
}

std::pair<std::map<i64, FileSet*>::const_iterator, std::map<i64, FileSet*>::const_iterator>
TreeBuilder::RecordRange() const {
    // Both iterators are value-initialised and compare equal, so a loop over the range does
    // nothing.
    if (inputs_.fileSets == nullptr) {
        return {};
    }
    const auto& sets = *inputs_.fileSets;
    // lower_bound on both ends makes the range half open: a record at the data start is in, one
    // exactly at volumeEnd_ is out.
    return {sets.lower_bound(static_cast<i64>(volume_.dataStart)),
            sets.lower_bound(static_cast<i64>(volumeEnd_))};
}

u32 TreeBuilder::GeneratedParent(u32 dotDot) const {
    // A \"..\" that names a known system folder is turned into the root's id, so a generated
    // folder hangs from the root and not inside a system folder. Other numbers are returned
    // unchanged, whether or not a node is known for them.
    const auto found = dirNodes_.find(dotDot);
    if (found != dirNodes_.end() && IsSystemFolder(found->second)) {
        return static_cast<u32>(root_ != nullptr ? root_->id : volume_.rootCluster);
    }
    return dotDot;
}

// Gives the node already known for the cluster, or makes a generated folder and enters it in
// dirNodes_. If the parent is not known yet the new folder stays unlinked; a later record may
// still supply the parent, and OrphanPass links it then.
CFileNode* TreeBuilder::FolderForRecord(u32 cluster, u32 dotDot) {
    if (const auto found = dirNodes_.find(cluster); found != dirNodes_.end()) {
        return found->second;
    }
    const u32 parentCluster = GeneratedParent(dotDot);
    CFileNode* folder = MakeDirFolder(cluster, parentCluster);
    dirNodes_.emplace(cluster, folder);
    if (const auto parent = dirNodes_.find(parentCluster); parent != dirNodes_.end()) {
        LinkChild(parent->second, folder);
    }
    return folder;
}

void TreeBuilder::RecordLoop() {
    const auto [first, end] = RecordRange();
    if (inputs_.fileSets == nullptr || volume_.sectorsPerCluster == 0) {
        return;
    }
    CAreaRegistry& areas = CAreaRegistry::Instance();
    Fat32CalcPartition* area =
        areas.FindArea(static_cast<i64>(volume_.dataStart), volume_.sectorsPerCluster);
    // The map is ordered by sector, so directories are taken from the start of the volume to its
    // end. A stop ends the loop between records.
    for (auto it = first; it != end && ShouldContinue(); ++it) {
        FileSet* record = it->second;
        if (record == nullptr || !OpensDirectory(*record)) {
            continue;
        }
        const u32 cluster = record->dotCluster;
        // A record not yet tied to an area is first offered to this volume's area; whether it is
        // used is decided by BelongsTo below.
        if (record->area == nullptr && area != nullptr) {
            areas.BelongsToArea(record, area);
        }
        // A record that belongs elsewhere is finished for this volume, so it still counts for the
        // progress.
        if (!areas.BelongsTo(record, static_cast<i64>(volume_.dataStart), volume_.sectorsPerCluster,
                             {})) {
            DirectoryDone(cluster);
            continue;
        }
        // The sector is noted before the walked test, so a directory already reached through its
        // entry is noted as well.
        areas.TreeSectors().insert(record->sector);
        if (walkedClusters_.contains(cluster)) {
            DirectoryDone(cluster);
            continue;
        }
        CFileNode* folder = FolderForRecord(cluster, record->dotDotCluster);
        walkedClusters_.insert(cluster);
        PendingList pending;
        WalkDirectory(folder, cluster, pending, false);
        DirectoryDone(cluster);
        // Following the subfolders at once marks their clusters as walked, so their own records,
        // met later in this loop, are skipped and not read a second time.
        WalkFound(pending);
    }
}

bool TreeBuilder::OpensDirectory(const FileSet& record) const {
    if (record.dotCluster == kNoDotCluster || volume_.sectorsPerCluster == 0 ||
        static_cast<u64>(record.sector) < volume_.dataStart) {
        return false;
    }
    const u64 offset = static_cast<u64>(record.sector) - volume_.dataStart;
    const u32 cluster = ClusterOf(static_cast<u64>(record.sector));
    // The record must lie on a cluster's first sector, and its \".\" entry must name that very
    // cluster. With data from sector 1000 and 8 sectors per cluster, sector 1024 is cluster 5 and
    // passes only if dotCluster is 5; sector 1025 fails on the remainder.
    return offset % volume_.sectorsPerCluster == 0 && cluster == record.dotCluster &&
           IsValidCluster(cluster);
}

void TreeBuilder::CountRecordedDirectories() {
    const auto [first, end] = RecordRange();
    for (auto it = first; it != end; ++it) {
        if (it->second != nullptr && OpensDirectory(*it->second)) {
            directoriesLeft_.insert(it->second->dotCluster);
        }
    }
    // Kept as the fixed total for the percentage, while directoriesLeft_ shrinks with each
    // directory done.
    directoriesRecorded_ = directoriesLeft_.size();
}

void TreeBuilder::DirectoryDone(u32 cluster) {
    // Nothing is erased for a cluster that was not recorded or was counted before, so calling this
    // more than once does no harm. Past this test at least one directory was recorded, so the
    // division below cannot be by 0.
    if (directoriesLeft_.erase(cluster) == 0) {
        return;
    }
    const u64 done = directoriesRecorded_ - directoriesLeft_.size();
    // 100 is left for the end: the passes after the directories take their time too.
    ReportProgress(std::min<u64>(99, 100 * done / directoriesRecorded_));
}

void TreeBuilder::ReportProgress(u64 percent) {
    ISearchCallback* callback = inputs_.stopCallback;
    // Progress only moves forward: a percentage not above the last one reported is dropped. Zero
    // is let through because lastPercent_ itself starts at 0 and the opening report would be lost.
    if (callback == nullptr || (percent <= lastPercent_ && percent != 0) ||
        !callback->WantsProgress()) {
        return;
    }
    lastPercent_ = percent;
    SearchProgress progress;
    progress.kind = kProgressKindSearch;
    progress.total = 100;
    progress.done = percent;
    callback->ReportProgress(&progress);
}

void TreeBuilder::OrphanPass() {
    for (auto& [cluster, node] : dirNodes_) {
        // Passed over are the root, nodes that already have a parent, nodes the recycle bin holds
        // and nodes dropped into the registry.
        if (node == root_ || node->properties == nullptr || node->parent != nullptr ||
            recycle_.HoldsData(node) || recycle_.HoldsInfo(node) ||
            CNodeRegistry::Instance().Contains(node)) {
            continue;
        }
        const u32 parentCluster =
            static_cast<CFATFileProperties*>(node->properties)->GetParentCluster();
        // No parent is recorded, so nothing can be looked up; a folder still without a parent at
        // the end is taken by LinkUnparented.
        if (parentCluster == kNoClusterNumber) {
            continue;
        }
        const auto parent = dirNodes_.find(parentCluster);
        if (parent == dirNodes_.end()) {
            LinkChild(LostFolder(), node);
            continue;
        }
        // A parent cluster may be known for a node that is not a directory; the folder then goes
        // under the root.
        CFileNode* target = parent->second->IsDirectory() ? parent->second : root_;
        // A ".." that names the folder itself or one below it would hang the folder from
        // itself.
        if (!LinkChild(target, node)) {
            LinkChild(LostFolder(), node);
        }
    }
}

CFileNode* TreeBuilder::LostFolder() {
    if (lostFolder_ == nullptr) {
        lostFolder_ = MakeLostFolder();
        root_->AddChild(lostFolder_);
    }
    return lostFolder_;
}

// --- Lost clusters -------------------------------------------------------------------------

void TreeBuilder::LostClusterPass() {
    const auto [first, end] = RecordRange();
    const u32 spc = volume_.sectorsPerCluster;
    // The division in ClusterOf and the buffer size both depend on the cluster size, so 0 and
    // sizes above the largest run are refused before anything is allocated.
    if (first == end || spc == 0 || spc > kMaxRunSectors || inputs_.reader == nullptr) {
        return;
    }
    // One buffer serves the whole pass: kMaxLength bytes of room for carried entries, followed
    // directly by one cluster of data.
    lostBuffer_.assign(static_cast<std::size_t>(bytesPerSector_) * spc + ParkedBuffer::kMaxLength,
                       0);
    for (auto it = first; it != end && ShouldContinue(); ++it) {
        const FileSet* record = it->second;
        if (record == nullptr) {
            continue;
        }
        // Set for a record that opens with a \".\" entry and was not walked before. Such a record
        // is parsed even when its cluster is in visitedClusters_; a record without one is parsed
        // only if its cluster is not.
        bool fresh = false;
        if (record->dotCluster != kNoDotCluster) {
            if (walkedClusters_.contains(record->dotCluster)) {
                continue;
            }
            walkedClusters_.insert(record->dotCluster);
            fresh = true;
        }
        const u32 cluster = ClusterOf(static_cast<u64>(record->sector));
        if (!IsValidCluster(cluster) || (visitedClusters_.contains(cluster) && !fresh)) {
            continue;
        }
        ParseLostCluster(*record);
    }
}

// Bytes parked for the cluster before the one at `clusterSector` (an unfinished long name),
// copied to the end of `room`; their count, 0 when there are none or they disagree with the
// entry they would name.
u32 TreeBuilder::CarriedBytes(u64 clusterSector, std::span<u8> room) {
    const u32 spc = volume_.sectorsPerCluster;
    // There is no cluster before the first one, and stepping back from it would leave the data
    // area.
    if (clusterSector < volume_.dataStart + spc) {
        return 0;
    }
    const auto parked = CAreaRegistry::Instance().FindParkedBuffers(
        static_cast<i64>(volume_.dataStart), spc, static_cast<i64>(clusterSector - spc),
        static_cast<i64>(clusterSector));
    if (parked.empty() || parked.back()->bytes.empty() ||
        parked.back()->bytes.size() > room.size()) {
        return 0;
    }
    const std::vector<u8>& bytes = parked.back()->bytes;
    // Placed against the end of the room, which is where the cluster's data begins, so the carried
    // slots and the entries after them form one unbroken run.
    std::memcpy(room.data() + room.size() - bytes.size(), bytes.data(), bytes.size());
    return static_cast<u32>(bytes.size());
}

void TreeBuilder::ParseLostCluster(const FileSet& record) {
    const u32 spc = volume_.sectorsPerCluster;
    const u32 cluster = ClusterOf(static_cast<u64>(record.sector));
    const u64 sector = ClusterSector(cluster);
    const std::size_t clusterBytes = static_cast<std::size_t>(bytesPerSector_) * spc;
    // The whole cluster must lie in the volume; as sector is below volumeEnd_ here, the
    // subtraction cannot wrap.
    if (sector >= volumeEnd_ || spc > volumeEnd_ - sector) {
        return;
    }
    // Clears what the previous lost cluster left behind, in the room in front as well as in the
    // data.
    std::fill(lostBuffer_.begin(), lostBuffer_.end(), 0);
    const std::span<u8> front(lostBuffer_.data(), ParkedBuffer::kMaxLength);
    u8* data = lostBuffer_.data() + ParkedBuffer::kMaxLength;
    if (inputs_.reader->ReadSectors(data, sector, spc, 0) == 0 ||
        !LooksLikeDirectory(std::span<const u8>(data, bytesPerSector_))) {
        return;
    }
    // The folder is known by the cluster its \".\" entry names when that is valid, otherwise by
    // the cluster the record lies in.
    const u32 key = record.dotCluster != kNoDotCluster && IsValidCluster(record.dotCluster)
                        ? record.dotCluster
                        : cluster;
    // Marked only after the read and the directory test succeed, so another record in the same
    // cluster can still try if this one failed.
    visitedClusters_.insert(key);
    visitedClusters_.insert(cluster);
    if (!CAreaRegistry::Instance().BelongsTo(const_cast<FileSet*>(&record),
                                             static_cast<i64>(volume_.dataStart), spc,
                                             std::span<const u8>(data, clusterBytes))) {
        return;
    }
    if (debugLog_) {
        LogDelFat("##Build Lost Cluster %u Sector %lld \r\n", cluster,
                  static_cast<long long>(record.sector));
    }
    u32 carried = CarriedBytes(sector, front);
    // Slots that do not fit the entry after them are left out, and the cluster is parsed from its
    // own first byte.
    if (carried != 0 &&
        !LongNameAgrees(std::span<const u8>(data - carried, clusterBytes + carried))) {
        carried = 0;
    }

    // The owner is sought in order of preference: the nearest full directory before the cluster, a
    // directory found by reading backwards, a node already known at this cluster, and last a newly
    // generated folder.
    CFileNode* dir = PreFullDirOwner(cluster);
    if (dir == nullptr) {
        dir = BackwardOwner(sector);
    }
    if (dir != nullptr) {
        // Set while entries go into a directory found for this cluster, and put back to 0 after
        // the parse. It stays 0 for a folder generated here.
        lostParentCluster_ = cluster;
    } else if (const auto known = dirNodes_.find(cluster); known != dirNodes_.end()) {
        dir = known->second;
        lostParentCluster_ = cluster;
    } else {
        const u32 parentCluster = GeneratedParent(record.dotDotCluster);
        dir = MakeDirFolder(key, parentCluster);
        const auto parent = dirNodes_.find(parentCluster);
        // This folder is not entered in dirNodes_, so LinkUnparented would not find it; it has to
        // get its parent now, the lost-files folder if need be.
        if (parent == dirNodes_.end() || !LinkChild(parent->second, dir)) {
            LinkChild(LostFolder(), dir);
        }
    }
    PendingList pending;
    // The parse starts at the carried bytes. The starting sector moves back only by whole sectors:
    // 64 carried bytes with 512-byte sectors give 64 / 512 = 0, so it stays at the cluster's own.
    const ParseResult parsed =
        ParseDirectoryBuffer(std::span<u8>(data - carried, clusterBytes + carried), dir, pending,
                             ParseMode::kStrict, sector - carried / bytesPerSector_, 0);
    // Bytes at the end that the parse did not use. For a 4096-byte cluster with 64 carried bytes
    // and 4096 consumed, 64 are left. The minimum keeps the result from wrapping below 0.
    const u64 left =
        clusterBytes + carried - std::min<u64>(parsed.consumed, clusterBytes + carried);
    CAreaRegistry& areas = CAreaRegistry::Instance();
    if (left == 0 || left >= ParkedBuffer::kMaxLength) {
        areas.SetTreeValue(record.sector);
    } else {
        // The tail is parked under this cluster's number, for CarriedBytes to put in front of the
        // next cluster. This depends on lost clusters being taken in rising sector order. A tail
        // of kMaxLength or more is not parked.
        areas.ParkBuffer(static_cast<i64>(volume_.dataStart), spc, cluster,
                         std::span<const u8>(data + clusterBytes - left, left));
        areas.SetTreeValue(record.sector - 1);
    }
    lostParentCluster_ = 0;
}

CFileNode* TreeBuilder::PreFullDirOwner(u32 cluster) {
    if (inputs_.contentMarks == nullptr || inputs_.dotSectors == nullptr) {
        return nullptr;
    }
    // The index is built on the first call and kept, since testing each directory start for blank
    // sectors is too much to repeat for every lost cluster.
    if (!dirStartIndexBuilt_) {
        dirStartIndexBuilt_ = true;
        const SectorBitmap* blank = inputs_.contentMarks->BlankSectors();
        for (const auto& [sector, clusters] : *inputs_.dotSectors) {
            bool hasBlank = false;
            // A blank sector means the directory ended inside its first cluster, so it has no
            // further entries to look for. Without a blank-sector map no directory is ruled out.
            for (u32 i = 0; blank != nullptr && i < volume_.sectorsPerCluster && !hasBlank; ++i) {
                hasBlank = blank->Test(static_cast<u64>(sector) + i) != 0;
            }
            if (!hasBlank) {
                dirStartIndex_.emplace(static_cast<u64>(sector), clusters.first);
            }
        }
    }
    if (dirStartIndex_.empty() || !IsValidCluster(cluster)) {
        return nullptr;
    }
    const u64 sector = ClusterSector(cluster);
    // A cluster where a directory starts is not the continuation of another one.
    if (IsDotSector(sector)) {
        return nullptr;
    }
    // lower_bound gives the first start at or after the sector, and one step back gives the
    // nearest before it. With starts at 1000, 1400 and 2200 and a lost sector 1800, it finds 2200
    // and steps back to 1400.
    auto before = dirStartIndex_.lower_bound(sector);
    if (before == dirStartIndex_.begin()) {
        return nullptr;
    }
    --before;
    // Only the nearest start is considered; if it has no node the search ends here and
    // BackwardOwner is tried.
    const auto owner = dirNodes_.find(before->second);
    if (owner == dirNodes_.end()) {
        return nullptr;
    }
    if (debugLog_) {
        LogDelFat(
            "Insert2PreFullFDTDir: ParentInfo:\xA1\xBESec=%llu,Clu=%u,Name=%s\xA1\xBF,"
            "lostSector:\xA1\xBE%llu\xA1\xBF\r\n",
            static_cast<unsigned long long>(before->first), before->second,
            owner->second->DisplayName(), static_cast<unsigned long long>(sector));
    }
    return owner->second;
}

// The directory whose first cluster lies before the lost cluster at `sector` with nothing but
// directory clusters between. Reads back at most kBackwardReach clusters, and what it learns
// of each cluster it read is kept, so a run of lost clusters is read once.
CFileNode* TreeBuilder::BackwardOwner(u64 sector) {
    if (inputs_.reader == nullptr || sector < volume_.dataStart) {
        return nullptr;
    }
    const u32 spc = volume_.sectorsPerCluster;
    const u32 cluster = ClusterOf(sector);
    ownerBuffer_.resize(static_cast<std::size_t>(bytesPerSector_) * spc);
    std::vector<u32> read;
    std::optional<OwnerGuess> guess;
    // The walk stops at cluster 2, the first valid one. Since back grows by 1 and the cluster is
    // at least 2, the difference reaches 1 and ends the loop before it could wrap.
    for (u32 back = 1; back <= kBackwardReach && cluster - back >= 2; ++back) {
        const u32 at = cluster - back;
        // An earlier search already passed here, so its answer is taken over, including the answer
        // that there is no owner.
        if (const auto known = ownerGuesses_.find(at); known != ownerGuesses_.end()) {
            guess = known->second;
            break;
        }
        read.push_back(at);
        if (inputs_.reader->ReadSectors(ownerBuffer_.data(), ClusterSector(at), spc, 0) == 0) {
            break;
        }
        const std::span<const u8> data(ownerBuffer_);
        // The test is on the last two entries of the cluster, because it is the cluster's end that
        // must run on into the next one.
        if (!LooksLikeDirectory(data.last(2 * kDirEntrySize))) {
            break;
        }
        if (IsDotEntryPair(data)) {
            // The \".\" entry gives the owner's first cluster and the \"..\" entry its parent's.
            guess = OwnerGuess{EntryFirstCluster(data.subspan(0, kDirEntrySize)),
                               EntryFirstCluster(data.subspan(kDirEntrySize, kDirEntrySize))};
            break;
        }
    }
    // Every cluster read shares the outcome. If lost cluster 50 reads 49, 48 and 47, and 47 opens
    // a directory whose \".\" names 47, all three are kept with owner 47. Lost cluster 51 then
    // reads only 50 and takes the answer kept for 49.
    for (const u32 at : read) {
        ownerGuesses_[at] = guess;
    }
    if (!guess || !IsValidCluster(guess->owner)) {
        return nullptr;
    }
    if (const auto known = dirNodes_.find(guess->owner); known != dirNodes_.end()) {
        return known->second;
    }
    CFileNode* folder = MakeDirFolder(guess->owner, GeneratedParent(guess->parent));
    dirNodes_.emplace(guess->owner, folder);
    return folder;
}

// --- Finishing -----------------------------------------------------------------------------

// Folders entered after the orphan pass (by BackwardOwner) and still without a parent.
void TreeBuilder::LinkUnparented() {
    for (auto& [cluster, node] : dirNodes_) {
        if (node == root_ || node->parent != nullptr || CNodeRegistry::Instance().Contains(node) ||
            recycle_.HoldsData(node) || recycle_.HoldsInfo(node)) {
            continue;
        }
        CFileNode* parent = nullptr;
        if (node->properties != nullptr) {
            const u32 parentCluster =
                static_cast<CFATFileProperties*>(node->properties)->GetParentCluster();
            if (const auto found = dirNodes_.find(parentCluster);
                found != dirNodes_.end() && found->second->IsDirectory()) {
                parent = found->second;
            }
        }
        // Unlike in OrphanPass, a parent that is not a directory leads to the lost-files folder
        // and not to the root. A refused link ends there too.
        if (parent == nullptr || !LinkChild(parent, node)) {
            LinkChild(LostFolder(), node);
        }
    }
}

// The lost-files folder keeps what has properties and, of its folders, those with children.
void TreeBuilder::CleanLostFolder() {
    if (lostFolder_ == nullptr) {
        return;
    }
    // The children are copied out first, because linking them again rewrites the nextSibling
    // pointers the list is walked by.
    std::vector<CFileNode*> children;
    for (CFileNode* child = lostFolder_->firstChild; child != nullptr; child = child->nextSibling) {
        children.push_back(child);
    }
    lostFolder_->firstChild = nullptr;
    // Linked again in their order: AddChild puts each at the head.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CFileNode* child = *it;
        child->parent = nullptr;
        child->nextSibling = nullptr;
        // Only the folder's own children are looked at: a folder that holds nothing but an empty
        // folder has a child and stays.
        if (child->properties == nullptr ||
            (child->IsDirectory() && child->firstChild == nullptr)) {
            // A node taken out of the tree goes to the registry, which keeps Build's promise that
            // nodes outside the tree are found there.
            CNodeRegistry::Instance().Add(child);
            continue;
        }
        lostFolder_->AddChild(child);
    }
}

void TreeBuilder::NotifyPass() {
    std::deque<CFileNode*> queue{root_};
    while (!queue.empty()) {
        CFileNode* dir = queue.front();
        queue.pop_front();
        // Done before the children are listed, so the loop below sees the folder's list as this
        // call leaves it.
        ReplaceTemporaryFolders(dir);
        for (CFileNode* child = dir->firstChild; child != nullptr; child = child->nextSibling) {
            // A node without properties is neither announced nor descended into.
            if (child->properties == nullptr) {
                continue;
            }
            if (child->IsDirectory()) {
                queue.push_back(child);
            }
            if (inputs_.notifier != nullptr) {
                inputs_.notifier->NotifyNode(0, child);
            }
        }
    }
}

void TreeBuilder::ReportPendingNodes() {
    if (inputs_.pendingNodes == nullptr) {
        return;
    }
    for (CFileNode* node : *inputs_.pendingNodes) {
        // The sink is offered a clone, not the listed node. Null entries and nodes that give no
        // clone are skipped.
        CFileNode* clone = node != nullptr ? node->Clone() : nullptr;
        if (clone == nullptr) {
            continue;
        }
        u32 taken = 0;
        int refused = 0;
        if (inputs_.resultSink != nullptr) {
            taken = inputs_.partition != nullptr
                        ? static_cast<u32>(inputs_.resultSink->OfferNode(clone, inputs_.partition))
                        : inputs_.resultSink->AddNode(clone, nullptr, &refused);
        }
        // A clone that was not taken, was refused, or had no sink to go to is handed to the
        // registry, so it is not lost track of.
        if (taken == 0 || refused != 0) {
            CNodeRegistry::Instance().Add(clone);
        }
    }
    inputs_.pendingNodes->clear();
}

// --- Long names carried over -------------------------------------------------------------

bool LongNameAgrees(std::span<const u8> buffer) {
    // Long-name slots are counted only in the first 512 bytes, which is at most 16 entries of 32
    // bytes.
    const std::size_t limit = std::min<std::size_t>(buffer.size(), 512);
    std::size_t offset = 0;
    while (offset + kDirEntrySize <= limit && buffer[offset + 11] == kAttrLongName) {
        offset += kDirEntrySize;
    }
    // Without a leading slot there is no name to check, and without a full entry after the slots
    // there is nothing to check it against.
    if (offset == 0 || offset + kDirEntrySize > buffer.size()) {
        return false;
    }
    std::string longName;
    AppendLongName(buffer, offset / kDirEntrySize, kLongNameUnitLimit, longName);
    if (longName.size() > 1022) {
        longName.resize(1022);
    }
    const std::string shortName = FormatShortName(buffer.subspan(offset, kDirEntrySize));
    // Keeps the indexes below in range and refuses names too short to compare.
    if (longName.size() < 4 || shortName.size() < 4) {
        return false;
    }
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // The first character is left out; in a deleted FAT entry the deletion mark overwrites it.
    // \"Report 2020.doc\" agrees with \"REPORT~1.DOC\" through \"e\" and \"p\", while
    // \"Budget.xls\" fails at once on \"u\" against \"e\".
    return lower(longName[1]) == lower(shortName[1]) && lower(longName[2]) == lower(shortName[2]);
}

}  // namespace fatsift
