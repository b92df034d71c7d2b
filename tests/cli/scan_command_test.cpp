// The parts of `fatsift scan` that turn what the user typed and what the scan found into
// words: the --range operand and the evidence column.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/scan_command.h"

namespace fatsift {
namespace {

TEST(ScanCommandTest, SectorRangesAreFirstColonCountInDecimal) {
    struct Case {
        const char* text;
        std::optional<std::pair<u64, u64>> range;
    };
    // The limits are those of 64 bits: 18446744073709551614 is accepted as a first sector with a
    // count of 1, the next number is refused, and twenty nines do not fit at all. Signs, spaces, a
    // hex prefix, a missing half or a third part make the whole text invalid instead of being
    // skipped.
    const Case cases[] = {
        {"0:1", std::pair<u64, u64>{0, 1}},
        {"2048:1048576", std::pair<u64, u64>{2048, 1048576}},
        {"18446744073709551614:1", std::pair<u64, u64>{18446744073709551614u, 1}},
        {"18446744073709551615:1", std::nullopt},  // one past the last sector number
        {"99999999999999999999:1", std::nullopt},
        {"5:0", std::nullopt},
        {"5", std::nullopt},
        {":5", std::nullopt},
        {"5:", std::nullopt},
        {"-1:5", std::nullopt},
        {" 1:5", std::nullopt},
        {"1:5 ", std::nullopt},
        {"1:2:3", std::nullopt},
        {"0x10:5", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<SectorRange> parsed = ParseSectorRange(c.text);
        // Has to be an ASSERT: it leaves the test when just one side has a value, so c.range is
        // not dereferenced while empty below.
        ASSERT_EQ(parsed.has_value(), c.range.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->first, c.range->first) << c.text;
            EXPECT_EQ(parsed->count, c.range->second) << c.text;
        }
    }
}

TEST(ScanCommandTest, EvidenceInWords) {
    struct Case {
        u32 type;
        u32 flags;
        u64 directories;
        u8 rootConfirmed;
        u64 matches;
        const char* text;
    };
    // The flags choose the opening words and the counts add to them. A boot sector comes first if
    // there is one, followed by the FATs; without it the text says what the geometry was derived
    // from. Zero counts are left out, and 1 takes the singular, as in "1 directory" against "12
    // directories". A confirmed root with no directory hits reads "its root directory".
    const Case cases[] = {
        {kFat32, kEvidenceCheckedFat32Volume, 0, 0, 0, "boot sector and backup, both FATs"},
        {kFat32, kEvidenceFat32Boot | kEvidenceFirstFat | kEvidenceSecondFat, 12, 0, 3,
         "boot sector, both FATs, 12 directories, 3 files found by content"},
        {kFat32, kEvidenceFat32BackupBoot | kEvidenceFirstFat, 1, 0, 0,
         "backup boot sector, first FAT, 1 directory"},
        {kFat16, kEvidenceFat16Boot, 0, 0, 0, "boot sector, FATs not found"},
        {kFat32, kEvidenceDirectories | kEvidenceBothFats, 212, 0, 0,
         "no boot sector: geometry from 212 directories and a FAT pair"},
        {kFat32, kEvidenceDirectories, 2, 0, 1,
         "no boot sector: geometry from 2 directories, 1 file found by content"},
        {kFat32, kEvidenceSecondFat, 0, 0, 0, "no boot sector: geometry from the second FAT"},
        {kFat16, kEvidenceDirectories, 0, 1, 0, "no boot sector: geometry from its root directory"},
        {kFat32, 0, 0, 0, 0, "no boot sector, no FAT and no directory"},
    };
    for (const Case& c : cases) {
        // A fresh candidate per case; fields other than the five set below keep their defaults, so
        // the text must follow from these five.
        CFATSearchedPartitionInfo candidate;
        candidate.fatType = c.type;
        candidate.evidenceFlags = c.flags;
        candidate.directoryHits = c.directories;
        candidate.rootConfirmed = c.rootConfirmed;
        candidate.signatureMatches = c.matches;
        EXPECT_EQ(EvidenceText(candidate), c.text);
    }
}

}  // namespace
}  // namespace fatsift
