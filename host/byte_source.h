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
};

}  // namespace fatsift
