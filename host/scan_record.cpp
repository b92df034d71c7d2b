/*
 * Keeps a scan as runs of sectors with one effect, the bytes of kept sectors laid end to end in
 * one buffer. OnSector checks a live sector and passes it to Append, which also takes whole runs;
 * Replay hands the runs and the buffer to a searcher. segments_ and keptOffsets_ grow together, so
 * a segment's index also finds its bytes.
 */
#include "host/scan_record.h"

#include <algorithm>

#include "fatsift/fatsift.h"

namespace fatsift {

void ScanRecord::OnSector(i64 sector, u32 effect, const u8* bytes, u32 length) {
    if (sector != end_ || bytesPerSector_ == 0) {
        return;  // not in order: the searcher only ever reports sectors in order
    }
    const bool kept = effect == kScanSectorKept;
    if (kept && (bytes == nullptr || length != bytesPerSector_)) {
        return;
    }
    Append(1, effect, kept ? std::span<const u8>(bytes, length) : std::span<const u8>());
}

bool ScanRecord::Append(u64 count, u32 effect, std::span<const u8> bytes) {
    if (count == 0 || effect >= kScanSectorEffectCount || bytesPerSector_ == 0) {
        return false;
    }
    const bool kept = effect == kScanSectorKept;
    // A kept run needs exactly `count` whole sectors: at 512 bytes a sector, 1024 bytes fit only a
    // count of 2. Dividing the size avoids a product with `count` that could overflow.
    if (kept ? bytes.size() / bytesPerSector_ != count || bytes.size() % bytesPerSector_ != 0
             : !bytes.empty()) {
        return false;
    }
    // Extending the last segment keeps its offset right, because its bytes are the ones that end
    // keptBytes_.
    if (!segments_.empty() && segments_.back().effect == effect) {
        segments_.back().count += count;
    } else {
        segments_.push_back({.first = end_, .count = count, .effect = effect});
        keptOffsets_.push_back(keptBytes_.size());
    }
    keptBytes_.insert(keptBytes_.end(), bytes.begin(), bytes.end());
    end_ += static_cast<i64>(count);
    return true;
}

void ScanRecord::Reserve(u64 segments, u64 keptBytes) {
    segments_.reserve(segments_.size() + segments);
    keptOffsets_.reserve(keptOffsets_.size() + segments);
    keptBytes_.reserve(keptBytes_.size() + keptBytes);
}

std::span<const u8> ScanRecord::KeptBytes(const ScanSegment& segment) const {
    if (segment.effect != kScanSectorKept || segments_.empty()) {
        return {};
    }
    // The index comes from the reference's address, so `segment` must be an element of Segments(),
    // not a copy.
    const auto index = static_cast<std::size_t>(&segment - segments_.data());
    if (index >= segments_.size()) {
        return {};
    }
    return std::span<const u8>(keptBytes_)
        .subspan(keptOffsets_[index], segment.count * bytesPerSector_);
}

bool ScanRecord::Replay(ICompleteFileSystemSearchController& searcher) const {
    // The kept segments' bytes lie in order one after another: the runs go in one call.
    return FatsiftReplayScanRuns(&searcher, segments_.data(), segments_.size(), keptBytes_.data(),
                                 keptBytes_.size()) != 0;
}

}  // namespace fatsift
