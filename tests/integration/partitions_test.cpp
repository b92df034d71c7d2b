// `fatsift partitions` on disk images partitioned by sfdisk and formatted by mkfs.fat.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fatsift/types.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::CommandResult;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;

// Builds disk images with the system's own tools, runs the command on them and compares its JSON,
// text, warnings and exit status with what was laid out. The layout cases are a table: each holds
// a function that makes the image and the partitions expected from it, and one parameterised test
// walks through both. The tests after it cover what the table cannot: the exact text listing, a
// truncated image, and bad arguments or files. ImageMaker only records a failed tool, so a test
// must check its error before it relies on the image.
const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";
constexpr u64 kDiskSectors = 131072;  // 64 MiB

CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), kFatsift);
    return RunCommand(args);
}

// Commands run while an image is made; the first failure is kept.
class ImageMaker {
public:
    explicit ImageMaker(std::string image) : image_(std::move(image)) {}

    void Blank(u64 sectors = kDiskSectors) {
        // Truncating first drops any old contents, so the file then grows from nothing and reads
        // as zeros throughout. An area that no tool writes to therefore holds no boot sector.
        std::ofstream(image_, std::ios::binary | std::ios::trunc);
        std::filesystem::resize_file(image_, sectors * 512);
    }
    // An sfdisk script, one partition a line.
    void Partition(const std::string& script) {
        const std::string scriptFile = image_ + ".sfdisk";
        std::ofstream(scriptFile) << script;
        // sh passes the image as $0 and the script file as $1; the shell is needed for the input
        // redirection.
        Run({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", image_, scriptFile});
    }
    void Format(const std::string& fatType, u64 offset, u64 sectors) {
        // The offset is in sectors but the size in blocks of 1024 bytes, so 40960 sectors are
        // passed as 20480. An odd number of sectors would lose its last one.
        Run({"mkfs.fat", "-F", fatType, "--offset", std::to_string(offset), image_,
             std::to_string(sectors / 2)});
    }
    void Run(const std::vector<std::string>& argv) {
        const CommandResult result = RunCommand(argv);
        // Later commands still run after a failure, and their errors often only follow from it, so
        // the first message is the one worth keeping.
        if (result.exitCode != 0 && error.empty()) {
            error = argv.front() + " failed: " + result.err;
        }
    }

    const std::string& image() const { return image_; }

    std::string error;

private:
    std::string image_;
};

struct ExpectedPartition {
    // Logical partitions count from 5 even when fewer than four primary ones exist; 0 stands for a
    // device without a table.
    int number;
    std::string kind;
    u64 start;
    std::string outcome;
    std::string fatType;  // empty: null
    // Where no FAT volume is found, the cases expect the partition's own start here.
    u64 fatStart;
    // True when the volume begins at another sector than the one the table names.
    bool startCorrected = false;
};

struct LayoutCase {
    std::string name;
    // Called inside the test, not when the cases are registered, so no image is made before the
    // test has asked for its tools.
    std::function<void(ImageMaker&)> make;
    std::string table;  // empty: null
    int exitCode;
    std::vector<ExpectedPartition> partitions;
};

// The GPT type of a basic data partition, which the text listing shows as "basic data".
const std::string kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

std::vector<LayoutCase> LayoutCases() {
    return {
        {"MbrWithTwoFatPartitions",
         [](ImageMaker& m) {
             m.Blank();
             // Each line gives start, size and type. The empty size takes the rest of the disk,
             // 131072 - 43008 = 88064 sectors, which is also what the second Format call covers.
             m.Partition("label: dos\n2048,40960,c\n43008,,6\n");
             m.Format("32", 2048, 40960);
             m.Format("16", 43008, kDiskSectors - 43008);
         },
         "dos",
         0,
         {{1, "primary", 2048, "found", "FAT32", 2048},
          {2, "primary", 43008, "found", "FAT16", 43008}}},
        {"ExtendedWithLogicals",
         [](ImageMaker& m) {
             m.Blank();
             // The extended partition runs from 22528 to the end of the disk. The first logical
             // one ends before sector 24576 + 40960 = 65536, and the gap of 2048 sectors ahead of
             // each logical partition leaves room for its own table record.
             m.Partition("label: dos\n2048,20480,83\n22528,,5\n24576,40960,c\n67584,,e\n");
             m.Format("32", 24576, 40960);
             m.Format("16", 67584, kDiskSectors - 67584);
         },
         "dos",
         0,
         {{1, "primary", 2048, "no_boot_sector", "", 2048},
          {2, "extended", 22528, "not_checked", "", 22528},
          {5, "logical", 24576, "found", "FAT32", 24576},
          {6, "logical", 67584, "found", "FAT16", 67584}}},
        {"Gpt",
         [](ImageMaker& m) {
             m.Blank();
             // The second partition has a Linux type and is never formatted, so it is expected
             // without a boot sector.
             m.Partition("label: gpt\nstart=2048, size=40960, type=" + kBasicData +
                         ", name=\"camera\"\nstart=43008, type=L\n");
             m.Format("32", 2048, 40960);
         },
         "gpt",
         0,
         {{1, "primary", 2048, "found", "FAT32", 2048},
          {2, "primary", 43008, "no_boot_sector", "", 43008}}},
        {"TableNamesTheBackupBootSector",
         [](ImageMaker& m) {
             m.Blank();
             // FAT32 keeps a copy of its boot sector in sector 6 of the volume, here 2048 + 6 =
             // 2054. The table names that copy, and 2054 + 40954 and 2048 + 40960 both end at
             // 43008. The volume must be reported from 2048, with the start marked as corrected.
             m.Partition("label: dos\n2054,40954,c\n");
             m.Format("32", 2048, 40960);
         },
         "dos",
         0,
         {{1, "primary", 2054, "found", "FAT32", 2048, true}}},
        {"BareVolume",
         [](ImageMaker& m) {
             m.Blank(32768);
             m.Format("16", 0, 32768);
         },
         "",
         0,
         {{0, "whole_device", 0, "found", "FAT16", 0}}},
        {"BareVolumeWithoutItsFirstSector",
         [](ImageMaker& m) {
             m.Blank(81920);
             m.Format("32", 0, 81920);
             // notrunc keeps the rest of the image, so only sector 0 is zeroed and the copy of the
             // boot sector in sector 6 remains. The start still counts as uncorrected, because the
             // volume does begin at 0.
             m.Run({"dd", "if=/dev/zero", "of=" + m.image(), "bs=512", "count=1", "conv=notrunc",
                    "status=none"});
         },
         "",
         0,
         {{0, "whole_device", 0, "found", "FAT32", 0}}},
        {"NoFatVolume",
         [](ImageMaker& m) {
             m.Blank();
             m.Partition("label: dos\n2048,,83\n");
         },
         "dos",
         1,
         {{1, "primary", 2048, "no_boot_sector", "", 2048}}},
        {"Fat12Floppy",
         [](ImageMaker& m) {
             m.Blank(2880);
             // FAT12 is recognised and named in the outcome, but it does not count as a found
             // volume: the type stays null and the status is 1.
             m.Format("12", 0, 2880);
         },
         "",
         1,
         {{0, "whole_device", 0, "fat12", "", 0}}},
    };
}

class PartitionsLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PartitionsLayout, ListsPartitionsAndTheirFatVolumes) {
    FATSIFT_REQUIRE_TOOL("sfdisk");
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    const LayoutCase& c = GetParam();
    TempDir dir;
    const std::string image = dir.File("disk.img");
    ImageMaker maker(image);
    c.make(maker);
    ASSERT_EQ(maker.error, "");
    // Read after the tools are done, so a difference at the end can only come from the command.
    const std::string before = ReadFileBytes(image);

    const CommandResult listed = Fatsift({"partitions", "--json", image});
    // Not a fatal check: the command prints its JSON with status 1 too, and the comparison below
    // applies to those cases as well.
    EXPECT_EQ(listed.exitCode, c.exitCode) << listed.err;
    const auto json = nlohmann::json::parse(listed.out);
    EXPECT_EQ(json["table"], c.table.empty() ? nlohmann::json() : nlohmann::json(c.table));
    EXPECT_EQ(json["whole_device"], c.table.empty());
    // Fatal, because the loop below indexes the JSON array by the expected partitions.
    ASSERT_EQ(json["partitions"].size(), c.partitions.size()) << json.dump(1);
    int fatVolumes = 0;
    for (std::size_t i = 0; i < c.partitions.size(); ++i) {
        const ExpectedPartition& want = c.partitions[i];
        const auto& have = json["partitions"][i];
        SCOPED_TRACE("partition " + std::to_string(want.number));
        EXPECT_EQ(have["number"], want.number);
        EXPECT_EQ(have["kind"], want.kind);
        EXPECT_EQ(have["start"], want.start);
        EXPECT_EQ(have["fat"]["outcome"], want.outcome);
        EXPECT_EQ(have["fat"]["type"],
                  want.fatType.empty() ? nlohmann::json() : nlohmann::json(want.fatType));
        EXPECT_EQ(have["fat"]["start"], want.fatStart);
        EXPECT_EQ(have["fat"]["start_corrected"], want.startCorrected);
        // Adds 1 for a found volume and 0 otherwise; the case with logical partitions reaches 2 of
        // its 4 entries.
        fatVolumes += want.outcome == "found";
    }
    EXPECT_EQ(json["fat_volumes"], fatVolumes);

    EXPECT_EQ(Fatsift({"partitions", image}).exitCode, c.exitCode);
    EXPECT_TRUE(ReadFileBytes(image) == before) << "the image changed";
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Images, PartitionsLayout, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return info.param.name; });

TEST(Partitions, TextListing) {
    FATSIFT_REQUIRE_TOOL("sfdisk");
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    const std::string image = dir.File("disk.img");
    ImageMaker maker(image);
    maker.Blank();
    maker.Partition("label: gpt\nstart=2048, size=40960, type=" + kBasicData +
                    ", name=\"camera\"\nstart=43008, size=2048, type=L\n"
                    "start=45056, size=40960, type=" +
                    kBasicData + "\n");
    maker.Format("32", 2048, 40960);
    maker.Format("16", 45056, 40960);
    ASSERT_EQ(maker.error, "");
    const CommandResult listed = Fatsift({"partitions", image});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    // The whole text is compared, so column widths count too: the type column is as wide as its
    // longest entry, basic data "camera". Sizes follow from the sectors: 40960 * 512 bytes are
    // 20.0 MiB and 2048 * 512 are 1.0 MiB.
    EXPECT_EQ(listed.out, image +
                              ": 131072 sectors of 512 bytes; GPT partition table\n"
                              "#  kind     start  sectors  size      type                 FAT "
                              "volume\n"
                              "1  primary  2048   40960    20.0 MiB  basic data \"camera\"  "
                              "FAT32\n"
                              "2  primary  43008  2048     1.0 MiB   Linux filesystem     none\n"
                              "3  primary  45056  40960    20.0 MiB  basic data           "
                              "FAT16\n"
                              "2 FAT volumes found\n");
}

TEST(Partitions, PartitionPastTheEndOfATruncatedImage) {
    FATSIFT_REQUIRE_TOOL("sfdisk");
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    const std::string image = dir.File("disk.img");
    ImageMaker maker(image);
    maker.Blank();
    maker.Partition("label: dos\n2048,40960,c\n43008,,6\n");
    maker.Format("32", 2048, 40960);
    ASSERT_EQ(maker.error, "");
    // Cut only after formatting, since mkfs.fat needs the full partition. Sector 30000 falls
    // inside partition 1, which covers 2048 to 43007, and before the start of partition 2 at
    // 43008.
    std::filesystem::resize_file(image, 30000 * 512);

    const CommandResult listed = Fatsift({"partitions", "--json", image});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // The exact match also shows that partition 2, which lies wholly outside, brings no warning of
    // its own.
    EXPECT_EQ(listed.err, "fatsift: " + image +
                              ": warning: partition 1 runs past the end of the device (30000 "
                              "sectors); the image may be truncated\n");
    const auto json = nlohmann::json::parse(listed.out);
    EXPECT_EQ(json["partitions"][0]["beyond_device"], true);
    EXPECT_EQ(json["partitions"][0]["fat"]["outcome"], "found");
    // Only the sectors still present are counted, 30000 - 2048 = 27952, not the 40960 of the
    // table.
    EXPECT_EQ(json["partitions"][0]["fat"]["sectors"], 30000 - 2048);
    EXPECT_EQ(json["partitions"][1]["fat"]["outcome"], "outside_device");
}

TEST(Partitions, ErrorsAndUsage) {
    TempDir dir;
    const std::string zeroed = dir.File("zeroed.img");
    std::ofstream(zeroed, std::ios::binary) << std::string(1 << 20, '\0');
    const std::string missing = dir.File("missing.img");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {"Zeroed",
         {"partitions", zeroed},
         1,
         "fatsift: " + zeroed + ": no FAT16 or FAT32 volume found\n"},
        {"Missing",
         {"partitions", missing},
         3,
         "fatsift: " + missing + ": No such file or directory\n"},
        {"NoImage", {"partitions"}, 2, ""},
        {"BadSectorSize", {"partitions", "--sector-size", "100", zeroed}, 2, ""},
    };
    for (const Case& c : cases) {
        const CommandResult result = Fatsift(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        // An empty text means that only the status is checked, as for the two usage errors.
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, c.err) << c.name;
        }
    }
}

}  // namespace
}  // namespace fatsift
