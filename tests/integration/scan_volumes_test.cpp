// `fatsift scan` on volumes made by mkfs.fat and mtools, at the start of an image and inside a
// partitioned disk, whole and with the boot sector gone, and on a card re-formatted with
// another cluster size: the volume with the right geometry comes first.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "support/mixed_volume_fixture.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::CommandResult;
using testing::FatKind;
using ::testing::HasSubstr;
using testing::MtoolsVolume;
using testing::RunCommand;
using testing::TempDir;
using Json = nlohmann::json;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";
constexpr u64 kSectorBytes = 512;

CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), kFatsift);
    return RunCommand(args);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// An MBR holding one partition of `type` from sector `first` for `count` sectors.
std::string MasterBootRecord(u8 type, u32 first, u32 count) {
    std::string sector(kSectorBytes, '\0');
    const auto put32 = [&sector](std::size_t at, u32 value) {
        for (int i = 0; i < 4; ++i) {
            sector[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    sector[0x1BE + 4] = static_cast<char>(type);
    put32(0x1BE + 8, first);
    put32(0x1BE + 12, count);
    sector[510] = '\x55';
    sector[511] = '\xAA';
    return sector;
}

// Where a volume lies: its first sector, its data area and cluster size, its size.
struct Geometry {
    u64 firstSector = 0;
    u64 dataStart = 0;
    u64 clusterBytes = 0;
    u64 totalSectors = 0;
};

// The geometry `fatsift info` reads from the boot sector of the volume at the start of `image`.
Geometry InfoGeometry(const std::string& image) {
    const CommandResult info = Fatsift({"info", "--json", image});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    const Json json = Json::parse(info.out);
    return {0, json["geometry"]["first_data_sector"], json["geometry"]["cluster_bytes"],
            json["geometry"]["total_sectors"]};
}

// The volumes of `fatsift scan --json`.
Json ScanVolumes(const std::vector<std::string>& options, const std::string& image,
                 int status = 0) {
    std::vector<std::string> args = {"scan", "--json"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image);
    const CommandResult result = Fatsift(args);
    EXPECT_EQ(result.exitCode, status) << result.err;
    if (result.exitCode != status) {
        return Json::array();
    }
    return Json::parse(result.out)["volumes"];
}

::testing::AssertionResult HasGeometry(const Json& volume, const Geometry& expected) {
    if (volume["data_start"] != expected.dataStart ||
        volume["cluster_bytes"] != expected.clusterBytes) {
        return ::testing::AssertionFailure()
               << "data start " << volume["data_start"] << ", cluster " << volume["cluster_bytes"]
               << " bytes: " << volume.dump();
    }
    return ::testing::AssertionSuccess();
}

std::string Listed(const Json& volumes) {
    std::string text;
    for (const Json& volume : volumes) {
        text += "\n  " + volume.dump();
    }
    return text;
}

class ScanOfMkfsVolumes : public testing::MixedVolumeImageTest {
protected:
    void SetUp() override {
        MixedVolumeImageTest::SetUp();
        if (!IsSkipped()) {
            geometry_ = InfoGeometry(volume_.image());
        }
    }

    // The volume's bytes with its boot sector (FAT32: and the backup) zeroed.
    std::string WithoutBootSectors() const {
        std::string bytes = imageBytes_;
        std::fill_n(bytes.begin(), kSectorBytes, '\0');
        if (volume_.kind() == FatKind::Fat32) {
            std::fill_n(bytes.begin() + 6 * kSectorBytes, kSectorBytes, '\0');
        }
        return bytes;
    }

    // A disk with an MBR and the volume as its one partition at sector `first`.
    std::string InDisk(const std::string& volume, u32 first) const {
        const u32 sectors = static_cast<u32>(volume.size() / kSectorBytes);
        const u8 type = volume_.kind() == FatKind::Fat32 ? 0x0C : 0x06;
        std::string disk = MasterBootRecord(type, first, sectors);
        disk.resize(first * kSectorBytes, '\0');
        disk += volume;
        disk.resize(disk.size() + 1024 * kSectorBytes, '\0');
        return disk;
    }

    Geometry geometry_;
};

TEST_P(ScanOfMkfsVolumes, TheVolumeComesFirstWithItsGeometry) {
    constexpr u32 kPartitionStart = 2048;
    struct Case {
        const char* name;
        bool inDisk;
        bool bootSectorsGone;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"alone", false, false, {}},
        {"alone, boot sector gone", false, true, {}},
        {"in a disk", true, false, {}},
        {"in a disk, boot sector gone", true, true, {}},
        {"its partition", true, false, {"--partition", "1"}},
        {"its partition, boot sector gone", true, true, {"--partition", "1"}},
        {"from its offset", true, true, {"--offset", "2048"}},
        {"a range around it", true, true, {"--range", "1000:200000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir_.File("scanned.img");
        const std::string volume = c.bootSectorsGone ? WithoutBootSectors() : imageBytes_;
        WriteFile(image, c.inDisk ? InDisk(volume, kPartitionStart) : volume);
        Geometry expected = geometry_;
        if (c.inDisk) {
            expected.firstSector += kPartitionStart;
            expected.dataStart += kPartitionStart;
        }
        const Json volumes = ScanVolumes(c.options, image);
        ASSERT_FALSE(volumes.empty());
        const Json& first = volumes[0];
        EXPECT_TRUE(HasGeometry(first, expected)) << Listed(volumes);
        EXPECT_EQ(first["type"], volume_.kind() == FatKind::Fat32 ? "FAT32" : "FAT16");
        EXPECT_EQ(first["evidence"]["boot_sector"], !c.bootSectorsGone);
        if (!c.bootSectorsGone) {
            EXPECT_EQ(first["first_sector"], expected.firstSector);
            EXPECT_EQ(first["sectors"], expected.totalSectors);
            // 100 but where the backup is not taken as one: mlabel writes a third copy of the
            // boot sector six sectors after the backup, and a boot sector there says that the
            // sector six before it is a volume's first.
            EXPECT_GE(first["score"], 95) << Listed(volumes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScanOfMkfsVolumes,
                         ::testing::ValuesIn(testing::kMixedVolumeLayouts), testing::LayoutName);

TEST(ScanOfMkfsVolume, AFat32VolumeIsAnnouncedOnceThoughItsBackupIsReadToo) {
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    MtoolsVolume volume(dir.File("card.img"));
    ASSERT_TRUE(volume.Format(FatKind::Fat32, 40000, {"-s", "1"}));
    const CommandResult result = Fatsift({"scan", "--no-progress", volume.image()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string announcement = "found a FAT32 volume at sector 0: 39.1 MiB, 512 B clusters\n";
    EXPECT_THAT(result.err, HasSubstr(announcement));
    EXPECT_EQ(result.err.find(announcement), result.err.rfind(announcement)) << result.err;
    EXPECT_THAT(result.out, HasSubstr("boot sector and backup, both FATs"));
}

TEST(ScanOfMkfsVolume, AnImageOfLargerSectorsIsScannedAtTheSizeItsBootSectorDeclares) {
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    const std::string image = dir.File("4k.img");
    FATSIFT_RUN_TOOL("mkfs.fat", "-C", "-F", "32", "-S", "4096", "-s", "1", image, "300000");
    const CommandResult result = Fatsift({"scan", "--json", image});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Json json = Json::parse(result.out);
    EXPECT_EQ(json["sector_size"], 4096);
    ASSERT_FALSE(json["volumes"].empty());
    EXPECT_EQ(json["volumes"][0]["first_sector"], 0);
    EXPECT_EQ(json["volumes"][0]["cluster_bytes"], 4096);
    EXPECT_EQ(json["volumes"][0]["score"], 100) << json["volumes"].dump();
}

// A card formatted with clusters of one sector and filled, then formatted again with 4 KiB
// clusters: the new volume comes first, and the old one, whose directories are still there
// beyond the new volume's FATs and root folder, is found beside it.
TEST(ScanOfMkfsVolume, ACardReformattedWithAnotherClusterSizeShowsBothVolumes) {
    if (!MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    }
    TempDir dir;
    MtoolsVolume volume(dir.File("card.img"));
    ASSERT_TRUE(volume.Format(FatKind::Fat32, 300000, {"-s", "1"}));
    ASSERT_TRUE(testing::WriteMixedVolume(volume, false));
    const Geometry before = InfoGeometry(volume.image());
    FATSIFT_RUN_TOOL("mkfs.fat", "-F", "32", "-s", "8", volume.image());
    const Geometry after = InfoGeometry(volume.image());
    ASSERT_NE(after.clusterBytes, before.clusterBytes);

    const Json volumes = ScanVolumes({}, volume.image());
    ASSERT_FALSE(volumes.empty());
    EXPECT_TRUE(HasGeometry(volumes[0], after)) << Listed(volumes);
    EXPECT_TRUE(std::any_of(volumes.begin(), volumes.end(), [&](const Json& v) {
        return HasGeometry(v, before);
    })) << Listed(volumes);
}

// Runs `fatsift scan` on `image`, sends it SIGINT once its standard error shows `cue` (or
// after a second), and waits: the status, the outputs and the seconds from the signal to its
// end.
struct Interrupted {
    int status = -1;
    std::string out;
    std::string err;
    double secondsAfterSignal = 0;
};

Interrupted ScanAndInterrupt(const std::vector<std::string>& options, const std::string& image,
                             const std::string& cue) {
    Interrupted result;
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<std::string> argv = {kFatsift, "scan"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image);
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    bool signalled = false;
    Clock::time_point signalledAt;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    for (int open = 2; open > 0;) {
        if (!signalled && (result.err.find(cue) != std::string::npos || Clock::now() >= deadline)) {
            kill(pid, SIGINT);
            signalled = true;
            signalledAt = Clock::now();
        }
        if (poll(fds, 2, 20) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    texts[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.secondsAfterSignal = std::chrono::duration<double>(Clock::now() - signalledAt).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Ctrl-C in the middle of a long scan (a sparse image of 256 GiB with a FAT32 volume at its
// start): the scan ends at once, reports the volume found in the part scanned, and says it
// was stopped.
TEST(ScanInterrupted, CtrlCEndsTheScanAtOnceAndReportsWhatWasFound) {
    FATSIFT_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    const std::string image = dir.File("large.img");
    FATSIFT_RUN_TOOL("mkfs.fat", "-C", "-F", "32", "-s", "1", image, "40000");
    ASSERT_EQ(truncate(image.c_str(), off_t{256} << 30), 0);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        const Interrupted run = ScanAndInterrupt(
            json ? std::vector<std::string>{"--json"} : std::vector<std::string>{"--no-progress"},
            image, "found a FAT32 volume");
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_LT(run.secondsAfterSignal, 2.0);
        EXPECT_THAT(run.err, HasSubstr("interrupted"));
        if (json) {
            const Json report = Json::parse(run.out);
            EXPECT_EQ(report["complete"], false);
            EXPECT_LT(report["sectors_scanned"].get<u64>(), report["sectors"].get<u64>());
            ASSERT_FALSE(report["volumes"].empty());
            EXPECT_EQ(report["volumes"][0]["first_sector"], 0);
        } else {
            EXPECT_THAT(run.out, HasSubstr("scan stopped after"));
            EXPECT_THAT(run.out, HasSubstr("in the part scanned"));
        }
    }
}

}  // namespace
}  // namespace fatsift
