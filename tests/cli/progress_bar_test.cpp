#include "cli/progress_bar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <ostream>
#include <string>

namespace fatsift {
namespace {

struct LineCase {
    const char* name;
    std::string label;
    double fraction;
    std::string detail;
    unsigned width;
    std::string line;
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgressLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLineTest, FitsTheWidth) {
    const LineCase& c = GetParam();
    EXPECT_EQ(RenderProgressLine(c.label, c.fraction, c.detail, c.width), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressLineTest,
    ::testing::Values(
        // The bar is at most 40 wide; the line stays one column short of the terminal.
        LineCase{"Wide", "Searching", 0.5, "12 entries", 80,
                 "Searching [####################....................]  50%  12 entries"},
        LineCase{"Empty", "Searching", 0, "", 40, "Searching [......................]   0%"},
        LineCase{"Done", "Searching", 1, "", 40, "Searching [######################] 100%"},
        LineCase{"ClampedAbove", "S", 7.5, "", 20, "S [##########] 100%"},
        LineCase{"ClampedBelow", "S", -2, "", 20, "S [..........]   0%"},
        LineCase{"NotANumber", "S", std::nan(""), "", 20, "S [..........]   0%"},
        // Narrow: the bar shrinks to 10, then the detail is cut, then the label.
        LineCase{"DetailCut", "Recovering", 0.3, "3/10 files", 32,
                 "Recovering [###.......]  30%  3"},
        LineCase{"LabelCut", "Recovering partition 12", 0.3, "3/10 files", 28,
                 "Recoverin [###.......]  30%"},
        // Multi-byte characters are cut whole and count as one column each.
        LineCase{"Utf8Label", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 0.1, "", 20,
                 "\xc3\xa9 [#.........]  10%"},
        // Too narrow for a bar: the texts alone, cut.
        LineCase{"NoRoom", "Searching", 0.5, "9 entries", 12, "Searching  "}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ProgressBarTest, DrawsNothingWhenDisabledOrNotATerminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        ProgressBar notTerminal(true, fds[1]);
        EXPECT_FALSE(notTerminal.active());
        notTerminal.Update("Searching", 0.5, "");
        ProgressBar disabled(false, fds[1]);
        EXPECT_FALSE(disabled.active());
    }
    close(fds[1]);
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), 0);
    close(fds[0]);
}

}  // namespace
}  // namespace fatsift
