#include "host/read_ahead_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace fatsift {

ReadAheadSource::ReadAheadSource(std::shared_ptr<ByteSource> inner, ReadAheadOptions options)
    : inner_(std::move(inner)),
      unitBytes_(std::max<std::size_t>(options.unitBytes, 1)),
      maxUnits_(std::max<std::size_t>((options.blockBytes + unitBytes_ - 1) / unitBytes_, 1)),
      blocks_(std::max<std::size_t>(options.blockCount, 1)) {}

long ReadAheadSource::ReadAt(void* buffer, std::size_t size, u64 offset) {
    if (size >= maxUnits_ * unitBytes_) {
        return ReadDirect(buffer, size, offset);
    }
    u8* out = static_cast<u8*>(buffer);
    const u64 end = offset + size;
    std::size_t done = 0;
    while (done < size) {
        const u64 at = offset + done;
        const Block* block = FindOrLoad(at, end);
        if (block == nullptr) {
            // Whatever was served so far counts; the caller asks again for the rest.
            return done > 0 ? static_cast<long>(done) : ReadDirect(out, size, offset);
        }
        const std::size_t within = static_cast<std::size_t>(at - block->Start(unitBytes_));
        if (within >= block->bytes.size()) {
            break;  // the source ends here
        }
        const std::size_t n = std::min(size - done, block->bytes.size() - within);
        std::memcpy(out + done, block->bytes.data() + within, n);
        done += n;
        if (block->bytes.size() < block->units * unitBytes_ && within + n == block->bytes.size()) {
            break;
        }
    }
    return static_cast<long>(done);
}

const ReadAheadSource::Block* ReadAheadSource::FindOrLoad(u64 at, u64 end) {
    ++clock_;
    const u64 unit = at / unitBytes_;
    for (Block& block : blocks_) {
        if (block.loaded && block.firstUnit <= unit && unit - block.firstUnit < block.units) {
            block.lastUse = clock_;
            return &block;
        }
    }
    if (failedUnits_.contains(unit)) {
        return nullptr;
    }
    Block& slot = VictimSlot();
    const LoadPlan plan = PlanLoad(unit, end);
    if (Load(slot, unit, plan)) {
        return &slot;
    }
    // Somewhere in the block the source fails: try the unit alone, and the rest of the block
    // after it unit by unit, before giving up on it.
    if (plan.units > 1 && Load(slot, unit, {.units = 1, .creepEndUnit = unit + plan.units})) {
        return &slot;
    }
    failedUnits_.insert(unit);
    return nullptr;
}

ReadAheadSource::LoadPlan ReadAheadSource::PlanLoad(u64 unit, u64 end) const {
    LoadPlan plan;
    for (const Block& block : blocks_) {
        const bool full = block.bytes.size() == block.units * unitBytes_;
        if (block.loaded && full && block.firstUnit + block.units == unit) {
            if (unit < block.creepEndUnit) {
                plan.creepEndUnit = block.creepEndUnit;
            } else {
                plan.units = std::max(plan.units, 2 * block.units);
            }
        }
    }
    if (plan.creepEndUnit != 0) {
        plan.units = 1;
    }
    const u64 covering = (end + unitBytes_ - 1) / unitBytes_ - unit;
    plan.units =
        static_cast<std::size_t>(std::min<u64>(std::max<u64>(plan.units, covering), maxUnits_));
    if (!failedUnits_.empty()) {
        for (std::size_t k = 1; k < plan.units; ++k) {
            if (failedUnits_.contains(unit + k)) {
                plan.units = k;
                break;
            }
        }
    }
    return plan;
}

bool ReadAheadSource::Load(Block& slot, u64 unit, LoadPlan plan) {
    slot.loaded = false;
    const std::size_t size = plan.units * unitBytes_;
    slot.bytes.resize(size);
    ++blockLoads_;
    const u64 start = unit * unitBytes_;
    std::size_t filled = 0;
    while (filled < size) {
        const long n = inner_->ReadAt(slot.bytes.data() + filled, size - filled, start + filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    slot.bytes.resize(filled);
    slot.firstUnit = unit;
    slot.units = plan.units;
    slot.creepEndUnit = plan.creepEndUnit;
    slot.lastUse = clock_;
    slot.loaded = true;
    return true;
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
