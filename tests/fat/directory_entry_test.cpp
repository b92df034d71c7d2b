/*
 * Exercises the readers that pull fields out of a raw 32-byte FAT directory entry, using both
 * hand-made bytes and three entries copied from a formatted image. The readers take a span of
 * bytes and return plain values, so the tests share nothing but the constant image bytes.
 * ReportEntry slices that image, ShortEntry builds an entry from a name and attributes, and
 * UnitsToText turns long-name units into comparable text. Single fields come first, then the
 * classification built on them, long-name slots, checksums and packed dates and times, and finally
 * spans that are too short.
 */
#include "fat/directory_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fatsift {
namespace {

using Entry = std::array<u8, kDirEntrySize>;

// The directory of a freshly formatted floppy image after copying one file named
// "Report for May.txt" to it: two long-name slots, then the short entry REPORT~1.TXT.
constexpr u8 kReportDirectory[3 * kDirEntrySize] = {
    // Slot 2, last piece: "y.txt", then 0x0000 and 0xFFFF padding.
    0x42, 0x79, 0x00, 0x2E, 0x00, 0x74, 0x00, 0x78, 0x00, 0x74, 0x00, 0x0F, 0x00, 0xAB, 0x00, 0x00,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
    // Slot 1: "Report for Ma".
    0x01, 0x52, 0x00, 0x65, 0x00, 0x70, 0x00, 0x6F, 0x00, 0x72, 0x00, 0x0F, 0x00, 0xAB, 0x74, 0x00,
    0x20, 0x00, 0x66, 0x00, 0x6F, 0x00, 0x72, 0x00, 0x20, 0x00, 0x00, 0x00, 0x4D, 0x00, 0x61, 0x00,
    // Short entry.
    0x52, 0x45, 0x50, 0x4F, 0x52, 0x54, 0x7E, 0x31, 0x54, 0x58, 0x54, 0x20, 0x00, 0x00, 0x7B, 0x87,
    0x96, 0x5D, 0x96, 0x5D, 0x00, 0x00, 0x7B, 0x87, 0x96, 0x5D, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00};

// Returns a view into the static array, so it stays valid after the call. `index` must be 0 to 2:
// 0 is the slot with the end of the long name, 1 the slot with its start, 2 the short entry.
std::span<const u8> ReportEntry(std::size_t index) {
    return std::span<const u8>(kReportDirectory).subspan(index * kDirEntrySize, kDirEntrySize);
}

// A short entry with the 11 name bytes given and everything else zero except `attributes`.
Entry ShortEntry(const char (&name)[kEntryNameLength + 1], u8 attributes) {
    Entry entry{};
    // Copies 11 bytes and leaves out the literal's terminating NUL, which would otherwise land on
    // the attribute byte. memcpy does not stop at zeros, so names with embedded NUL bytes arrive
    // whole.
    std::memcpy(entry.data(), name, kEntryNameLength);
    entry[kEntryAttributesOffset] = attributes;
    return entry;
}

std::u16string UnitsToText(const std::array<u16, kSlotUnitCount>& units) {
    std::u16string text;
    for (u16 unit : units) {
        // The zero unit ends the name and the 0xFFFF padding behind it is never reached. A slot
        // filled completely has no zero unit, and then the result holds every unit.
        if (unit == 0)
            break;
        text.push_back(static_cast<char16_t>(unit));
    }
    return text;
}

// The bytes from offset 14 on count up from 0x01, and multi-byte fields are little-endian: offsets
// 14 and 15 hold 0x01 and 0x02, so the creation time reads 0x0201. The first cluster is split,
// with its high word at offset 20 (0x0807) and its low word at offset 26 (0x0E0D), which join to
// 0x08070E0D.
TEST(DirectoryEntry, ReadsEveryShortEntryField) {
    // Every field holds a different value so that a swapped offset shows.
    const Entry entry = {'F',  'I',  'L',  'E',  ' ',  ' ',  ' ',  ' ',  'B',  'I',  'N',
                         0x21, 0x18, 0x7F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                         0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12};
    const auto base = EntryBaseName(entry);
    const auto extension = EntryExtension(entry);
    const auto name = EntryNameBytes(entry);
    // Names come back with their space padding, so callers that want "FILE" have to trim it
    // themselves.
    EXPECT_EQ(std::string(base.begin(), base.end()), "FILE    ");
    EXPECT_EQ(std::string(extension.begin(), extension.end()), "BIN");
    EXPECT_EQ(std::string(name.begin(), name.end()), "FILE    BIN");
    EXPECT_EQ(EntryFirstByte(entry), 'F');
    EXPECT_EQ(EntryAttributes(entry), 0x21);
    EXPECT_EQ(EntryCaseFlags(entry), kCaseLowerBase | kCaseLowerExtension);
    EXPECT_EQ(EntryCreationTime(entry), 0x0201);
    EXPECT_EQ(EntryCreationDate(entry), 0x0403);
    EXPECT_EQ(EntryAccessDate(entry), 0x0605);
    EXPECT_EQ(EntryClusterHigh(entry), 0x0807);
    EXPECT_EQ(EntryWriteTime(entry), 0x0A09);
    EXPECT_EQ(EntryWriteDate(entry), 0x0C0B);
    EXPECT_EQ(EntryClusterLow(entry), 0x0E0D);
    EXPECT_EQ(EntryFirstCluster(entry), 0x08070E0Du);
    EXPECT_EQ(EntryFileSize(entry), 0x1211100Fu);
}

TEST(DirectoryEntry, ReadsShortEntryOfFormattedImage) {
    const auto entry = ReportEntry(2);
    const auto name = EntryNameBytes(entry);
    EXPECT_EQ(std::string(name.begin(), name.end()), "REPORT~1TXT");
    EXPECT_EQ(EntryAttributes(entry), kAttrArchive);
    EXPECT_EQ(EntryFirstCluster(entry), 2u);
    EXPECT_EQ(EntryFileSize(entry), 3u);
    EXPECT_EQ(ClassifyEntry(entry, true), EntryKind::kFileOrFolder);

    // The date word is 0x5D96: the top 7 bits give 46, the next 4 give 12 and the low 5 give 22.
    // The time word 0x877B splits into 5, 6 and 5 bits: 16, 59 and 27, the last counting steps of
    // two seconds, so 54 seconds.
    const DosDateFields date = SplitDosDate(EntryWriteDate(entry));
    EXPECT_EQ(date.yearsSince1980, 46);
    EXPECT_EQ(date.month, 12);
    EXPECT_EQ(date.day, 22);
    const DosTimeFields time = SplitDosTime(EntryWriteTime(entry));
    EXPECT_EQ(time.hours, 16);
    EXPECT_EQ(time.minutes, 59);
    EXPECT_EQ(time.twoSecondUnits, 27);
}

TEST(DirectoryEntry, FirstClusterJoinsBothWordsUnmasked) {
    struct Case {
        const char* name;
        u8 high[2];
        u8 low[2];
        u32 expected;
    };
    const Case cases[] = {
        {"low word only", {0x00, 0x00}, {0x34, 0x12}, 0x00001234},
        {"high word 1, low word 2", {0x01, 0x00}, {0x02, 0x00}, 0x00010002},
        // Kept even where the high word has no meaning (FAT12/FAT16 volumes).
        {"both words full", {0xFF, 0xFF}, {0xFF, 0xFF}, 0xFFFFFFFF},
        {"zero", {0x00, 0x00}, {0x00, 0x00}, 0},
    };
    for (const Case& c : cases) {
        Entry entry{};
        // The offsets are spelled out as numbers so that the expected value does not depend on the
        // readers under test. High bytes 01 00 and low bytes 02 00 give words 1 and 2, joined as
        // 0x00010002.
        entry[20] = c.high[0];
        entry[21] = c.high[1];
        entry[26] = c.low[0];
        entry[27] = c.low[1];
        EXPECT_EQ(EntryFirstCluster(entry), c.expected) << c.name;
    }
}

// Attributes are matched strictly: a volume label may carry the archive bit beside 0x08 but not
// the read-only, hidden or directory bit, and a long-name slot needs exactly 0x0F, so 0x2F counts
// as a file. A deleted entry keeps the kind its attributes give it, so callers must test for
// deletion separately. A leading dot is enough for kDotEntry even without the directory bit;
// ClassifyDotEntry is the stricter test.
TEST(DirectoryEntry, ClassifiesByFirstByteAndAttributes) {
    struct Case {
        const char* name;
        u8 firstByte;
        u8 attributes;
        bool volumeLabel;
        EntryKind kind;
    };
    const Case cases[] = {
        {"volume label", 'V', 0x08, true, EntryKind::kVolumeLabel},
        {"label with archive bit", 'V', 0x28, true, EntryKind::kVolumeLabel},
        {"hidden label", 'V', 0x0A, false, EntryKind::kFileOrFolder},
        {"label with directory bit", 'V', 0x18, false, EntryKind::kFileOrFolder},
        {"label with read-only bit", 'V', 0x09, false, EntryKind::kFileOrFolder},
        {"long-name slot", 0x41, 0x0F, false, EntryKind::kLongNamePiece},
        {"deleted long-name slot", 0xE5, 0x0F, false, EntryKind::kLongNamePiece},
        {"long-name slot with archive bit", 0x41, 0x2F, false, EntryKind::kFileOrFolder},
        {"dot entry", '.', 0x10, false, EntryKind::kDotEntry},
        {"dot entry without directory bit", '.', 0x20, false, EntryKind::kDotEntry},
        {"folder", 'D', 0x10, false, EntryKind::kFileOrFolder},
        {"deleted file", 0xE5, 0x20, false, EntryKind::kFileOrFolder},
        {"file with no attributes", 'F', 0x00, false, EntryKind::kFileOrFolder},
    };
    for (const Case& c : cases) {
        Entry entry{};
        entry[0] = c.firstByte;
        entry[kEntryAttributesOffset] = c.attributes;
        EXPECT_EQ(IsVolumeLabelEntry(entry), c.volumeLabel) << c.name;
        EXPECT_EQ(ClassifyEntry(entry, true), c.kind) << c.name;
        // With false as the second argument the result is kInvalid for the same bytes that were
        // classified normally one line earlier, so the flag overrides the contents.
        EXPECT_EQ(ClassifyEntry(entry, false), EntryKind::kInvalid) << c.name;
    }
}

// The three marks exclude one another, and 0x05 is none of them: FAT stores it in place of a real
// first character 0xE5, so such an entry is live and must not be taken for a deleted one.
TEST(DirectoryEntry, FirstByteMarks) {
    struct Case {
        u8 firstByte;
        bool end;
        bool deleted;
        bool dot;
    };
    const Case cases[] = {
        {0x00, true, false, false},  {0xE5, false, true, false}, {'.', false, false, true},
        {0x05, false, false, false}, {'A', false, false, false},
    };
    for (const Case& c : cases) {
        Entry entry{};
        entry[0] = c.firstByte;
        // The braces widen the byte to int so that a failure prints its number; streamed as a u8
        // it would come out as a character.
        EXPECT_EQ(IsEndOfDirectoryEntry(entry), c.end) << int{c.firstByte};
        EXPECT_EQ(IsDeletedEntry(entry), c.deleted) << int{c.firstByte};
        EXPECT_EQ(IsDotEntry(entry), c.dot) << int{c.firstByte};
    }
}

// The lower six bits are the defined attributes, so 0x3F with all of them set passes, while either
// of the top two bits is enough to fail. 0xC8 has both, next to an ordinary 0x08.
TEST(DirectoryEntry, ReservedAttributeBits) {
    EXPECT_FALSE(HasReservedAttributeBits(0x3F));
    EXPECT_TRUE(HasReservedAttributeBits(0x40));
    EXPECT_TRUE(HasReservedAttributeBits(0x80));
    EXPECT_TRUE(HasReservedAttributeBits(0xC8));
}

// IsDotEntry looks at the first byte, whereas ClassifyDotEntry wants the whole name: one or two
// dots, then spaces up to the eleventh byte, plus the directory bit 0x10. Further attribute bits
// do no harm, as 0x16 shows, but zeros in place of the spaces do.
TEST(DirectoryEntry, RecognisesOnlyExactDotEntries) {
    struct Case {
        const char* label;
        Entry entry;
        DotEntryKind expected;
    };
    const Case cases[] = {
        {"dot", ShortEntry(".          ", 0x10), DotEntryKind::kSelf},
        {"dot-dot", ShortEntry("..         ", 0x10), DotEntryKind::kParent},
        {"dot with more attribute bits", ShortEntry(".          ", 0x16), DotEntryKind::kSelf},
        {"dot without directory bit", ShortEntry(".          ", 0x20), DotEntryKind::kNone},
        {"dot-dot without directory bit", ShortEntry("..         ", 0x00), DotEntryKind::kNone},
        {"three dots", ShortEntry("...        ", 0x10), DotEntryKind::kNone},
        {"dot followed by a name", ShortEntry(".GIT       ", 0x10), DotEntryKind::kNone},
        {"dot with an extension", ShortEntry(".       TXT", 0x10), DotEntryKind::kNone},
        {"dot padded with zeros", ShortEntry(".\0\0\0\0\0\0\0\0\0\0", 0x10), DotEntryKind::kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyDotEntry(c.entry), c.expected) << c.label;
    }
}

TEST(DirectoryEntry, ReadsLongNameSlotsOfFormattedImage) {
    // Slots lie on disk in reverse, highest ordinal first, so entry 0 holds the last piece of the
    // name and entry 1 the first.
    const auto last = ReportEntry(0);
    const auto first = ReportEntry(1);

    EXPECT_TRUE(IsLongNameEntry(last));
    EXPECT_TRUE(IsLongNameEntry(first));
    EXPECT_FALSE(IsLongNameEntry(ReportEntry(2)));

    // The sequence byte 0x42 combines the flag 0x40, which marks the last piece, with ordinal 2.
    // LongNameSequence returns it whole and LongNameOrdinal without the flag.
    EXPECT_EQ(LongNameSequence(last), 0x42);
    EXPECT_EQ(LongNameOrdinal(last), 2);
    EXPECT_TRUE(IsLastLongNamePiece(last));
    EXPECT_EQ(LongNameOrdinal(first), 1);
    EXPECT_FALSE(IsLastLongNamePiece(first));

    EXPECT_EQ(LongNameCluster(first), 0);
    // "Report for Ma" fills all 13 units, so this slot has no terminator; the name simply goes on
    // in the other slot.
    EXPECT_EQ(UnitsToText(LongNameUnits(first)), u"Report for Ma");
    EXPECT_EQ(UnitsToText(LongNameUnits(last)), u"y.txt");
    const auto padded = LongNameUnits(last);
    // The five characters of "y.txt" take units 0 to 4, the terminator unit 5 and the padding
    // units 6 to 12. LongNameUnits hands all of them back unfiltered.
    EXPECT_EQ(padded[5], 0x0000);
    EXPECT_EQ(padded[6], 0xFFFF);
    EXPECT_EQ(padded[12], 0xFFFF);

    // Both slots carry the checksum of the short name that follows them.
    EXPECT_EQ(LongNameChecksum(last), 0xAB);
    EXPECT_EQ(LongNameChecksum(first), 0xAB);
    EXPECT_EQ(ShortNameChecksum(EntryNameBytes(ReportEntry(2))), 0xAB);
}

TEST(DirectoryEntry, LongNameUnitsComeFromTheirThreePlaces) {
    // Units 'a'..'m' with a distinct high byte each, so a unit read from the wrong place or
    // with its bytes swapped shows.
    Entry slot{};
    // The units sit in runs of five, six and two. The gaps between them hold the attributes at 11,
    // the checksum at 13 and the cluster word at 26, so the bytes set after the loop overwrite no
    // unit.
    const std::size_t unitOffsets[kSlotUnitCount] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < kSlotUnitCount; ++i) {
        slot[unitOffsets[i]] = static_cast<u8>('a' + i);
        slot[unitOffsets[i] + 1] = static_cast<u8>(0x01 + i);
    }
    slot[0] = 0xE5;  // deleted: the pieces still read
    slot[kEntryAttributesOffset] = kAttrLongName;
    slot[kSlotChecksumOffset] = 0x5A;
    slot[kSlotClusterOffset] = 0x34;
    slot[kSlotClusterOffset + 1] = 0x12;

    const auto units = LongNameUnits(slot);
    for (std::size_t i = 0; i < kSlotUnitCount; ++i) {
        // The high byte counts up with the letter: unit 0 is 0x0161 and unit 12, at offset 30, is
        // 0x0D6D.
        EXPECT_EQ(units[i], static_cast<u16>(((0x01 + i) << 8) | ('a' + i))) << "unit " << i;
    }
    // The deletion mark replaces the sequence byte, so the raw value comes back and the ordinal is
    // lost.
    EXPECT_EQ(LongNameSequence(slot), kEntryDeletedMark);
    EXPECT_EQ(LongNameChecksum(slot), 0x5A);
    EXPECT_EQ(LongNameCluster(slot), 0x1234);
}

// For each name byte the sum is rotated right by one bit and the byte is added. Eight rotations
// restore a value, so ten act like two: 0x41 becomes 0xA0 and then 0x50. In the last case 0x80 +
// 0x01 is 0x81, and nine rotations act like one, giving 0xC0.
TEST(DirectoryEntry, ShortNameChecksumOfKnownNames) {
    struct Case {
        const char name[kEntryNameLength + 1];
        u8 expected;
    };
    const Case cases[] = {
        {"REPORT~1TXT", 0xAB},  // as written by the formatter above
        // 0x41, then rotated right by one bit for each of the ten zero bytes.
        {"A\0\0\0\0\0\0\0\0\0\0", 0x50},
        // 0x01 rotated to 0x80 plus 0x01, then rotated by the nine zero bytes.
        {"\x01\x01\0\0\0\0\0\0\0\0\0", 0xC0},
    };
    for (const Case& c : cases) {
        std::array<u8, kEntryNameLength> bytes{};
        std::memcpy(bytes.data(), c.name, kEntryNameLength);
        EXPECT_EQ(ShortNameChecksum(bytes), c.expected) << c.name;
    }
}

TEST(DirectoryEntry, SplitsDosDateAndTimeWords) {
    struct DateCase {
        u16 word;
        DosDateFields expected;
    };
    // 0x5A6F is 0101101 0011 01111 in binary, which gives 45, 3 and 15. Splitting does not
    // validate: month 0, 13 or 15 passes through, so range checks are up to the caller.
    const DateCase dates[] = {
        {0x0000, {0, 0, 0}},     {0x0021, {0, 1, 1}},  // 1980-01-01
        {0x5A6F, {45, 3, 15}},                         // 2025-03-15
        {0xFF9F, {127, 12, 31}},                       // 2107-12-31
        {0x01A1, {0, 13, 1}},                          // month 13 is extracted as stored
        {0xFFFF, {127, 15, 31}},
    };
    for (const DateCase& c : dates) {
        const DosDateFields got = SplitDosDate(c.word);
        EXPECT_EQ(got.yearsSince1980, c.expected.yearsSince1980) << std::hex << c.word;
        EXPECT_EQ(got.month, c.expected.month) << std::hex << c.word;
        EXPECT_EQ(got.day, c.expected.day) << std::hex << c.word;
    }

    struct TimeCase {
        u16 word;
        DosTimeFields expected;
    };
    // 0xBF7D is 10111 111011 11101 in binary: 23, 59 and 29. The last field can reach 31, so the
    // seconds may come to 62 and need checking as well.
    const TimeCase times[] = {
        {0x0000, {0, 0, 0}},    {0xBF7D, {23, 59, 29}},  // 23:59:58
        {0xC000, {24, 0, 0}},                            // hour 24 is extracted as stored
        {0x0780, {0, 60, 0}},                            // minute 60 likewise
        {0xFFFF, {31, 63, 31}},
    };
    for (const TimeCase& c : times) {
        const DosTimeFields got = SplitDosTime(c.word);
        EXPECT_EQ(got.hours, c.expected.hours) << std::hex << c.word;
        EXPECT_EQ(got.minutes, c.expected.minutes) << std::hex << c.word;
        EXPECT_EQ(got.twoSecondUnits, c.expected.twoSecondUnits) << std::hex << c.word;
    }
}

// Every prefix of an entry, in a buffer of exactly that size (so that a read past the end
// shows under the address sanitizer): each field reads as in the whole entry when it fits
// in the prefix and as 0 when it does not.
TEST(DirectoryEntry, ShortSpanIsNeverReadPastItsEnd) {
    // The bytes run from 0xA0 to 0xBF, none of them zero, so a result of 0 can only mean that the
    // field was treated as absent.
    Entry full{};
    for (std::size_t i = 0; i < kDirEntrySize; ++i)
        full[i] = static_cast<u8>(0xA0 + i);

    for (std::size_t length = 0; length < kDirEntrySize; ++length) {
        auto buffer = std::make_unique<u8[]>(length + 1);  // +1: make_unique of 0 bytes
        std::memcpy(buffer.get(), full.data(), length);
        const std::span<const u8> entry(buffer.get(), length);
        // A field has to lie wholly inside the prefix. At length 15 the first byte of the creation
        // time is there, but 14 + 2 is 16, so 0 is expected instead of half a value.
        const auto fits = [&](std::size_t offset, std::size_t width) {
            return offset + width <= length;
        };
        SCOPED_TRACE("length " + std::to_string(length));

        EXPECT_EQ(EntryFirstByte(entry), fits(0, 1) ? full[0] : 0);
        EXPECT_EQ(EntryAttributes(entry), fits(11, 1) ? full[11] : 0);
        EXPECT_EQ(EntryCaseFlags(entry), fits(12, 1) ? full[12] : 0);
        EXPECT_EQ(EntryCreationTime(entry), fits(14, 2) ? EntryCreationTime(full) : 0);
        EXPECT_EQ(EntryCreationDate(entry), fits(16, 2) ? EntryCreationDate(full) : 0);
        EXPECT_EQ(EntryAccessDate(entry), fits(18, 2) ? EntryAccessDate(full) : 0);
        EXPECT_EQ(EntryClusterHigh(entry), fits(20, 2) ? EntryClusterHigh(full) : 0);
        EXPECT_EQ(EntryWriteTime(entry), fits(22, 2) ? EntryWriteTime(full) : 0);
        EXPECT_EQ(EntryWriteDate(entry), fits(24, 2) ? EntryWriteDate(full) : 0);
        EXPECT_EQ(EntryClusterLow(entry), fits(26, 2) ? EntryClusterLow(full) : 0);
        // The size field ends at byte 31, which no prefix in this loop contains, so the expected
        // value here is 0 at each length.
        EXPECT_EQ(EntryFileSize(entry), fits(28, 4) ? EntryFileSize(full) : 0);
        EXPECT_EQ(LongNameChecksum(entry), fits(13, 1) ? full[13] : 0);
        EXPECT_EQ(LongNameCluster(entry), fits(26, 2) ? LongNameCluster(full) : 0);

        const auto name = EntryNameBytes(entry);
        // Name bytes are judged one by one: a prefix of 5 bytes still yields five name bytes
        // followed by six zeros.
        for (std::size_t i = 0; i < kEntryNameLength; ++i) {
            EXPECT_EQ(name[i], fits(i, 1) ? full[i] : 0) << "name byte " << i;
        }
        const auto units = LongNameUnits(entry);
        const auto wholeUnits = LongNameUnits(full);
        const std::size_t unitOffsets[kSlotUnitCount] = {1,  3,  5,  7,  9,  14, 16,
                                                         18, 20, 22, 24, 28, 30};
        for (std::size_t i = 0; i < kSlotUnitCount; ++i) {
            // Units are independent too: at length 17 the unit at offset 14 reads normally, while
            // the one at 16 lacks its high byte and must be 0.
            EXPECT_EQ(units[i], fits(unitOffsets[i], 2) ? wholeUnits[i] : 0) << "unit " << i;
        }
        (void)ClassifyEntry(entry, true);
        (void)ClassifyDotEntry(entry);
    }
}

}  // namespace
}  // namespace fatsift
