// Where a device's bytes come from.
#pragma once

#include <cstddef>

#include "fatsift/types.h"

namespace fatsift {

// A source of bytes with pread semantics. Several devices (views) may share one source; a
// read-ahead cache can sit in front of one.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes at byte `offset`: the number read (possibly fewer than asked),
    // 0 at the end, or -1 with errno set.
    virtual long ReadAt(void* buffer, std::size_t size, u64 offset) = 0;
    // The first byte at or after `offset` that may hold data: bytes before it, down to
    // `offset`, lie in a hole of a sparse file and read as zeros. kNoDataAfter when nothing
    // but holes follows. A source that cannot tell answers `offset`.
    virtual u64 NextDataAt(u64 offset) { return offset; }

    // Tells the source that it will be read in order from here on, so that the system may read
    // further ahead; nothing for a source that cannot use it.
    virtual void ExpectSequentialReads() {}

    static constexpr u64 kNoDataAfter = ~u64{0};
};

}  // namespace fatsift
