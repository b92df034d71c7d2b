// The options of `scan` that keep a scan in a file and go on with it.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/scan_command.h"

namespace fatsift {
namespace {

// Works on its own copy of argv, so putting the program name in front leaves the caller's case
// untouched. The pointers refer to string literals and stay valid throughout.
bool Parse(CLI::App& app, std::vector<const char*> argv) {
    argv.insert(argv.begin(), "fatsift");
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        return true;
    } catch (const CLI::ParseError&) {
        return false;
    }
}

TEST(SavedScanOptionsTest, SaveWritesResumeReadsAndWritesTheSameFile) {
    struct Case {
        std::vector<const char*> args;
        bool accepted;
        const char* input;
        const char* output;
    };
    // With --resume one file is both input and output, while --save sets just the output. Giving
    // both is refused, even though they name different files here.
    const Case cases[] = {
        {{"scan", "disk.img"}, true, "", ""},
        {{"scan", "--save", "disk.scan", "disk.img"}, true, "", "disk.scan"},
        {{"scan", "--resume", "disk.scan", "disk.img"}, true, "disk.scan", "disk.scan"},
        {{"scan", "--save", "a.scan", "--resume", "b.scan", "disk.img"}, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        CLI::App app;
        ScanOptions options;
        AddScanCommand(app, options);
        ASSERT_EQ(Parse(app, c.args), c.accepted);
        // After a refused parse the options are not compared; the empty strings in that row are
        // fillers.
        if (c.accepted) {
            EXPECT_EQ(options.saved.Input(), c.input);
            EXPECT_EQ(options.saved.Output(), c.output);
        }
    }
}

}  // namespace
}  // namespace fatsift
