// `man fatsift`: the page the build makes from the command's help, installed with the command,
// renders without warnings and says what the help of every command says, line for line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::CommandResult;
using ::testing::HasSubstr;
using testing::RunCommand;
using testing::TempDir;

// Installs the page into a temporary prefix, renders it to plain text with groff and looks there
// for each line that the commands print as help. The comparison goes one way, from help to page,
// and ignores indentation.
const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

std::string Trimmed(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    // For "  list  " first is 2 and last is 5, so substr(2, 4) gives "list". A line without any
    // other character than spaces has no first position and becomes empty.
    const std::size_t last = line.find_last_not_of(' ');
    return first == std::string::npos ? "" : line.substr(first, last - first + 1);
}

TEST(ManPage, IsInstalledWithTheCommandAndHoldsTheHelpOfEveryCommand) {
#ifndef FATSIFT_MAN_PAGE_MADE
    // The skip returns from the test, so nothing below it runs in a build without the page.
    GTEST_SKIP() << "help2man was not found when the build was configured: no page is made";
#endif
    FATSIFT_REQUIRE_TOOL("groff");
    TempDir dir;
    const std::string prefix = dir.File("prefix");
    const CommandResult installed = RunCommand(
        {"cmake", "--install", FATSIFT_BINARY_DIR, "--prefix", prefix, "--component", "command"});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    const std::string page = prefix + "/share/man/man1/fatsift.1";
    ASSERT_TRUE(std::filesystem::is_regular_file(page)) << installed.out;

    // -ww turns on all warnings. -P hands -cbou to the terminal driver, which then writes no
    // colour escapes and no overstruck bold or underlined text; either would break up the words
    // searched for below.
    const CommandResult rendered = RunCommand({"groff", "-man", "-Tascii", "-ww", "-P-cbou", page});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    // A warning alone does not make groff fail, so the exit status cannot stand in for this check.
    EXPECT_EQ(rendered.err, "") << "groff warns";
    EXPECT_THAT(rendered.out, HasSubstr("fatsift " FATSIFT_VERSION));

    for (const std::string command : {"info", "partitions", "list", "recover", "scan"}) {
        SCOPED_TRACE(command);
        EXPECT_THAT(rendered.out, HasSubstr("fatsift " + command + "\n"));
        const CommandResult help = RunCommand({kFatsift, command, "--help"});
        ASSERT_EQ(help.exitCode, 0);
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) {
            if (!Trimmed(line).empty()) {
                EXPECT_THAT(rendered.out, HasSubstr(Trimmed(line)));
            }
        }
    }
}

}  // namespace
}  // namespace fatsift
