// Readers for the 32-byte FAT directory entry: short entries, long-name slots and their marks.
// The fields of the DOS date and time words are split by platform/dos_time.h.
//
// Every reader takes the entry as a span. A span shorter than kDirEntrySize is never read
// past its end: a field that does not fit in it reads as 0 (name bytes as 0 as well), so the
// predicates answer for such a span as they would for an entry whose missing bytes are zero.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "fatsift/types.h"
#include "platform/dos_time.h"

namespace fatsift {

inline constexpr std::size_t kDirEntrySize = 32;

// Byte offsets of the short entry's fields.
inline constexpr std::size_t kEntryNameOffset = 0;
inline constexpr std::size_t kEntryBaseNameLength = 8;
inline constexpr std::size_t kEntryExtensionOffset = 8;
inline constexpr std::size_t kEntryExtensionLength = 3;
inline constexpr std::size_t kEntryNameLength = kEntryBaseNameLength + kEntryExtensionLength;
inline constexpr std::size_t kEntryAttributesOffset = 11;
inline constexpr std::size_t kEntryCaseFlagsOffset = 12;
inline constexpr std::size_t kEntryCreationTenthsOffset = 13;
inline constexpr std::size_t kEntryCreationTimeOffset = 14;
inline constexpr std::size_t kEntryCreationDateOffset = 16;
inline constexpr std::size_t kEntryAccessDateOffset = 18;
inline constexpr std::size_t kEntryClusterHighOffset = 20;
inline constexpr std::size_t kEntryWriteTimeOffset = 22;
inline constexpr std::size_t kEntryWriteDateOffset = 24;
inline constexpr std::size_t kEntryClusterLowOffset = 26;
inline constexpr std::size_t kEntrySizeOffset = 28;

// Byte offsets of the long-name slot's fields.
inline constexpr std::size_t kSlotSequenceOffset = 0;
inline constexpr std::size_t kSlotChecksumOffset = 13;
inline constexpr std::size_t kSlotClusterOffset = 26;
inline constexpr std::size_t kSlotUnitCount = 13;
// Where a slot's 13 UTF-16 units lie, in name order: bytes 1-10, 14-25 and 28-31.
inline constexpr std::array<std::size_t, kSlotUnitCount> kSlotUnitOffsets = {
    1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Special values of an entry's first byte.
inline constexpr u8 kEntryEndMark = 0x00;      // this entry and all after it are unused
inline constexpr u8 kEntryE5Escape = 0x05;     // a name whose first byte really is 0xE5
inline constexpr u8 kEntryDotMark = '.';       // "." or ".." of a subdirectory
inline constexpr u8 kEntryDeletedMark = 0xE5;  // deleted entry (or deleted long-name slot)

// Attribute bits (byte 11).
enum EntryAttribute : u8 {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolumeLabel = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    kAttrReserved40 = 0x40,
    kAttrReserved80 = 0x80,
    // The whole byte of a long-name slot.
    kAttrLongName = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrVolumeLabel,
};

// Case flags (byte 12): parts of the short name to show in lower case.
enum EntryCaseFlag : u8 {
    kCaseLowerBase = 0x08,
    kCaseLowerExtension = 0x10,
};

// Added to the sequence number of the slot stored first, which holds the end of the name.
inline constexpr u8 kSlotLastPieceFlag = 0x40;

// How the directory walks sort an entry, in the order in which they test it.
enum class EntryKind {
    kInvalid,
    kLongNamePiece,
    kVolumeLabel,
    kDotEntry,
    kFileOrFolder,
};

enum class DotEntryKind {
    kNone,
    kSelf,    // "." followed by ten spaces, directory bit set
    kParent,  // ".." followed by nine spaces, directory bit set
};

// --- Short entry fields -------------------------------------------------------------------

u8 EntryFirstByte(std::span<const u8> entry);
// Bytes 0-7 and 8-10 as stored, padding spaces included.
std::array<u8, kEntryBaseNameLength> EntryBaseName(std::span<const u8> entry);
std::array<u8, kEntryExtensionLength> EntryExtension(std::span<const u8> entry);
// Bytes 0-10: base name and extension together (a volume label's 11 characters).
std::array<u8, kEntryNameLength> EntryNameBytes(std::span<const u8> entry);
u8 EntryAttributes(std::span<const u8> entry);
u8 EntryCaseFlags(std::span<const u8> entry);
u16 EntryCreationTime(std::span<const u8> entry);
u16 EntryCreationDate(std::span<const u8> entry);
u16 EntryAccessDate(std::span<const u8> entry);
u16 EntryWriteTime(std::span<const u8> entry);
u16 EntryWriteDate(std::span<const u8> entry);
u16 EntryClusterHigh(std::span<const u8> entry);
u16 EntryClusterLow(std::span<const u8> entry);
// (high word << 16) | low word, for every FAT type: the high word is not masked off on
// FAT12/FAT16 volumes.
u32 EntryFirstCluster(std::span<const u8> entry);
u32 EntryFileSize(std::span<const u8> entry);

// --- Marks and kinds ----------------------------------------------------------------------

bool IsEndOfDirectoryEntry(std::span<const u8> entry);  // first byte 0x00
bool IsDeletedEntry(std::span<const u8> entry);         // first byte 0xE5
bool IsDotEntry(std::span<const u8> entry);             // first byte '.'
// The exact "." / ".." entries that open a subdirectory's first cluster.
DotEntryKind ClassifyDotEntry(std::span<const u8> entry);
bool IsLongNameEntry(std::span<const u8> entry);  // attributes exactly 0x0F
bool IsDirectoryEntry(std::span<const u8> entry);
bool IsVolumeLabelEntry(std::span<const u8> entry);
// Hidden bit clear and, with the archive bit ignored, exactly the volume-label bit: 0x08 or
// 0x28.
bool IsVolumeLabelAttribute(u8 attributes);
// Bit 0x40 or 0x80 set: never carried by a valid entry.
bool HasReservedAttributeBits(u8 attributes);

// The kind of an entry as the directory walks test it: kInvalid when `passesValidityTest` is
// false, then long-name piece, volume label, dot entry (first byte '.'), file or folder.
EntryKind ClassifyEntry(std::span<const u8> entry, bool passesValidityTest);

// --- Long-name slots ----------------------------------------------------------------------

u8 LongNameSequence(std::span<const u8> entry);  // raw byte 0 (0xE5 once deleted)
// The sequence number without the last-piece flag.
u8 LongNameOrdinal(std::span<const u8> entry);
bool IsLastLongNamePiece(std::span<const u8> entry);
u8 LongNameChecksum(std::span<const u8> entry);
u16 LongNameCluster(std::span<const u8> entry);  // 0 in a well-formed slot
// The slot's 13 UTF-16 code units from bytes 1-10, 14-25 and 28-31, in name order, as stored
// (a 0x0000 unit ends the name, 0xFFFF units pad after it).
std::array<u16, kSlotUnitCount> LongNameUnits(std::span<const u8> entry);
// The checksum a slot carries for the short entry whose 11 name bytes are given.
u8 ShortNameChecksum(const std::array<u8, kEntryNameLength>& nameBytes);

}  // namespace fatsift
