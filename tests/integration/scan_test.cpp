// `fatsift scan` as a user runs it: the statuses of the ways it ends, its JSON, and an image
// left as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::FatKind;
using ::testing::HasSubstr;
using testing::MtoolsVolume;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;
using Json = nlohmann::json;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";
constexpr u64 kSectorBytes = 512;

// Puts the program's path ahead of the arguments, so callers start with the subcommand. The result
// keeps the exit code, standard output and standard error apart, and the tests check each by
// itself.
CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), kFatsift);
    return RunCommand(args);
}

// The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
// the file is closed before a command opens it.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Status 2 stands for arguments that are refused, 3 for an image that cannot be read, and 1 for a
// run that finds no volume or no such partition.
TEST(ScanStatus, TheWaysTheCommandEnds) {
    TempDir dir;
    const std::string zeros = dir.File("zeros.img");
    // Sectors 0 to 4095 exist, so the range 4096:10 below starts exactly one past the last, while
    // 100:50 lies wholly inside.
    WriteFile(zeros, std::string(4096 * kSectorBytes, '\0'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        // Looked for in standard error. An empty message matches any text there, and together with
        // status 1 it asks for the check of standard output instead.
        const char* message;
    };
    const Case cases[] = {
        {"no image", {}, 2, "IMAGE is required"},
        {"a range of no sectors", {"--range", "5:0", zeros}, 2, "FIRST:COUNT"},
        {"a range that is no range", {"--range", "5", zeros}, 2, "FIRST:COUNT"},
        {"a range and a partition", {"--range", "1:5", "--partition", "1", zeros}, 2, "excludes"},
        {"a range and an offset", {"--range", "1:5", "--offset", "8", zeros}, 2, "excludes"},
        {"a range beyond the end", {"--range", "4096:10", zeros}, 2, "at or beyond the end"},
        {"an offset beyond the end", {"--offset", "5000", zeros}, 2, "at or beyond the end"},
        {"an unknown code page", {"--codepage", "NO-SUCH-PAGE", zeros}, 2, "unknown code page"},
        {"a missing image", {dir.File("missing.img")}, 3, "No such file or directory"},
        {"a folder", {dir.path().string()}, 3, "is a directory"},
        {"no partition table", {"--partition", "1", zeros}, 1, "no partition 1"},
        {"nothing but zeros", {zeros}, 1, ""},
        {"a range of zeros", {"--range", "100:50", zeros}, 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"scan", "--no-progress"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult result = Fatsift(args);
        EXPECT_EQ(result.exitCode, c.status) << c.name << "\n" << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message)) << c.name;
        // The missing partition also ends with 1 but has a message, so only the scans that ran
        // over zeros must print this report.
        if (c.status == 1 && std::string(c.message).empty()) {
            EXPECT_THAT(result.out, HasSubstr("no FAT volume found")) << c.name;
        }
    }
}

// The range 1000:500 covers sectors 1000 to 1499 of 3000, so the numbers expected are those of the
// range and not of the image.
TEST(ScanStatus, JsonOfAScanThatFoundNothing) {
    TempDir dir;
    const std::string image = dir.File("zeros.img");
    WriteFile(image, std::string(3000 * kSectorBytes, '\0'));
    const CommandResult result = Fatsift({"scan", "--json", "--range", "1000:500", image});
    // Stops here on another status, since parsing throws if the output is not JSON.
    ASSERT_EQ(result.exitCode, 1) << result.err;
    const Json json = Json::parse(result.out);
    EXPECT_EQ(json["image"], image);
    EXPECT_EQ(json["sector_size"], 512);
    EXPECT_EQ(json["first_sector"], 1000);
    EXPECT_EQ(json["sectors"], 500);
    EXPECT_EQ(json["sectors_scanned"], 500);
    EXPECT_EQ(json["complete"], true);
    EXPECT_EQ(json["volumes"], Json::array());
}

TEST(ScanStatus, TheImageIsOnlyRead) {
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    MtoolsVolume volume(dir.File("card.img"));
    // 40000 KiB are 80000 sectors; with one sector per cluster that leaves more than the 65525
    // clusters FAT32 needs.
    ASSERT_TRUE(volume.Format(FatKind::Fat32, 40000, {"-s", "1"}));
    ASSERT_TRUE(volume.MakeFolder("/DCIM"));
    ASSERT_TRUE(volume.WriteFile("/DCIM/IMG_0001.JPG", 5000));
    // An mtime in the past, so that a write within the same second would still show.
    const auto past = fs::last_write_time(volume.image()) - std::chrono::hours(24);
    // Must follow the last write to the volume, which would set the time anew, and precede the
    // first scan.
    fs::last_write_time(volume.image(), past);
    const std::string before = ReadFileBytes(volume.image());
    // The first element names its type because the braced lists after it have none to deduce from.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--json"}, {"--all-candidates"}, {"--range", "0:1000"}}) {
        std::vector<std::string> args = {"scan", "--no-progress"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(volume.image());
        const CommandResult result = Fatsift(args);
        // Either status means that the scan ran; a refused command would leave the image unchanged
        // and prove nothing.
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.err;
    }
    // Compared inside EXPECT_TRUE so that a failure does not print both images, some 40 MB each.
    EXPECT_TRUE(ReadFileBytes(volume.image()) == before) << "the image changed";
    EXPECT_EQ(fs::last_write_time(volume.image()), past);
}

}  // namespace
}  // namespace fatsift
