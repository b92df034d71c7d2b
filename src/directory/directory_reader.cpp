/*
 * Follows a directory's cluster chain and turns the raw sectors into calls on a handler. Walk asks
 * the handler for a run, reads it behind any bytes carried from the previous read, has it claimed,
 * checks the dot entries of the first run and passes the buffer to Parse. Parse runs a fresh
 * EntryLoop over the buffer and reports how far it got; Walk carries a short remainder over, so
 * that a long name split between two reads is parsed whole. The walks of one reader share its
 * storage, so a handler must not start a second Walk on the same reader from a callback.
 */
#include "directory/directory_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_set>

#include "config/trace_messages.h"
#include "entry/entry_plausibility.h"
#include "fat/directory_entry.h"
#include "fat/fat_table.h"
#include "fatsift/boot_sector.h"
#include "fatsift/sector_reader.h"
#include "platform/trace.h"
#include "util/string_helpers.h"

namespace fatsift {

namespace {

// Slot offsets are multiples of the entry size, so this value cannot be one.
constexpr u32 kNoPendingSlot = 0xFFFFFFFF;

// The data of a directory that opens with these bytes is read without "." and "..".
bool HasDotException(std::span<const u8> data) {
    static constexpr u8 kException[6] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    return data.size() >= sizeof kException &&
           std::memcmp(data.data(), kException, sizeof kException) == 0;
}

// Whether the last slot of `data` marks the end of a directory (a slot never used).
bool EndsWithEndMark(std::span<const u8> data) {
    // Data shorter than one slot count as ended, which also keeps last() within its precondition.
    return data.size() < kDirEntrySize || IsEndOfDirectoryEntry(data.last(kDirEntrySize));
}

bool IsEmptySlot(std::span<const u8> slot) {
    return IsZeroRange(slot.data(), slot.size(), slot.size());
}

// A directory's read buffer: the sectors of the longest run plus room for a carried tail, in
// storage that the reader's walks share (one walk at a time), so that it is allocated once.
class ReadBuffer {
public:
    ReadBuffer(std::vector<u8>& storage, u32 maxRunSectors, u32 bytesPerSector)
        : bytesPerSector_(bytesPerSector), bytes_(storage) {
        // The storage only grows, and only here, so spans handed out during a walk stay valid. For
        // 128 sectors of 512 bytes it is 65536 + 1023 + 1 = 66560 bytes.
        const u64 size = static_cast<u64>(maxRunSectors) * bytesPerSector + kMaxCarriedBytes + 1;
        if (bytes_.size() < size) {
            bytes_.resize(static_cast<std::size_t>(size));
        }
    }

    // Reads `count` sectors from `sector` behind the carried bytes. Sectors the device cannot
    // deliver (a failed read, or sectors past `readable`) are zeros, never stale data;
    // `failed` tells whether the device refused the read.
    std::span<u8> Read(ISectorReader& device, u64 sector, u32 count, u64 readable, bool& failed) {
        // Fresh sectors land directly behind the carried tail, so the slots of a split long name
        // are contiguous again.
        u8* fresh = bytes_.data() + carry_;
        const std::size_t length = static_cast<std::size_t>(count) * bytesPerSector_;
        // A start past the end gives 0 instead of wrapping around. With `readable` 1004, a read of
        // 8 sectors from 1000 fetches 4 and zeroes the other 4.
        const u64 available = sector < readable ? readable - sector : 0;
        const u32 toRead = static_cast<u32>(std::min<u64>(count, available));
        // `failed` stays false when nothing was asked of the device, so sectors wholly past the
        // end never reach the handler's ReadFailed.
        failed = toRead != 0 && device.ReadSectors(fresh, sector, toRead, 0) == 0;
        if (toRead == 0 || failed) {
            std::memset(fresh, 0, length);
        } else if (toRead < count) {
            std::memset(fresh + static_cast<std::size_t>(toRead) * bytesPerSector_, 0,
                        length - static_cast<std::size_t>(toRead) * bytesPerSector_);
        }
        return {bytes_.data(), carry_ + length};
    }

    u32 carried() const { return carry_; }

    // Keeps the last `count` bytes of `data` for the next read.
    std::span<const u8> Carry(std::span<const u8> data, u32 count) {
        // memmove, because the tail may overlap the front of the same storage: with 1112 bytes of
        // data and a count of 1023 it starts at byte 89. The front of `data` is overwritten, so
        // the caller must be done parsing it.
        std::memmove(bytes_.data(), data.data() + data.size() - count, count);
        carry_ = count;
        return {bytes_.data(), count};
    }
    // Without this the next read would again be placed behind the old tail, and those slots would
    // be parsed twice.
    void DropCarry() { carry_ = 0; }

private:
    u32 bytesPerSector_;
    std::vector<u8>& bytes_;
    u32 carry_ = 0;
};

// The clusters one walk has read: a chain that comes back to one of them ends there.
class WalkedClusters {
public:
    bool Contains(u32 cluster) const { return clusters_.count(cluster) != 0; }
    void Add(u32 first, u32 count) {
        for (u32 i = 0; i < count; ++i) {
            clusters_.insert(first + i);
        }
    }
    // The run cut before its first cluster this walk has read.
    ClusterRun Cut(u32 first, ClusterRun run) const {
        // Starts at 1 because Walk has already tested the first cluster. A run of 8 from cluster
        // 10 with 13 already read becomes 3 clusters with `next` 13, and Walk finishes when it
        // meets 13.
        for (u32 i = 1; i < run.count; ++i) {
            if (Contains(first + i)) {
                return {i, first + i};
            }
        }
        return run;
    }

private:
    std::unordered_set<u32> clusters_;
};

// One buffer's entries, in order.
class EntryLoop {
public:
    EntryLoop(DirectoryHandler& handler, const VolumeGeometry& geometry, std::span<u8> buffer,
              u64 bufferSector, ParseMode mode)
        : handler_(handler),
          geometry_(geometry),
          buffer_(buffer),
          bufferSector_(bufferSector),
          strict_(mode == ParseMode::kStrict) {}

    ParseResult Run() {
        const u32 length = static_cast<u32>(buffer_.size());
        u32 offset = 0;
        // A remainder smaller than one slot is not parsed; it stays outside the returned count.
        for (; offset + kDirEntrySize <= length; offset += kDirEntrySize) {
            if (!handler_.ShouldContinue()) {
                break;
            }
            switch (Take(offset)) {
                case Step::kNext:
                    break;
                case Step::kEndOfDirectory:
                    return {offset, true};
                case Step::kEndOfBuffer:
                    // Reporting the whole length leaves no remainder, so nothing of this buffer is
                    // carried into another read.
                    return {length, false};
            }
        }
        // Long-name slots still wait for their short entry. With three of them at the end of 65536
        // bytes this returns 65440, and Walk carries the last 96 bytes over.
        if (pendingSlot_ != kNoPendingSlot) {
            ReleaseTrace(kTraceUnprocessedLongName, static_cast<int>(pendingSlot_));
            return {pendingSlot_, false};
        }
        return {offset, false};
    }

private:
    enum class Step { kNext, kEndOfDirectory, kEndOfBuffer };

    Step Take(u32 offset) {
        const std::span<u8> entry = buffer_.subspan(offset, kDirEntrySize);
        const bool plausible = IsPlausibleEntry(EntryCursor::Checked(entry), false);
        switch (ClassifyEntry(entry, plausible)) {
            case EntryKind::kLongNamePiece:
                // Only the first piece sets the start; later pieces extend the same name. Every
                // other kind of entry clears it, so a name is never joined to an entry that does
                // not directly follow it.
                if (pendingSlot_ == kNoPendingSlot) {
                    pendingSlot_ = offset;
                }
                return Step::kNext;
            case EntryKind::kInvalid:
                pendingSlot_ = kNoPendingSlot;
                return strict_ ? EndBuffer(offset, entry) : Step::kNext;
            case EntryKind::kVolumeLabel:
                pendingSlot_ = kNoPendingSlot;
                if (!strict_) {
                    handler_.OnVolumeLabel(entry);
                }
                return Step::kNext;
            case EntryKind::kDotEntry:
                pendingSlot_ = kNoPendingSlot;
                // The count belongs to this buffer, as each Parse builds a new loop. Two dot
                // entries are passed over; the third ends the directory before any slot behind it
                // is looked at.
                if (dots_ == 2) {
                    TraceEarlyEnd(kTraceThirdDotEntry, offset, entry);
                    return Step::kEndOfDirectory;
                }
                ++dots_;
                return Step::kNext;
            case EntryKind::kFileOrFolder:
                break;
        }
        // With pieces at offsets 64 and 96 and the short entry at 128, the span starts at 64 and
        // is 96 bytes long. Without pieces it is the short entry alone.
        const u32 spanStart = pendingSlot_ != kNoPendingSlot ? pendingSlot_ : offset;
        pendingSlot_ = kNoPendingSlot;
        const u32 cluster = EntryFirstCluster(entry);
        if (LiesBeyondVolume(cluster)) {
            return strict_ ? EndBuffer(offset, entry) : Step::kNext;
        }
        handler_.OnEntry({entry, buffer_.subspan(spanStart, offset + kDirEntrySize - spanStart),
                          bufferSector_, cluster});
        return Step::kNext;
    }

    bool LiesBeyondVolume(u32 cluster) const {
        // Clusters 0 to 2 pass without the calculation; 0 is what the entry of an empty file
        // holds.
        return cluster > 2 && ClusterOffsetInSectors(cluster, geometry_.sectorsPerCluster) >
                                  geometry_.totalSectors;
    }

    Step EndBuffer(u32 offset, std::span<const u8> entry) const {
        TraceEarlyEnd(kTraceInvalidEntryEndsRead, offset, entry);
        return Step::kEndOfBuffer;
    }

    // Free slots end reads by the thousand: only an end on a slot that holds something is told.
    void TraceEarlyEnd(const char* format, u32 offset, std::span<const u8> entry) const {
        if (TraceListening() && !IsEmptySlot(entry)) {
            ReleaseTrace(format, offset, static_cast<unsigned long long>(bufferSector_));
        }
    }

    DirectoryHandler& handler_;
    const VolumeGeometry& geometry_;
    std::span<u8> buffer_;
    u64 bufferSector_;
    bool strict_;
    u32 dots_ = 0;
    u32 pendingSlot_ = kNoPendingSlot;
};

}  // namespace

DirectoryReader::DirectoryReader(const VolumeGeometry& geometry, ISectorReader* device,
                                 u32 bytesPerSector)
    : geometry_(geometry), device_(device), bytesPerSector_(bytesPerSector) {}

u64 DirectoryReader::ReadableSectors() const {
    const u64 deviceSectors = device_ != nullptr ? device_->GetSectorCount() : 0;
    return deviceSectors != 0 ? deviceSectors : geometry_.volumeStart + geometry_.totalSectors;
}

u32 DirectoryReader::MaxRunClusters() const {
    // Rounds up, so the last cluster may cross the limit: 3 sectors per cluster give 43 clusters,
    // or 129 sectors. A cluster larger than the limit still gives 1. Walk rules out a cluster size
    // of 0 before calling this.
    return (kMaxRunSectors - 1) / geometry_.sectorsPerCluster + 1;
}

bool DirectoryReader::DotEntriesFit(std::span<const u8> data, DirectoryKind kind,
                                    u32 firstCluster) const {
    if (HasDotException(data)) {
        return true;
    }
    const bool isRoot = kind == DirectoryKind::kRoot;
    // The first two slots are read unconditionally, so `data` must hold at least 64 bytes.
    const bool dot = ClassifyDotEntry(data.subspan(0, kDirEntrySize)) == DotEntryKind::kSelf;
    const bool dotDot =
        ClassifyDotEntry(data.subspan(kDirEntrySize, kDirEntrySize)) == DotEntryKind::kParent;
    // Both flags must differ from isRoot: a subfolder needs both entries, a root must have
    // neither. A root with only "." fails, and so does a subfolder with only "..".
    if (dot != isRoot && dotDot != isRoot) {
        return true;
    }
    // Two blank slots, as a zero-filled read leaves them, are refused without a trace message.
    if (TraceListening() && !IsEmptySlot(data.subspan(0, 2 * kDirEntrySize))) {
        ReleaseTrace(isRoot ? kTraceRootWithDotEntries : kTraceSubfolderWithoutDotEntries,
                     firstCluster);
    }
    return false;
}

WalkResult DirectoryReader::Walk(DirectoryHandler& handler, u32 firstCluster, DirectoryKind kind) {
    if (device_ == nullptr || geometry_.sectorsPerCluster == 0) {
        return WalkResult::kAbandoned;
    }
    if (firstCluster == 0) {
        return WalkResult::kFinished;
    }
    const u32 maxRun = MaxRunClusters();
    const u64 readable = ReadableSectors();
    std::optional<ReadBuffer> buffer;
    try {
        // Built inside the try because sizing the storage can throw; the optional lets the buffer
        // outlive that block.
        buffer.emplace(storage_, maxRun * geometry_.sectorsPerCluster, bytesPerSector_);
    } catch (const std::bad_alloc&) {
        return WalkResult::kAbandoned;
    }
    WalkedClusters walked;
    u32 cluster = firstCluster;
    while (cluster != 0) {
        // Comes before the lower bound, and ends the walk normally: a chain that loops keeps the
        // entries found so far and counts as finished.
        if (cluster >= kFatEndOfChain || walked.Contains(cluster)) {
            return WalkResult::kFinished;
        }
        // Only cluster 1 gets here, since 0 ends the loop.
        if (cluster < 2) {
            return WalkResult::kAbandoned;
        }
        ClusterRun run = handler.RunFrom(cluster, maxRun);
        const u64 sector = geometry_.FirstSectorOfCluster(cluster);
        if (sector > readable || !handler.ShouldContinue()) {
            return WalkResult::kAbandoned;
        }
        if (run.count == 0 || run.count > maxRun) {
            return WalkResult::kFinished;  // the buffer holds maxRun clusters and a carried tail
        }
        // Done after the size check and before the read, so that clusters already read are neither
        // fetched nor claimed again.
        run = walked.Cut(cluster, run);
        const u32 sectors = geometry_.sectorsPerCluster * run.count;
        bool failed = false;
        const std::span<u8> data = buffer->Read(*device_, sector, sectors, readable, failed);
        // Asked before ClaimRun, so a walk given up here leaves the run unclaimed.
        if (failed && !handler.ReadFailed(sector, sectors)) {
            return WalkResult::kAbandoned;
        }
        if (!handler.ClaimRun(cluster, run.count)) {
            return WalkResult::kAbandoned;
        }
        walked.Add(cluster, run.count);
        // True for the first run only, since a chain returning to this cluster has ended above.
        // Nothing is carried yet, so `data` begins with the directory's first slot.
        if (cluster == firstCluster && !DotEntriesFit(data, kind, firstCluster)) {
            return WalkResult::kAbandoned;
        }
        // Told before parsing, because `sector` below is where the fresh bytes came from, while
        // the buffer starts with the carried ones.
        if (buffer->carried() != 0) {
            handler.CarryTaken();
        }
        const ParseResult parsed = Parse(handler, data, sector);
        if (parsed.endOfDirectory) {
            return WalkResult::kFinished;
        }
        // Only a `next` of 0 counts as cut short; an end-of-chain value is a regular end. The last
        // test keeps a stopped walk from reporting it.
        if (run.next == 0 && !EndsWithEndMark(data) && handler.ShouldContinue()) {
            handler.OnChainCutShort();
        }
        // The remainder is an unfinished long name, a partial slot or what a stop left unread. Up
        // to 31 slots (992 bytes) are carried; 32 slots (1024 bytes) exceed the limit and are
        // dropped.
        const u64 left = data.size() - std::min<u64>(parsed.consumed, data.size());
        if (left >= 1 && left <= kMaxCarriedBytes) {
            ReleaseTrace(kTraceUnprocessedBuffer, static_cast<int>(left));
            handler.CarryOver(buffer->Carry(data, static_cast<u32>(left)));
        } else {
            buffer->DropCarry();
        }
        cluster = run.next;
    }
    return WalkResult::kFinished;
}

WalkResult DirectoryReader::WalkFixedRoot(DirectoryHandler& handler, u64 firstSector, u32 sectors) {
    if (device_ == nullptr || sectors == 0) {
        return WalkResult::kAbandoned;
    }
    // A buffer of its own, so the shared storage is untouched. The area is read whole, so nothing
    // is carried and no cluster is claimed; the dot entries are not checked either.
    std::vector<u8> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(bytesPerSector_) * sectors);
    } catch (const std::bad_alloc&) {
        return WalkResult::kAbandoned;
    }
    // Unlike in Walk, a failed read is not parsed as zeros and the handler is not asked about it.
    if (device_->ReadSectors(buffer.data(), firstSector, sectors, 0) == 0) {
        return WalkResult::kAbandoned;
    }
    const ParseResult parsed = Parse(handler, buffer, firstSector);
    // Nothing is consumed when the handler stops before the first slot, or when long-name slots
    // run from the first slot to the end with no short entry.
    return parsed.consumed != 0 || parsed.endOfDirectory ? WalkResult::kFinished
                                                         : WalkResult::kAbandoned;
}

ParseResult DirectoryReader::Parse(DirectoryHandler& handler, std::span<u8> buffer,
                                   u64 bufferSector, ParseMode mode) {
    // A new loop starts with no dot entries counted and no pending name; a carried name is
    // recognised again because its bytes lead the buffer.
    return EntryLoop(handler, geometry_, buffer, bufferSector, mode).Run();
}

}  // namespace fatsift
