// A read-ahead cache in front of a byte source.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_set>
#include <vector>

#include "host/byte_source.h"

namespace fatsift {

struct ReadAheadOptions {
    // Size of a cached block; blocks are aligned to it from byte 0 of the source.
    std::size_t blockBytes = std::size_t{1} << 20;
    // Blocks kept; the one used least recently makes room for a new one.
    std::size_t blockCount = 4;
};

// Serves small reads from whole blocks of the inner source, so that a run of single-sector
// reads costs one large read per block. Reads of a block or more pass straight through.
//
// A block that cannot be read whole (a bad sector somewhere in it) is remembered and never
// cached: reads inside it go straight to the inner source, so only the reads that touch the
// bad bytes fail, each with the inner source's errno. Not safe for concurrent use.
class ReadAheadSource : public ByteSource {
public:
    // `options.blockBytes` and `options.blockCount` of 0 are taken as 1.
    explicit ReadAheadSource(std::shared_ptr<ByteSource> inner, ReadAheadOptions options = {});

    long ReadAt(void* buffer, std::size_t size, u64 offset) override;

    // Whole-block reads issued to the inner source (each may take several calls when the
    // inner source delivers less than asked).
    u64 BlockLoads() const { return blockLoads_; }
    // Reads passed straight through: large ones and those inside blocks that failed.
    u64 DirectReads() const { return directReads_; }

private:
    struct Block {
        u64 index = 0;
        std::vector<u8> bytes;  // what the source holds of the block (short at its end)
        u64 lastUse = 0;
        bool loaded = false;
    };

    // The cached block `index`, loading it when needed; null when it cannot be read whole.
    const Block* FindOrLoad(u64 index);
    Block& VictimSlot();
    long ReadDirect(void* buffer, std::size_t size, u64 offset);

    std::shared_ptr<ByteSource> inner_;
    std::size_t blockBytes_;
    std::vector<Block> blocks_;
    std::unordered_set<u64> failedBlocks_;
    u64 clock_ = 0;
    u64 blockLoads_ = 0;
    u64 directReads_ = 0;
};

}  // namespace fatsift
