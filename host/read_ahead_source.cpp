#include "host/read_ahead_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace fatsift {

ReadAheadSource::ReadAheadSource(std::shared_ptr<ByteSource> inner, ReadAheadOptions options)
    : inner_(std::move(inner)),
      blockBytes_(std::max<std::size_t>(options.blockBytes, 1)),
      blocks_(std::max<std::size_t>(options.blockCount, 1)) {}

long ReadAheadSource::ReadAt(void* buffer, std::size_t size, u64 offset) {
    if (size >= blockBytes_) {
        return ReadDirect(buffer, size, offset);
    }
    u8* out = static_cast<u8*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const u64 at = offset + done;
        const Block* block = FindOrLoad(at / blockBytes_);
        if (block == nullptr) {
            // Whatever was served so far counts; the caller asks again for the rest.
            return done > 0 ? static_cast<long>(done) : ReadDirect(out, size, offset);
        }
        const std::size_t within = static_cast<std::size_t>(at % blockBytes_);
        if (within >= block->bytes.size()) {
            break;  // the source ends here
        }
        const std::size_t n = std::min(size - done, block->bytes.size() - within);
        std::memcpy(out + done, block->bytes.data() + within, n);
        done += n;
        if (block->bytes.size() < blockBytes_ && within + n == block->bytes.size()) {
            break;
        }
    }
    return static_cast<long>(done);
}

const ReadAheadSource::Block* ReadAheadSource::FindOrLoad(u64 index) {
    ++clock_;
    for (Block& block : blocks_) {
        if (block.loaded && block.index == index) {
            block.lastUse = clock_;
            return &block;
        }
    }
    if (failedBlocks_.contains(index)) {
        return nullptr;
    }
    Block& slot = VictimSlot();
    slot.loaded = false;
    slot.bytes.resize(blockBytes_);
    ++blockLoads_;
    const u64 start = index * blockBytes_;
    std::size_t filled = 0;
    while (filled < blockBytes_) {
        const long n =
            inner_->ReadAt(slot.bytes.data() + filled, blockBytes_ - filled, start + filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            failedBlocks_.insert(index);
            return nullptr;
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    slot.bytes.resize(filled);
    slot.index = index;
    slot.lastUse = clock_;
    slot.loaded = true;
    return &slot;
}

ReadAheadSource::Block& ReadAheadSource::VictimSlot() {
    return *std::min_element(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) {
        // Empty slots first, then the least recently used.
        return std::pair(a.loaded, a.lastUse) < std::pair(b.loaded, b.lastUse);
    });
}

long ReadAheadSource::ReadDirect(void* buffer, std::size_t size, u64 offset) {
    ++directReads_;
    return inner_->ReadAt(buffer, size, offset);
}

}  // namespace fatsift
