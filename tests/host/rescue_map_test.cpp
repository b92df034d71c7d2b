// Maps of unreadable ranges, read from and written in the rescue map text format.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/rescue_map.h"

namespace fatsift {
namespace {

RescueMapReadResult Read(const std::string& text) {
    std::istringstream in(text);
    return ReadRescueMap(in);
}

TEST(RescueMap, ReadsTheFailedBlocksOfAMap) {
    const RescueMapReadResult read = Read(
        "# written during a rescue\n"
        "# current_pos  current_status  current_pass\n"
        "0x00030000     /               2\n"
        "#      pos        size  status\n"
        "0x00000000  0x00010000  +\n"
        "0x00010000  0x00000200  -   # a bad sector\n"
        "0x00010200  0x00000400  /\n"
        "0x00010600  0x00000A00  *\n"
        "0x00011000  0x00001000  ?\n"
        "0x00012000  512  -\n"    // decimal
        "0x00012200  01000  +\n"  // octal
        "\n"
        "   0x00012400 0x200 -\n");  // leading blanks
    ASSERT_TRUE(read.ok) << read.error;
    // The ranges are half open, and touching blocks are joined. The blocks marked -, / and * run
    // from 0x10000 to 0x11000 without a gap and give one range; the ? block that follows is
    // untried, not unreadable. 01000 is octal for 512, so the + block ends at 0x12400, where the
    // last range starts.
    EXPECT_EQ(read.unreadable,
              (std::vector<ByteRange>{{0x10000, 0x11000}, {0x12000, 0x12200}, {0x12400, 0x12600}}));
}

TEST(RescueMap, AStatusLineOfTwoFieldsAndNoBlocksIsAnEmptyMap) {
    const RescueMapReadResult read = Read("0 ?\n");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_TRUE(read.unreadable.empty());
}

TEST(RescueMap, WhatIsNoMapSaysWhichLine) {
    const struct {
        const char* text;
        // Matched as a part of the message. The number counts comment and blank lines too where
        // they occur, and the two size-related cases differ: 0xFFFFFFFFFFFFFF00 fits 64 bits but
        // its end does not, while 0x1FFFFFFFFFFFFFFFF is already too large to be a number.
        const char* error;
    } cases[] = {
        {"", "no status line"},
        {"# only comments\n\n", "no status line"},
        {"pos size status\n", "line 1: not a status line"},
        {"0 + 1\n0x0 0x200\n", "line 2: not a block line"},
        {"0 + 1\n0x0 0x200 x\n", "line 2: not a block line"},
        {"0 + 1\n0x0 -512 -\n", "line 2: not a block line"},
        {"0 + 1\n0x0 0x200g -\n", "line 2: not a block line"},
        {"0 + 1\n0x0 0x200 - extra\n", "line 2: not a block line"},
        {"0 + 1\n0xFFFFFFFFFFFFFF00 0x200 -\n", "line 2: the block reaches past"},
        {"0 + 1\n0x1FFFFFFFFFFFFFFFF 0x200 -\n", "line 2: not a block line"},
    };
    for (const auto& c : cases) {
        const RescueMapReadResult read = Read(c.text);
        EXPECT_FALSE(read.ok) << c.text;
        EXPECT_NE(read.error.find(c.error), std::string::npos) << c.text << ": " << read.error;
    }
}

TEST(RescueMap, WritesTheWholeMediumInOrderWithoutGaps) {
    BadSectorMap map;
    map.MarkRead(0, 0x1000);
    map.MarkBad(0x1000, 0x1200);
    map.MarkRead(0x1200, 0x1800);
    // Skipped ranges are written with - like bad ones, so they come back as unreadable.
    map.MarkSkipped(0x4000, 0x4400);
    map.MarkRead(0x5000, 0x6000);
    std::ostringstream out;
    // The medium's size is needed for the tail: the map knows nothing past 0x6000, so the last
    // 0x2000 bytes become a ? block. The gap from 0x1800 to 0x4000 is filled in the same way.
    WriteRescueMap(out, "card.img", map, 0x8000);
    const std::string text = out.str();
    EXPECT_NE(text.find("0x00000000  0x00001000  +\n"
                        "0x00001000  0x00000200  -\n"
                        "0x00001200  0x00000600  +\n"
                        "0x00001800  0x00002800  ?\n"
                        "0x00004000  0x00000400  -\n"
                        "0x00004400  0x00000C00  ?\n"
                        "0x00005000  0x00001000  +\n"
                        "0x00006000  0x00002000  ?\n"),
              std::string::npos)
        << text;
    // Read back, the unreadable ranges are those of the map.
    std::istringstream in(text);
    const RescueMapReadResult read = ReadRescueMap(in);
    ASSERT_TRUE(read.ok) << read.error;
    // This holds because the ? blocks added for the gaps are not taken as unreadable on reading.
    EXPECT_EQ(read.unreadable, map.Unreadable());
}

TEST(RescueMap, AnUnreadMediumIsOneUntriedBlock) {
    BadSectorMap map;
    std::ostringstream out;
    WriteRescueMap(out, "card.img", map, 0x200000);
    // The leading newline in the pattern ties the block to the start of a line.
    EXPECT_NE(out.str().find("\n0x00000000  0x00200000  ?\n"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace fatsift
