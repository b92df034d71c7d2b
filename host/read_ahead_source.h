// A read-ahead cache in front of a byte source.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "host/byte_source.h"

namespace fatsift {

struct ReadAheadOptions {
    // The unit of the cache: blocks start at a multiple of it from byte 0 of the source and
    // hold a whole number of units. A read that follows no cached block loads one unit.
    std::size_t unitBytes = std::size_t{4} << 10;
    // The largest block. A block loaded where a cached one ends is twice that one's size, up
    // to this; reads of this size or more pass straight through.
    std::size_t blockBytes = std::size_t{1} << 20;
    // Blocks kept; the one used least recently makes room for a new one.
    std::size_t blockCount = 8;
};

// Serves small reads from blocks of the inner source, so that a run of single-sector reads
// costs one large read per block, while scattered reads (directories between file data) load
// no more than a unit each: the block grows only while the reads keep following each other.
// Reads of a whole block or more pass straight through.
//
// Blocks are loaded with ByteSource::ReadAround: from a source that reads around its failures
// (host/narrowing_source.h) a block with bad bytes is cached whole, and only reads that touch
// them go to the source, which fails them. From any other source, a unit that cannot be read
// (a bad sector somewhere in it) is remembered and never cached: reads inside it go straight
// to the inner source, so only the reads that touch the bad bytes fail, each with the inner
// source's errno. When a block fails, its units are then loaded one at a time, so that a
// failing medium is asked for its bad bytes about once. Not safe for concurrent use.
class ReadAheadSource : public ByteSource {
public:
    // Sizes of 0 are taken as 1; `blockBytes` is rounded up to a whole number of units.
    explicit ReadAheadSource(std::shared_ptr<ByteSource> inner, ReadAheadOptions options = {});

    long ReadAt(void* buffer, std::size_t size, u64 offset) override;
    // The inner source's holes are the cache's.
    u64 NextDataAt(u64 offset) override { return inner_->NextDataAt(offset); }

    // Block reads issued to the inner source (each may take several calls when the inner
    // source delivers less than asked).
    u64 BlockLoads() const { return blockLoads_; }
    // Reads passed straight through: large ones and those inside units that failed.
    u64 DirectReads() const { return directReads_; }

private:
    struct Block {
        u64 firstUnit = 0;
        std::size_t units = 0;  // the block's size as loaded: twice that of the one it follows
        std::vector<u8> bytes;  // what the source holds of it (short at its end)
        // Ranges of the source in it that could not be read (a source that reads around its
        // failures); reads of them go straight to the source, which fails them.
        std::vector<ByteRange> unreadable;
        u64 lastUse = 0;
        bool loaded = false;
        // Blocks loaded where this one ends, before this unit, take one unit each: they lie
        // within a block that failed.
        u64 creepEndUnit = 0;

        u64 Start(std::size_t unitBytes) const { return firstUnit * unitBytes; }
    };

    // The cached block holding byte `at`, loading it when needed (to cover `end` too when it
    // can); null when the unit there cannot be read.
    const Block* FindOrLoad(u64 at, u64 end);
    struct LoadPlan {
        std::size_t units = 1;
        u64 creepEndUnit = 0;
    };
    // The block to load at `unit` to cover up to byte `end`: at least twice the units of a
    // cached block ending there (one within a failed block), else at least one; at most a
    // block, and never reaching into a unit known to fail.
    LoadPlan PlanLoad(u64 unit, u64 end) const;
    // Loads the planned block at `unit` into `slot`; false when the source fails there.
    bool Load(Block& slot, u64 unit, LoadPlan plan);
    // The first byte of [begin, end) that `block` could not read, if any.
    static std::optional<u64> FirstUnreadable(const Block& block, u64 begin, u64 end);
    Block& VictimSlot();
    long ReadDirect(void* buffer, std::size_t size, u64 offset);

    std::shared_ptr<ByteSource> inner_;
    std::size_t unitBytes_;
    std::size_t maxUnits_;
    std::vector<Block> blocks_;
    std::unordered_set<u64> failedUnits_;
    u64 clock_ = 0;
    u64 blockLoads_ = 0;
    u64 directReads_ = 0;
};

}  // namespace fatsift
