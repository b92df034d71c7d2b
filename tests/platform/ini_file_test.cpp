/*
 * Checks the reading of numbers and texts from INI files, including files that are absent or carry
 * a byte order mark. The fixture writes one file full of odd shapes: repeated keys and sections, a
 * broken header, stray quotes, an overlong value. The tables then look up one key at a time with a
 * default that appears nowhere in the file, which tells a fallback from a value really read.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include "platform/test_env.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::TempDir;

// 772 characters in all, so a fixed-size value buffer would cut it short.
const std::string kLongFilter = ";" + std::string(770, 'n') + ";";

class IniFile : public ::testing::Test {
protected:
    // The last lines end in LF alone and the others in CRLF, so both endings are read from one
    // file.
    void SetUp() override {
        path_ = testing::WriteFile(dir_.File("settings.ini"),
                                   "; a comment line\r\n"
                                   "orphan=9\r\n"
                                   "[Register]\r\n"
                                   "bRevise = 0\r\n"
                                   "  Plain=  +17 apples  \r\n"
                                   "negative=-25\r\n"
                                   "word=yes\r\n"
                                   "empty=\r\n"
                                   "hex=0x10\r\n"
                                   "huge=4294967297\r\n"
                                   "nokey\r\n"
                                   "quoted=\"  spaced  \"\r\n"
                                   "halfquoted=\"open\r\n"
                                   "comment=1 ;not a comment\r\n"
                                   "#hash=3\r\n"
                                   "bRevise=5\r\n"
                                   "[broken\r\n"
                                   "afterBroken=6\r\n"
                                   "[Filter]\r\n"
                                   "FATFilterName=;Windows;Program Files;\r\n"
                                   "long=" +
                                       kLongFilter +
                                       "\n"
                                       "[register]\n"
                                       "second=8\n");
    }

    TempDir dir_;
    std::string path_;
};

TEST_F(IniFile, ReadsNumbersLikePrivateProfileInt) {
    struct Case {
        const char* section;
        const char* key;
        int expected;
    };
    // Text without leading digits counts as 0, but no text at all gives the default: compare
    // "word" with "empty". "hex" stops at the x and leaves 0, and "huge" is 2^32 + 1, which leaves
    // 1. "second" exists only under the later [register], which the search never reaches.
    const Case cases[] = {
        {"register", "bRevise", 0},      // names ignore case; the first key wins
        {"REGISTER", "BREVISE", 0},      //
        {"register", "plain", 17},       // sign and leading digits, the rest ignored
        {"register", "negative", -25},   //
        {"register", "word", 0},         // not a number
        {"register", "hex", 0},          // decimal only
        {"register", "huge", 1},         // taken modulo 2^32
        {"register", "empty", -7},       // empty value: the default
        {"register", "nokey", -7},       // key without '='
        {"register", "comment", 1},      // no comments after a value
        {"register", "#hash", 3},        // only ';' starts a comment
        {"register", "afterBroken", 6},  // a broken header does not end the section
        {"register", "second", -7},      // a repeated section is not searched
        {"register", "missing", -7},     //
        {"nosection", "bRevise", -7},    //
        {"", "orphan", -7},              // keys before any section belong to none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ReadIniInt(path_, c.section, c.key, -7), c.expected);
    }
}

TEST_F(IniFile, ReadsTextsTrimmedAndUnquoted) {
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    };
    // Blanks around a value are trimmed before a matching pair of quotes is removed, so blanks
    // inside the quotes stay; a lone quote is kept as text. Unlike ReadIniInt, a key with an empty
    // value or no '=' counts as found and gives "", so only "missing" yields the default.
    const Case cases[] = {
        {"filter", "fatfiltername", ";Windows;Program Files;"},
        {"Filter", "long", kLongFilter},  // far beyond 200 characters
        {"register", "plain", "+17 apples"},
        {"register", "quoted", "  spaced  "},
        {"register", "halfquoted", "\"open"},
        {"register", "comment", "1 ;not a comment"},
        {"register", "empty", ""},
        {"register", "nokey", ""},
        {"register", "missing", "dflt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ReadIniString(path_, c.section, c.key, "dflt"), c.expected);
    }
}

TEST(IniFileMissing, GivesTheDefaults) {
    TempDir dir;
    EXPECT_EQ(ReadIniInt(dir.File("Config.dat"), "register", "bRevise", 1), 1);
    EXPECT_EQ(ReadIniString(dir.File("Config.dat"), "Filter", "FATFilterName", ""), "");
    // Linux lets a folder be opened for reading and fails only at the read, so this reaches a
    // later failure than a missing file does.
    EXPECT_EQ(ReadIniInt(dir.path(), "register", "bRevise", 4), 4);  // a folder, not a file
}

TEST(IniFileEncoding, ReadsByteOrderMarkedFiles) {
    TempDir dir;
    const std::string utf8 =
        testing::WriteFile(dir.File("utf8.ini"), "\xEF\xBB\xBF[register]\nbRevise=3\n");
    // If the mark were not skipped, its three bytes would stand before '[', the header would not
    // match and the default 1 would come back.
    EXPECT_EQ(ReadIniInt(utf8, "register", "bRevise", 1), 3);

    std::string utf16 = "\xFF\xFE";
    // Builds little-endian UTF-16 by adding a zero high byte to each character. That works because
    // every character here is below 0x100: FC becomes FC 00, which is U+00FC.
    for (const char c : std::string("[Filter]\r\nFATFilterName=;\xFC;\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    const std::string wide = testing::WriteFile(dir.File("utf16.ini"), utf16);
    // Text from a UTF-16 file is returned as UTF-8, so FC 00 comes out as C3 BC.
    EXPECT_EQ(ReadIniString(wide, "Filter", "FATFilterName", ""), ";\xC3\xBC;");
}

}  // namespace
}  // namespace fatsift
