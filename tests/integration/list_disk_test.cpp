// `fatsift list` and `fatsift recover` on a whole-disk image with an MBR and two FAT
// partitions, and the exit statuses of the ways the commands end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "fatsift/types.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;

// Runs the built command as a child process and checks its exit status, its output and the files
// it writes. A fixture builds the partitioned image afresh for each test that uses it, fills it
// through mtools and, as the last step of its setup, keeps a copy of the image's bytes. Its
// teardown compares the image with that copy, so those tests also check that the command only
// reads. The status cases run on the same disk through a derived fixture, while the help test
// needs no image.
const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), kFatsift);
    return RunCommand(args);
}

constexpr u64 kFirstStart = 2048;
constexpr u64 kFirstSectors = 71680;  // FAT32, 35 MiB
// The first volume ends at sector 2048 + 71680 - 1 = 73727, which leaves a gap of 2048 sectors
// before this start. The second ends at 75776 + 43008 - 1 = 118783. The listing test spells out
// both last sectors, so they must change together with these constants.
constexpr u64 kSecondStart = 75776;
constexpr u64 kSecondSectors = 43008;  // FAT16, 21 MiB

// An 80 MiB disk: partition 1 FAT32 with /one.txt, partition 2 FAT16 with /DIR/two.txt and a
// deleted /gone.txt.
class TwoPartitionDisk : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mmd", "mdel"}) {
            FATSIFT_REQUIRE_TOOL(tool);
        }
        // resize_file needs an existing file, so CreateEmpty makes one first. The new size is 80 *
        // 1048576 bytes, or 163840 sectors.
        std::filesystem::resize_file(CreateEmpty(disk_), 80 << 20);
        // The stream is a temporary that closes at the end of this statement, so the whole script
        // is on disk before sfdisk reads it.
        std::ofstream(dir_.File("table"))
            << "label: dos\nstart=" << kFirstStart << ", size=" << kFirstSectors
            << ", type=c\nstart=" << kSecondStart << ", size=" << kSecondSectors << ", type=6\n";
        // The shell is there for the input redirection and the longer PATH. The two paths arrive
        // as $0 and $1, so their characters are not parsed as shell code.
        FATSIFT_RUN_TOOL("/bin/sh", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\" sfdisk \"$0\" < \"$1\"",
                         disk_, dir_.File("table"));
        // mkfs.fat takes the offset in sectors but the size in blocks of 1024 bytes: 71680 sectors
        // become 35840 blocks.
        FATSIFT_RUN_TOOL("mkfs.fat", "-F", "32", "--offset", std::to_string(kFirstStart), "-n",
                         "ONE", disk_, std::to_string(kFirstSectors / 2));
        FATSIFT_RUN_TOOL("mkfs.fat", "-F", "16", "--offset", std::to_string(kSecondStart), "-n",
                         "TWO", disk_, std::to_string(kSecondSectors / 2));
        std::ofstream(dir_.File("one.txt")) << "first partition";
        std::ofstream(dir_.File("two.txt")) << "second partition";
        std::ofstream(dir_.File("gone.txt")) << "deleted on the second";
        // mtools reads the number after @@ as a byte offset: 2048 * 512 = 1048576 for the first
        // volume.
        const std::string first = disk_ + "@@" + std::to_string(kFirstStart * 512);
        const std::string second = disk_ + "@@" + std::to_string(kSecondStart * 512);
        Mtools({"mcopy", "-i", first, dir_.File("one.txt"), "::/one.txt"});
        Mtools({"mmd", "-i", second, "::/DIR"});
        Mtools({"mcopy", "-i", second, dir_.File("two.txt"), "::/DIR/two.txt"});
        Mtools({"mcopy", "-i", second, dir_.File("gone.txt"), "::/gone.txt"});
        // The deletion comes last because a later write could reuse the freed clusters, and the
        // recovery test expects the old contents back.
        Mtools({"mdel", "-i", second, "::/gone.txt"});
        diskBytes_ = ReadFileBytes(disk_);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped early, and then there are no bytes to
        // compare with.
        if (!diskBytes_.empty()) {
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 80 MiB strings.
            EXPECT_TRUE(ReadFileBytes(disk_) == diskBytes_) << "the image changed";
        }
    }

    static std::string CreateEmpty(const std::string& path) {
        std::ofstream{path};
        return path;
    }
    void Mtools(std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/bin/env", "MTOOLS_SKIP_CHECK=1"});
        const CommandResult result = RunCommand(argv);
        // A failed assertion leaves only this helper, so SetUp goes on with its next step, but the
        // test body is not run. After the insertion above, argv[2] is the name of the tool.
        ASSERT_EQ(result.exitCode, 0) << argv[2] << ": " << result.err;
    }

    TempDir dir_;
    // Initialised from dir_, so it must stay declared after it.
    std::string disk_ = dir_.File("disk.img");
    std::string diskBytes_;
};

TEST_F(TwoPartitionDisk, EveryFatPartitionIsListedUnderItsOwnHeading) {
    const CommandResult result = Fatsift({"list", disk_});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr(", partition 1: FAT32 volume \"ONE\", sectors 2048-73727"));
    EXPECT_THAT(result.out, HasSubstr(", partition 2: FAT16 volume \"TWO\", sectors 75776-118783"));
    EXPECT_LT(result.out.find("one.txt"), result.out.find("partition 2"));
    EXPECT_GT(result.out.find("two.txt"), result.out.find("partition 2"));
    // Deletion overwrites the first byte of the short name, so gone.txt is listed with # in place
    // of its lost letter.
    EXPECT_THAT(result.out, HasSubstr("#one.txt (deleted)"));
}

TEST_F(TwoPartitionDisk, PartitionAndOffsetChooseOneVolume) {
    const CommandResult second = Fatsift({"list", "--partition", "2", disk_});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    // The newline matters: the deleted file of partition 2 is shown as "#one.txt (deleted)", which
    // contains "one.txt" but not at the end of a line.
    EXPECT_THAT(second.out, Not(HasSubstr("one.txt\n")));
    EXPECT_THAT(second.out, HasSubstr("two.txt"));

    const CommandResult offset =
        Fatsift({"list", "--offset", std::to_string(kFirstStart), "--format", "json", disk_});
    ASSERT_EQ(offset.exitCode, 0) << offset.err;
    const auto json = nlohmann::json::parse(offset.out);
    ASSERT_EQ(json["volumes"].size(), 1u);
    EXPECT_EQ(json["volumes"][0]["first_sector"], kFirstStart);
    EXPECT_EQ(json["volumes"][0]["label"], "ONE");
}

TEST_F(TwoPartitionDisk, BodyfilePathsAndRunsNameTheirPartition) {
    const CommandResult body = Fatsift({"list", "--format", "bodyfile", disk_});
    ASSERT_EQ(body.exitCode, 0) << body.err;
    EXPECT_THAT(body.out, HasSubstr("|/partition-1/one.txt|"));
    EXPECT_THAT(body.out, HasSubstr("|/partition-2/DIR/two.txt|"));

    // The run of two.txt, as sectors of the disk, holds its bytes.
    const CommandResult json = Fatsift({"list", "--partition", "2", "--format", "json", disk_});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // This has to be a copy, since the parsed document is a temporary that dies with the
    // statement. The references below point into the copy.
    const auto root = nlohmann::json::parse(json.out)["volumes"][0]["root"];
    const auto& folder = root["children"][0];
    ASSERT_EQ(folder["name"], "DIR");
    const auto& runs = folder["children"][0]["runs"];
    ASSERT_EQ(runs.size(), 1u);
    const u64 sector = runs[0]["first_sector"];
    EXPECT_GE(sector, kSecondStart);
    const std::string disk = ReadFileBytes(disk_);
    // The run counts sectors from the start of the disk, not of the partition, so sector * 512
    // indexes the image directly. The 16 is the length of "second partition".
    EXPECT_EQ(disk.substr(sector * 512, 16), "second partition");
}

TEST_F(TwoPartitionDisk, RecoverPutsEachVolumeInItsOwnFolder) {
    const std::string out = dir_.File("out");
    const CommandResult result = Fatsift({"recover", disk_, out});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(ReadFileBytes(out + "/partition-1/one.txt"), "first partition");
    EXPECT_EQ(ReadFileBytes(out + "/partition-2/DIR/two.txt"), "second partition");
    EXPECT_EQ(ReadFileBytes(out + "/partition-2/#one.txt"), "deleted on the second");
    EXPECT_THAT(result.out, HasSubstr("3 files into " + out + ": 3 complete, 0 partial, 0 failed"));
}

struct StatusCase {
    const char* name;
    std::vector<std::string> args;  // "DISK" and "NOTFAT" stand for the images
    int status;
    const char* message;  // part of standard error
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

class ExitStatusTest : public TwoPartitionDisk, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatusTest, EachWayOfEndingHasItsStatus) {
    std::ofstream(dir_.File("notfat.img")) << std::string(1 << 20, 'x');
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        arg = arg == "DISK" ? disk_ : arg == "NOTFAT" ? dir_.File("notfat.img") : arg;
    }
    const CommandResult result = Fatsift(args);
    EXPECT_EQ(result.exitCode, GetParam().status) << result.err;
    // An empty message matches any text, so the Listed case checks nothing here.
    EXPECT_THAT(result.err, HasSubstr(GetParam().message));
    if (GetParam().status != 0) {
        EXPECT_EQ(result.out, "");
    }
}

// Status 1 means no volume was found where the command looked, 2 that the arguments cannot be
// used, and 3 that the image does not exist. Offset 1 lies on the disk but holds no boot sector,
// hence 1; offset 999999999 lies far beyond its 163840 sectors, hence 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusTest,
    ::testing::Values(
        StatusCase{"Listed", {"list", "DISK"}, 0, ""},
        StatusCase{"NoSuchFile", {"list", "/nonexistent/disk.img"}, 3, "/nonexistent/disk.img"},
        StatusCase{"NotFat", {"list", "NOTFAT"}, 1, "no FAT16 or FAT32 volume found"},
        StatusCase{
            "NoSuchPartition", {"list", "--partition", "7", "DISK"}, 1, "there is no partition 7"},
        StatusCase{"OffsetWithoutVolume",
                   {"list", "--offset", "1", "DISK"},
                   1,
                   "no FAT16 or FAT32 boot sector"},
        StatusCase{"OffsetBeyondTheEnd",
                   {"recover", "--offset", "999999999", "DISK", "out"},
                   2,
                   "offset 999999999 is at or beyond the end"},
        StatusCase{"UnknownFormat", {"list", "--format", "xml", "DISK"}, 2, "--format"},
        StatusCase{"PartitionAndOffset",
                   {"list", "--partition", "1", "--offset", "2", "DISK"},
                   2,
                   "excludes"},
        StatusCase{
            "DeletedAndLive", {"recover", "--deleted", "--live", "DISK", "out"}, 2, "excludes"},
        StatusCase{"RecoverWithoutOutdir", {"recover", "DISK"}, 2, "OUTDIR"},
        StatusCase{
            "UnknownCodePage", {"list", "--codepage", "KLINGON", "DISK"}, 2, "unknown code page"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HelpTest, EveryCommandShowsExamples) {
    for (const std::string command : {"list", "recover"}) {
        const CommandResult help = Fatsift({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_THAT(help.out, HasSubstr("Examples:\n  fatsift " + command)) << command;
    }
    const CommandResult help = Fatsift({"--help"});
    EXPECT_THAT(help.out, HasSubstr("4 recovery finished with failures, 130 interrupted"));
}

}  // namespace
}  // namespace fatsift
