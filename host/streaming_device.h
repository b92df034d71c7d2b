// A sector device for a scan that reads a region in order, one sector at a time: a thread of
// its own reads the region in large blocks ahead of the scan, so that the medium is read while
// the scan classifies what came before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fatsift/sector_reader.h"
#include "host/file_device.h"

namespace fatsift {

// Shown every block of the region once, as the scan first reads from it: its first sector (as
// the device numbers them), its bytes, and how many sectors of which size they hold.
using SectorBlockHook =
    std::function<void(u64 firstSector, const u8* data, u32 sectorCount, u32 sectorSize)>;

struct StreamingOptions {
    // The region read ahead: sectors [firstSector, firstSector + sectorCount) of the device,
    // cut at its end; a count of 0 runs to the end.
    u64 firstSector = 0;
    u64 sectorCount = 0;
    // The size of a block (rounded up to whole sectors) and how many are held at once: the
    // one the scan reads, the one before it and those read ahead. At least 3.
    std::size_t blockBytes = std::size_t{2} << 20;
    std::size_t blockCount = 4;
    // Called on the thread that reads the device (the scan's). Blocks that a sparse file holds
    // only as a hole (all zeros) and blocks that could not be read whole are not shown.
    SectorBlockHook onBlock = nullptr;
};

// The scan moves the blocks held on by stepping from one block into the next. Reads outside
// the blocks held (behind them, or ahead of what is read ahead), reads that span two blocks
// and reads outside the region move nothing: they are scattered reads, served through a
// read-ahead cache of their own (a search reads the same FAT sectors again and again). A
// block that cannot be read whole is read around its bad sectors when the source can do so
// (ByteSource::ReadAround): its good sectors are served from it, and reads of its bad ones
// go the scattered way, where they fail (counted by ScatteredReads()). From a source that
// cannot, the block is read sector by sector that way as the scan asks, so that only its bad
// sectors fail. Holes of a sparse file are not read: their sectors are handed out as zeros.
//
// ReadSectors, like the rest of the interface, is for one thread (the scan's); the read-ahead
// thread only ever touches the blocks it has not yet handed over, and reads `disk`'s source,
// which must allow reads from two threads at once (a file does; a read-ahead cache does not).
// `disk` must outlive this.
class StreamingDevice : public ISectorReader {
public:
    StreamingDevice(FileDevice& disk, StreamingOptions options);
    // Stops the read-ahead thread (a read in progress is waited for).
    ~StreamingDevice() override;
    StreamingDevice(const StreamingDevice&) = delete;
    StreamingDevice& operator=(const StreamingDevice&) = delete;

    u32 ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 flag) override;
    u64 GetSectorCount() override { return disk_.GetSectorCount(); }
    u32 GetBytesPerSector() override { return sectorSize_; }
    u64 GetBaseSector() override { return disk_.GetBaseSector(); }

    // The device through which every read outside the blocks read ahead goes, with its count
    // of reads that failed on the medium.
    const FileDevice& ScatteredReads() const { return scattered_; }

    // Blocks of the region read whole by the read-ahead thread, and those it found to be
    // holes; for tests and measurements. Only exact once the scan is over.
    u64 BlocksRead() const;
    u64 HoleBlocks() const;

private:
    enum class SlotState { kEmpty, kFilling, kReady, kHole, kFailed };
    struct FreeBytes {
        void operator()(u8* bytes) const { std::free(bytes); }
    };
    struct Slot {
        u64 block = ~u64{0};
        SlotState state = SlotState::kEmpty;
        // Page-aligned: the system copies into an aligned buffer several times faster.
        std::unique_ptr<u8, FreeBytes> bytes;
        // Sectors of a block read around its bad ones, as device sectors: [begin, end).
        std::vector<ByteRange> badSectors;
    };

    u64 BlockFirstSector(u64 block) const { return first_ + block * blockSectors_; }
    u32 SectorsOf(u64 block) const;
    void ReadAheadLoop();
    // Fills `slot` with `block`; returns the state the block is in.
    SlotState Fill(Slot& slot, u64 block);
    // The slot holding `block` once it has been read; null when the block is not held (behind
    // or beyond the blocks held) or the device is closing. When the scan is `stepping` into
    // the block, the blocks more than one behind it are handed back first.
    Slot* Enter(u64 block, bool stepping);
    u32 ReadFromBlocks(u8* buffer, u64 firstSector, u32 count);
    // Whether sectors [first, first + count) of the current block hold a bad one.
    bool TouchesBadSector(u64 first, u32 count) const;

    FileDevice& disk_;
    FileDevice scattered_;
    u32 sectorSize_;
    u64 first_;
    u64 end_;  // one past the region's last sector
    u64 blockSectors_;
    u64 blockTotal_;
    SectorBlockHook onBlock_;

    // The block the scan reads from, served without a lock. Null bytes with a set range: a
    // hole, read as zeros.
    u64 currentFirst_ = 0;
    u64 currentEnd_ = 0;
    const u8* currentBytes_ = nullptr;
    // The bad sectors of the current block: null or empty when it has none.
    const std::vector<ByteRange>* currentBad_ = nullptr;
    // One past the last sector of the block the scan stepped into last: a read there is the
    // scan moving on.
    u64 positionEnd_ = 0;
    // Blocks shown to the hook: those below this one.
    u64 examinedEnd_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;  // block b lives in slot b % size
    u64 front_ = 0;            // the lowest block still held
    u64 nextRead_ = 0;         // the next block the thread reads
    bool closing_ = false;
    u64 blocksRead_ = 0;
    u64 holeBlocks_ = 0;
    std::thread thread_;
};

}  // namespace fatsift
