/*
 * Turns the raw entries of one directory into tree nodes and decides how each reaches the host.
 * For an entry it decodes the properties, settles the first cluster, then builds runs for a file
 * or puts a folder through the duplicate check and into the queue. Only a node that passes is
 * attached, which is also where recycle-bin pairing and reporting happen. One handler serves one
 * folder, while the visited clusters, folder registry and run scratch belong to the worker and
 * carry over between folders.
 */
#include "quick/quick_directory_handler.h"

#include <set>

#include "entry/short_name.h"
#include "fat/directory_entry.h"
#include "fat/fat_table.h"
#include "fatsift/boot_sector.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "model/node_registry.h"
#include "recycle/recycle_bin_names.h"

namespace fatsift {

namespace {

// Clusters from 65536 on have a non-zero high word.
constexpr u32 kHighWordStep = 0x10000;

u32 HighWord(u32 value) {
    return value >> 16;
}

// An empty file has no data: it is listed without runs and without a first-cluster
// revision, and in the root its cluster 0 is not taken for a reference to the root.
bool IsEmptyFile(std::span<const u8> entry) {
    return (EntryAttributes(entry) & kAttrDirectory) == 0 && EntryFileSize(entry) == 0;
}

}  // namespace

QuickDirectoryHandler::QuickDirectoryHandler(QuickSearchWorker& worker, CFileNode& parent,
                                             FolderQueue& queue)
    : worker_(worker), parent_(parent), queue_(queue) {
    // The parent must have properties; WalkFolder checks this for subfolders and CreateRoot
    // supplies them for the root.
    const u8 status = parent_.properties->GetStateFlags();
    ownCluster_ = parent_.properties->GetFirstCluster();
    // The host's mark stops entries from inheriting the deleted state, but it does not affect
    // folderDeleted_ or readOnce_, which follow the state flags alone.
    parentDeleted_ = (status & kStateDeleted) != 0 && !parent_.HasFlag(kNodeFlagHostMark);
    readOnce_ = (status & (kStateDeleted | kStateSynthetic)) != 0;
    folderDeleted_ = (status & kStateDeleted) != 0;
    parentMarked_ =
        (status & (kStateDeleted | kStateSynthetic)) == (kStateDeleted | kStateSynthetic);
    // A folder both deleted and generated offers no cluster of its own to start from, so the
    // revision gets 0.
    reviseBase_ = parentMarked_ ? 0 : ownCluster_;
    expectedNext_ = reviseBase_;
    inRecycleBin_ = IsRecycleFolder(&parent_);
}

bool QuickDirectoryHandler::ShouldContinue() {
    return worker_.ShouldContinue();
}

ClusterRun QuickDirectoryHandler::RunFrom(u32 first, u32 maxClusters) {
    ClusterRun run;
    const IFATTable* fat = worker_.fat();
    if (fat == nullptr) {
        return run;  // without a table only the first cluster is known
    }
    u32 previous = first;
    run.next = fat->GetNext(first);
    // Follows the table while each link leads to the adjoining cluster, so the reader can take
    // them in one go. For 5 -> 6 -> 7 -> 20 the run covers 5 to 7 and next is 20. When maxClusters
    // ends the loop, next is just the adjoining cluster, where reading can resume.
    while (run.next == previous + 1 && run.count < maxClusters) {
        ++run.count;
        previous = run.next;
        run.next = fat->GetNext(run.next);
    }
    return run;
}

bool QuickDirectoryHandler::ClaimRun(u32 first, u32 count) {
    std::set<u32>& visited = worker_.visitedClusters();
    // Just the first cluster is tested, and just for deleted or generated folders. A live folder
    // is read regardless, but its clusters are still recorded, so a deleted folder claiming them
    // later is turned away.
    if (readOnce_ && visited.count(first) != 0) {
        return false;
    }
    for (u32 i = 0; i < count; ++i) {
        visited.insert(first + i);
    }
    return true;
}

void QuickDirectoryHandler::OnVolumeLabel(std::span<const u8> entry) {
    worker_.root()->SetVolumeName(FormatShortName(entry, true).c_str());
}

void QuickDirectoryHandler::OnChainCutShort() {
    if (folderDeleted_) {
        worker_.CountFolderCutShort();
    }
}

bool QuickDirectoryHandler::PointsAtItself(const FoundEntry& found) const {
    // Covers an entry that leads back to the folder being read, which would otherwise be queued
    // again. The root's own cluster is 0, and an empty file also has cluster 0, so that one case
    // is let through.
    return found.firstCluster == ownCluster_ &&
           !(&parent_ == worker_.root() && IsEmptyFile(found.entry));
}

void QuickDirectoryHandler::OnEntry(const FoundEntry& found) {
    const std::span<u8> entry = found.entry;
    if (PointsAtItself(found)) {
        return;
    }
    CFATFileProperties* properties = DecodeEntry(found.span, names_);
    if (properties == nullptr) {
        return;
    }
    // This and the entry's first byte are read before the revision, which may write another
    // cluster into the entry. AddAlternatives later needs the cluster as it stood.
    const u32 entryCluster = found.firstCluster;
    const bool deletedEntry = EntryFirstByte(entry) == kEntryDeletedMark;
    const bool isFolder = (EntryAttributes(entry) & kAttrDirectory) != 0;
    const bool emptyFile = IsEmptyFile(entry);
    if (parentDeleted_) {
        properties->SetStateFlags(kStateDeleted);
    }
    properties->SetDeletedEntry(deletedEntry ? 1 : 0);
    properties->SetParentCluster(ownCluster_);

    // The preset `true` stays in force for empty files, which skip the revision, and so keeps them
    // from getting alternatives.
    RevisedCluster revised{entryCluster, true};
    if (!emptyFile) {
        const RevisionDirectory directory{reviseBase_, parentMarked_, expectedNext_};
        revised = worker_.ReviseFirstCluster(entry, *properties, directory);
    } else {
        properties->SetFirstCluster(entryCluster);
    }

    auto* node = new CFileNode();
    worker_.Track(node);
    node->SetProperties(properties);
    node->parentId = parent_.id;
    // Taken after the revision, so the id is the cluster finally chosen.
    node->id = properties->GetFirstCluster();
    const bool recycleItem = IsRecycleInfo(node) || IsRecycleData(node);
    if (recycleItem) {
        properties->SetStateFlags(kStateDeleted);
    }

    if (!isFolder) {
        // Only where the entry itself is gone are its clusters another file's when in use
        // (a live item of the recycle bin is listed as deleted too).
        const bool entryGone = deletedEntry || parentDeleted_;
        // A file with data but no usable runs is neither attached nor reported; its node just goes
        // to the registry.
        if (!emptyFile && !GiveRuns(*properties, entryCluster, entryGone)) {
            CNodeRegistry::Instance().Add(node);
            return;
        }
    } else {
        const FolderClaim claim{properties->GetFirstCluster(), properties, node, &parent_,
                                deletedEntry};
        FolderLists lists{queue_, pending_, worker_.deletedFolders()};
        // A dropped node has already gone to CNodeRegistry, and it was not yet linked to the
        // parent, so returning is enough.
        if (worker_.folders().Register(claim, lists) == FolderVerdict::kDrop) {
            return;
        }
        queue_.push_back(node);
    }

    Attach(node);

    if (!inRecycleBin_ && !recycleItem && !isFolder && !revised.confirmed &&
        (properties->GetStateFlags() & kStateDeleted) != 0) {
        AddAlternatives(node, entryCluster, found);
    }
}

bool QuickDirectoryHandler::GiveRuns(CFATFileProperties& properties, u32 entryCluster,
                                     bool checkUse) {
    // The scratch list is shared by all files of the search, so its contents hold only until the
    // next file; StoreRuns must come before that, and the use count needs the runs as well.
    CFATDataRunList& runs = worker_.runScratch();
    if (!BuildFileRuns(worker_.chainContext(), properties, entryCluster, runs)) {
        return false;
    }
    if (checkUse && (properties.GetStateFlags() & kStateDeleted) != 0) {
        properties.SetClusterUse(CountClusterUse(worker_.chainContext(), runs));
    }
    properties.StoreRuns(runs);
    return true;
}

void QuickDirectoryHandler::Attach(CFileNode* node) {
    // A node the mapping takes is not linked under this parent, but it can still be paired below.
    const bool taken = worker_.recycleBin().Offer(parent_.id, node);
    if (!taken) {
        parent_.AddChild(node);
    }
    if (inRecycleBin_) {
        // Set before the test further down, so that a live folder in the recycle bin is held back
        // like a deleted one. Pairing also comes before ReportNow, so this node's copy is made
        // after a name from its info file has been applied.
        node->properties->SetStateFlags(kStateDeleted);
        PairInRecycleBin(node);
    }
    if (taken) {
        return;  // the mapping reports it when the walk is over
    }
    if (node->IsDirectory() && (node->properties->GetStateFlags() & kStateDeleted) != 0) {
        worker_.deletedFolders().push_back(node);
    } else {
        worker_.ReportNow(node);
    }
}

void QuickDirectoryHandler::PairInRecycleBin(CFileNode* node) {
    CFileNode* partner = PairRecycleFiles(pending_, node);
    if (partner == nullptr) {
        return;
    }
    // Either half of a pair may be read first, so the arguments are sorted out here: the data node
    // goes before the info node.
    if (IsRecycleInfo(node)) {
        ApplyInfoName(worker_.device(), partner, node);
    } else {
        ApplyInfoName(worker_.device(), node, partner);
    }
}

// A deleted FAT32 entry may have lost the high word of its first cluster: when the revision
// confirmed none, the entry is also listed at the clusters it may have meant.
void QuickDirectoryHandler::AddAlternatives(CFileNode* node, u32 entryCluster,
                                            const FoundEntry& found) {
    const VolumeGeometry& geometry = worker_.geometry();
    const u32 first = node->properties->GetFirstCluster();
    // The cluster that holds this part of the directory, whose high word serves as a guess for the
    // lost one. With data from sector 8192, 8 sectors per cluster and the buffer at sector
    // 1056768, it is 1048576 / 8 + 2 = 131074, or 0x20002. A fixed root lies before the data area
    // and gives 0.
    const u32 bufferCluster =
        found.bufferSector >= geometry.firstDataSector
            ? static_cast<u32>((found.bufferSector - geometry.firstDataSector) /
                               geometry.sectorsPerCluster) +
                  2
            : 0;
    // With both below 65536 there is no high word to try.
    if (first < kHighWordStep && bufferCluster < kHighWordStep) {
        return;
    }
    // The revision chose another cluster, so the one written in the entry is listed as well.
    if (first != entryCluster) {
        worker_.AddAlternative(&parent_, node, entryCluster, found.span);
    }
    // Keeps the entry's low word under the directory's high word: 0x1234 found in cluster 0x20002
    // becomes 0x21234. Skipped when the chosen cluster already has that high word, as the guess
    // would add nothing new.
    if (bufferCluster > kHighWordStep && HighWord(bufferCluster) != HighWord(first)) {
        const u32 combined = (HighWord(bufferCluster) << 16) | (entryCluster & 0xFFFF);
        worker_.AddAlternative(&parent_, node, combined, found.span);
    }
}

}  // namespace fatsift
