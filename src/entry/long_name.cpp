#include "entry/long_name.h"

#include <algorithm>
#include <array>

#include "fat/directory_entry.h"
#include "platform/unicode.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

// Feeds the slot's units up to its first zero unit and answers how many they were. `slot`
// holds a whole entry.
std::size_t AddSlotText(const u8* slot, Utf16ToUtf8Appender& appender) {
    std::array<char16_t, kSlotUnitCount> units{};
    std::size_t count = 0;
    for (; count < kSlotUnitCount; ++count) {
        units[count] = static_cast<char16_t>(LoadLe16(slot + kSlotUnitOffsets[count]));
        if (units[count] == 0) {
            break;
        }
    }
    appender.Add(std::u16string_view(units.data(), count));
    return count;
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

bool AppendLongName(std::span<const u8> entries, std::size_t slotCount, std::size_t unitLimit,
                    std::string& out) {
    slotCount = std::min(slotCount, entries.size() / kDirEntrySize);  // whole slots only
    Utf16ToUtf8Appender appender(out);
    // The name only grows as slots are added, so it may be given up as soon as it is too long.
    std::size_t units = 0;
    for (std::size_t slot = slotCount; slot-- > 0;) {
        units += AddSlotText(entries.data() + slot * kDirEntrySize, appender);
        if (units > unitLimit) {
            return false;
        }
    }
    appender.Finish();
    return true;
}

}  // namespace fatsift
