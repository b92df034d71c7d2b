// Maps of a medium's unreadable ranges in the text format of GNU ddrescue's mapfile: comment
// lines, a status line "current_pos current_status current_pass", then one line per block,
// "pos size status", positions and sizes in bytes.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "host/bad_sector_map.h"

namespace fatsift {

struct RescueMapReadResult {
    bool ok = false;
    std::string error;  // when not ok: the line and what is wrong with it
    // The blocks that a rescue failed to read ('-' bad sectors, '*' non-trimmed and '/'
    // non-scraped blocks), joined where they touch.
    std::vector<ByteRange> unreadable;
};

// Reads a map. Numbers may be decimal, hexadecimal (0x) or octal (leading 0); '#' starts a
// comment at the start of a line or after blanks. A block of another status ('+' finished,
// '?' not tried) is not unreadable.
RescueMapReadResult ReadRescueMap(std::istream& in);

// Writes the map of bytes [0, mediumBytes) of the medium `image`: blocks of `map` that are
// unreadable '-', those read well '+', and the rest '?' (not read), in ascending order with
// no gaps; the status line says the work is finished.
void WriteRescueMap(std::ostream& out, const std::string& image, const BadSectorMap& map,
                    u64 mediumBytes);

}  // namespace fatsift
