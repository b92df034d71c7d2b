/*
 * Serves a sector scan from blocks that a second thread reads ahead into a ring of slots.
 * ReadSectors copies from the current block when it can; otherwise ReadFromBlocks asks Enter for
 * the block, which waits until ReadAheadLoop has filled it. Reads outside the streamed range,
 * across blocks, in failed blocks or on bad sectors go to scattered_. mutex_ guards the window and
 * the slot states, and changed_ signals both a moved window and a finished slot.
 */
#include "host/streaming_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/read_ahead_source.h"

namespace fatsift {

namespace {

// Room for the block behind the scan, the one being scanned and one read ahead.
constexpr std::size_t kMinBlockCount = 3;
constexpr std::size_t kPageBytes = 4096;

}  // namespace

StreamingDevice::StreamingDevice(FileDevice& disk, StreamingOptions options)
    : disk_(disk),
      scattered_(std::make_shared<ReadAheadSource>(disk.Source()), disk.GetBytesPerSector(),
                 disk.GetBaseSector(), disk.GetSectorCount(), disk.IsBlockDevice(),
                 disk.BadSectors()),
      sectorSize_(disk.GetBytesPerSector()),
      onBlock_(std::move(options.onBlock)),
      slots_(std::max(options.blockCount, kMinBlockCount)) {
    const u64 sectors = disk.GetSectorCount();
    first_ = std::min(options.firstSector, sectors);
    const u64 available = sectors - first_;
    end_ =
        first_ + (options.sectorCount == 0 ? available : std::min(options.sectorCount, available));
    // Rounded up to whole sectors: 1000000 bytes at 512 a sector make 1954 sectors. A range of
    // 5000 sectors then takes 3 blocks, the last holding 1092.
    blockSectors_ = std::max<u64>((options.blockBytes + sectorSize_ - 1) / sectorSize_, 1);
    blockTotal_ = (end_ - first_ + blockSectors_ - 1) / blockSectors_;
    positionEnd_ = first_;
    if (blockTotal_ > 0) {
        disk.Source()->ExpectSequentialReads();
        // Started last, because ReadAheadLoop uses the range and block sizes set above.
        thread_ = std::thread(&StreamingDevice::ReadAheadLoop, this);
    }
}

StreamingDevice::~StreamingDevice() {
    {
        // Taken so that a thread between testing closing_ and going to sleep cannot miss the
        // change.
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

u32 StreamingDevice::ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 flag) {
    // The range tests come before TouchesBadSector, because currentBad_ describes the current
    // block only while the current range is not empty.
    if (buffer != nullptr && count > 0 && firstSector >= currentFirst_ &&
        firstSector < currentEnd_ && currentEnd_ - firstSector >= count &&
        !TouchesBadSector(firstSector, count)) {
        const std::size_t bytes = std::size_t{count} * sectorSize_;
        // No bytes for a current block means it is a hole, which reads as zeros.
        if (currentBytes_ == nullptr) {
            std::memset(buffer, 0, bytes);
        } else {
            std::memcpy(buffer, currentBytes_ + (firstSector - currentFirst_) * sectorSize_, bytes);
        }
        return 1;
    }
    if (buffer == nullptr || count == 0 || firstSector < first_ || firstSector >= end_ ||
        end_ - firstSector < count) {
        return scattered_.ReadSectors(buffer, firstSector, count, flag);
    }
    return ReadFromBlocks(buffer, firstSector, count);
}

u32 StreamingDevice::ReadFromBlocks(u8* buffer, u64 firstSector, u32 count) {
    const u64 block = (firstSector - first_) / blockSectors_;
    if ((firstSector + count - 1 - first_) / blockSectors_ != block) {
        return scattered_.ReadSectors(buffer, firstSector, count, 0);
    }
    // Only the scan stepping into the block after the one it read last moves the window on;
    // a read elsewhere (a boot sector's backup, a FAT's first sector) is served where it is.
    const bool stepping = firstSector == positionEnd_;
    const Slot* slot = Enter(block, stepping);
    // Moved on even when the block failed; otherwise the read that begins the next block would not
    // count as a step and the window would stop there.
    if (stepping) {
        positionEnd_ = BlockFirstSector(block) + SectorsOf(block);
    }
    if (slot == nullptr || slot->state == SlotState::kFailed) {
        // Empties the current range, since the slot behind it may be refilled once the window has
        // moved.
        currentEnd_ = currentFirst_;
        return scattered_.ReadSectors(buffer, firstSector, count, 0);
    }
    currentFirst_ = BlockFirstSector(block);
    currentEnd_ = currentFirst_ + SectorsOf(block);
    // The state decides, not the pointer: a hole's slot may still hold the bytes of an earlier
    // block.
    currentBytes_ = slot->state == SlotState::kReady ? slot->bytes.get() : nullptr;
    // Kept after the lock is released. The slot is refilled only once front_ passes its block,
    // which takes a step, and a step replaces or empties the current range.
    currentBad_ = &slot->badSectors;
    // onBlock_ gets a block at most once, however often the block is entered again; holes and
    // blocks with bad sectors are not passed to it.
    if (block >= examinedEnd_) {
        examinedEnd_ = block + 1;
        if (onBlock_ && currentBytes_ != nullptr && slot->badSectors.empty()) {
            onBlock_(currentFirst_, currentBytes_, SectorsOf(block), sectorSize_);
        }
    }
    if (TouchesBadSector(firstSector, count)) {
        return scattered_.ReadSectors(buffer, firstSector, count, 0);
    }
    // The block is now current and holds the whole run, so this call takes the copying path and
    // does not come back here.
    return ReadSectors(buffer, firstSector, count, 0);
}

bool StreamingDevice::TouchesBadSector(u64 first, u32 count) const {
    if (currentBad_ == nullptr || currentBad_->empty()) {
        return false;
    }
    for (const ByteRange& bad : *currentBad_) {
        if (bad.begin < first + count && first < bad.end) {
            return true;
        }
    }
    return false;
}

// Returns null when the block lies outside the window or the device is closing. Stepping into
// block 5 with front_ at 3 moves it to 4, which frees the slot of block 3.
StreamingDevice::Slot* StreamingDevice::Enter(u64 block, bool stepping) {
    std::unique_lock lock(mutex_);
    if (stepping && block > front_ + 1) {
        // The blocks more than one behind the scan make room for new ones.
        front_ = block - 1;
        changed_.notify_all();
    }
    if (block < front_ || block >= front_ + slots_.size()) {
        return nullptr;
    }
    Slot& slot = slots_[block % slots_.size()];
    // The slot may still belong to an older block: with 4 slots, blocks 2 and 6 share slot 2, so
    // the number is checked as well as the state.
    changed_.wait(lock, [&] {
        return closing_ || (slot.block == block && slot.state != SlotState::kFilling &&
                            slot.state != SlotState::kEmpty);
    });
    return closing_ ? nullptr : &slot;
}

void StreamingDevice::ReadAheadLoop() {
    std::unique_lock lock(mutex_);
    while (!closing_) {
        // Blocks the window has already passed are not read any more.
        nextRead_ = std::max(nextRead_, front_);
        if (nextRead_ >= blockTotal_) {
            return;
        }
        if (nextRead_ >= front_ + slots_.size()) {
            changed_.wait(lock);
            continue;
        }
        const u64 block = nextRead_++;
        Slot& slot = slots_[block % slots_.size()];
        slot.block = block;
        slot.state = SlotState::kFilling;
        // Unlocked during the slow read, so that finished blocks can still be entered; kFilling
        // keeps Enter from handing out this slot meanwhile.
        lock.unlock();
        const SlotState state = Fill(slot, block);
        lock.lock();
        slot.state = state;
        blocksRead_ += state == SlotState::kReady ? 1 : 0;
        holeBlocks_ += state == SlotState::kHole ? 1 : 0;
        changed_.notify_all();
    }
}

StreamingDevice::SlotState StreamingDevice::Fill(Slot& slot, u64 block) {
    ByteSource& source = *disk_.Source();
    const u64 start = disk_.ByteOffsetOf(BlockFirstSector(block));
    const std::size_t size = std::size_t{SectorsOf(block)} * sectorSize_;
    slot.badSectors.clear();
    const u64 data = source.NextDataAt(start);
    // No data before the block's end, so it is neither read nor given a buffer.
    if (data >= start + size) {
        return SlotState::kHole;
    }
    if (slot.bytes == nullptr) {
        const std::size_t capacity = blockSectors_ * sectorSize_;
        // aligned_alloc wants a multiple of the alignment: 1954 sectors of 512 bytes, 1000448 in
        // all, round up to 245 pages. Sized for a full block, the buffer serves each later block
        // of the slot.
        slot.bytes.reset(static_cast<u8*>(
            std::aligned_alloc(kPageBytes, (capacity + kPageBytes - 1) / kPageBytes * kPageBytes)));
        if (slot.bytes == nullptr) {
            return SlotState::kFailed;
        }
    }
    std::vector<ByteRange> unreadable;
    const long n = source.ReadAround(slot.bytes.get(), size, start, unreadable);
    if (n < 0 || static_cast<std::size_t>(n) < size) {
        return SlotState::kFailed;
    }
    // As device sectors: every sector that holds an unreadable byte.
    const u64 origin = disk_.ByteOffsetOf(0);
    for (const ByteRange& range : unreadable) {
        // The start is rounded down and the end up: with origin 0 and 512-byte sectors, bytes 1000
        // to 1030 become sectors 1 to 3, end excluded.
        slot.badSectors.push_back({(range.begin - origin) / sectorSize_,
                                   (range.end - origin + sectorSize_ - 1) / sectorSize_});
    }
    return SlotState::kReady;
}

u32 StreamingDevice::SectorsOf(u64 block) const {
    return static_cast<u32>(std::min(blockSectors_, end_ - BlockFirstSector(block)));
}

u64 StreamingDevice::BlocksRead() const {
    // ReadAheadLoop changes the counters from its own thread, so they are read under the lock.
    const std::lock_guard lock(mutex_);
    return blocksRead_;
}

u64 StreamingDevice::HoleBlocks() const {
    const std::lock_guard lock(mutex_);
    return holeBlocks_;
}

}  // namespace fatsift
