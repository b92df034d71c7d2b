// Plausibility tests for directory entries and for sectors that may open a directory: the
// searches use them to tell directory data from whatever else a sector holds.
#pragma once

#include <cstddef>
#include <span>

#include "fatsift/types.h"

namespace fatsift {

// One directory entry as the entry tests see it, filled by the directory walks.
struct EntryCursor {
    // The 32-byte entry. A shorter span is read as if its missing bytes were zero.
    std::span<const u8> entry;
    // The same 32 bytes again. The test of bytes 8-15 (the attribute byte among them) and
    // the count of repeated byte values read this copy, and are skipped when it is empty.
    std::span<const u8> checkedCopy;
    // When set, an overrideCluster of at least 1 stands for the entry's own cluster words.
    u8 useOverrideCluster = 0;
    i64 overrideCluster = 0;

    // A cursor over `entry` with the copy set to it and no override: every test runs.
    static EntryCursor Checked(std::span<const u8> entry) { return {entry, entry, 0, 0}; }
};

// The entry's first cluster: the override cluster when the cursor asks for it and it is at
// least 1, else (high word << 16) | low word.
u64 EntryCluster(const EntryCursor& cursor);

// Whether `attributes` is a byte a directory entry may carry: the 33 values 0x08-0x17,
// 0x20-0x28 and 0x30-0x37. The table behind it is built on first use and never changes.
bool IsPlausibleAttribute(u8 attributes);

// Whether the cursor's entry may be a real directory entry. A long-name slot with a zero
// cluster field always is. Otherwise the entry is refused for: bytes 8-11 equal to bytes
// 12-15 (unless both read 0x20), the volume-label bit outside a volume label (0x08 or 0x28),
// an impossible creation, write or access date or creation or write time, attribute bit
// 0x40 or 0x80, or a non-zero byte value seen more than ten times in bytes 11-31 (not
// counted for volume labels). With `strictSizes`, a file's size and cluster (EntryCluster)
// must both be zero or both non-zero, and a directory may not carry a size together with a
// cluster high word.
bool IsPlausibleEntry(const EntryCursor& cursor, bool strictSizes);

// Whether some non-zero byte value occurs more than ten times in bytes 11-31 of `entry` (a
// filler pattern). A shorter span is read as if its missing bytes were zero.
bool HasRepeatedByteValue(std::span<const u8> entry);

// Whether `buffer` may be the first sector of a directory cluster, judged from its first
// four entries and, where they look like the end of the directory, the zeroed entries after
// them. `length` is the number of valid bytes; the test reads within the first 128 bytes and
// the first `length` bytes, and a byte beyond the span reads as zero. An empty span (no
// buffer) is false.
bool IsPlausibleDirectorySector(std::span<const u8> buffer, std::size_t length);
// The whole span is valid data.
bool IsPlausibleDirectorySector(std::span<const u8> buffer);

// Whether `buffer` (the bytes of a cluster, or a part of one) may hold directory entries: two
// or more of its whole 32-byte slots carry an attribute byte IsPlausibleAttribute accepts, or
// exactly one does and bytes 32-47 (the start of the slot after the first) are all zero. A
// buffer too short to hold bytes 32-47 does not pass on one slot. An empty span is false.
bool LooksLikeDirectory(std::span<const u8> buffer);

}  // namespace fatsift
