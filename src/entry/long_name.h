// Joining the long-name slots that stand in front of a short entry into one name.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "fatsift/types.h"

namespace fatsift {

// The longest long name the format allows, in UTF-16 units (up to 765 bytes of UTF-8).
inline constexpr std::size_t kLongNameUnitLimit = 255;

struct LongNameSlots {
    // Number of long-name slots before the short entry.
    std::size_t slotCount = 0;
    // Byte offset of the short entry (the first entry that is not a long-name slot).
    std::size_t shortEntryOffset = 0;
};

// Counts the 32-byte entries at the start of `entries` that are long-name slots (attribute
// 0x0F). Returns none when no complete short entry follows them within `entries`.
std::optional<LongNameSlots> FindShortEntry(std::span<const u8> entries);

// Appends the name held by the first `slotCount` entries of `entries` (all of them whole
// long-name slots, as FindShortEntry counts them) to `out`, in UTF-8 and reading order. The
// slots stand in reverse order (the end of the name first); a slot's text ends at its first
// zero unit. The UTF-16 units of all slots are joined before conversion, so a surrogate pair
// split over two slots stays one character. Sequence numbers and checksums are not checked.
//
// Returns false when the name holds more than `unitLimit` UTF-16 units, counted as they stand
// before conversion; `out` then holds part of it.
bool AppendLongName(std::span<const u8> entries, std::size_t slotCount, std::size_t unitLimit,
                    std::string& out);

}  // namespace fatsift
