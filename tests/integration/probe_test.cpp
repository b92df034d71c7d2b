// A disk whose partition table is gone and whose volumes are intact: `fatsift scan` finds the
// volumes by probing where volumes usually start before its full scan, and `list` and
// `recover` search the volumes the probe finds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/crafted_volumes.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::CommandResult;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunCommand;
using testing::TempDir;
using Json = nlohmann::json;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";
constexpr u64 kSectorBytes = 512;

// Taking the arguments by value lets the program path be put in front without touching the
// caller's list. Callers pass only what follows the program name.
CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), kFatsift);
    return RunCommand(args);
}

std::vector<u8> Crafted(const std::string& name) {
    for (testing::CraftedVolume& volume : testing::SoundVolumes(512)) {
        if (volume.name == name) {
            return std::move(volume.bytes);
        }
    }
    // An unknown name is recorded as a failure but does not stop the test. The caller gets an
    // empty vector, so `MakeDisk` would write nothing at that volume's place and later checks
    // would fail too.
    ADD_FAILURE() << "no crafted volume " << name;
    return {};
}

// Where the volumes lie: a MiB boundary, a cylinder boundary of 255 heads of 63 sectors, and
// one of 16 heads of 63 sectors holding a FAT32 volume whose boot sector is gone.
constexpr u64 kFat16Start = 2048;
// 255 × 63 = 16065, the first cylinder boundary of that geometry. The FAT16 volume before it has
// 16065 - 2048 = 14017 sectors of room before this one would overwrite it.
constexpr u64 kFat32Start = 16065;
// 16 × 63 = 1008 sectors to a cylinder, and 24 × 1008 = 24192. It is no multiple of 2048 or of
// 16065, so only the third kind of boundary leads to it.
constexpr u64 kBackupOnlyStart = 24192;
constexpr u64 kDiskSectors = 32768;

// A sparse 16 MiB disk holding the three volumes, with `sector0` (zeros: no partition table)
// at its start.
std::string MakeDisk(const TempDir& dir, const std::string& name,
                     const std::string& sector0 = std::string(kSectorBytes, '\0')) {
    // The inner block closes the stream, so every byte is flushed before the file is resized.
    // Resizing then fixes the length at 32768 × 512 bytes; the gaps skipped by seeking, and the
    // tail, read as zeros.
    const std::string path = dir.File(name);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(sector0.data(), static_cast<std::streamsize>(sector0.size()));
        const auto put = [&out](u64 sector, const std::vector<u8>& bytes) {
            out.seekp(static_cast<std::streamoff>(sector * kSectorBytes));
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        };
        put(kFat16Start, Crafted("fat16-populated.img"));
        put(kFat32Start, Crafted("fat32-populated.img"));
        put(kBackupOnlyStart, Crafted("fat32-backup-boot.img"));
    }
    std::filesystem::resize_file(path, kDiskSectors * kSectorBytes);
    return path;
}

// An MBR naming one Linux partition, which holds nothing.
std::string LinuxOnlyTable() {
    // The sector starts as zeros, so the other three table entries stay empty. The one entry
    // starts at 0x1BE, with its type at offset 4, first sector at offset 8 and sector count at
    // offset 12.
    std::string sector(kSectorBytes, '\0');
    const auto put32 = [&sector](std::size_t at, u32 value) {
        for (int i = 0; i < 4; ++i) {
            // Stores the lowest byte first, as an MBR does on any host: 28672 is 0x7000 and
            // becomes the bytes 00 70 00 00.
            sector[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    sector[0x1BE + 4] = static_cast<char>(0x83);
    // 28672 + 4096 = 32768, so the partition ends exactly where the disk does and the entry is
    // plausible. It must stay so if `kDiskSectors` changes.
    put32(0x1BE + 8, 28672);
    put32(0x1BE + 12, 4096);
    // Without this signature the sector would not count as an MBR, and the case would no longer
    // differ from a disk with no table.
    sector[510] = '\x55';
    sector[511] = '\xAA';
    return sector;
}

// The options go between the fixed flags and the image, which stays last. A failed scan is
// reported with its error text and gives an empty object, because parsing its output could throw.
// EXPECT is used since ASSERT needs a function returning void.
Json ScanJson(const std::vector<std::string>& options, const std::string& image) {
    std::vector<std::string> args = {"scan", "--json", "--no-progress"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image);
    const CommandResult result = Fatsift(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.exitCode == 0 ? Json::parse(result.out) : Json::object();
}

// first sector -> the volumes of the report starting there.
std::map<u64, std::vector<Json>> ByStart(const Json& report) {
    std::map<u64, std::vector<Json>> found;
    for (const Json& volume : report["volumes"]) {
        // Each start keeps a list rather than a single volume, so one reported twice shows up as a
        // list of size 2 instead of silently replacing the first.
        found[volume["first_sector"].get<u64>()].push_back(volume);
    }
    return found;
}

TEST(ScanProbe, VolumesWhereVolumesUsuallyStartAreFoundByProbingAndListedOnce) {
    TempDir dir;
    const std::string disk = MakeDisk(dir, "disk.img");

    const CommandResult text = Fatsift({"scan", "--no-progress", disk});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const std::size_t probed = text.out.find("found by probing:\n");
    // The second part of the report opens with one of two sentences, depending on whether the full
    // scan found more. Either marks the end of the probed rows.
    const std::size_t scanned = text.out.find("\nfound by the full scan:\n") != std::string::npos
                                    ? text.out.find("\nfound by the full scan:\n")
                                    : text.out.find("\nthe full scan found no other FAT volume\n");
    // Both positions must be checked before cutting the text: `substr` throws when its start is
    // `npos`.
    ASSERT_NE(probed, std::string::npos) << text.out;
    ASSERT_NE(scanned, std::string::npos) << text.out;
    const std::string probedRows = text.out.substr(probed, scanned - probed);
    for (const u64 start : {kFat16Start, kFat32Start, kBackupOnlyStart}) {
        // The two spaces on each side make the number match as a whole column, not as digits
        // inside a longer number.
        EXPECT_THAT(probedRows, HasSubstr("  " + std::to_string(start) + "  ")) << text.out;
        EXPECT_THAT(text.out.substr(scanned), Not(HasSubstr("  " + std::to_string(start) + "  ")))
            << "listed twice:\n"
            << text.out;
    }
    EXPECT_THAT(text.out, HasSubstr("by probing\n"));

    const Json full = ScanJson({}, disk);
    EXPECT_EQ(full["full_scan"], true);
    EXPECT_EQ(full["sectors_scanned"], kDiskSectors);
    const auto volumes = ByStart(full);
    u64 number = 0;
    for (const u64 start : {kFat16Start, kFat32Start, kBackupOnlyStart}) {
        ASSERT_EQ(volumes.count(start), 1u) << full.dump(1);
        const std::vector<Json>& at = volumes.at(start);
        ASSERT_EQ(at.size(), 1u) << "listed twice: " << full.dump(1);
        EXPECT_EQ(at[0]["found_by_probing"], true);
        // The starts are visited in ascending order, so this expects 2048 to be number 1, 16065
        // number 2 and 24192 number 3.
        EXPECT_EQ(at[0]["number"], ++number) << "the probe's volumes come first";
    }
    EXPECT_EQ(volumes.at(kFat16Start)[0]["type"], "FAT16");
    EXPECT_EQ(volumes.at(kFat32Start)[0]["evidence"]["boot_sector"], true);
    const Json& backupOnly = volumes.at(kBackupOnlyStart)[0];
    EXPECT_EQ(backupOnly["type"], "FAT32");
    EXPECT_EQ(backupOnly["evidence"]["boot_sector"], false);
    EXPECT_EQ(backupOnly["evidence"]["backup_boot_sector"], true);
}

// Volumes as mkfs.fat makes them, which the full scan finds as well: each is listed once, as
// found by probing, and its FAT32 boot sector announced once.
TEST(ScanProbe, AVolumeTheFullScanFindsTooIsListedOnce) {
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    const std::string disk = dir.File("disk.img");
    // Creates the empty file that `resize_file` needs, and closes it at once. The braces matter:
    // with parentheses this would declare a new variable named `disk`.
    std::ofstream{disk};
    std::filesystem::resize_file(disk, 64 << 20);
    // Offsets count sectors, sizes count KiB. The first volume ends at 2048 + 16384 = 18432,
    // before 32130 (2 × 16065); the second ends at 32130 + 80000 = 112130, inside the disk's
    // 131072 sectors. With one sector per cluster, the second has enough clusters for FAT32.
    FATSIFT_RUN_TOOL("mkfs.fat", "-F", "16", "-s", "1", "--offset", "2048", disk, "8192");
    FATSIFT_RUN_TOOL("mkfs.fat", "-F", "32", "-s", "1", "--offset", "32130", disk, "40000");

    const CommandResult result = Fatsift({"scan", "--json", "--no-progress", disk});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Json report = Json::parse(result.out);
    const auto volumes = ByStart(report);
    for (const u64 start : {2048, 32130}) {
        ASSERT_EQ(volumes.count(start), 1u) << report.dump(1);
        EXPECT_EQ(volumes.at(start).size(), 1u) << "listed twice: " << report.dump(1);
        EXPECT_EQ(volumes.at(start)[0]["found_by_probing"], true);
        EXPECT_EQ(volumes.at(start)[0]["score"], 100);
    }
    const std::string announced = "found a FAT32 volume at sector 32130";
    EXPECT_THAT(result.err, HasSubstr(announced));
    // The first and last occurrence coincide only when there is exactly one. The check above rules
    // out the case where both are `npos`.
    EXPECT_EQ(result.err.find(announced), result.err.rfind(announced)) << result.err;
}

TEST(ScanProbe, ProbeOnlyLeavesOutTheFullScan) {
    TempDir dir;
    const std::string disk = MakeDisk(dir, "disk.img");
    const Json report = ScanJson({"--probe-only"}, disk);
    EXPECT_EQ(report["full_scan"], false);
    EXPECT_EQ(report["sectors_scanned"], 0);
    const auto volumes = ByStart(report);
    // The map counts distinct starts, so together with the loop below this proves that these three
    // places and no others were reported.
    EXPECT_EQ(volumes.size(), 3u) << report.dump(1);
    for (const u64 start : {kFat16Start, kFat32Start, kBackupOnlyStart}) {
        EXPECT_EQ(volumes.count(start), 1u) << start;
    }

    const CommandResult text = Fatsift({"scan", "--probe-only", "--no-progress", disk});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("3 FAT volumes found by probing; the full scan was not run"));

    const std::string zeroed = dir.File("zeroed.img");
    // The temporary stream closes at the end of the statement, so the whole 1 MiB is on disk
    // before the scan. Finding nothing gives exit code 1, unlike the 0 of a scan that finds
    // volumes.
    std::ofstream(zeroed, std::ios::binary) << std::string(1 << 20, '\0');
    const CommandResult none = Fatsift({"scan", "--probe-only", "--no-progress", zeroed});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_THAT(none.out, HasSubstr("no FAT volume found by probing"));
}

// The list --deep numbers volumes as the scan's report does.
TEST(ScanProbe, DeepListingNumbersVolumesAsTheScanDoes) {
    TempDir dir;
    const std::string disk = MakeDisk(dir, "disk.img");
    // Volume 2 must be the one at 16065, the same number the scan test expects for it.
    const CommandResult deep =
        Fatsift({"list", "--deep", "--volume", "2", "--no-progress", "--format", "json", disk});
    ASSERT_EQ(deep.exitCode, 0) << deep.err;
    const Json listing = Json::parse(deep.out);
    ASSERT_EQ(listing["volumes"].size(), 1u);
    EXPECT_EQ(listing["volumes"][0]["first_sector"], kFat32Start) << deep.out;
}

TEST(ListProbe, VolumesOfADiskWithoutAUsableTableAreFoundByProbing) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string sector0;
        std::string told;
    };
    // Both cases must end in probing, for different reasons: one disk has no table at all, the
    // other a valid table without a FAT entry. `told` is the reason expected on the error stream.
    const Case cases[] = {
        {"NoTable", std::string(kSectorBytes, '\0'), "no partition table"},
        {"TableWithoutFat", LinuxOnlyTable(), "the partition table names no FAT volume"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk = MakeDisk(dir, c.name + ".img", c.sector0);
        const CommandResult list = Fatsift({"list", "--no-progress", disk});
        ASSERT_EQ(list.exitCode, 0) << list.err;
        for (const u64 start : {kFat16Start, kFat32Start, kBackupOnlyStart}) {
            EXPECT_THAT(list.out, HasSubstr(", volume at sector " + std::to_string(start) + ": "))
                << list.out;
        }
        EXPECT_THAT(list.out, HasSubstr("Holiday photo.jpeg"));
        EXPECT_THAT(list.err, HasSubstr(c.told));
        EXPECT_THAT(list.err, HasSubstr("found by probing where volumes usually start: FAT "
                                        "volumes at sectors 2048, 16065 and 24192"));
    }
}

TEST(RecoverProbe, EachVolumeFoundByProbingGoesIntoItsOwnFolder) {
    TempDir dir;
    const std::string disk = MakeDisk(dir, "disk.img");
    const std::string out = dir.File("out");
    const CommandResult recover = Fatsift({"recover", "--no-progress", disk, out});
    // 4: the volumes hold a file whose chain loops, which cannot be read whole.
    ASSERT_EQ(recover.exitCode, 4) << recover.err;
    EXPECT_THAT(recover.err, HasSubstr("found by probing"));
    for (const u64 start : {kFat16Start, kFat32Start, kBackupOnlyStart}) {
        // All three volumes hold a file of this name, so a folder named after the first sector,
        // such as `volume-2048`, keeps the copies apart.
        EXPECT_TRUE(std::filesystem::is_regular_file(out + "/volume-" + std::to_string(start) +
                                                     "/Holiday photo.jpeg"))
            << start;
    }
}

}  // namespace
}  // namespace fatsift
