/*
 * Keeps three sets of byte ranges for one medium (bad, skipped, read) and answers what part of a
 * request must not be read. Each set maps a range's begin to its end, and its ranges neither
 * overlap nor touch, so a lookup has to check just one neighbour. The sets have no lock; the map's
 * methods guard them with one mutex that is not recursive, so a method holding it must not call
 * another that takes it.
 */
#include "host/bad_sector_map.h"

#include <algorithm>
#include <iterator>

namespace fatsift {

void ByteRangeSet::Add(u64 begin, u64 end) {
    if (begin >= end) {
        return;
    }
    // Joins every range that overlaps or touches [begin, end).
    auto it = ranges_.upper_bound(begin);
    // Only the range before can reach back to `begin`. One ending exactly there counts too: adding
    // [20, 30) to [10, 20) gives [10, 30).
    if (it != ranges_.begin() && std::prev(it)->second >= begin) {
        --it;
    }
    while (it != ranges_.end() && it->first <= end) {
        begin = std::min(begin, it->first);
        end = std::max(end, it->second);
        // Absorbed ranges leave the total first, so shared bytes count once.
        bytes_ -= it->second - it->first;
        it = ranges_.erase(it);
    }
    ranges_.emplace(begin, end);
    bytes_ += end - begin;
}

std::optional<ByteRange> ByteRangeSet::FirstOverlapping(u64 begin, u64 end) const {
    if (begin >= end || ranges_.empty()) {
        return std::nullopt;
    }
    auto it = ranges_.upper_bound(begin);
    // Strict, unlike in Add: a range that ends at `begin` shares no byte with the request.
    if (it != ranges_.begin() && std::prev(it)->second > begin) {
        --it;
    }
    if (it != ranges_.end() && it->first < end) {
        return ByteRange{it->first, it->second};
    }
    return std::nullopt;
}

std::vector<ByteRange> ByteRangeSet::Ranges() const {
    std::vector<ByteRange> out;
    out.reserve(ranges_.size());
    for (const auto& [begin, end] : ranges_) {
        out.push_back({begin, end});
    }
    return out;
}

void BadSectorMap::MarkBad(u64 begin, u64 end) {
    const std::lock_guard lock(mutex_);
    bad_.Add(begin, end);
}

void BadSectorMap::MarkSkipped(u64 begin, u64 end) {
    const std::lock_guard lock(mutex_);
    skipped_.Add(begin, end);
}

void BadSectorMap::MarkRead(u64 begin, u64 end) {
    const std::lock_guard lock(mutex_);
    read_.Add(begin, end);
}

std::optional<ByteRange> BadSectorMap::FirstUnreadable(u64 begin, u64 end) const {
    const std::lock_guard lock(mutex_);
    const std::optional<ByteRange> bad = bad_.FirstOverlapping(begin, end);
    const std::optional<ByteRange> skipped = skipped_.FirstOverlapping(begin, end);
    if (bad && skipped) {
        return bad->begin <= skipped->begin ? bad : skipped;
    }
    return bad ? bad : skipped;
}

std::vector<ByteRange> BadSectorMap::Unreadable() const {
    const std::lock_guard lock(mutex_);
    // Merges into a copy, so that BadBytes still leaves out skipped bytes.
    ByteRangeSet both = bad_;
    for (const ByteRange& range : skipped_.Ranges()) {
        both.Add(range.begin, range.end);
    }
    return both.Ranges();
}

std::vector<ByteRange> BadSectorMap::Read() const {
    const std::lock_guard lock(mutex_);
    return read_.Ranges();
}

u64 BadSectorMap::BadBytes() const {
    const std::lock_guard lock(mutex_);
    return bad_.Bytes();
}

bool BadSectorMap::Empty() const {
    const std::lock_guard lock(mutex_);
    return bad_.Empty() && skipped_.Empty();
}

void BadSectorMap::Clear() {
    const std::lock_guard lock(mutex_);
    bad_ = {};
    skipped_ = {};
    read_ = {};
}

}  // namespace fatsift
