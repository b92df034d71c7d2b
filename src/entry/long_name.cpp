#include "entry/long_name.h"

#include <algorithm>
#include <array>

#include "fat/directory_entry.h"
#include "platform/unicode.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

// Feeds the slot's units up to its first zero unit. `slot` holds a whole entry.
void AddSlotText(const u8* slot, Utf16ToUtf8Appender& appender) {
    std::array<char16_t, kSlotUnitCount> units{};
    std::size_t count = 0;
    for (; count < kSlotUnitCount; ++count) {
        units[count] = static_cast<char16_t>(LoadLe16(slot + kSlotUnitOffsets[count]));
        if (units[count] == 0) {
            break;
        }
    }
    appender.Add(std::u16string_view(units.data(), count));
}

}  // namespace

std::optional<LongNameSlots> FindShortEntry(std::span<const u8> entries) {
    LongNameSlots slots;
    for (; entries.size() - slots.shortEntryOffset >= kDirEntrySize;
         slots.shortEntryOffset += kDirEntrySize) {
        if (!IsLongNameEntry(entries.subspan(slots.shortEntryOffset, kDirEntrySize))) {
            return slots;
        }
        ++slots.slotCount;
    }
    return std::nullopt;
}

bool AppendLongName(std::span<const u8> entries, std::size_t slotCount, std::size_t limitBytes,
                    std::string& out) {
    slotCount = std::min(slotCount, entries.size() / kDirEntrySize);  // whole slots only
    const std::size_t start = out.size();
    Utf16ToUtf8Appender appender(out);
    // The name only grows as slots are added, so it may be given up as soon as it is too long.
    for (std::size_t slot = slotCount; slot-- > 0;) {
        AddSlotText(entries.data() + slot * kDirEntrySize, appender);
        if (out.size() - start >= limitBytes) {
            return false;
        }
    }
    appender.Finish();
    return out.size() - start < limitBytes;
}

}  // namespace fatsift
