/*
 * Reads one directory along its FAT chain and turns its 32-byte entries into child nodes of the
 * parent. WalkDirectory gathers consecutive clusters into one read, checks the opening dot entries
 * and passes the data to BuildChildrenFromBuffer, which makes a fresh EntryParser for that one
 * buffer. The number of bytes the parser reports as used tells the walk which tail to carry in
 * front of the next read, so a long name split between two reads is still decoded whole. State
 * that must outlive a buffer sits in the DirectoryScratch, in the carried bytes or in the worker;
 * the parser's own fields start again with each read.
 */
#include "quick/directory_walk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "config/trace_messages.h"
#include "fat/directory_entry.h"
#include "fat/fat_table.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/sector_reader.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "entry/entry_decoder.h"
#include "entry/entry_plausibility.h"
#include "recycle/recycle_bin_names.h"
#include "entry/short_name.h"

namespace fatsift {

namespace {

// Real offsets are smaller than the buffer, so this value cannot be one. It equals
// kEndOfDirectory, which is harmless because Parse returns a pending offset only after testing
// that there is one.
constexpr u32 kNoPendingRun = 0xFFFFFFFF;
constexpr u32 kHighWordStep = 0x10000;

u32 HighWord(u32 value) {
    return value >> 16;
}

// The data of a directory that opens with these bytes is walked without "." and "..".
bool HasDotException(std::span<const u8> data) {
    static constexpr u8 kException[6] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    return data.size() >= sizeof kException &&
           std::memcmp(data.data(), kException, sizeof kException) == 0;
}

// A subfolder must open with "." and "..", the root with neither.
bool DotEntriesFit(std::span<const u8> data, bool isRoot) {
    // The exception is tested first, so such data pass for the root and for subfolders alike.
    // Otherwise `data` must hold at least two entries (64 bytes), because subspan does not check
    // its range.
    if (HasDotException(data)) {
        return true;
    }
    const bool dot = ClassifyDotEntry(data.subspan(0, kDirEntrySize)) == DotEntryKind::kSelf;
    const bool dotDot =
        ClassifyDotEntry(data.subspan(kDirEntrySize, kDirEntrySize)) == DotEntryKind::kParent;
    // Both entries must be present when isRoot is false and both absent when it is true. A root
    // that opens with "." alone therefore fails: dot equals isRoot.
    return dot != isRoot && dotDot != isRoot;
}

// Clusters following `first` in the chain that are read together with it.
struct ClusterRun {
    u32 count = 1;
    // The link after the run.
    u32 next = 0;
};

// The size test comes before a cluster is added, so the last one may take the run past the limit.
// With 8 sectors per cluster a run stops at 16 clusters, exactly 128 sectors; with 3 it grows at
// 126 sectors to 43 clusters, 129 sectors. A run is thus never longer than 127 sectors plus one
// cluster, the figure DirectoryBuffer sizes its storage by.
ClusterRun NextRun(const IFATTable* fat, u32 first, u32 sectorsPerCluster,
                   const std::unordered_set<u32>& walked) {
    ClusterRun run;
    if (fat == nullptr) {
        // The link stays 0, which ends the caller's loop normally after this one cluster.
        return run;  // without a table only the first cluster is known
    }
    u32 previous = first;
    run.next = fat->GetNext(first);
    // A cluster this walk has already read is not taken into the run. It stays in run.next, where
    // WalkDirectory recognises the loop and ends.
    while (run.next == previous + 1 && sectorsPerCluster * run.count < kMaxRunSectors &&
           walked.count(run.next) == 0) {
        ++run.count;
        previous = run.next;
        run.next = fat->GetNext(run.next);
    }
    return run;
}

// One directory's read buffer: the sectors of the longest run plus room for a carried tail,
// in storage that the search's walks share (one walk at a time), so that it is allocated once.
class DirectoryBuffer {
public:
    DirectoryBuffer(std::vector<u8>& storage, u32 sectorsPerCluster, u32 bytesPerSector)
        : bytesPerSector_(bytesPerSector), bytes_(storage) {
        // Computed in 64 bits so that a large cluster size cannot wrap the product. The storage
        // only grows, and only here, so spans returned by Read stay valid in memory for the whole
        // walk.
        const u64 size =
            (kMaxRunSectors - 1 + static_cast<u64>(sectorsPerCluster)) * bytesPerSector +
            kMaxCarriedBytes + 1;
        if (bytes_.size() < size) {
            bytes_.resize(static_cast<std::size_t>(size));
        }
    }

    // Reads `count` sectors from `sector` behind the carried bytes. Sectors the device cannot
    // deliver (a failed read, or sectors past `readable`) are zeros, never stale data.
    std::span<u8> Read(ISectorReader& device, u64 sector, u32 count, u64 readable) {
        // New sectors go directly behind the carried tail, so the pieces of a split name lie next
        // to each other.
        u8* fresh = bytes_.data() + carry_;
        const std::size_t length = static_cast<std::size_t>(count) * bytesPerSector_;
        // Compared before subtracting, since the unsigned difference would wrap for a sector past
        // the end. With 1000 readable sectors, a read of 16 from sector 990 fetches 10 and zeroes
        // the other 6.
        const u64 available = sector < readable ? readable - sector : 0;
        const u32 toRead = static_cast<u32>(std::min<u64>(count, available));
        // A result of 0 counts as failure and blanks the whole length, whatever part of it may
        // have arrived.
        if (toRead == 0 || device.ReadSectors(fresh, sector, toRead, 0) == 0) {
            std::memset(fresh, 0, length);
        } else if (toRead < count) {
            std::memset(fresh + static_cast<std::size_t>(toRead) * bytesPerSector_, 0,
                        length - static_cast<std::size_t>(toRead) * bytesPerSector_);
        }
        return {bytes_.data(), carry_ + length};
    }

    // Keeps the last `count` bytes of `data` for the next read.
    void Carry(std::span<const u8> data, u32 count) {
        // `data` is a view of this same storage and the tail may overlap its new place at the
        // front, hence memmove. This overwrites the start of `data`, so the entries must have been
        // parsed before; `count` must not exceed the size of `data`.
        std::memmove(bytes_.data(), data.data() + data.size() - count, count);
        carry_ = count;
    }
    void DropCarry() { carry_ = 0; }

private:
    u32 bytesPerSector_;
    std::vector<u8>& bytes_;
    u32 carry_ = 0;
};

}  // namespace

u32 WalkDirectory(QuickSearchWorker& worker, CFileNode* parent, u32 firstCluster,
                  FolderQueue& queue, bool isRoot) {
    const QuickVolume& volume = worker.volume();
    ISectorReader* device = worker.device();
    if (device == nullptr || parent == nullptr || volume.sectorsPerCluster == 0) {
        return 0;
    }
    if (firstCluster == 0) {
        return 1;
    }
    std::unique_ptr<DirectoryBuffer> buffer;
    try {
        // Running out of memory here abandons only this directory; the caller sees the same 0 as
        // for an unreadable one.
        buffer = std::make_unique<DirectoryBuffer>(
            worker.directoryStorage(), volume.sectorsPerCluster, worker.bytesPerSector());
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const u64 readable = worker.ReadableSectors();
    const u8 parentStatus = parent->properties != nullptr ? parent->properties->GetStateFlags() : 0;
    const bool deletedOrGenerated = (parentStatus & (kStateDeleted | kStateSynthetic)) != 0;
    // The clusters this walk has read: a chain that comes back to one of them ends there.
    std::unordered_set<u32> walked;
    DirectoryScratch scratch;
    u32 cluster = firstCluster;
    while (cluster != 0) {
        // Tested before the lower bound below: an end mark or a return to a cluster of this walk
        // is a normal end (1), while a number below 2 means a broken chain (0).
        if (cluster >= kFatEndOfChain || walked.count(cluster) != 0) {
            return 1;
        }
        if (cluster < 2) {
            return 0;
        }
        const ClusterRun run = NextRun(worker.fat(), cluster, volume.sectorsPerCluster, walked);
        // Data clusters are numbered from 2. With the data area at sector 8000 and 8 sectors per
        // cluster, cluster 5 starts at 8000 + 3 * 8 = 8024.
        const u64 sector =
            volume.firstDataSector + static_cast<u32>((cluster - 2) * volume.sectorsPerCluster);
        // Only the start of the run is tested here. A run that begins in range and reaches past
        // the end is still read, and Read supplies zeros for the rest.
        if (sector > readable) {
            return 0;
        }
        if (!worker.ShouldContinue()) {
            return 0;
        }
        const u32 sectors = volume.sectorsPerCluster * run.count;
        std::span<u8> data = buffer->Read(*device, sector, sectors, readable);

        std::set<u32>& visited = worker.visitedClusters();
        // The visited set is shared through the worker, unlike `walked`. The test has to come
        // before the insertion below, or every run would find itself there. Folders that are
        // neither deleted nor generated ignore the set but still add to it, so a later deleted
        // folder cannot list the same clusters again.
        if (deletedOrGenerated && visited.count(cluster) != 0) {
            return 0;
        }
        for (u32 i = 0; i < run.count; ++i) {
            visited.insert(cluster + i);
            walked.insert(cluster + i);
        }
        // Checked on the first read only, when nothing is carried and `data` begins with the
        // directory's first entry. The clusters are already marked as visited by then, so a
        // mismatch does not leave them open to a deleted folder.
        if (cluster == firstCluster && !DotEntriesFit(data, isRoot)) {
            return 0;
        }

        const u32 consumed = BuildChildrenFromBuffer(worker, data, parent, queue, sector, scratch);
        if (consumed == kEndOfDirectory) {
            return 1;
        }
        // The bound keeps the subtraction from wrapping. If a 4096-byte read ends in a name that
        // began at 4032, 64 bytes are left and the next buffer holds 64 + 4096. A larger
        // remainder, as after a stop request, is dropped, and the next turn of the loop notices
        // the stop.
        const u64 left = data.size() - std::min<u64>(consumed, data.size());
        if (left >= 1 && left <= kMaxCarriedBytes) {
            ReleaseTrace(kTraceUnprocessedBuffer, static_cast<int>(left));
            buffer->Carry(data, static_cast<u32>(left));
        } else {
            buffer->DropCarry();
        }
        cluster = run.next;
    }
    return 1;
}

namespace {

// Reading one buffer of entries.
class EntryParser {
public:
    EntryParser(QuickSearchWorker& worker, std::span<u8> buffer, CFileNode* parent,
                FolderQueue& queue, u64 bufferSector, DirectoryScratch& scratch)
        : worker_(worker),
          volume_(worker.volume()),
          buffer_(buffer),
          parent_(parent),
          queue_(queue),
          bufferSector_(bufferSector),
          scratch_(scratch) {}

    // Needs a parent with properties, which BuildChildrenFromBuffer has checked. The parent's
    // state is read once here and applied to each entry of the buffer.
    u32 Parse() {
        const u8 status = parent_->properties->GetStateFlags();
        ownCluster_ = parent_->properties->GetFirstCluster();
        parentDeleted_ = (status & kStateDeleted) != 0 && !parent_->HasFlag(kNodeFlagHostMark);
        parentMarked_ =
            (status & (kStateDeleted | kStateSynthetic)) == (kStateDeleted | kStateSynthetic);
        reviseBase_ = parentMarked_ ? 0 : ownCluster_;
        // Set by the first buffer only; later buffers of the directory go on from the value the
        // scratch already holds.
        if (!scratch_.expectedNext.has_value()) {
            scratch_.expectedNext = reviseBase_;
        }
        inRecycleBin_ = IsRecycleFolder(parent_);

        u32 offset = 0;
        for (; offset + kDirEntrySize <= buffer_.size(); offset += kDirEntrySize) {
            // Leaving the loop, not the method, still lets a name begun before the stop be
            // reported as unfinished below.
            if (!worker_.ShouldContinue()) {
                break;
            }
            if (ParseEntry(offset) == Step::kEndOfDirectory) {
                return kEndOfDirectory;
            }
        }
        // The buffer ended inside a long name. If its pieces lie at 448 and 480 of 512 bytes, 448
        // is returned and the caller carries 64 bytes.
        if (pendingRun_ != kNoPendingRun) {
            ReleaseTrace(kTraceUnprocessedLongName, static_cast<int>(pendingRun_));
            return pendingRun_;
        }
        return offset;
    }

private:
    enum class Step { kNext, kEndOfDirectory };

    Step ParseEntry(u32 offset) {
        std::span<u8> entry = buffer_.subspan(offset, kDirEntrySize);
        const bool plausible = IsPlausibleEntry(EntryCursor::Checked(entry), false);
        switch (ClassifyEntry(entry, plausible)) {
            case EntryKind::kInvalid:
                break;
            case EntryKind::kLongNamePiece:
                // Only the first piece sets the offset; later pieces extend the same run.
                // Returning here skips the reset at the end of the method, which closes the run
                // after any other kind of entry, so that a broken name is not joined to a later
                // file.
                if (pendingRun_ == kNoPendingRun) {
                    pendingRun_ = offset;
                }
                return Step::kNext;
            case EntryKind::kVolumeLabel:
                worker_.root()->SetVolumeName(FormatShortName(entry, true).c_str());
                break;
            case EntryKind::kDotEntry:
                // The "." and ".." that open a folder are the two allowed. The count belongs to
                // this buffer, as does the parser.
                if (dots_ == 2) {
                    return Step::kEndOfDirectory;
                }
                ++dots_;
                break;
            case EntryKind::kFileOrFolder:
                ParseFileOrFolder(offset, entry);
                break;
        }
        pendingRun_ = kNoPendingRun;
        return Step::kNext;
    }

    // An empty file has no data: it is listed without runs and without a first-cluster
    // revision, and in the root its cluster 0 is not taken for a reference to the root.
    static bool IsEmptyFile(std::span<const u8> entry) {
        return (EntryAttributes(entry) & kAttrDirectory) == 0 && EntryFileSize(entry) == 0;
    }

    bool SkippedByCluster(std::span<const u8> entry) const {
        const u32 cluster = EntryFirstCluster(entry);
        // Worked in 64 bits, and low numbers are left out so that the subtraction cannot wrap.
        // With 1000 sectors in all and 8 per cluster, cluster 127 gives 1000 and passes, while 128
        // gives 1008 and is skipped.
        if (cluster > 2 &&
            static_cast<u64>(cluster - 2) * volume_.sectorsPerCluster > volume_.totalSectors) {
            return true;
        }
        // An entry that starts at the parent's own first cluster would make the folder contain
        // itself.
        if (cluster != ownCluster_) {
            return false;
        }
        return !(parent_ == worker_.root() && IsEmptyFile(entry));
    }

    void ParseFileOrFolder(u32 offset, std::span<u8> entry) {
        if (SkippedByCluster(entry)) {
            return;
        }
        // The span runs from the first name piece through the short entry. With pieces at 64 and
        // 96 and the entry at 128, it starts at 64 and is 96 bytes long; without pieces it is the
        // entry alone.
        const u32 spanStart = pendingRun_ != kNoPendingRun ? pendingRun_ : offset;
        const std::span<const u8> span =
            buffer_.subspan(spanStart, offset + kDirEntrySize - spanStart);
        pendingRun_ = kNoPendingRun;
        CFATFileProperties* properties = DecodeEntry(span, scratch_.names);
        if (properties == nullptr) {
            return;
        }
        // These values are taken before the revision, which gets the entry as writable bytes and
        // may change them. AddAlternatives needs the cluster as it was read.
        const u32 entryCluster = EntryFirstCluster(entry);
        const bool deletedEntry = EntryFirstByte(entry) == kEntryDeletedMark;
        const bool isFolder = (EntryAttributes(entry) & kAttrDirectory) != 0;
        const bool emptyFile = IsEmptyFile(entry);
        if (parentDeleted_) {
            properties->SetStateFlags(kStateDeleted);
        }
        properties->SetDeletedEntry(deletedEntry ? 1 : 0);
        properties->SetParentCluster(ownCluster_);

        // Starts as confirmed, so an empty file, which skips the revision, never gets
        // alternatives.
        RevisedCluster revised{entryCluster, true};
        if (!emptyFile) {
            const RevisionDirectory directory{reviseBase_, parentMarked_, *scratch_.expectedNext};
            revised = worker_.ReviseFirstCluster(entry, *properties, directory);
        } else {
            properties->SetFirstCluster(entryCluster);
        }

        auto* node = new CFileNode();
        worker_.Track(node);
        node->SetProperties(properties);
        node->parentId = parent_->id;
        // The id is the first cluster after the revision, so it can differ from the number in the
        // entry.
        node->id = properties->GetFirstCluster();
        const bool recycleItem = IsRecycleInfo(node) || IsRecycleData(node);
        if (recycleItem) {
            properties->SetStateFlags(kStateDeleted);
        }

        if (!isFolder) {
            // A file whose runs cannot be built is only registered: it is neither attached to the
            // parent nor reported.
            if (!emptyFile && !GiveRuns(*properties, entryCluster)) {
                CNodeRegistry::Instance().Add(node);
                return;
            }
        } else {
            const FolderClaim claim{properties->GetFirstCluster(), properties, node, parent_,
                                    deletedEntry};
            FolderLists lists{queue_, scratch_.pending, worker_.deletedFolders()};
            // The claim carries the revised cluster, so duplicates are judged by where the folder
            // will be read. A dropped folder is neither queued for walking nor attached.
            if (worker_.folders().Register(claim, lists) == FolderVerdict::kDrop) {
                return;
            }
            queue_.push_back(node);
        }

        Attach(node);

        // Only deleted files with an unconfirmed cluster qualify, and the deleted state may come
        // from the parent as well as from the entry. The node itself has been attached by now, so
        // alternatives come in addition to it.
        if (!inRecycleBin_ && !recycleItem && !isFolder && !revised.confirmed &&
            (properties->GetStateFlags() & kStateDeleted) != 0) {
            AddAlternatives(node, entryCluster, span);
        }
    }

    bool GiveRuns(CFATFileProperties& properties, u32 entryCluster) {
        CFATDataRunList& runs = worker_.runScratch();
        if (!BuildFileRuns(worker_.chainContext(), properties, entryCluster, runs)) {
            return false;
        }
        properties.StoreRuns(runs);
        return true;
    }

    // The recycle-bin mapping is offered the node first, and one it takes is not added to the
    // parent here. The deleted flag must be set before the test further down, because a folder
    // lying in the bin is held in deletedFolders instead of being reported at once. A taken node
    // is still flagged and paired.
    void Attach(CFileNode* node) {
        const bool taken = worker_.recycleBin().Offer(parent_->id, node);
        if (!taken) {
            parent_->AddChild(node);
        }
        if (inRecycleBin_) {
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

    void PairInRecycleBin(CFileNode* node) {
        // The two files of a pair may come in either order and in different reads, since the
        // waiting list lives in the scratch. Whichever comes second finds the first, and the test
        // below puts the info file last in the call.
        CFileNode* partner = PairRecycleFiles(scratch_.pending, node);
        if (partner == nullptr) {
            return;
        }
        if (IsRecycleInfo(node)) {
            ApplyInfoName(worker_.device(), partner, node);
        } else {
            ApplyInfoName(worker_.device(), node, partner);
        }
    }

    // A deleted FAT32 entry may have lost the high word of its first cluster: when the
    // revision confirmed none, the entry is also listed at the clusters it may have meant.
    void AddAlternatives(CFileNode* node, u32 entryCluster, std::span<const u8> span) {
        const u32 first = node->properties->GetFirstCluster();
        // The cluster this read started at, found by undoing the sector formula: sector 8024 with
        // data from 8000 and 8 sectors per cluster gives 24 / 8 + 2 = 5. It is 0 for a read that
        // lies before the data area.
        const u32 bufferCluster = bufferSector_ >= volume_.firstDataSector
                                      ? static_cast<u32>((bufferSector_ - volume_.firstDataSector) /
                                                         volume_.sectorsPerCluster) +
                                            2
                                      : 0;
        // With both numbers below 0x10000 nothing suggests a lost high word, so not even a changed
        // cluster gets an alternative.
        if (first < kHighWordStep && bufferCluster < kHighWordStep) {
            return;
        }
        if (first != entryCluster) {
            worker_.AddAlternative(parent_, node, entryCluster, span);
        }
        // A file may well lie near its directory, so the directory's high word is tried with the
        // entry's low word. A directory read at 0x31234 and an entry cluster of 0x5678 give
        // 0x35678. When the high words already agree, this would add nothing new.
        if (bufferCluster > kHighWordStep && HighWord(bufferCluster) != HighWord(first)) {
            const u32 combined = (HighWord(bufferCluster) << 16) | (entryCluster & 0xFFFF);
            worker_.AddAlternative(parent_, node, combined, span);
        }
    }

    QuickSearchWorker& worker_;
    const QuickVolume& volume_;
    std::span<u8> buffer_;
    CFileNode* parent_;
    FolderQueue& queue_;
    u64 bufferSector_;
    DirectoryScratch& scratch_;
    // The parent's first cluster, given to each child as its parent cluster and used to detect
    // entries that refer back to it.
    u32 ownCluster_ = 0;
    bool parentDeleted_ = false;
    bool parentMarked_ = false;
    u32 reviseBase_ = 0;
    bool inRecycleBin_ = false;
    u32 dots_ = 0;
    u32 pendingRun_ = kNoPendingRun;
};

}  // namespace

u32 BuildChildrenFromBuffer(QuickSearchWorker& worker, std::span<u8> buffer, CFileNode* parent,
                            FolderQueue& queue, u64 bufferSector, DirectoryScratch& scratch) {
    if (parent == nullptr || parent->properties == nullptr) {
        return 0;
    }
    return EntryParser(worker, buffer, parent, queue, bufferSector, scratch).Parse();
}

}  // namespace fatsift
