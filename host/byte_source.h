// Where a device's bytes come from.
#pragma once

#include <cerrno>
#include <cstddef>
#include <vector>

#include "fatsift/types.h"

namespace fatsift {

// Bytes [begin, end) of a source.
struct ByteRange {
    u64 begin = 0;
    u64 end = 0;

    u64 Size() const { return end - begin; }
    bool operator==(const ByteRange&) const = default;
};

// A source of bytes with pread semantics. Several devices (views) may share one source; a
// read-ahead cache can sit in front of one.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes at byte `offset`: the number read (possibly fewer than asked),
    // 0 at the end, or -1 with errno set.
    virtual long ReadAt(void* buffer, std::size_t size, u64 offset) = 0;
    // Reads all of [offset, offset + size) that can be read: what cannot is left as zeros and
    // appended to `unreadable`, in order. The bytes covered (fewer only at the end of the
    // source), or -1 with errno set when a read fails and the source cannot read around it,
    // which is what this does: it reads until one fails.
    virtual long ReadAround(void* buffer, std::size_t size, u64 offset,
                            std::vector<ByteRange>& unreadable);
    // The first byte at or after `offset` that may hold data: bytes before it, down to
    // `offset`, lie in a hole of a sparse file and read as zeros. kNoDataAfter when nothing
    // but holes follows. A source that cannot tell answers `offset`.
    virtual u64 NextDataAt(u64 offset) { return offset; }

    // Tells the source that it will be read in order from here on, so that the system may read
    // further ahead; nothing for a source that cannot use it.
    virtual void ExpectSequentialReads() {}

    static constexpr u64 kNoDataAfter = ~u64{0};
};

inline long ByteSource::ReadAround(void* buffer, std::size_t size, u64 offset,
                                   std::vector<ByteRange>& /*unreadable*/) {
    std::size_t done = 0;
    while (done < size) {
        const long n =
            ReadAt(static_cast<unsigned char*>(buffer) + done, size - done, offset + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

}  // namespace fatsift
