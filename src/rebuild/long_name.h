// Joining the long-name slots that stand in front of a short entry into one name.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "fatsift/types.h"

namespace fatsift {

struct LongNameRun {
    // The long name in UTF-8, in reading order; empty when no slot gave text.
    std::string name;
    // Number of long-name slots before the short entry.
    std::size_t slotCount = 0;
    // Byte offset of the short entry (the first entry that is not a long-name slot).
    std::size_t shortEntryOffset = 0;
};

// Walks the 32-byte entries of `entries` from the start while they are long-name slots
// (attribute 0x0F). The slots stand in reverse order (the end of the name first), so each
// slot's text goes in front of what was gathered; a slot's text ends at its first zero unit.
// Sequence numbers and checksums are not checked. The UTF-16 units of all slots are joined
// before conversion, so a surrogate pair split over two slots stays one character.
//
// Returns none when no complete short entry follows the slots within `entries`, or when the
// gathered name reaches `limitBytes` UTF-8 bytes. Reads nothing past the end of `entries`.
std::optional<LongNameRun> CollectLongName(std::span<const u8> entries, std::size_t limitBytes);

}  // namespace fatsift
