/*
 * Checks the readers of a recycle-bin info record against byte images that InfoRecord builds in
 * memory. IsValidInfo, ParseInfo and ExtractItemPath work on the same layout: the version in the
 * first 8 bytes, the item size at 8, and the path at byte 24 in version 1 or, behind its length,
 * at 28 in version 2. The last two part ways at the edges. ParseInfo refuses a record above 1024
 * bytes and gives an empty name for an item in the drive root, while ExtractItemPath cuts the
 * record at 1024 bytes and does find that name.
 */
#include "recycle/recycle_bin_info.h"

#include <gtest/gtest.h>

#include <string>

#include "recycle_bin_fixture.h"

namespace fatsift::testing {
namespace {

TEST(InfoRecord, ValidityLooksAtVersionDriveAndLength) {
    struct Case {
        const char* label;
        std::vector<u8> bytes;
        bool valid;
    };
    // The version is a little-endian 64-bit field, so byte 4 is the lowest byte of its upper half.
    // The field then reads 1 + 7 * 2^32 and must still pass as version 1.
    std::vector<u8> highVersionHalf = InfoRecord(1, 10, u"C:\\a.txt");
    highVersionHalf[4] = 7;  // only the low 32 bits count
    // In version 2 the 'C' is at byte 28, ':' at 30 and '\' at 32, so the backslash ends at byte
    // 34. With 33 bytes the record stops in the middle of it.
    std::vector<u8> short33 = InfoRecord(2, 10, u"C:\\a.txt");
    short33.resize(33);
    // Version 1 normally has its backslash at 28, which holds 'x' here. The one at 32 is where
    // version 2 keeps it, so the colon and backslash checks are not tied to a single layout.
    std::vector<u8> mixed = InfoRecord(1, 10, u"C:xx\\a.txt");  // ':' at 26, '\' at 32
    const Case cases[] = {
        {"Version1", InfoRecord(1, 10, u"C:\\a.txt"), true},
        {"Version2", InfoRecord(2, 10, u"C:\\a.txt"), true},
        {"HighVersionHalfIgnored", highVersionHalf, true},
        {"ColonAndBackslashFromDifferentLayouts", mixed, true},
        {"Version3", InfoRecord(3, 10, u"C:\\a.txt"), false},
        {"Version0", InfoRecord(0, 10, u"C:\\a.txt"), false},
        {"NoDriveColon", InfoRecord(1, 10, u"\\\\srv\\a.txt"), false},
        {"ForwardSlash", InfoRecord(2, 10, u"C:/a.txt"), false},
        {"ShorterThan34", short33, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidInfo(c.bytes.data(), c.bytes.size()), c.valid) << c.label;
    }
    EXPECT_FALSE(IsValidInfo(nullptr, 100));
}

TEST(InfoRecord, ParseGivesFullPathAndItemName) {
    struct Case {
        const char* label;
        std::vector<u8> bytes;
        const char* name;
        const char* fullPath;
    };
    const Case cases[] = {
        {"Version1", InfoRecord(1, 10, u"C:\\Users\\Bob\\Notes\\a.txt"), "a.txt",
         "C:\\Users\\Bob\\Notes\\a.txt"},
        {"Version2", InfoRecord(2, 10, u"C:\\Users\\Bob\\Notes\\a.txt"), "a.txt",
         "C:\\Users\\Bob\\Notes\\a.txt"},
        {"NonAscii", InfoRecord(2, 10, u"D:\\Dokumente\\\u00dcbersicht.txt"),
         "\xc3\x9c"
         "bersicht.txt",
         "D:\\Dokumente\\\xc3\x9c"
         "bersicht.txt"},
        // The last '\' is the drive's own: stepping back meets ':' first.
        {"ItemInDriveRoot", InfoRecord(1, 10, u"C:\\a.txt"), "", "C:\\a.txt"},
    };
    for (const Case& c : cases) {
        // The old content lets the drive-root case show that ParseInfo writes an empty name and
        // does not just leave the string alone.
        std::string name = "stale";
        std::string fullPath = "stale";
        ASSERT_TRUE(ParseInfo(c.bytes.data(), c.bytes.size(), name, fullPath)) << c.label;
        EXPECT_EQ(name, c.name) << c.label;
        EXPECT_EQ(fullPath, c.fullPath) << c.label;
    }
}

TEST(InfoRecord, ParseRefusesInvalidAndOversizedRecords) {
    std::string name = "kept";
    std::string fullPath = "kept";
    const std::vector<u8> version3 = InfoRecord(3, 10, u"C:\\d\\a.txt");
    EXPECT_FALSE(ParseInfo(version3.data(), version3.size(), name, fullPath));
    std::vector<u8> oversized = InfoRecord(2, 10, u"C:\\d\\a.txt");
    // Only zero bytes are added, so the record is refused for its size alone: 1025 is one above
    // the limit.
    oversized.resize(1025);
    EXPECT_FALSE(ParseInfo(oversized.data(), oversized.size(), name, fullPath));
    // A refused record must leave both outputs as the caller had them.
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(fullPath, "kept");
}

TEST(InfoRecord, TextsEndAtTheWindowWhenThePathHasNoTerminator) {
    // 28 header bytes + 498 units fill the 1024-byte window exactly, with no zero after them.
    const std::u16string path = u"C:\\dir\\" + std::u16string(491, u'n');
    const std::vector<u8> record = InfoRecord(2, 10, path, /*terminate=*/false);
    ASSERT_EQ(record.size(), 1024u);
    std::string name;
    std::string fullPath;
    // No zero stops the reader here, so the text has to end by the record's size; looking further
    // would run past the vector.
    ASSERT_TRUE(ParseInfo(record.data(), record.size(), name, fullPath));
    EXPECT_EQ(name, std::string(491, 'n'));
    EXPECT_EQ(fullPath, "C:\\dir\\" + std::string(491, 'n'));

    const auto item = ExtractItemPath(record);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->name, std::string(491, 'n'));
    EXPECT_EQ(item->path, path);

    // A longer record is only ever looked at through its first 1024 bytes.
    const std::vector<u8> longer = InfoRecord(1, 10, u"C:\\dir\\" + std::u16string(800, u'm'));
    // The record has 24 + 2 * 808 = 1640 bytes. The window holds 512 units, of which 12 are header
    // and 7 are "C:\dir\", so 493 of the 800 letters remain.
    const auto cut = ExtractItemPath(longer);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->name, std::string(512 - 12 - 7, 'm'));
}

TEST(InfoRecord, ItemPathNeedsDriveBeforeLastBackslashAndAName) {
    struct Case {
        const char* label;
        std::vector<u8> bytes;
        bool found;
        const char* name;
        std::u16string path;
    };
    std::vector<u8> version3 = InfoRecord(3, 10, u"C:\\d\\a.txt");
    // The last record has two bytes, fewer than the version field itself, so its length has to be
    // checked before the version is read.
    const Case cases[] = {
        {"Version1", InfoRecord(1, 10, u"C:\\Users\\a.txt"), true, "a.txt", u"C:\\Users\\a.txt"},
        {"Version2", InfoRecord(2, 10, u"E:\\x\\y\\b"), true, "b", u"E:\\x\\y\\b"},
        {"DriveRootItem", InfoRecord(2, 10, u"C:\\a.txt"), true, "a.txt", u"C:\\a.txt"},
        {"NoDrive", InfoRecord(2, 10, u"\\\\srv\\share\\a.txt"), false, "", u""},
        {"NothingAfterLastBackslash", InfoRecord(2, 10, u"C:\\Users\\"), false, "", u""},
        {"Version3", version3, false, "", u""},
        {"TooShortForVersion", std::vector<u8>{1, 0}, false, "", u""},
    };
    for (const Case& c : cases) {
        const auto item = ExtractItemPath(c.bytes);
        ASSERT_EQ(item.has_value(), c.found) << c.label;
        if (item) {
            EXPECT_EQ(item->name, c.name) << c.label;
            EXPECT_EQ(item->path, c.path) << c.label;
        }
    }
}

}  // namespace
}  // namespace fatsift::testing
