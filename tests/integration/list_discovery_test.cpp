// How `fatsift list` finds the volumes of an image and tells what it passes over: partitions
// without a FAT volume, volumes read through their backup boot sector, images whose sectors
// are larger than 512 bytes, deleted folders that go on past the cluster the search can read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::CommandResult;
using ::testing::HasSubstr;
using testing::RunCommand;
using testing::TempDir;

// FATSIFT_BINARY_DIR has to expand to a string literal, because it is joined to the rest of the
// path by literal concatenation.
const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), kFatsift);
    return RunCommand(args);
}

// resize_file needs an existing file, so the temporary stream creates it first, or empties it, and
// closes it at the end of its statement. The bytes gained by the resize read as zeros.
void MakeEmpty(const std::string& path, std::uintmax_t bytes) {
    std::ofstream{path};
    std::filesystem::resize_file(path, bytes);
}

TEST(ListDiscovery, PartitionWithoutFatVolumeIsNamedOnStandardError) {
    FATSIFT_REQUIRE_TOOL("sfdisk");
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    const std::string disk = dir.File("disk.img");
    // 64 MiB is 131072 sectors of 512 bytes, enough for both partitions, the second of which ends
    // at sector 67584 + 51200 - 1 = 118783.
    MakeEmpty(disk, 64 << 20);
    // The temporary stream closes at the end of the statement, so the table is on disk before
    // sfdisk reads it.
    std::ofstream(dir.File("table"))
        << "label: dos\nstart=2048, size=65536, type=c\nstart=67584, size=51200, type=83\n";
    // The arguments after the script become $0 (the disk) and $1 (the table), so the paths never
    // have to be quoted into the script text. The longer PATH finds sfdisk where the sbin folders
    // are not on the user's own.
    FATSIFT_RUN_TOOL("/bin/sh", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\" sfdisk \"$0\" < \"$1\"", disk,
                     dir.File("table"));
    // The offset counts sectors but the size counts 1024-byte blocks: 32768 blocks are 65536
    // sectors, exactly partition 1. Partition 2 is left as zeros, with no boot sector to find.
    FATSIFT_RUN_TOOL("mkfs.fat", "-F", "32", "--offset", "2048", "-n", "ONE", disk, "32768");

    const CommandResult tree = Fatsift({"list", disk});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    EXPECT_THAT(tree.out, HasSubstr(", partition 1: FAT32 volume \"ONE\""));
    EXPECT_THAT(tree.err, HasSubstr(disk + ": partition 2 (Linux, sectors 67584-118783): no "
                                           "FAT16/FAT32 volume; no FAT16 or FAT32 boot sector at "
                                           "sector 67584"));

    const CommandResult json = Fatsift({"list", "--format", "json", disk});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["volumes"].size(), 1u);
    EXPECT_THAT(json.err, HasSubstr("partition 2 (Linux"));
}

// Whole-device images made by mkfs.fat, listed without options.
struct ImageCase {
    // Also the suffix of the test's name, so it must be unique and hold only characters GoogleTest
    // accepts there.
    const char* name;
    std::vector<std::string> mkfsOptions;
    bool zeroSectorZero;  // the FAT32 backup at sector 6 is all that is left
    const char* heading;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.name;
}

class ListDiscoveredImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ListDiscoveredImage, IsFoundWithoutOptions) {
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    const std::string image = dir.File("volume.img");
    std::vector<std::string> mkfs = {"mkfs.fat", "-C", "-n", "FOUND"};
    mkfs.insert(mkfs.end(), GetParam().mkfsOptions.begin(), GetParam().mkfsOptions.end());
    // 65536 blocks of 1024 bytes make 64 MiB, hence the last sectors in the headings: 16384
    // sectors of 4096 bytes end at 16383, and 32768 of 2048 at 32767.
    mkfs.insert(mkfs.end(), {image, "65536"});
    const CommandResult made = RunCommand(mkfs);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    if (GetParam().zeroSectorZero) {
        // Opening for both in and out keeps the contents; out alone would truncate the image. The
        // stream closes with this block, before the command reads the file.
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(512, '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    const CommandResult result = Fatsift({"list", image});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr(GetParam().heading));
    // Reading through the backup is told in the heading only, so standard error stays empty in
    // that case too.
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListDiscoveredImage,
    ::testing::Values(ImageCase{"Fat32With4096ByteSectors",
                                {"-F", "32", "-S", "4096"},
                                false,
                                "FAT32 volume \"FOUND\", sectors 0-16383 of 4096 bytes\n"},
                      ImageCase{"Fat16With2048ByteSectors",
                                {"-F", "16", "-S", "2048"},
                                false,
                                "FAT16 volume \"FOUND\", sectors 0-32767 of 2048 bytes\n"},
                      ImageCase{"Fat32At512Bytes", {"-F", "32"}, false, "of 512 bytes\n"},
                      ImageCase{"Fat32ReadThroughItsBackup",
                                {"-F", "32"},
                                true,
                                "of 512 bytes, read through its backup boot sector (sector 6)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed ASSERT returns from this function only: the test is marked failed, but the caller goes
// on. After the insertion argv[2] is the tool's name.
void Mtools(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/env", "MTOOLS_SKIP_CHECK=1"});
    const CommandResult result = RunCommand(argv);
    ASSERT_EQ(result.exitCode, 0) << argv[2] << ": " << result.err;
}

// mdeltree frees the folders' chains. BIG's 60 long names fill many 512-byte clusters, of which
// only the first can be found; SMALL's two files end inside its first.
TEST(ListDiscovery, DeletedFoldersGoingOnPastTheirFirstClusterAreCounted) {
    for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdeltree"}) {
        FATSIFT_REQUIRE_TOOL(tool);
    }
    TempDir dir;
    const std::string image = dir.File("volume.img");
    // One sector per cluster gives 16 directory entries of 32 bytes each. A name of 33 or 34
    // characters takes three long-name entries and a short one, so BIG needs 2 + 60 * 4 = 242
    // entries, or 16 clusters, while SMALL needs 2 + 2 * 4 = 10.
    FATSIFT_RUN_TOOL("mkfs.fat", "-C", "-F", "32", "-s", "1", image, "65536");
    std::vector<std::string> copy = {"mcopy", "-i", image};
    for (int i = 0; i < 60; ++i) {
        const std::string name = dir.File("a rather long file name, number " + std::to_string(i));
        std::ofstream(name) << i;
        copy.push_back(name);
    }
    copy.push_back("::/BIG/");
    Mtools({"mmd", "-i", image, "::/BIG", "::/SMALL"});
    Mtools(copy);
    // The host paths start at index 3, after the tool, the option and the image, so these are the
    // first two files.
    Mtools({"mcopy", "-i", image, copy[3], copy[4], "::/SMALL/"});
    Mtools({"mdeltree", "-i", image, "::/BIG", "::/SMALL"});

    const CommandResult tree = Fatsift({"list", image});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    // Compared whole, so that a count including SMALL, or any further message, fails the test.
    EXPECT_EQ(tree.err,
              "fatsift: " + image +
                  ": 1 deleted folder continues past its first cluster; the rest of its "
                  "entries needs a scan of the volume, which this search does not make\n");

    const CommandResult json = Fatsift({"list", "--format", "json", image});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["volumes"][0]["deleted_folders_past_first_cluster"],
              1);
    EXPECT_THAT(json.err, HasSubstr("1 deleted folder continues"));

    // Nothing deleted is listed: nothing to say about it.
    EXPECT_EQ(Fatsift({"list", "--live", image}).err, "");
}

}  // namespace
}  // namespace fatsift
