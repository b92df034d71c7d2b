/*
 * Checks the test for forbidden characters in a name and the repair that trims trailing spaces and
 * puts an underscore in place of each forbidden character. The repair has a length limit, tested
 * from both sides.
 */
#include "entry/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace fatsift {
namespace {

TEST(FileName, ValidNamesHoldNoForbiddenCharacter) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"report.doc", true}, {"#OO.TXT", true}, {"a b", true},   {"", false},    {"a?b", false},
        {"a*b", false},       {"a|b", false},    {"a\\b", false}, {"a/b", false}, {"C:x", false},
        {"a\"b", false},      {"a<b", false},    {"a>b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidFileName(c.text), c.expected) << c.text;
    }
    EXPECT_FALSE(IsValidFileName(static_cast<const char*>(nullptr)));
}

TEST(FileName, RepairTrimsAndReplaces) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Eleven bytes go into the second case and eleven come out, one underscore each. The last name
    // has 259 bytes, the longest repaired here.
    const Case cases[] = {
        {"A?B*C  ", "A_B_C"},
        {"\x01x\\/:\"<>|\r\n", "_x_________"},
        {"   ", ""},
        {"plain", "plain"},
        {std::string(258, 'a') + "?", std::string(258, 'a') + "_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RepairFileName(c.name), c.expected) << c.name;
    }
}

TEST(FileName, RepairOfTwoHundredSixtyBytesKeepsTheName) {
    const std::string name = std::string(259, 'a') + "?";
    // At 260 bytes the name comes back unchanged, question mark included.
    EXPECT_EQ(RepairFileName(name), name);
    // The length counts after the trailing spaces are gone.
    const std::string padded = std::string(258, 'a') + "?   ";
    // 262 bytes shrink to 259 after trimming, so the question mark is replaced.
    EXPECT_EQ(RepairFileName(padded), std::string(258, 'a') + "_");
}

}  // namespace
}  // namespace fatsift
