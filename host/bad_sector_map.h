// What is known of the medium under a device: the ranges that could not be read, those that
// must not be read, and those read well. Shared by every device over one medium.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "fatsift/types.h"
#include "host/byte_source.h"

namespace fatsift {

// Byte ranges of a medium, sorted, each one apart from the next (touching ranges are joined).
class ByteRangeSet {
public:
    void Add(u64 begin, u64 end);
    // The first range that overlaps [begin, end), if any.
    std::optional<ByteRange> FirstOverlapping(u64 begin, u64 end) const;
    std::vector<ByteRange> Ranges() const;
    u64 Bytes() const { return bytes_; }
    bool Empty() const { return ranges_.empty(); }

private:
    std::map<u64, u64> ranges_;  // begin -> end
    u64 bytes_ = 0;
};

// Safe for concurrent use: a scan's read-ahead thread and the scan itself share one.
class BadSectorMap {
public:
    // Bytes whose read failed on the medium, narrowed down to whole sectors.
    void MarkBad(u64 begin, u64 end);
    // Bytes known to fail before they are read (from a map of an earlier rescue): never read.
    void MarkSkipped(u64 begin, u64 end);
    // Bytes read from the medium.
    void MarkRead(u64 begin, u64 end);

    // The first range of [begin, end) that is not to be read (bad or skipped), if any.
    std::optional<ByteRange> FirstUnreadable(u64 begin, u64 end) const;
    bool Touches(u64 begin, u64 end) const { return FirstUnreadable(begin, end).has_value(); }

    // Bad and skipped ranges together, joined where they touch.
    std::vector<ByteRange> Unreadable() const;
    std::vector<ByteRange> Read() const;
    // Bytes found bad in this run (skipped ones not included).
    u64 BadBytes() const;
    bool Empty() const;
    // Forgets everything.
    void Clear();

private:
    mutable std::mutex mutex_;
    ByteRangeSet bad_;
    ByteRangeSet skipped_;
    ByteRangeSet read_;
};

}  // namespace fatsift
