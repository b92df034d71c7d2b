// A medium that fails chosen byte ranges, for tests of the reads around bad sectors. Header
// only: it stands on the host's byte sources, which the support library lies below.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "fatsift/types.h"
#include "host/bad_sector_map.h"
#include "host/byte_source.h"

namespace fatsift::testing {

// Bytes in memory, read as a file is (short at the end).
class BytesSource : public ByteSource {
public:
    explicit BytesSource(std::vector<u8> bytes) : bytes_(std::move(bytes)) {}

    long ReadAt(void* buffer, std::size_t size, u64 offset) override {
        if (offset >= bytes_.size()) {
            return 0;
        }
        const std::size_t n = std::min<u64>(size, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, n);
        return static_cast<long>(n);
    }

private:
    std::vector<u8> bytes_;
};

// Passes reads to `inner`, except that every read touching a failing range fails with EIO, as
// a medium does for a block holding a bad sector. Records every read. Safe for concurrent use
// when `inner` is.
class FailingSource : public ByteSource {
public:
    FailingSource(std::shared_ptr<ByteSource> inner, std::vector<ByteRange> failing)
        : inner_(std::move(inner)), failing_(std::move(failing)) {}

    long ReadAt(void* buffer, std::size_t size, u64 offset) override {
        {
            const std::lock_guard lock(mutex_);
            reads_.push_back({offset, offset + size});
        }
        for (const ByteRange& bad : failing_) {
            if (offset < bad.end && bad.begin < offset + size) {
                errno = EIO;
                return -1;
            }
        }
        return inner_->ReadAt(buffer, size, offset);
    }
    u64 NextDataAt(u64 offset) override { return inner_->NextDataAt(offset); }

    // Reads asked of this source that touch [begin, end), failed or not.
    u64 ReadsTouching(u64 begin, u64 end) const {
        const std::lock_guard lock(mutex_);
        return static_cast<u64>(
            std::count_if(reads_.begin(), reads_.end(),
                          [&](const ByteRange& r) { return r.begin < end && begin < r.end; }));
    }
    u64 Reads() const {
        const std::lock_guard lock(mutex_);
        return reads_.size();
    }

private:
    std::shared_ptr<ByteSource> inner_;
    std::vector<ByteRange> failing_;
    mutable std::mutex mutex_;
    std::vector<ByteRange> reads_;
};

}  // namespace fatsift::testing
