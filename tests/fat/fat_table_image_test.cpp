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
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::MemoryDevice;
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

}  // namespace
}  // namespace fatsift
