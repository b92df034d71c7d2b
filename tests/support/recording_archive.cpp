/*
 * Reads move a position through one byte vector while writes append to its end, so written bytes
 * become readable without a rewind.
 */
#include "support/recording_archive.h"

#include <algorithm>

namespace fatsift::testing {

u32 RecordingArchive::Read(void* buffer, u32 length) {
    // With 3 bytes left, a request for 8 returns 3.
    const auto n = static_cast<u32>(std::min<std::size_t>(length, Remaining()));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(readPos_), n,
                static_cast<u8*>(buffer));
    readPos_ += n;
    return n;
}

u32 RecordingArchive::Write(const void* buffer, u32 length) {
    const auto* p = static_cast<const u8*>(buffer);
    bytes_.insert(bytes_.end(), p, p + length);
    return length;
}

}  // namespace fatsift::testing
