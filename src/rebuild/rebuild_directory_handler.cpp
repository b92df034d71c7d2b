/*
 * Builds nodes from the entries of one directory, for one walk of that directory. The constructor
 * fixes what holds for the whole folder, the run methods choose and claim the clusters to read,
 * and OnEntry takes one entry through decoding, choice of cluster, duplicate check or data runs,
 * recycle-bin mapping, linking, name repair and live marking. Sets of visited, walked and live
 * clusters belong to the builder, so what one folder records changes how later ones are treated.
 * FirstClusterOf has to run before the later steps of OnEntry, because it sets revisionChanged_
 * for the entry at hand.
 */
#include "rebuild/rebuild_directory_handler.h"

#include <algorithm>

#include "config/del_fat_log.h"
#include "deepscan/area_registry.h"
#include "entry/short_name.h"
#include "fat/directory_entry.h"
#include "fat/fat_table.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/sector_bitmap.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "rebuild/duplicate_directories.h"
#include "rebuild/generated_folders.h"
#include "rebuild/tree_builder.h"
#include "recycle/recycle_bin_names.h"
#include "revision/cluster_probes.h"

namespace fatsift {

namespace {

// An empty file has no data: it is listed without runs, and in the root its cluster 0 is not
// taken for a reference to the root.
bool IsEmptyFile(std::span<const u8> entry) {
    return (EntryAttributes(entry) & kAttrDirectory) == 0 && EntryFileSize(entry) == 0;
}

// A node without properties counts as not deleted.
bool IsDeleted(const CFileNode* node) {
    return node->properties != nullptr && (node->properties->GetStateFlags() & kStateDeleted) != 0;
}

}  // namespace

RebuildDirectoryHandler::RebuildDirectoryHandler(TreeBuilder& builder, CFileNode& dir,
                                                 std::vector<CFileNode*>& pending, ParseMode mode,
                                                 u16 hostIndex)
    : builder_(builder),
      dir_(dir),
      pending_(pending),
      strict_(mode == ParseMode::kStrict),
      hostIndex_(hostIndex) {
    const u8 state = dir_.properties->GetStateFlags();
    ownCluster_ = dir_.properties->GetFirstCluster();
    isRoot_ = &dir_ == builder_.root();
    // Entries of a deleted folder start out deleted as well, unless the folder carries the host's
    // mark.
    inheritDeleted_ = (state & kStateDeleted) != 0 && !dir_.HasFlag(kNodeFlagHostMark);
    readOnce_ = (state & (kStateDeleted | kStateSynthetic)) != 0;
    inRecycleBin_ = IsRecycleFolder(&dir_);
    builder_.walkedClusters().insert(ownCluster_);
    const u8 generated = kStateDeleted | kStateSynthetic;
    revised_ = (state & generated) == generated;
    // A lost parent above the folder's own cluster also counts as an earlier revision. With own
    // cluster 50 and lost parent 70, revised_ becomes true and expectedNext_ starts at 70; with
    // lost parent 30 it starts at 50 and revised_ keeps the value from the state bits.
    if (builder_.lostParentCluster() > ownCluster_) {
        revised_ = true;
    }
    expectedNext_ = std::max(ownCluster_, builder_.lostParentCluster());
}

bool RebuildDirectoryHandler::ShouldContinue() {
    return builder_.ShouldContinue();
}

// Follows links as long as each leads to the very next cluster. For the chain 5, 6, 7, 20 the
// count is raised twice, the loop stops at 7 and next is 20, where the following run begins.
ClusterRun RebuildDirectoryHandler::RunFrom(u32 first, u32 maxClusters) {
    ClusterRun run;
    u32 cluster = first;
    for (;;) {
        u32 next = builder_.NextCluster(cluster);
        // Where the table says nothing (a free entry), a directory goes on in the next cluster
        // when the scan found directory entries there that do not open another directory.
        if (next == 0 && builder_.IsValidCluster(u64{cluster} + 1)) {
            const u64 sector = builder_.ClusterSector(cluster + 1);
            if (builder_.HasFileSet(sector) && !builder_.IsDotSector(sector)) {
                next = cluster + 1;
            }
        }
        // Stored before the test, so that a run cut short by maxClusters still says where reading
        // goes on.
        run.next = next;
        if (next != cluster + 1 || run.count >= maxClusters) {
            break;
        }
        ++run.count;
        cluster = next;
    }
    if (run.next != 0 && run.next < kFatEndOfChain && !builder_.IsValidCluster(run.next)) {
        run.next = 0;  // a link out of the volume ends the directory
    }
    return run;
}

// Only the first cluster is tested, and only for deleted or generated folders; a live folder is
// read even where another walk has been. With first 10 and count 4, clusters 10 to 13 are marked
// and 13 is remembered for CarryOver. A count of 0 would make that the cluster before first.
bool RebuildDirectoryHandler::ClaimRun(u32 first, u32 count) {
    auto& visited = builder_.visitedClusters();
    if (readOnce_ && visited.contains(first)) {
        return false;
    }
    for (u32 i = 0; i < count; ++i) {
        visited.insert(first + i);
    }
    lastRunCluster_ = first + count - 1;
    return true;
}

bool RebuildDirectoryHandler::ReadFailed(u64 sector, u32 count) {
    ReleaseTrace(
        "Rebuild: reading %u sectors at sector %llu failed; the folder at cluster %u "
        "is read no further",
        count, static_cast<unsigned long long>(sector), ownCluster_);
    return false;
}

void RebuildDirectoryHandler::CarryOver(std::span<const u8> bytes) {
    const TreeVolume& volume = builder_.volume();
    CAreaRegistry::Instance().ParkBuffer(static_cast<i64>(volume.dataStart),
                                         volume.sectorsPerCluster, lastRunCluster_, bytes);
    // Kept apart from lastRunCluster_, which the next ClaimRun moves; CarryTaken must name the
    // cluster the bytes were parked under.
    parkedCluster_ = lastRunCluster_;
}

void RebuildDirectoryHandler::CarryTaken() {
    const TreeVolume& volume = builder_.volume();
    CAreaRegistry::Instance().DropParkedBuffer(static_cast<i64>(volume.dataStart),
                                               volume.sectorsPerCluster, parkedCluster_);
}

// Whichever directory holds the label, it goes to the root node. A label fills the whole name
// field as one text, so it is formatted raw.
void RebuildDirectoryHandler::OnVolumeLabel(std::span<const u8> entry) {
    if (builder_.root() != nullptr) {
        builder_.root()->SetVolumeName(FormatShortName(entry, true).c_str());
    }
}

bool RebuildDirectoryHandler::PointsAtItself(const FoundEntry& found) const {
    return found.firstCluster == ownCluster_ && !(isRoot_ && IsEmptyFile(found.entry));
}

void RebuildDirectoryHandler::OnEntry(const FoundEntry& found) {
    const std::span<u8> entry = found.entry;
    // An entry that names the folder's own cluster, as "." does, would make the folder its own
    // child.
    if (PointsAtItself(found)) {
        return;
    }
    CFATFileProperties* properties = DecodeEntry(found.span, names_);
    if (properties == nullptr) {
        return;
    }
    // The cluster as the entry holds it, kept because the properties may receive a revised one.
    const u32 entryCluster = found.firstCluster;
    const bool deletedEntry = EntryFirstByte(entry) == kEntryDeletedMark;
    const bool isFolder = (EntryAttributes(entry) & kAttrDirectory) != 0;
    if (inheritDeleted_) {
        properties->SetStateFlags(kStateDeleted);
    }
    properties->SetDeletedEntry(deletedEntry ? 1 : 0);
    properties->SetParentCluster(ownCluster_);
    // Comes after the deleted mark and parent cluster are set, since the revision is handed these
    // same properties.
    properties->SetFirstCluster(FirstClusterOf(found, *properties));

    auto* node = new CFileNode();
    node->SetProperties(properties);
    node->parentId = dir_.id;
    const bool recycleInfo = IsRecycleInfo(node);
    const bool recycleData = !recycleInfo && IsRecycleData(node);
    const bool recycleItem = recycleInfo || recycleData;
    if (recycleItem) {
        properties->SetStateFlags(kStateDeleted);
    }

    if (isFolder) {
        // A folder whose first cluster lies outside the volume is still linked below, but it is
        // not queued for reading and skips the duplicate check.
        const u32 first = properties->GetFirstCluster();
        if (builder_.IsValidCluster(first)) {
            const DirectoryClaim claim{first,     properties,       node,    &dir_,
                                       &pending_, &recyclePending_, strict_, deletedEntry};
            // When the duplicate rules settle the folder, nothing more is done with it here: it is
            // neither queued nor linked by this method.
            if (CheckDuplicateDirectory(builder_, claim)) {
                return;
            }
            pending_.push_back(node);
        }
    } else if (!IsEmptyFile(entry) && !GiveRuns(node, *properties, entryCluster)) {
        // GiveRuns has already handed the node to CNodeRegistry, so it must not be linked.
        return;
    }

    // Set here so that the mapping sees it, and again after pairing and name repair, so that the
    // id matches the first cluster the properties then hold.
    node->id = properties->GetFirstCluster();
    // A folder may have been renamed by the duplicate rules: it is looked at again.
    const bool offered = isFolder
                             ? builder_.recycleBin().Offer(dir_.id, node)
                             : builder_.recycleBin().Offer(dir_.id, node, recycleInfo, recycleData);
    if (offered) {
        return;
    }
    Link(node);
    // The first recycle-bin item makes the folder a recycle bin for the rest of the walk. If it is
    // the third entry, the third and later ones are marked deleted and paired, while the first two
    // stay as they were.
    if (!inRecycleBin_ && recycleItem) {
        inRecycleBin_ = true;
    }
    if (inRecycleBin_) {
        properties->SetStateFlags(kStateDeleted);
        PairInRecycleBin(node);
    }
    // Needs the node linked, because the repair of folder names climbs from its parent.
    builder_.RepairNames(node);
    PropagateLive(node);
    node->id = properties->GetFirstCluster();
    if (builder_.debugLog()) {
        LogEntry(node);
    }
    if (revisionChanged_ && !isFolder && !recycleItem) {
        AddAlternatives(node, found);
    }
    // After the alternatives, which copy the state: the one at the stored cluster is no guess.
    if (revisionChanged_) {
        properties->SetStateFlags(properties->GetStateFlags() | kStateClusterRevised);
    }
}

u32 RebuildDirectoryHandler::FirstClusterOf(const FoundEntry& found,
                                            CFATFileProperties& properties) {
    // Cleared before the early return, or an entry that is not revised would inherit the result of
    // the one before it.
    revisionChanged_ = false;
    CompleteRevisionState* revision = builder_.revision();
    if (revision == nullptr || IsEmptyFile(found.entry)) {
        return found.firstCluster;
    }
    const CompleteRevisionDirectory directory{std::max(ownCluster_, builder_.lostParentCluster()),
                                              revised_, expectedNext_};
    const u32 clusterBytes = builder_.volume().sectorsPerCluster * builder_.bytesPerSector();
    const CompleteRevisedCluster revised =
        ReviseEntryCluster(*revision, found.entry, properties, directory, clusterBytes);
    revisionChanged_ = revised.changed;
    // An entry that would name its own directory keeps the cluster it holds.
    if (revised.cluster == ownCluster_ && revised.cluster != found.firstCluster) {
        // The entry bytes are set back along with the returned value, so that AddAlternative,
        // which decodes them again, meets the stored cluster. In folder 300, an entry holding 44
        // that is revised to 300 goes back to 44.
        WriteEntryCluster(found.entry.data(), found.firstCluster);
        return found.firstCluster;
    }
    return revised.cluster;
}

void RebuildDirectoryHandler::AddAlternatives(CFileNode* node, const FoundEntry& found) {
    const TreeVolume& volume = builder_.volume();
    const u32 revised = node->properties->GetFirstCluster();
    const u32 stored = found.firstCluster;
    // Sectors before the data area, such as a fixed root directory, belong to no cluster and give
    // 0.
    const u32 bufferCluster =
        found.bufferSector >= volume.dataStart ? builder_.ClusterOf(found.bufferSector) : 0;
    // FAT32 keeps a cluster number in two 16-bit halves, and the upper one may be lost on
    // deletion. If neither cluster exceeds 0xFFFF, there is no upper half to try.
    if ((revised <= 0xFFFF && bufferCluster <= 0xFFFF) || !IsDeleted(node)) {
        return;
    }
    if (revised != stored) {
        AddAlternative(node, stored, found.span);
    }
    if (bufferCluster > 0x10000 && (bufferCluster >> 16) != (revised >> 16) &&
        builder_.inputs().refinement) {
        // Joins the stored lower half to the upper half of the cluster the directory was read
        // from: stored 0x1234 and buffer cluster 0x25000 give 0x21234. It is tried only when the
        // revision chose another upper half.
        AddAlternative(node, (stored & 0xFFFF) | (bufferCluster & 0xFFFF0000), found.span);
    }
}

void RebuildDirectoryHandler::AddAlternative(CFileNode* node, u32 cluster,
                                             std::span<const u8> span) {
    if (!builder_.IsValidCluster(cluster)) {
        return;
    }
    CFATFileProperties* properties = DecodeEntry(span, names_);
    if (properties == nullptr) {
        return;
    }
    properties->CopyFrom(node->properties);
    // Has to follow CopyFrom, which brings over the values of the revised node.
    properties->SetFirstCluster(cluster);
    CFATDataRunList& runs = builder_.runScratch();
    if (!BuildFileRuns(builder_.chainContext(), *properties, cluster, runs)) {
        // No node holds these properties yet, so the reference is given up here.
        properties->ReleaseReference();
        return;
    }
    properties->StoreRuns(runs);
    auto* alternative = new CFileNode();
    alternative->SetProperties(properties);
    alternative->hostIndex = node->hostIndex;
    alternative->id = cluster;
    dir_.AddChild(alternative);
}

bool RebuildDirectoryHandler::SkippedByHost(u32 firstCluster, u64 size) const {
    const SectorBitmap* skip = builder_.inputs().skipBitmap;
    // A zero sectorsPerBit has to be ruled out before the divisions below.
    if (skip == nullptr || skip->markSuspended != 0 || skip->sectorsPerBit == 0 ||
        !builder_.IsValidCluster(firstCluster)) {
        return false;
    }
    const u64 sector = builder_.ClusterSector(firstCluster);
    if (skip->Test(sector / skip->sectorsPerBit) == 0) {
        return false;
    }
    // A file of at most one sector is judged by its first sector alone, a larger one needs the bit
    // of the second sector too. With 8 sectors per bit and first sector 1007, bits 125 and 126 are
    // tested.
    return size <= builder_.bytesPerSector() || skip->Test((sector + 1) / skip->sectorsPerBit) != 0;
}

bool RebuildDirectoryHandler::GiveRuns(CFileNode* node, CFATFileProperties& properties,
                                       u32 entryCluster) {
    // The skip test uses the cluster now in the properties, while BuildFileRuns also receives the
    // one from the entry; the two differ after a revision.
    if (SkippedByHost(properties.GetFirstCluster(), properties.GetSize())) {
        Drop(node);
        return false;
    }
    // The list is shared scratch space, so StoreRuns has to take the result before the next file
    // is built.
    CFATDataRunList& runs = builder_.runScratch();
    const bool built = BuildFileRuns(builder_.chainContext(), properties, entryCluster, runs);
    if (!built) {
        Drop(node);
        return false;
    }
    properties.StoreRuns(runs);
    return true;
}

void RebuildDirectoryHandler::Drop(CFileNode* node) {
    // Removed first, so that the mapping does not keep a node that has gone to the registry.
    builder_.recycleBin().Remove(node);
    CNodeRegistry::Instance().Add(node);
}

void RebuildDirectoryHandler::Link(CFileNode* node) {
    CFileSystemNode* root = builder_.root();
    // A recycle bin found below another folder is shown directly under the root; its parentId
    // still names the folder that held the entry.
    if (root != nullptr && !isRoot_ && IsRecycleBinName(node->DisplayName())) {
        root->AddChild(node);
    } else {
        dir_.AddChild(node);
    }
    if (hostIndex_ != 0) {
        node->hostIndex = hostIndex_;
    }
}

void RebuildDirectoryHandler::PairInRecycleBin(CFileNode* node) {
    // Either half of a pair may come first. Without a partner so far, the node is left as it is.
    CFileNode* partner = PairRecycleFiles(recyclePending_, node);
    if (partner == nullptr) {
        return;
    }
    ISectorReader* reader = builder_.inputs().reader;
    // ApplyInfoName takes the data node before the info node, so the order depends on which half
    // has just arrived.
    if (IsRecycleInfo(node)) {
        ApplyInfoName(reader, partner, node);
    } else {
        ApplyInfoName(reader, node, partner);
    }
}

// Folders reached from the root through folders that are not deleted are live; a file is
// shown as deleted unless its folder is live.
void RebuildDirectoryHandler::PropagateLive(CFileNode* node) {
    auto& live = builder_.liveClusters();
    if (IsDeleted(node)) {
        return;
    }
    if (!node->IsDirectory()) {
        const CFileNode* parent = node->parent;
        if (parent == nullptr || parent->IsFileSystemNode() != 0 || live.contains(dir_.id)) {
            return;
        }
        node->properties->SetStateFlags(node->properties->GetStateFlags() | kStateDeleted);
        return;
    }
    if (isRoot_ || dir_.IsFileSystemNode() != 0 || live.contains(dir_.id)) {
        // Filled with first clusters but asked by dir_.id, which works because OnEntry makes the
        // id the first cluster. A folder must be entered here before its own entries are read, or
        // its files are marked deleted.
        live.insert(node->properties->GetFirstCluster());
    }
}

void RebuildDirectoryHandler::LogEntry(const CFileNode* node) const {
    const TreeVolume& volume = builder_.volume();
    const auto sectorOf = [&](u64 cluster) {
        return static_cast<unsigned long long>(FirstSectorOfCluster(
            volume.dataStart, volume.sectorsPerCluster, static_cast<u32>(cluster)));
    };
    LogDelFat(
        "%s:\xA1\xBE%s\xA1\xBF,Clu:\xA1\xBE%llu\xA1\xBF Par:\xA1\xBE%llu\xA1\xBF,curSec:%llu,"
        "parentSec:%llu\r\n",
        " -----BuildChildrenFromBuffer", node->DisplayName(),
        static_cast<unsigned long long>(node->id), static_cast<unsigned long long>(node->parentId),
        sectorOf(node->id), sectorOf(node->parentId));
}

}  // namespace fatsift
