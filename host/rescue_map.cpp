/*
 * Converts between a text map of a medium and ranges of unreadable bytes. ReadRescueMap takes the
 * first line with content as the status line and every later one as a block, collecting the blocks
 * whose status means unreadable; the first malformed line ends it with an error naming that line.
 * WriteRescueMap walks the unreadable and the read ranges of a BadSectorMap side by side and
 * writes adjoining blocks from byte 0 to the end of the medium.
 */
#include "host/rescue_map.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>

namespace fatsift {

namespace {

// The line without its comment.
std::string WithoutComment(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A '#' inside a word, as in "a#b", does not start a comment.
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.substr(0, i);
        }
    }
    return line;
}

// A number as a C++ integer constant writes it (decimal, 0x hexadecimal, 0 octal).
bool ParseNumber(const std::string& text, u64& value) {
    // strtoull accepts a sign and would turn "-1" into the largest value, so signs are refused
    // first.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // look like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    // The whole word must be consumed: "12x" stops at the 'x' and is refused.
    if (errno != 0 || end != text.c_str() + text.size()) {
        return false;
    }
    value = parsed;
    return true;
}

bool IsBlockStatus(const std::string& text) {
    return text.size() == 1 && std::string_view("?*/-+").find(text[0]) != std::string_view::npos;
}

bool IsUnreadableStatus(char status) {
    return status == '-' || status == '*' || status == '/';
}

bool IsPassStatus(const std::string& text) {
    return text.size() == 1 && std::string_view("?*/-FG+").find(text[0]) != std::string_view::npos;
}

std::string Hex(u64 value) {
    char text[24];
    // At least eight digits, so 4096 becomes 0x00001000; the longest value takes 18 characters and
    // the terminator, which fit the buffer.
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

void WriteBlock(std::ostream& out, u64 begin, u64 end, char status) {
    // Empty blocks are dropped here, so callers may pass bounds that coincide.
    if (begin < end) {
        out << Hex(begin) << "  " << Hex(end - begin) << "  " << status << '\n';
    }
}

}  // namespace

RescueMapReadResult ReadRescueMap(std::istream& in) {
    RescueMapReadResult result;
    ByteRangeSet unreadable;
    bool statusSeen = false;
    std::string line;
    for (u64 number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(WithoutComment(line));
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        if (words.empty()) {
            continue;
        }
        const auto fail = [&](const std::string& why) {
            result.error = "line " + std::to_string(number) + ": " + why;
            return result;
        };
        u64 position = 0;
        if (!statusSeen) {
            // The status line: a position, the phase's status and, from later versions on,
            // the pass.
            u64 pass = 0;
            // The numbers of the status line are checked for form but not kept.
            if (words.size() < 2 || words.size() > 3 || !ParseNumber(words[0], position) ||
                !IsPassStatus(words[1]) || (words.size() == 3 && !ParseNumber(words[2], pass))) {
                return fail("not a status line \"current_pos current_status current_pass\"");
            }
            statusSeen = true;
            continue;
        }
        u64 size = 0;
        if (words.size() != 3 || !ParseNumber(words[0], position) || !ParseNumber(words[1], size) ||
            !IsBlockStatus(words[2])) {
            return fail("not a block line \"pos size status\"");
        }
        // Compared by subtraction because `position + size` could wrap: at a position 16 below
        // 2^64 the largest size accepted is 15.
        if (size > ~u64{0} - position) {
            return fail("the block reaches past the largest position");
        }
        if (IsUnreadableStatus(words[2][0])) {
            unreadable.Add(position, position + size);
        }
    }
    // getline ends the loop at the end of the input and on a read error alike; only bad() tells a
    // broken stream from a finished one.
    if (in.bad()) {
        result.error = "cannot be read";
        return result;
    }
    if (!statusSeen) {
        result.error = "no status line: not a rescue map";
        return result;
    }
    result.ok = true;
    result.unreadable = unreadable.Ranges();
    return result;
}

void WriteRescueMap(std::ostream& out, const std::string& image, const BadSectorMap& map,
                    u64 mediumBytes) {
    out << "# Mapfile of the unreadable sectors of " << image << ", written by fatsift\n"
        << "# '-' could not be read, '+' was read, '?' was not read\n"
        << "# current_pos  current_status  current_pass\n"
        << Hex(0) << "     +               1\n"
        << "#      pos        size  status\n";
    const std::vector<ByteRange> unreadable = map.Unreadable();
    const std::vector<ByteRange> read = map.Read();
    // This index and `at` only move forward across the calls of writeBetween, so each list is
    // walked once; both must be in ascending order.
    std::size_t nextRead = 0;
    u64 at = 0;
    // The bytes [at, end) outside every unreadable range: '+' where read, '?' elsewhere.
    const auto writeBetween = [&](u64 end) {
        while (at < end) {
            while (nextRead < read.size() && read[nextRead].end <= at) {
                ++nextRead;
            }
            if (nextRead < read.size() && read[nextRead].begin <= at) {
                const u64 stop = std::min(end, read[nextRead].end);
                WriteBlock(out, at, stop, '+');
                at = stop;
            } else {
                const u64 stop = nextRead < read.size() ? std::min(end, read[nextRead].begin) : end;
                WriteBlock(out, at, stop, '?');
                at = stop;
            }
        }
    };
    // With 4096 bytes, [0, 1024) read and [1024, 1536) unreadable, the blocks are '+' for 0 to
    // 1024, '-' up to 1536 and '?' up to 4096.
    for (const ByteRange& range : unreadable) {
        if (range.begin >= mediumBytes) {
            break;
        }
        writeBetween(range.begin);
        // A range that runs past the medium is cut at its end, so no block reaches beyond it.
        const u64 stop = std::min(range.end, mediumBytes);
        WriteBlock(out, at, stop, '-');
        at = stop;
    }
    // Covers what follows the last unreadable range, or the whole medium when there is none.
    writeBetween(mediumBytes);
}

}  // namespace fatsift
