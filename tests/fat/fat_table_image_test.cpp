// FAT tables of whole volumes written by other tools: freshly formatted ones, one filled with
// files, and ones damaged on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fat/double_fat_table.h"
#include "fat/fat_table.h"
#include "fatsift/boot_sector.h"
#include "support/image_builder.h"
#include "support/memory_device.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::FatKind;
using testing::MemoryDevice;
using testing::MtoolsVolume;
using testing::TempDir;

const std::string kCorpus = "/work/shared/corpus/";

// Every table of these volumes lies within the first few MiB.
constexpr std::size_t kPrefixBytes = 4u << 20;

// A device over the start of an image file that reports the whole image's size.
MemoryDevice PrefixDevice(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<u8> bytes(kPrefixBytes);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()) / 512 * 512);
    MemoryDevice device(std::move(bytes));
    device.ReportSectorCount(std::filesystem::file_size(path) / 512);
    return device;
}

struct VolumeTables {
    bool first = false;
    bool second = false;
};

// Loads both tables of the volume at the start of the image. FAT12 boot sectors are not
// recognised, so the caller names the width.
VolumeTables LoadTables(const std::string& path, u32 fatType, bool fullCheck) {
    MemoryDevice device = PrefixDevice(path);
    BootSectorInfo boot(device.bytes().data(), 512, fatType);
    const auto tables = CreateDoubleFATTable(&device, boot.ReservedSectors(), fatType,
                                             boot.SectorsPerFat(), fullCheck);
    return {tables->FirstCopy() != nullptr, tables->SecondCopy() != nullptr};
}

// Expands a corpus image (a hex dump or a gzip file) into `dir`; the path of the image.
std::string ExpandCorpusImage(const TempDir& dir, const std::string& name) {
    const std::string source = kCorpus + name;
    const std::string image = dir.File(std::filesystem::path(name).filename().string() + ".img");
    if (std::filesystem::exists(image))
        return image;
    if (name.ends_with(".xxd")) {
        testing::RunCommand({"xxd", "-r", source, image});
    } else {
        const testing::CommandResult unpacked = testing::RunCommand({"gzip", "-dc", source});
        if (unpacked.exitCode == 0)
            std::ofstream(image, std::ios::binary) << unpacked.out;
    }
    return image;
}

TEST(FatTableOnImages, CorpusVolumes) {
    if (!std::filesystem::exists(kCorpus))
        GTEST_SKIP() << "no corpus at " << kCorpus;
    FATSIFT_REQUIRE_TOOL("xxd");
    FATSIFT_REQUIRE_TOOL("gzip");
    struct ImageCase {
        std::string name;
        u32 fatType;
        bool fullCheck;
        bool loaded;  // both copies, or neither
    };
    const std::vector<ImageCase> cases = {
        {"dosfstools/referenceFAT12.xxd", kFat12, false, true},
        {"dosfstools/referenceFAT16.xxd", kFat16, false, true},
        {"dosfstools/referenceFAT32.xxd", kFat32, false, true},
        {"dosfstools/referenceFAT32.xxd", kFat32, true, true},
        // Damage in the directories only: the tables themselves are sound.
        {"dosfstools/check-chain_to_other_file.xxd", kFat32, true, true},
        {"fatcat/hello-world.img.gz", kFat32, true, true},
        // Clusters 35 to 39 link round in a loop.
        {"fatcat/infinite-file.img.gz", kFat32, false, true},
        {"fatcat/infinite-file.img.gz", kFat32, true, false},
        // Every entry, 0 and 2 included, is 0xFFFFFFFF.
        {"fatcat/full-fat.img.gz", kFat32, false, false},
    };
    TempDir dir;
    for (const ImageCase& c : cases) {
        const std::string image = ExpandCorpusImage(dir, c.name);
        ASSERT_TRUE(std::filesystem::exists(image)) << c.name;
        const VolumeTables tables = LoadTables(image, c.fatType, c.fullCheck);
        const std::string label = c.name + (c.fullCheck ? " (full check)" : "");
        EXPECT_EQ(tables.first, c.loaded) << label;
        EXPECT_EQ(tables.second, c.loaded) << label;
    }
}

TEST(FatTableOnImages, AFat32VolumeFullOfFilesPassesTheFullCheck) {
    // Files of one to a few dozen clusters written one after another, as a fresh volume holds
    // them: none of their contiguous runs may look like a stride.
    TempDir dir;
    const std::string image = dir.File("files.img");
    {
        std::ofstream(image, std::ios::binary).close();
        std::filesystem::resize_file(image, 64u << 20);
    }
    FATSIFT_RUN_TOOL("mkfs.fat", "-F", "32", "-s", "1", image);
    for (int i = 1; i <= 12; ++i) {
        const std::string file = dir.File("f" + std::to_string(i) + ".bin");
        std::ofstream(file, std::ios::binary)
            << std::string(static_cast<std::size_t>(i) * 1500, 'x');
        FATSIFT_RUN_TOOL("mcopy", "-i", image, file, "::/");
    }
    const VolumeTables tables = LoadTables(image, kFat32, true);
    EXPECT_TRUE(tables.first);
    EXPECT_TRUE(tables.second);
}

// An aged card: small files written one after another, the files of one size deleted, then a
// large file written into the gaps they left, so that its chain runs through them.
struct AgedVolumeCase {
    std::string name;
    std::size_t keptBytes;     // each live file between the gaps
    std::size_t deletedBytes;  // each deleted file, so each gap
};

class FatTableOnAgedVolumes : public ::testing::TestWithParam<AgedVolumeCase> {};

TEST_P(FatTableOnAgedVolumes, PassTheFullCheck) {
    if (!MtoolsVolume::ToolsAvailable())
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    const AgedVolumeCase& c = GetParam();
    TempDir dir;
    MtoolsVolume volume(dir.File("aged.img"));
    ASSERT_TRUE(volume.Format(FatKind::Fat32, 64 * 1024, {"-s", "1"}));
    constexpr int kPairs = 40;
    for (int i = 0; i < kPairs; ++i) {
        ASSERT_TRUE(volume.WriteFile("/K" + std::to_string(i) + ".BIN", c.keptBytes));
        ASSERT_TRUE(volume.WriteFile("/D" + std::to_string(i) + ".BIN", c.deletedBytes));
    }
    for (int i = 0; i < kPairs; ++i)
        ASSERT_TRUE(volume.DeleteFile("/D" + std::to_string(i) + ".BIN"));
    ASSERT_TRUE(volume.ForgetNextFreeCluster());
    ASSERT_TRUE(volume.WriteFile("/LARGE.BIN", 200 * 1024));

    const VolumeTables tables = LoadTables(volume.image(), kFat32, true);
    EXPECT_TRUE(tables.first);
    EXPECT_TRUE(tables.second);
}

// With 512-byte clusters: the large file runs 4 -> 6 -> 8 through one-cluster gaps, or takes
// two clusters and steps over one (10 -> 11 -> 13 -> 14 -> 16), which puts an entry two above
// the entry before it at every gap.
INSTANTIATE_TEST_SUITE_P(Mtools, FatTableOnAgedVolumes,
                         ::testing::Values(AgedVolumeCase{"OneClusterGaps", 100, 100},
                                           AgedVolumeCase{"TwoClusterGaps", 100, 1000},
                                           AgedVolumeCase{"GapsBetweenLargerFiles", 1000, 1000}),
                         [](const auto& info) { return info.param.name; });

TEST(FatTableOnImages, TwoFilesInterleavedClusterByClusterPassTheFullCheck) {
    // Two files written at once, each taking every second cluster: 10 -> 12 -> 14 ... and
    // 11 -> 13 -> 15 ...
    testing::FatLayout layout = FatImageBuilder::Fat32Layout();
    layout.sectorsPerFat = 256;
    layout.totalSectors = 32 + 2 * 256 + 4096;
    FatImageBuilder builder(layout);
    std::vector<u32> even;
    std::vector<u32> odd;
    for (u32 c = 10; c < 210; c += 2) {
        even.push_back(c);
        odd.push_back(c + 1);
    }
    for (const std::vector<u32>* file : {&even, &odd}) {
        for (std::size_t i = 0; i + 1 < file->size(); ++i)
            builder.SetFatEntry((*file)[i], (*file)[i + 1]);
        builder.SetFatEntry(file->back(), 0x0FFFFFFF);
    }
    MemoryDevice device = builder.Device();
    const auto tables =
        CreateDoubleFATTable(&device, builder.FatSector(0), kFat32, layout.sectorsPerFat, true);
    EXPECT_NE(tables->FirstCopy(), nullptr);
    EXPECT_NE(tables->SecondCopy(), nullptr);
}

}  // namespace
}  // namespace fatsift
