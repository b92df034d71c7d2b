/*
 * Checks how names are made fit for the output folder: SafeName replaces what a file name must not
 * hold and cuts it to the byte limit, and NumberedName adds a number to a name that is already
 * safe. Both are run over tables of inputs with exact results, and both must stay within
 * kMaxNameBytes without splitting a UTF-8 character.
 */
#include "host/safe_name.h"

#include <gtest/gtest.h>

#include <string>

namespace fatsift {
namespace {

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

struct NameCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(SafeName, Rule) {
    // Bytes that are not valid UTF-8 become one underscore each, while a valid C1 control of two
    // bytes becomes a single one. In LongCutAtACharacter, 128 characters of two bytes make 256, so
    // 127 remain, which is 254 bytes.
    const NameCase cases[] = {
        {"Ordinary", "REPORT.TXT", "REPORT.TXT"},
        {"Unicode", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt",
         "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt"},
        {"FourByteCharacter", "\xF0\x9F\x93\xB7.jpg", "\xF0\x9F\x93\xB7.jpg"},
        {"Empty", "", "_"},
        {"Dot", ".", "_"},
        {"DotDot", "..", "__"},
        {"ThreeDotsAreAName", "...", "..."},
        {"HiddenName", ".profile", ".profile"},
        {"Slash", "a/b", "a_b"},
        {"Backslash", "a\\b", "a_b"},
        {"ClimbingPath", "../../etc/passwd", ".._.._etc_passwd"},
        {"ControlCharacters", "tab\there\nnew\x1B[31m", "tab_here_new_[31m"},
        {"Nul", std::string("nul\0byte", 8), "nul_byte"},
        {"Delete", "\x7F", "_"},
        {"C1Control", "a\xC2\x85z", "a_z"},
        {"InvalidBytes", "\xFF\xFEok", "__ok"},
        {"OverlongSlash", "\xC0\xAF", "__"},
        {"Surrogate", "\xED\xA0\x80x", "___x"},
        {"CutSequence", "ab\xE2\x82", "ab__"},
        {"Long", Repeat("a", 300), Repeat("a", 255)},
        {"LongKeepsItsExtension", Repeat("a", 300) + ".txt", Repeat("a", 251) + ".txt"},
        {"LongCutAtACharacter", Repeat("\xC3\xA9", 128), Repeat("\xC3\xA9", 127)},
        {"LongExtensionIsNotKept", Repeat("a", 250) + "." + Repeat("b", 20),
         Repeat("a", 250) + "." + Repeat("b", 4)},
        {"ExactlyTheLimit", Repeat("a", 255), Repeat("a", 255)},
    };
    for (const NameCase& c : cases) {
        const std::string safe = SafeName(c.input);
        EXPECT_EQ(safe, c.expected) << c.name;
        EXPECT_LE(safe.size(), kMaxNameBytes) << c.name;
        // Applying the rule to its own result must change nothing, so a name can pass through it
        // twice.
        EXPECT_EQ(SafeName(safe), safe) << c.name << " is not stable";
    }
}

TEST(NumberedName, InsertsTheNumberBeforeTheExtension) {
    struct Case {
        const char* name;
        std::string safeName;
        unsigned number;
        std::string expected;
    };
    const Case cases[] = {
        {"WithExtension", "report.txt", 1, "report (1).txt"},
        {"WithoutExtension", "notes", 2, "notes (2)"},
        {"HiddenName", ".profile", 1, ".profile (1)"},
        {"LastExtensionOnly", "archive.tar.gz", 3, "archive.tar (3).gz"},
        {"CutToTheLimit", Repeat("a", 251) + ".txt", 12, Repeat("a", 246) + " (12).txt"},
        {"CutAtACharacter", Repeat("\xC3\xA9", 127), 1, Repeat("\xC3\xA9", 125) + " (1)"},
    };
    for (const Case& c : cases) {
        // The number's room comes out of the stem: in CutToTheLimit, 255 less 5 bytes for the
        // number and 4 for .txt leaves 246. In CutAtACharacter 251 bytes are left, which hold 125
        // whole characters.
        const std::string numbered = NumberedName(c.safeName, c.number);
        EXPECT_EQ(numbered, c.expected) << c.name;
        EXPECT_LE(numbered.size(), kMaxNameBytes) << c.name;
    }
}

}  // namespace
}  // namespace fatsift
