/*
 * Gathers the long name in front of a short entry and reports where that entry starts.
 * CollectLongName cuts each slot's text with SlotText, puts it before what it already has and
 * measures the whole with Utf8Length; conversion waits until the first other entry is met.
 */
#include "rebuild/long_name.h"

#include <algorithm>
#include <string_view>

#include "fat/directory_entry.h"
#include "platform/unicode.h"

namespace fatsift {
namespace {

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The length in bytes of `units` converted to UTF-8, as platform/unicode.h converts them
// (an unpaired surrogate becomes U+FFFD, three bytes).
std::size_t Utf8Length(std::u16string_view units) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            // A pair is one character of four bytes, so its second unit is skipped.
            length += 4;
            ++i;
        } else {
            length += 3;
        }
    }
    return length;
}

// The slot's units up to its first zero unit.
std::u16string SlotText(std::span<const u8> slot) {
    const auto units = LongNameUnits(slot);
    const auto end = std::find(units.begin(), units.end(), u16{0});
    return std::u16string(units.begin(), end);
}

}  // namespace

std::optional<LongNameRun> CollectLongName(std::span<const u8> entries, std::size_t limitBytes) {
    std::u16string name;
    std::size_t offset = 0;
    std::size_t slots = 0;
    // The offset never passes the size, so the subtraction cannot wrap. Given 40 bytes, the loop
    // reads one entry and ignores the last 8.
    for (; entries.size() - offset >= kDirEntrySize; offset += kDirEntrySize) {
        const auto entry = entries.subspan(offset, kDirEntrySize);
        if (!IsLongNameEntry(entry)) {
            LongNameRun run;
            run.name = Utf16ToUtf8(name);
            run.slotCount = slots;
            run.shortEntryOffset = offset;
            return run;
        }
        name.insert(0, SlotText(entry));
        ++slots;
        // The whole name is measured again because a pair split over two slots counts 3 + 3 bytes
        // apart but 4 joined.
        if (Utf8Length(name) >= limitBytes) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace fatsift
