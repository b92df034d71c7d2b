// Directory entries built byte by byte for the entry tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fat/directory_entry.h"
#include "fatsift/types.h"
#include "util/byte_order.h"

namespace fatsift::testing {

using EntryBytes = std::array<u8, kDirEntrySize>;

// DOS words of a few fixed stamps.
constexpr u16 DosDate(unsigned year, unsigned month, unsigned day) {
    return static_cast<u16>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr u16 DosTime(unsigned hours, unsigned minutes, unsigned seconds) {
    return static_cast<u16>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// A short entry with an 11-byte name field given as stored ("FOO     TXT").
struct ShortEntry {
    std::string_view name11 = "FOO     TXT";
    u8 attributes = 0x20;
    u8 caseByte = 0;
    u16 creationTime = DosTime(13, 45, 30);
    u16 creationDate = DosDate(2020, 5, 17);
    u16 accessDate = DosDate(2020, 5, 17);
    u32 cluster = 5;
    u16 writeTime = DosTime(8, 30, 4);
    u16 writeDate = DosDate(2021, 1, 2);
    u32 size = 100;

    EntryBytes Bytes() const {
        EntryBytes e{};
        std::fill(e.begin(), e.begin() + 11, u8{' '});
        std::memcpy(e.data(), name11.data(), std::min<std::size_t>(name11.size(), 11));
        e[11] = attributes;
        e[12] = caseByte;
        StoreLe16(&e[14], creationTime);
        StoreLe16(&e[16], creationDate);
        StoreLe16(&e[18], accessDate);
        StoreLe16(&e[20], static_cast<u16>(cluster >> 16));
        StoreLe16(&e[22], writeTime);
        StoreLe16(&e[24], writeDate);
        StoreLe16(&e[26], static_cast<u16>(cluster));
        StoreLe32(&e[28], size);
        return e;
    }
};

// One long-name slot holding `units` (at most 13; a shorter piece ends with 0x0000 and is
// padded with 0xFFFF, as on disk).
inline EntryBytes LongNameSlot(std::u16string_view units, u8 sequence, u8 checksum = 0,
                               u16 cluster = 0) {
    EntryBytes e{};
    e[0] = sequence;
    e[11] = 0x0F;
    e[13] = checksum;
    StoreLe16(&e[26], cluster);
    std::array<u16, 13> slotUnits;
    slotUnits.fill(0xFFFF);
    const std::size_t count = std::min<std::size_t>(units.size(), slotUnits.size());
    std::copy_n(units.begin(), count, slotUnits.begin());
    if (count < slotUnits.size()) {
        slotUnits[count] = 0x0000;
    }
    for (std::size_t i = 0; i < slotUnits.size(); ++i) {
        StoreLe16(&e[kSlotUnitOffsets[i]], slotUnits[i]);
    }
    return e;
}

// The slots of `name` in on-disk order: the piece with the end of the name first.
inline std::vector<EntryBytes> LongNameSlots(std::u16string_view name, u8 checksum = 0) {
    std::vector<EntryBytes> slots;
    const std::size_t count = name.empty() ? 1 : (name.size() + 12) / 13;
    for (std::size_t piece = count; piece-- > 0;) {
        const u8 sequence = static_cast<u8>((piece + 1) | (piece + 1 == count ? 0x40 : 0));
        slots.push_back(
            LongNameSlot(name.substr(std::min(name.size(), piece * 13), 13), sequence, checksum));
    }
    return slots;
}

// The entries one after the other.
inline std::vector<u8> Join(const std::vector<EntryBytes>& entries) {
    std::vector<u8> bytes;
    for (const auto& e : entries) {
        bytes.insert(bytes.end(), e.begin(), e.end());
    }
    return bytes;
}

inline std::vector<u8> WithLongName(std::u16string_view name, const EntryBytes& shortEntry) {
    auto entries = LongNameSlots(name);
    entries.push_back(shortEntry);
    return Join(entries);
}

// A heap copy of exactly bytes.size() bytes, so that the address sanitizer reports any read
// past its end.
class ExactBuffer {
public:
    explicit ExactBuffer(std::span<const u8> bytes)
        : size_(bytes.size()), data_(new u8[bytes.size() == 0 ? 1 : bytes.size()]) {
        std::copy(bytes.begin(), bytes.end(), data_.get());
    }
    std::span<const u8> span() const { return {data_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<u8[]> data_;
};

}  // namespace fatsift::testing
