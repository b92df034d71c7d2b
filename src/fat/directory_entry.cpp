/*
 * Decodes raw directory bytes on demand: nothing is parsed ahead or kept, so each question about
 * an entry loads its bytes again from the span. The mark and attribute predicates are built on the
 * single-field readers, and ClassifyEntry runs the predicates in an order where the first match
 * wins. Long-name slots share the span type but have their own offsets, so a caller must settle
 * the kind first: a slot read as a short entry gives meaningless fields.
 */
#include "fat/directory_entry.h"

#include <algorithm>

#include "util/byte_order.h"

namespace fatsift {

namespace {

template <std::size_t N>
std::array<u8, N> CopyBytes(std::span<const u8> entry, std::size_t offset) {
    std::array<u8, N> out{};
    // Loading byte by byte lets a span that ends inside the field still yield the bytes it has.
    for (std::size_t i = 0; i < N; ++i)
        out[i] = LoadU8At(entry, offset + i);
    return out;
}

// The array bound makes a literal that is not exactly 11 characters fail to compile, so a
// miscounted padding space is caught there. The literal's closing null is not compared.
bool NameBytesAre(std::span<const u8> entry, const char (&expected)[kEntryNameLength + 1]) {
    const auto name = EntryNameBytes(entry);
    return std::equal(name.begin(), name.end(), expected,
                      [](u8 byte, char want) { return byte == static_cast<u8>(want); });
}

}  // namespace

u8 EntryFirstByte(std::span<const u8> entry) {
    return LoadU8At(entry, kEntryNameOffset);
}

std::array<u8, kEntryBaseNameLength> EntryBaseName(std::span<const u8> entry) {
    return CopyBytes<kEntryBaseNameLength>(entry, kEntryNameOffset);
}

std::array<u8, kEntryExtensionLength> EntryExtension(std::span<const u8> entry) {
    return CopyBytes<kEntryExtensionLength>(entry, kEntryExtensionOffset);
}

std::array<u8, kEntryNameLength> EntryNameBytes(std::span<const u8> entry) {
    return CopyBytes<kEntryNameLength>(entry, kEntryNameOffset);
}

u8 EntryAttributes(std::span<const u8> entry) {
    return LoadU8At(entry, kEntryAttributesOffset);
}

u8 EntryCaseFlags(std::span<const u8> entry) {
    return LoadU8At(entry, kEntryCaseFlagsOffset);
}

u16 EntryCreationTime(std::span<const u8> entry) {
    return LoadLe16At(entry, kEntryCreationTimeOffset);
}

u16 EntryCreationDate(std::span<const u8> entry) {
    return LoadLe16At(entry, kEntryCreationDateOffset);
}

u16 EntryAccessDate(std::span<const u8> entry) {
    return LoadLe16At(entry, kEntryAccessDateOffset);
}

u16 EntryWriteTime(std::span<const u8> entry) {
    return LoadLe16At(entry, kEntryWriteTimeOffset);
}

u16 EntryWriteDate(std::span<const u8> entry) {
    return LoadLe16At(entry, kEntryWriteDateOffset);
}

u16 EntryClusterHigh(std::span<const u8> entry) {
    return LoadLe16At(entry, kEntryClusterHighOffset);
}

u16 EntryClusterLow(std::span<const u8> entry) {
    return LoadLe16At(entry, kEntryClusterLowOffset);
}

u32 EntryFirstCluster(std::span<const u8> entry) {
    // High word 0x0001 and low word 0x0005 give 0x00010005, cluster 65541.
    return (static_cast<u32>(EntryClusterHigh(entry)) << 16) | EntryClusterLow(entry);
}

u32 EntryFileSize(std::span<const u8> entry) {
    return LoadLe32At(entry, kEntrySizeOffset);
}

bool IsEndOfDirectoryEntry(std::span<const u8> entry) {
    return EntryFirstByte(entry) == kEntryEndMark;
}

bool IsDeletedEntry(std::span<const u8> entry) {
    return EntryFirstByte(entry) == kEntryDeletedMark;
}

bool IsDotEntry(std::span<const u8> entry) {
    return EntryFirstByte(entry) == kEntryDotMark;
}

DotEntryKind ClassifyDotEntry(std::span<const u8> entry) {
    // IsDotEntry looks at the first byte alone, so an entry can be kDotEntry to ClassifyEntry and
    // still be kNone here.
    if (!IsDirectoryEntry(entry))
        return DotEntryKind::kNone;
    if (NameBytesAre(entry, ".          "))
        return DotEntryKind::kSelf;
    if (NameBytesAre(entry, "..         "))
        return DotEntryKind::kParent;
    return DotEntryKind::kNone;
}

bool IsLongNameEntry(std::span<const u8> entry) {
    return EntryAttributes(entry) == kAttrLongName;
}

bool IsDirectoryEntry(std::span<const u8> entry) {
    return (EntryAttributes(entry) & kAttrDirectory) != 0;
}

bool IsVolumeLabelEntry(std::span<const u8> entry) {
    return IsVolumeLabelAttribute(EntryAttributes(entry));
}

bool IsVolumeLabelAttribute(u8 attributes) {
    // The mask drops only the archive bit: 0x28 becomes 0x08 and passes, while 0x18 keeps its
    // directory bit and fails.
    return (attributes & kAttrHidden) == 0 &&
           (attributes & static_cast<u8>(~kAttrArchive)) == kAttrVolumeLabel;
}

bool HasReservedAttributeBits(u8 attributes) {
    return (attributes & (kAttrReserved40 | kAttrReserved80)) != 0;
}

EntryKind ClassifyEntry(std::span<const u8> entry, bool passesValidityTest) {
    // Deleted and end-mark entries have no kind of their own; callers must test for those marks
    // separately.
    if (!passesValidityTest)
        return EntryKind::kInvalid;
    if (IsLongNameEntry(entry))
        return EntryKind::kLongNamePiece;
    // Tested before the dot entry, so a label whose text starts with '.' stays a label.
    if (IsVolumeLabelEntry(entry))
        return EntryKind::kVolumeLabel;
    if (IsDotEntry(entry))
        return EntryKind::kDotEntry;
    return EntryKind::kFileOrFolder;
}

u8 LongNameSequence(std::span<const u8> entry) {
    return LoadU8At(entry, kSlotSequenceOffset);
}

u8 LongNameOrdinal(std::span<const u8> entry) {
    // Only bit 0x40 is removed: 0x43 gives 3, but the 0xE5 of a deleted slot gives 0xA5, which is
    // no position in the name.
    return static_cast<u8>(LongNameSequence(entry) & ~kSlotLastPieceFlag);
}

bool IsLastLongNamePiece(std::span<const u8> entry) {
    return (LongNameSequence(entry) & kSlotLastPieceFlag) != 0;
}

u8 LongNameChecksum(std::span<const u8> entry) {
    return LoadU8At(entry, kSlotChecksumOffset);
}

u16 LongNameCluster(std::span<const u8> entry) {
    return LoadLe16At(entry, kSlotClusterOffset);
}

std::array<u16, kSlotUnitCount> LongNameUnits(std::span<const u8> entry) {
    std::array<u16, kSlotUnitCount> units{};
    for (std::size_t i = 0; i < kSlotUnitCount; ++i) {
        units[i] = LoadLe16At(entry, kSlotUnitOffsets[i]);
    }
    return units;
}

u8 ShortNameChecksum(const std::array<u8, kEntryNameLength>& nameBytes) {
    u8 sum = 0;
    for (u8 byte : nameBytes) {
        // Rotates the sum right by one bit, then adds the byte modulo 256: sum 0x41 and byte 0x42
        // give 0x80 + 0x20 + 0x42 = 0xE2. Byte order therefore matters, and a deleted entry's
        // overwritten first byte changes the result.
        sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + byte);
    }
    return sum;
}

}  // namespace fatsift
