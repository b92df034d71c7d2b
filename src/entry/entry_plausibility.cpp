#include "entry/entry_plausibility.h"

#include <algorithm>
#include <array>
#include <bitset>

#include "fat/directory_entry.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

// A non-zero byte value seen more often than this in bytes 11-31 marks a filler pattern.
constexpr unsigned kMaxRepeatsOfOneByte = 10;
constexpr std::size_t kCountedBytesBegin = kEntryAttributesOffset;
// The u32 at bytes 8-11 (extension and attribute) equals the one at 12-15 (case byte,
// tenths, creation time) in filler, except for this one value.
constexpr std::size_t kNameTailWordOffset = 8;
constexpr std::size_t kCaseAndTimeWordOffset = 12;
constexpr u32 kAllowedEqualWords = 0x00000020;
// Attribute bytes above this carry bit 0x40 or 0x80.
constexpr u8 kHighestAttribute = 0x3F;

// An entry's 32 bytes, read without bounds checks: a shorter span is read from a copy padded
// with zeros.
class PaddedEntry {
public:
    explicit PaddedEntry(std::span<const u8> entry) : data_(entry.data()) {
        if (entry.size() < kDirEntrySize) {
            padded_.fill(0);
            std::copy(entry.begin(), entry.end(), padded_.begin());
            data_ = padded_.data();
        }
    }

    u8 U8(std::size_t offset) const { return data_[offset]; }
    u16 Le16(std::size_t offset) const { return LoadLe16(data_ + offset); }
    u32 Le32(std::size_t offset) const { return LoadLe32(data_ + offset); }

private:
    std::array<u8, kDirEntrySize> padded_;  // filled only for a short span
    const u8* data_;
};

bool IsPlausibleDate(u16 date) {
    if (date == 0) {
        return true;
    }
    const DosDateFields fields = SplitDosDate(date);
    return fields.month >= 1 && fields.month <= 12 && fields.day != 0;
}

bool IsPlausibleTime(u16 time) {
    if (time == 0) {
        return true;
    }
    const DosTimeFields fields = SplitDosTime(time);
    return fields.hours < 24 && fields.minutes < 60 && fields.twoSecondUnits < 30;
}

u64 ClusterOf(const EntryCursor& cursor, const PaddedEntry& entry) {
    if (cursor.useOverrideCluster != 0 && cursor.overrideCluster >= 1) {
        return static_cast<u64>(cursor.overrideCluster);
    }
    return (u32{entry.Le16(kEntryClusterHighOffset)} << 16) | entry.Le16(kEntryClusterLowOffset);
}

bool HasPlausibleSizes(const EntryCursor& cursor, const PaddedEntry& entry) {
    const u32 size = entry.Le32(kEntrySizeOffset);
    if ((entry.U8(kEntryAttributesOffset) & kAttrDirectory) != 0) {
        return size == 0 || entry.Le16(kEntryClusterHighOffset) == 0;
    }
    return (ClusterOf(cursor, entry) == 0) == (size == 0);
}

bool HasPlausibleStamps(const PaddedEntry& entry) {
    return IsPlausibleDate(entry.Le16(kEntryCreationDateOffset)) &&
           IsPlausibleDate(entry.Le16(kEntryWriteDateOffset)) &&
           IsPlausibleDate(entry.Le16(kEntryAccessDateOffset)) &&
           IsPlausibleTime(entry.Le16(kEntryCreationTimeOffset)) &&
           IsPlausibleTime(entry.Le16(kEntryWriteTimeOffset));
}

// Such a value fills most of the range, so it is the one value that a majority vote (Boyer
// and Moore) leaves standing; only that one needs counting.
bool HasRepeatedValue(const PaddedEntry& entry) {
    static_assert(2 * (kMaxRepeatsOfOneByte + 1) > kDirEntrySize - kCountedBytesBegin,
                  "a value seen more often than the limit is the majority");
    u8 candidate = 0;
    unsigned lead = 0;
    for (std::size_t i = kCountedBytesBegin; i < kDirEntrySize; ++i) {
        const u8 value = entry.U8(i);
        if (lead == 0) {
            candidate = value;
            lead = 1;
        } else if (value == candidate) {
            ++lead;
        } else {
            --lead;
        }
    }
    if (candidate == 0) {
        return false;
    }
    unsigned count = 0;
    for (std::size_t i = kCountedBytesBegin; i < kDirEntrySize; ++i) {
        count += entry.U8(i) == candidate ? 1 : 0;
    }
    return count > kMaxRepeatsOfOneByte;
}

const std::bitset<256>& PlausibleAttributeTable() {
    static const std::bitset<256> table = [] {
        struct Range {
            u8 first;
            u8 last;
        };
        constexpr Range kRanges[] = {{0x08, 0x17}, {0x20, 0x28}, {0x30, 0x37}};
        std::bitset<256> bits;
        for (const Range& range : kRanges) {
            for (unsigned a = range.first; a <= range.last; ++a) {
                bits.set(a);
            }
        }
        return bits;
    }();
    return table;
}

// --- Directory sector -------------------------------------------------------------------

// The first sector of a directory cluster, as the sector test reads it.
class SectorView {
public:
    SectorView(std::span<const u8> buffer, std::size_t length)
        : bytes_(buffer), length_(length < buffer.size() ? length : buffer.size()) {}

    u8 Attribute(std::size_t entry) const {
        return LoadU8At(bytes_, entry * kDirEntrySize + kEntryAttributesOffset);
    }
    u32 Word(std::size_t offset) const { return LoadLe32At(bytes_, offset); }
    u32 FirstWord(std::size_t entry) const { return Word(entry * kDirEntrySize); }
    // Whole entries among the valid bytes.
    std::size_t EntryCount() const { return length_ / kDirEntrySize; }

    // Whether a zero attribute at entry k (1 to 3) marks the end of the directory: the entry
    // before is no long-name slot, entry k is empty and holds no size/date echo, at least
    // k + 1 entries are valid from k on, and from entry 2k on every first word is zero.
    bool CountsAsEnd(std::size_t k) const {
        const std::size_t offset = k * kDirEntrySize;
        if (Attribute(k - 1) == kAttrLongName || FirstWord(k) != 0) {
            return false;
        }
        const u32 size = Word(offset + kEntrySizeOffset);
        if (size != 0 && size == Word(offset + kEntryWriteDateOffset)) {
            return false;
        }
        if (length_ < offset || (length_ - offset) / kDirEntrySize < k + 1) {
            return false;
        }
        for (std::size_t i = 2 * k; i < EntryCount(); ++i) {
            if (FirstWord(i) != 0) {
                return false;
            }
        }
        return true;
    }

    // A zero attribute must count as the end; any other must be plausible.
    bool EntryMayFollow(std::size_t k) const {
        const u8 a = Attribute(k);
        return a == 0 ? CountsAsEnd(k) : IsPlausibleAttribute(a);
    }

    // Whether the attribute bytes of entries 0 and 1 and six words around them hold one value,
    // as in a sector filled with a repeating pattern.
    bool IsUniformPattern() const {
        const u32 first = Attribute(0);
        const u32 others[] = {Word(27), Attribute(1), Word(59), Word(75),
                              Word(91), Word(107),    Word(123)};
        for (const u32 value : others) {
            if (value != first) {
                return false;
            }
        }
        return true;
    }

private:
    std::span<const u8> bytes_;
    std::size_t length_;
};

}  // namespace

u64 EntryCluster(const EntryCursor& cursor) {
    return ClusterOf(cursor, PaddedEntry(cursor.entry));
}

bool IsPlausibleAttribute(u8 attributes) {
    return PlausibleAttributeTable().test(attributes);
}

bool IsPlausibleEntry(const EntryCursor& cursor, bool strictSizes) {
    const PaddedEntry entry(cursor.entry);
    const u8 attributes = entry.U8(kEntryAttributesOffset);
    if (attributes == kAttrLongName && entry.Le16(kSlotClusterOffset) == 0) {
        return true;
    }
    const bool checked = !cursor.checkedCopy.empty();
    const PaddedEntry copy(checked ? cursor.checkedCopy : cursor.entry);
    if (checked) {
        const u32 nameTail = copy.Le32(kNameTailWordOffset);
        const u32 caseAndTime = copy.Le32(kCaseAndTimeWordOffset);
        if (nameTail == caseAndTime && caseAndTime != kAllowedEqualWords) {
            return false;
        }
        if (copy.U8(kEntryAttributesOffset) > kHighestAttribute) {
            return false;
        }
    }
    const bool volumeLabel = IsVolumeLabelAttribute(attributes);
    if (!volumeLabel && (attributes & kAttrVolumeLabel) != 0) {
        return false;
    }
    if (strictSizes && !HasPlausibleSizes(cursor, entry)) {
        return false;
    }
    if (!HasPlausibleStamps(entry)) {
        return false;
    }
    // Bit 0x80 is refused here too, so that an entry tested without the copy cannot carry it.
    if (HasReservedAttributeBits(attributes)) {
        return false;
    }
    if (volumeLabel || !checked) {
        return true;
    }
    return !HasRepeatedValue(copy);
}

bool HasRepeatedByteValue(std::span<const u8> entry) {
    return HasRepeatedValue(PaddedEntry(entry));
}

bool IsPlausibleDirectorySector(std::span<const u8> buffer, std::size_t length) {
    if (buffer.data() == nullptr) {
        return false;
    }
    const SectorView sector(buffer, length);
    if (!IsPlausibleAttribute(sector.Attribute(0)) ||
        sector.Word(kEntryWriteDateOffset) == sector.Word(kEntrySizeOffset)) {
        return false;
    }
    if (!sector.EntryMayFollow(1) || sector.IsUniformPattern()) {
        return false;
    }
    if (sector.Attribute(1) == 0) {
        return true;
    }
    if (!sector.EntryMayFollow(2)) {
        return false;
    }
    return sector.EntryMayFollow(3);
}

bool IsPlausibleDirectorySector(std::span<const u8> buffer) {
    return IsPlausibleDirectorySector(buffer, buffer.size());
}

bool LooksLikeDirectory(std::span<const u8> buffer) {
    unsigned plausible = 0;
    for (std::size_t offset = 0; offset + kDirEntrySize <= buffer.size() && plausible < 2;
         offset += kDirEntrySize) {
        plausible += IsPlausibleAttribute(buffer[offset + kEntryAttributesOffset]) ? 1 : 0;
    }
    if (plausible != 1) {
        return plausible >= 2;
    }
    // One entry, then the zeroed start of the slot that ends the directory.
    constexpr std::size_t kEndSlotBegin = kDirEntrySize;
    constexpr std::size_t kEndSlotCheckedBytes = 16;
    if (buffer.size() < kEndSlotBegin + kEndSlotCheckedBytes) {
        return false;
    }
    const auto endSlot = buffer.subspan(kEndSlotBegin, kEndSlotCheckedBytes);
    return std::all_of(endSlot.begin(), endSlot.end(), [](u8 b) { return b == 0; });
}

}  // namespace fatsift
