// The options of `list --deep` and `recover --deep`: what they fill, and the combinations that
// are refused before anything is read.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/list_command.h"
#include "cli/recover_command.h"

namespace fatsift {
namespace {

// Outcome of one parse. On failure, error holds the text of the CLI11 exception, so a test can
// check which rule refused the arguments; on success it stays empty.
struct Parsed {
    bool ok = false;
    std::string error;
};

// The argv pointers point into the strings of args, which is taken by value and so lives until the
// parse is over. The leading "fatsift" fills argv[0], which CLI11 treats as the program name and
// not as an argument.
Parsed Parse(CLI::App& app, std::vector<std::string> args) {
    std::vector<const char*> argv{"fatsift"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        return {.ok = true, .error = {}};
    } catch (const CLI::ParseError& e) {
        return {.ok = false, .error = e.what()};
    }
}

TEST(DeepOptionsTest, FillTheScanOfListAndRecover) {
    CLI::App app;
    ListOptions list;
    AddListCommand(app, list);
    ASSERT_TRUE(Parse(app, {"list", "--deep", "--range", "100:2000", "--all-candidates", "--volume",
                            "2", "--sector-size", "4096", "--codepage", "CP850", "disk.img"})
                    .ok);
    EXPECT_TRUE(list.deep.enabled);
    ASSERT_TRUE(list.deep.range.has_value());
    // The range operand is a start and a length, not a start and an end: "100:2000" covers sectors
    // 100 to 2099.
    EXPECT_EQ(list.deep.range->first, 100u);
    EXPECT_EQ(list.deep.range->count, 2000u);
    EXPECT_EQ(list.deep.volume, 2);
    // The scan settings are assembled from three separate option groups, so the checks below cover
    // a value from each: the path from the selection, the range from the deep options and the code
    // page from the terminal options.
    const ScanOptions scan = DeepScanOptionsOf(list.selection, list.deep, list.terminal);
    EXPECT_EQ(scan.path, "disk.img");
    EXPECT_EQ(scan.sectorSize, 4096u);
    EXPECT_TRUE(scan.sectorSizeGiven);
    EXPECT_TRUE(scan.allCandidates);
    EXPECT_EQ(scan.terminal.codePage, "CP850");
    ASSERT_TRUE(scan.range.has_value());
    EXPECT_EQ(scan.range->first, 100u);

    CLI::App recoverApp;
    RecoverOptions recover;
    AddRecoverCommand(recoverApp, recover);
    ASSERT_TRUE(Parse(recoverApp, {"recover", "--deep", "--partition", "2", "--scan", "disk.scan",
                                   "disk.img", "out"})
                    .ok);
    EXPECT_TRUE(recover.deep.enabled);
    const ScanOptions recoverScan =
        DeepScanOptionsOf(recover.selection, recover.deep, recover.terminal);
    EXPECT_EQ(recoverScan.partition, 2);
    EXPECT_EQ(recoverScan.saved.load, "disk.scan");
    // A scan loaded with --scan is input and nothing else: Output() stays empty, so the loaded
    // file is not named as a place to write to.
    EXPECT_EQ(recoverScan.saved.Input(), "disk.scan");
    EXPECT_EQ(recoverScan.saved.Output(), "");
}

TEST(DeepOptionsTest, RefusedCombinations) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each message is a fragment looked for in the error text. For example "5:0" has a count of
    // zero and is answered with the expected form, FIRST:COUNT, while "0:10" is well formed and
    // fails just because --deep is absent.
    const Case cases[] = {
        {{"--volume", "1"}, "requires --deep"},
        {{"--range", "0:10"}, "requires --deep"},
        {{"--all-candidates"}, "requires --deep"},
        {{"--scan", "disk.scan"}, "requires --deep"},
        {{"--deep", "--volume", "0"}, "--volume"},
        {{"--deep", "--range", "5:0"}, "FIRST:COUNT"},
        {{"--deep", "--range", "1:5", "--partition", "1"}, "excludes"},
        {{"--deep", "--range", "1:5", "--offset", "8"}, "excludes"},
    };
    for (const bool recovering : {false, true}) {
        for (const Case& c : cases) {
            // A new app and new option structs for each case keep values of an earlier parse from
            // leaking into the next one.
            CLI::App app;
            ListOptions list;
            RecoverOptions recover;
            std::vector<std::string> args = {recovering ? "recover" : "list"};
            if (recovering) {
                AddRecoverCommand(app, recover);
            } else {
                AddListCommand(app, list);
            }
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back("disk.img");
            if (recovering) {
                // The recover command line also names a destination, as in the accepted one above,
                // so the refusal comes from the options under test.
                args.push_back("out");
            }
            const Parsed parsed = Parse(app, args);
            EXPECT_FALSE(parsed.ok) << args[0] << " " << c.args[0];
            // A failed parse alone would prove little, since a misspelled option fails too; the
            // message ties the refusal to the intended rule.
            EXPECT_NE(parsed.error.find(c.message), std::string::npos)
                << args[0] << " " << c.args[0] << ": " << parsed.error;
        }
    }
}

}  // namespace
}  // namespace fatsift
