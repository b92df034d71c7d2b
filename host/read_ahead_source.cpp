/*
 * Serves small reads out of a fixed set of cached blocks and passes large or failing ones to the
 * inner source. ReadAt walks a request block by block through FindOrLoad, which searches the
 * cache, then sizes a load with PlanLoad and fills the least useful slot with Load, falling back
 * to a single unit when the larger load fails. These steps share the block slots, the use clock
 * and the set of failed units; a unit in that set is not loaded again.
 */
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
        // A load at or across the end of the source leaves a short or even empty block, so a
        // matching unit does not mean that the byte exists.
        if (within >= block->bytes.size()) {
            break;  // the source ends here
        }
        std::size_t n = std::min(size - done, block->bytes.size() - within);
        const std::optional<u64> bad = FirstUnreadable(*block, at, at + n);
        if (bad && *bad == at) {
            // The source fails there, and says so at once when asked.
            return done > 0 ? static_cast<long>(done) : ReadDirect(out, size, offset);
        }
        // Stop just before the bad byte. The caller's next read then starts on it and goes
        // straight to the source, which sets the errno.
        if (bad) {
            n = static_cast<std::size_t>(*bad - at);
        }
        std::memcpy(out + done, block->bytes.data() + within, n);
        done += n;
        if (bad || (block->bytes.size() < block->units * unitBytes_ &&
                    within + n == block->bytes.size())) {
            break;
        }
    }
    return static_cast<long>(done);
}

std::optional<u64> ReadAheadSource::FirstUnreadable(const Block& block, u64 begin, u64 end) {
    // The ranges must be in ascending order: the first one ending after `begin` decides the
    // answer.
    for (const ByteRange& bad : block.unreadable) {
        if (bad.end > begin) {
            return bad.begin < end ? std::optional<u64>(std::max(bad.begin, begin)) : std::nullopt;
        }
    }
    return std::nullopt;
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
    // Planning must come before Load overwrites the slot: with a single slot, the victim is the
    // very block this read follows.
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
            // If 8 units failed at unit 10, the mark is 18: units 11 to 17 inherit it as each
            // follows the last, and at unit 18 doubling starts again from one unit.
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
    // Units from `unit` through the one holding byte `end - 1`: with 4096-byte units, `end` 10000
    // and unit 1, this is 3 - 1 = 2.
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
    // The old bytes are about to be overwritten, so a failed read must leave the slot marked
    // empty.
    slot.loaded = false;
    const std::size_t size = plan.units * unitBytes_;
    slot.bytes.resize(size);
    slot.unreadable.clear();
    ++blockLoads_;
    const long filled =
        inner_->ReadAround(slot.bytes.data(), size, unit * unitBytes_, slot.unreadable);
    if (filled < 0) {
        return false;
    }
    // Cut to what arrived while `units` keeps the planned count; the difference is how ReadAt and
    // PlanLoad recognise the end of the source.
    slot.bytes.resize(static_cast<std::size_t>(filled));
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
