/*
 * Answers reads from a byte vector and logs each call's first sector before any check, so refused
 * calls count too. A read succeeds whole or leaves the buffer untouched.
 */
#include "support/memory_device.h"

#include <algorithm>
#include <utility>

namespace fatsift::testing {

MemoryDevice::MemoryDevice(std::vector<u8> bytes, u32 sectorSize)
    : bytes_(std::move(bytes)), sectorSize_(sectorSize) {}

u32 MemoryDevice::ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 /*flag*/) {
    reads_.push_back(firstSector);
    const u64 held = SectorsHeld();
    if (buffer == nullptr || count == 0 || firstSector >= held || held - firstSector < count) {
        return 0;
    }
    // The first marked sector at or after the start decides: for a read of 10 to 13, a mark at 12
    // fails it and one at 14 does not.
    const auto failing = failing_.lower_bound(firstSector);
    if (failing != failing_.end() && *failing < firstSector + count) {
        return 0;
    }
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(firstSector * sectorSize_);
    std::copy_n(begin, std::size_t{count} * sectorSize_, buffer);
    return 1;
}

u64 MemoryDevice::GetSectorCount() {
    return reportedCount_.value_or(SectorsHeld());
}

std::span<u8> MemoryDevice::Sector(u64 sector) {
    if (sector >= SectorsHeld()) {
        return {};
    }
    return std::span<u8>(bytes_).subspan(sector * sectorSize_, sectorSize_);
}

}  // namespace fatsift::testing
