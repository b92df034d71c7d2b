// `fatsift info` against images made by mkfs.fat, checked with The Sleuth Kit's fsstat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/corpus_images.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::CommandResult;
using testing::FatImageBuilder;
using ::testing::HasSubstr;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;

// Runs the installed-path binary as a child process and checks its exit status, standard output
// and standard error, mostly for the info command. Volumes come from mkfs.fat when real-world
// geometry matters and from FatImageBuilder when every byte must be known; the latter need no
// outside tool. Geometry is compared field by field with a parsed fsstat report, while failures
// are compared with exact messages. The tests share only the small helpers that follow and keep
// their images in a temporary folder of their own, so they can run in any order.
const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

// The arguments go to RunCommand as a list with the program put in front, so image paths need no
// quoting here. An empty list is allowed and runs the program with no arguments, which one of the
// usage cases relies on.
CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), kFatsift);
    return RunCommand(args);
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a test starts a program on it. The string carries its own length, so zero bytes are
// written like others.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// "first - last" ranges and plain values of fsstat's report, by label.
struct FsstatReport {
    // Both ends of a range are inclusive, so a size is last - first + 1. One label may stand in
    // both maps: the FAT32 case reads "Root Directory" here for sectors and in values for the
    // cluster.
    std::map<std::string, std::pair<u64, u64>> ranges;
    std::map<std::string, u64> values;
    int fatCopies = 0;
};

// Each line is matched whole, first as a range and then as a plain value; lines that fit neither
// are ignored. If a label repeats within one map, the later line replaces the earlier one.
FsstatReport ParseFsstat(const std::string& text) {
    FsstatReport report;
    // Leading asterisks, the report's nesting marks, are dropped from the label: "** FAT 0: 4 -
    // 43" is stored as ranges["FAT 0"] = {4, 43}. The plain-value pattern takes neither asterisks
    // nor digits in a label.
    const std::regex range(R"(^\**\s*([A-Za-z0-9 ]+):\s+(\d+)\s+-\s+(\d+)\s*$)");
    const std::regex value(R"(^([A-Za-z ]+):\s+(\d+)\s*$)");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, range)) {
            report.ranges[m[1]] = {std::stoull(m[2]), std::stoull(m[3])};
            // Counts the copies by their numbered labels, so "FAT 0" and "FAT 1" give 2. The whole
            // label must match, which keeps other labels that merely contain FAT out of the count.
            if (std::regex_match(std::string(m[1]), std::regex(R"(FAT \d+)"))) {
                ++report.fatCopies;
            }
        } else if (std::regex_match(line, m, value)) {
            report.values[m[1]] = std::stoull(m[2]);
        }
    }
    return report;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The size stays a string because it is passed on as a command argument.
struct MkfsCase {
    std::string name;
    std::vector<std::string> mkfsOptions;  // after -C IMAGE SIZE_KB
    std::string sizeKb;
    u32 sectorSize;
    std::string type;
};

class InfoAgreesWithFsstat : public ::testing::TestWithParam<MkfsCase> {};

TEST_P(InfoAgreesWithFsstat, Geometry) {
    // Needs both tools. The reference values are looked up with at(), so a label absent from
    // fsstat's report fails the test with an exception rather than comparing against a silent 0.
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    FATSIFT_REQUIRE_TOOL("fsstat");
    const MkfsCase& c = GetParam();
    TempDir dir;
    const std::string image = dir.File("volume.img");
    std::vector<std::string> mkfs = {"mkfs.fat", "-C", image, c.sizeKb};
    mkfs.insert(mkfs.end(), c.mkfsOptions.begin(), c.mkfsOptions.end());
    const CommandResult made = RunCommand(mkfs);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const CommandResult fsstat = RunCommand({"fsstat", image});
    ASSERT_EQ(fsstat.exitCode, 0) << fsstat.err;
    const FsstatReport tsk = ParseFsstat(fsstat.out);

    // An image file cannot tell its device's sector size, so the size is given explicitly. It must
    // agree with the one in the boot sector, or info refuses the volume, as the test of a wrong
    // sector size shows.
    const CommandResult info =
        Fatsift({"info", "--json", "--sector-size", std::to_string(c.sectorSize), image});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.err, "");
    const auto json = nlohmann::json::parse(info.out);
    const auto& g = json["geometry"];

    EXPECT_EQ(json["type"], c.type);
    EXPECT_EQ(json["backup_used"], false);
    EXPECT_EQ(json["sector_size"], tsk.values.at("Sector Size"));
    EXPECT_EQ(g["cluster_bytes"], tsk.values.at("Cluster Size"));
    // The range ends at the last sector's number and starts at 0, so the count is one more: a last
    // sector of 39999 means 40000 sectors.
    EXPECT_EQ(g["total_sectors"], tsk.ranges.at("Total Range").second + 1);
    EXPECT_EQ(g["number_of_fats"], tsk.fatCopies);
    const auto [fat0First, fat0Last] = tsk.ranges.at("FAT 0");
    EXPECT_EQ(g["first_fat_sector"], fat0First);
    EXPECT_EQ(g["sectors_per_fat"], fat0Last - fat0First + 1);
    // This has to stop the test on a mismatch, because the next check indexes the second copy and
    // would read past the end of a shorter array.
    ASSERT_EQ(json["fat_copies"].size(), static_cast<std::size_t>(tsk.fatCopies));
    if (tsk.fatCopies == 2) {
        EXPECT_EQ(json["fat_copies"][1]["sector"], tsk.ranges.at("FAT 1").first);
    }
    const auto [rootFirst, rootLast] = tsk.ranges.at("Root Directory");
    EXPECT_EQ(g["root_dir_sector"], rootFirst);
    EXPECT_EQ(g["first_data_sector"], tsk.ranges.at("Cluster Area").first);
    // FAT16 keeps its root directory in a fixed run of sectors before the clusters. In FAT32 the
    // root is a cluster chain, so the fixed size must be 0 and the starting cluster is checked
    // instead.
    if (c.type == "FAT16") {
        EXPECT_EQ(g["root_dir_sectors"], rootLast - rootFirst + 1);
    } else {
        EXPECT_EQ(g["root_dir_sectors"], 0);
        EXPECT_EQ(g["root_cluster"], tsk.values.at("Root Directory"));
    }
    const auto [firstCluster, lastCluster] = tsk.ranges.at("Total Cluster Range");
    EXPECT_EQ(g["cluster_count"], lastCluster - firstCluster + 1);
    for (const auto& fat : json["fat_copies"]) {
        EXPECT_EQ(fat["signature"], c.type) << "FAT copy " << fat["copy"];
    }
    EXPECT_EQ(json["fat_check"]["passed"], true);
}

// The cases vary what moves the layout: one FAT copy, a root of 224 entries (224 * 32 / 512 = 14
// sectors), 4096-byte sectors, and clusters of 8 sectors. The single-FAT case also takes the path
// that skips the second copy's position.
INSTANTIATE_TEST_SUITE_P(
    Mkfs, InfoAgreesWithFsstat,
    ::testing::Values(
        MkfsCase{"Fat16", {"-F", "16"}, "20000", 512, "FAT16"},
        MkfsCase{"Fat16OneFat", {"-F", "16", "-f", "1", "-r", "224"}, "30000", 512, "FAT16"},
        MkfsCase{"Fat16With4096ByteSectors", {"-F", "16", "-S", "4096"}, "80000", 4096, "FAT16"},
        MkfsCase{"Fat32", {"-F", "32"}, "40000", 512, "FAT32"},
        MkfsCase{"Fat32With8SectorClusters", {"-F", "32", "-s", "8"}, "300000", 512, "FAT32"}),
    [](const auto& info) { return info.param.name; });

// An image that fatsift writes byte by byte, so that the whole text report is known.
TEST(Info, TextReport) {
    // The expected numbers follow from one another: 1 reserved sector and two FATs of 16 put the
    // root at 33, its 32 sectors put the data at 65, and (4096 - 65) / 4 rounds down to 1007
    // clusters. The comparison is exact, so a change of label, spacing or line order in the report
    // fails here.
    TempDir dir;
    const std::string image = dir.File("built.img");
    FatImageBuilder builder = FatImageBuilder::Fat16();
    WriteBytes(image, std::string(builder.bytes().begin(), builder.bytes().end()));
    const CommandResult info = Fatsift({"info", image});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(info.out, "image:              " + image +
                            "\n"
                            "sector size:        512 bytes\n"
                            "offset:             0 sectors\n"
                            "device sectors:     4096\n"
                            "boot sector:        sector 0\n"
                            "type:               FAT16\n"
                            "first FAT:          sector 1\n"
                            "FAT size:           16 sectors\n"
                            "number of FATs:     2\n"
                            "root dir sector:    33\n"
                            "root dir sectors:   32\n"
                            "first data sector:  65\n"
                            "cluster size:       4 sectors, 2048 bytes\n"
                            "total sectors:      4096\n"
                            "clusters:           1007\n"
                            "FAT 1 signature:    FAT16 (sector 1)\n"
                            "FAT 2 signature:    FAT16 (sector 17)\n"
                            "FAT check:          passed (FAT16)\n");
}

TEST(Info, SaysWhyTheFatCheckFailed) {
    TempDir dir;
    const std::string image = dir.File("foreign-fats.img");
    FatImageBuilder builder = FatImageBuilder::Fat32();
    // Twelve bytes cover the first three 4-byte FAT32 entries. Both copies are overwritten, since
    // the expected reason lists a finding for each; FatSector counts copies from 0, the message
    // from 1.
    const std::vector<u8> allOnes(12, 0xFF);
    builder.WriteBytes(builder.FatSector(0), 0, allOnes);
    builder.WriteBytes(builder.FatSector(1), 0, allOnes);
    WriteBytes(image, std::string(builder.bytes().begin(), builder.bytes().end()));
    const std::string reason =
        "FAT copy 1: entry 0 (0xFFFFFFFF) is not a media mark; FAT copy 2: entry 0 (0xFFFFFFFF) "
        "is not a media mark";

    const CommandResult text = Fatsift({"info", image});
    // A failed FAT check is a finding of the report, not an error of the command, so the status
    // stays 0 in both formats.
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("FAT check:          failed (" + reason + ")\n"), std::string::npos)
        << text.out;
    const CommandResult json = Fatsift({"info", "--json", image});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto check = nlohmann::json::parse(json.out)["fat_check"];
    EXPECT_EQ(check["passed"], false);
    EXPECT_EQ(check["reason"], reason);
}

class InfoOnMkfsImage : public ::testing::Test {
protected:
    // Each test gets a fresh FAT32 volume of 40000 KiB, which is 80000 sectors of 512 bytes; later
    // expectations depend on that number.
    void SetUp() override { FATSIFT_RUN_TOOL("mkfs.fat", "-C", image_, "40000", "-F", "32"); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure it
    // returns a null JSON value instead of parsing output that may not be JSON, so the first
    // message a reader sees is the command's own error.
    nlohmann::json InfoJson(const std::vector<std::string>& extra, const std::string& path) {
        std::vector<std::string> args = {"info", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path);
        const CommandResult info = Fatsift(args);
        EXPECT_EQ(info.exitCode, 0) << info.err;
        return info.exitCode == 0 ? nlohmann::json::parse(info.out) : nlohmann::json();
    }

    // Declared before image_, whose initialiser calls it; swapping the two would use the folder
    // before it is constructed.
    TempDir dir_;
    std::string image_ = dir_.File("fat32.img");
};

// The bytes show that nothing was altered, and the modification time also catches a rewrite with
// identical content. The contents are compared inside EXPECT_TRUE so that a failure does not print
// the whole image.
TEST_F(InfoOnMkfsImage, LeavesTheImageUnchanged) {
    const std::string before = ReadFileBytes(image_);
    const auto mtimeBefore = std::filesystem::last_write_time(image_);
    ASSERT_EQ(Fatsift({"info", image_}).exitCode, 0);
    ASSERT_EQ(Fatsift({"info", "--json", image_}).exitCode, 0);
    EXPECT_TRUE(ReadFileBytes(image_) == before);
    EXPECT_EQ(std::filesystem::last_write_time(image_), mtimeBefore);
}

// Sector 0 of a disk: an MBR with one FAT32 (LBA) partition.
std::string MbrWithOnePartition(u32 start, u32 sectors) {
    std::string mbr(512, '\0');
    // Stores the value little-endian, as the partition table requires: 2048, or 0x800, becomes the
    // bytes 00 08 00 00.
    const auto put32 = [&mbr](std::size_t at, u32 value) {
        for (int i = 0; i < 4; ++i) {
            mbr[at + i] = static_cast<char>(value >> (8 * i));
        }
    };
    // The first of the four table entries starts at byte 446. Within it, byte 4 is the type, bytes
    // 8 to 11 the first sector and bytes 12 to 15 the sector count; the older cylinder-head-sector
    // fields stay 0.
    constexpr std::size_t kEntry = 446;
    mbr[kEntry + 4] = '\x0c';
    put32(kEntry + 8, start);
    put32(kEntry + 12, sectors);
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    return mbr;
}

TEST_F(InfoOnMkfsImage, OffsetAndPartitionFindAVolumeInsideADiskImage) {
    const std::string volume = ReadFileBytes(image_);
    const u32 volumeSectors = static_cast<u32>(volume.size() / 512);
    const std::string disk = dir_.File("disk.img");
    // One MBR sector and 2047 empty ones place the volume exactly at sector 2048. The 100 sectors
    // after it make the two choices differ: the offset sees 80100 sectors, the partition 80000.
    WriteBytes(disk, MbrWithOnePartition(2048, volumeSectors) + std::string(2047 * 512, '\0') +
                         volume + std::string(100 * 512, '\0'));
    nlohmann::json alone = InfoJson({}, image_);
    for (const std::vector<std::string>& choice :
         {std::vector<std::string>{"--offset", "2048"}, {"--partition", "1"}}) {
        nlohmann::json inside = InfoJson(choice, disk);
        EXPECT_EQ(inside["offset"], 2048) << choice[0];
        // Sectors count from the start of the volume, so everything else is the same; the
        // offset runs to the end of the disk, the partition to its own end.
        EXPECT_EQ(inside["device_sectors"], volumeSectors + (choice[0] == "--offset" ? 100 : 0))
            << choice[0];
        // Drops the fields that rightly differ before the reports are compared as a whole. On the
        // second pass these keys are already gone from alone, and erasing an absent key does
        // nothing.
        for (auto* json : {&alone, &inside}) {
            json->erase("path");
            json->erase("offset");
            json->erase("device_sectors");
        }
        EXPECT_EQ(inside, alone) << choice[0];
    }
    const CommandResult text = Fatsift({"info", "--partition", "1", disk});
    EXPECT_THAT(text.out, HasSubstr("offset:             2048 sectors (partition 1)\n"));

    // Without a choice, sector 0 holds the partition table and not a boot sector, so info fails.
    // The two cases after it separate a table that lacks the wanted partition from an image that
    // has no table at all.
    const CommandResult withoutChoice = Fatsift({"info", disk});
    EXPECT_EQ(withoutChoice.exitCode, 1);
    const CommandResult noSuchPartition = Fatsift({"info", "--partition", "2", disk});
    EXPECT_EQ(noSuchPartition.exitCode, 1);
    EXPECT_EQ(noSuchPartition.err,
              "fatsift: " + disk + ": there is no partition 2 (see 'fatsift partitions')\n");
    const CommandResult noTable = Fatsift({"info", "--partition", "1", image_});
    EXPECT_EQ(noTable.exitCode, 1);
    EXPECT_EQ(noTable.err, "fatsift: " + image_ +
                               ": there is no partition 1 (the device has no partition table)\n");
}

TEST_F(InfoOnMkfsImage, FallsBackToTheBackupBootSector) {
    nlohmann::json original = InfoJson({}, image_);
    std::string bytes = ReadFileBytes(image_);
    // Clears only the first sector, leaving the backup copy at sector 6 intact. Only the geometry
    // is then compared with the original, because the fields naming the boot sector used must
    // differ.
    std::fill(bytes.begin(), bytes.begin() + 512, '\0');
    const std::string damaged = dir_.File("damaged.img");
    WriteBytes(damaged, bytes);
    nlohmann::json fromBackup = InfoJson({}, damaged);
    EXPECT_EQ(fromBackup["boot_sector"], 6);
    EXPECT_EQ(fromBackup["backup_used"], true);
    EXPECT_EQ(fromBackup["geometry"], original["geometry"]);
}

TEST_F(InfoOnMkfsImage, TruncatedVolumeIsReportedWithAWarning) {
    const std::string bytes = ReadFileBytes(image_);
    const std::string truncated = dir_.File("truncated.img");
    // Keeps 2000 of the volume's 80000 sectors. The boot sector still declares the full size, and
    // the mismatch must give a warning on standard error while the command succeeds.
    WriteBytes(truncated, bytes.substr(0, 2000 * 512));
    const CommandResult info = Fatsift({"info", truncated});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.err, "fatsift: " + truncated +
                            ": warning: the volume's 80000 sectors run past the end of the "
                            "device (2000 sectors); the image may be truncated\n");
}

// The sample image of the demo, which later tests and benchmarks reuse.
TEST(Info, SampleImage) {
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    FATSIFT_REQUIRE_TOOL("mcopy");
    TempDir dir;
    const std::string image = dir.File("sample.img");
    const CommandResult made = RunCommand({FATSIFT_SOURCE_DIR "/scripts/make-sample-image", image});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The script must also be silent: anything it prints on either stream fails the test.
    EXPECT_EQ(made.out + made.err, "");
    const CommandResult info = Fatsift({"info", "--json", image});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const auto json = nlohmann::json::parse(info.out);
    EXPECT_EQ(json["type"], "FAT32");
    // 40 MiB at 2048 sectors of 512 bytes per MiB, or 81920 sectors.
    EXPECT_EQ(json["geometry"]["total_sectors"], 40 * 2048);
    EXPECT_EQ(json["fat_check"]["passed"], true);
}

// mkfs.fat wrote this small FAT32 volume's size into the 16-bit field and left the 32-bit one
// 0.
TEST(Info, Fat32SizeInTheSixteenBitField) {
    const std::string name = "dosfstools/mkfs-fat32_1_bad_block.xxd";
    // The corpus is optional, so its absence skips the test; once the image is there, failing to
    // expand it is an error.
    if (!std::filesystem::exists(testing::kCorpusRoot / name)) {
        GTEST_SKIP() << "no corpus image " << (testing::kCorpusRoot / name);
    }
    FATSIFT_REQUIRE_TOOL("xxd");
    TempDir dir;
    const std::string image = testing::ExpandCorpusImage(name, dir);
    ASSERT_FALSE(image.empty());
    const CommandResult json = Fatsift({"info", "--json", image});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto geometry = nlohmann::json::parse(json.out)["geometry"];
    EXPECT_EQ(geometry["total_sectors"], 2048);
    // The subtraction equals the cluster count only because this volume has one sector per
    // cluster.
    EXPECT_EQ(geometry["cluster_count"], 2048 - geometry["first_data_sector"].get<int>());
    const CommandResult text = Fatsift({"info", image});
    EXPECT_THAT(text.out,
                HasSubstr("total sectors:      2048 (in the 16-bit field; the 32-bit one is 0)\n"));
    EXPECT_EQ(text.err, "");
}

TEST(InfoErrors, ClearMessageAndExitStatus) {
    TempDir dir;
    const std::string fat12 = dir.File("fat12.img");
    const std::string zeroed = dir.File("zeroed.img");
    const std::string tiny = dir.File("tiny.img");
    const std::string missing = dir.File("missing.img");
    // Only the FAT12 case needs mkfs.fat, so a machine without it still runs the others instead of
    // skipping the whole test.
    const bool haveMkfs = testing::ToolAvailable("mkfs.fat");
    if (haveMkfs) {
        ASSERT_EQ(RunCommand({"mkfs.fat", "-C", fat12, "1440", "-F", "12"}).exitCode, 0);
    }
    WriteBytes(zeroed, std::string(1 << 20, '\0'));
    WriteBytes(tiny, std::string(100, 'x'));
    const std::string oddClusters = dir.File("odd-clusters.img");
    FatImageBuilder builder = FatImageBuilder::Fat16();
    // Byte 13 of the boot sector is the number of sectors per cluster. The label stays valid, so
    // the message must name this field for sector 0 and still report the missing label at sector
    // 6.
    builder.BootSector()[13] = 3;
    WriteBytes(oddClusters, std::string(builder.bytes().begin(), builder.bytes().end()));

    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    // The statuses tell the causes apart: 1 when the image holds no supported volume, 2 when an
    // argument does not fit, 3 when the image cannot be opened or is too short to read. The zeroed
    // image is 1 MiB, or 2048 sectors, so offset 4096 lies past its end while offset 1000 is valid
    // and moves the backup to 1006.
    std::vector<Case> cases = {
        {"Zeroed",
         {"info", zeroed},
         1,
         "fatsift: " + zeroed +
             ": no FAT16 or FAT32 boot sector at sector 0 (no FAT16 or FAT32 label) or at the "
             "backup sector 6 (no FAT16 or FAT32 label)\n"},
        {"SectorsPerClusterNotAPowerOfTwo",
         {"info", oddClusters},
         1,
         "fatsift: " + oddClusters +
             ": no FAT16 or FAT32 boot sector at sector 0 (sectors per cluster 3 is not a power "
             "of two) or at the backup sector 6 (no FAT16 or FAT32 label)\n"},
        {"HundredBytes",
         {"info", tiny},
         3,
         "fatsift: " + tiny + ": shorter than one 512-byte sector (100 bytes)\n"},
        {"Missing", {"info", missing}, 3, "fatsift: " + missing + ": No such file or directory\n"},
        {"Directory",
         {"info", dir.path().string()},
         3,
         "fatsift: " + dir.path().string() + ": is a directory\n"},
        {"OffsetBeyondTheEnd",
         {"info", "--offset", "4096", zeroed},
         2,
         "fatsift: " + zeroed + ": offset 4096 is at or beyond the end (2048 sectors)\n"},
        // Sectors are named as the image counts them.
        {"ZeroedAfterAnOffset",
         {"info", "--offset", "1000", zeroed},
         1,
         "fatsift: " + zeroed +
             ": no FAT16 or FAT32 boot sector at sector 1000 (no FAT16 or FAT32 label) or at the "
             "backup sector 1006 (no FAT16 or FAT32 label)\n"},
    };
    if (haveMkfs) {
        cases.push_back({"Fat12",
                         {"info", fat12},
                         1,
                         "fatsift: " + fat12 + ": FAT12 is not supported by this search\n"});
    }
    for (const Case& c : cases) {
        const CommandResult result = Fatsift(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        // Nothing may reach standard output on failure, so a script reading it never takes part of
        // a report for a result.
        EXPECT_EQ(result.out, "") << c.name;
    }
}

TEST(InfoErrors, WrongSectorSizeSuggestsTheDeclaredOne) {
    TempDir dir;
    const std::string image = dir.File("volume.img");
    FatImageBuilder builder = FatImageBuilder::Fat32();
    WriteBytes(image, std::string(builder.bytes().begin(), builder.bytes().end()));
    const CommandResult result = Fatsift({"info", "--sector-size", "4096", image});
    EXPECT_EQ(result.exitCode, 1);
    // Only the part of the message with the remedy is checked: it names the size the boot sector
    // declares, the size the device was opened with, and the option to pass.
    EXPECT_NE(result.err.find("sector 0 declares 512-byte sectors, the device has 4096; try "
                              "--sector-size 512"),
              std::string::npos)
        << result.err;
}

TEST(Usage, ErrorsExitWithStatus2) {
    // None of the named images is created, yet status 2 is expected and not the 3 of a missing
    // file, so arguments have to be validated before an image is opened. The first case is a call
    // with no arguments.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"info"},
        {"info", "--sector-size", "1000", "x.img"},
        {"info", "--sector-size", "256", "x.img"},
        {"info", "--offset", "-1", "x.img"},
        {"info", "--offset", "many", "x.img"},
        {"info", "--no-such-option", "x.img"},
        {"info", "a.img", "b.img"},
        {"info", "--partition", "0", "x.img"},
        {"info", "--partition", "1", "--offset", "2048", "x.img"},
    };
    for (const auto& args : cases) {
        const CommandResult result = Fatsift(args);
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(result.exitCode, 2) << shown;
        EXPECT_EQ(result.out, "") << shown;
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        // Together with the newline count it holds each usage error to a single line that begins
        // with the program's name.
        EXPECT_EQ(result.err.rfind("fatsift: ", 0), 0u) << shown << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << shown;
    }
}

TEST(Usage, VersionIsShown) {
    const CommandResult result = Fatsift({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    // The version is a string literal joined at compile time, so the test follows the build's
    // version without being edited.
    EXPECT_EQ(result.out, "fatsift " FATSIFT_VERSION "\n");
}

TEST(Usage, HelpShowsExamples) {
    // The first element spells out its type because the loop cannot deduce one from nested braces
    // alone. General help and the command's own help must both go to standard output with status
    // 0.
    for (const auto& args : {std::vector<std::string>{"--help"}, {"info", "--help"}}) {
        const CommandResult result = Fatsift(args);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(result.out.find("fatsift info "), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("Example"), std::string::npos) << result.out;
    }
}

}  // namespace
}  // namespace fatsift
