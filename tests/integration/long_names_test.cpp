// Long names as long as the format allows on a volume that mkfs.fat and mtools made: names of
// up to 255 UTF-16 units whose UTF-8 form runs to 765 bytes (CJK characters, unpaired
// surrogates) are listed whole by `fatsift list`, and `fatsift recover` brings their files back.
//
// mtools takes names of at most 255 bytes of the locale's encoding, so each file is written under
// an ASCII long name of the same number of units, and the units of its long-name slots are then
// rewritten in place, as a system that wrote the real name would have left them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fat/directory_entry.h"
#include "fatsift/boot_sector.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::CommandResult;
using testing::FatKind;
using testing::MtoolsVolume;
using testing::PseudoRandomBytes;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

// Each placeholder letter of a written name, the unit that replaces it and that unit in UTF-8.
struct NamedFile {
    char placeholder;
    std::size_t units;  // before ".txt"
    u16 unit;
    std::string unitText;
};

const NamedFile kFiles[] = {
    {'a', 200, 0x4E2D, "\xE4\xB8\xAD"},  // 中: 604 bytes with the extension
    {'b', 251, 0x6587, "\xE6\x96\x87"},  // 文: 255 units, 757 bytes
    {'c', 240, 0xD800, "\xEF\xBF\xBD"},  // unpaired high surrogates, each shown as U+FFFD
};

std::string PlaceholderName(const NamedFile& file) {
    return std::string(file.units, file.placeholder) + ".txt";
}

std::string ListedName(const NamedFile& file) {
    std::string name;
    for (std::size_t i = 0; i < file.units; ++i) {
        name += file.unitText;
    }
    return name + ".txt";
}

// Rewrites every placeholder unit in the long-name slots of the FAT32 root directory's first
// cluster.
void RewriteRootSlotUnits(const std::string& image) {
    std::fstream io(image, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<u8> boot(512);
    io.read(reinterpret_cast<char*>(boot.data()), 512);
    const u32 sectorSize = LoadLe16(&boot[11]);
    const u32 clusterBytes = boot[13] * sectorSize;
    const u64 dataStart = LoadLe16(&boot[14]) + u64{boot[16]} * LoadLe32(&boot[36]);
    const u64 rootOffset =
        FirstSectorOfCluster(dataStart, boot[13], LoadLe32(&boot[44])) * sectorSize;
    std::vector<u8> root(clusterBytes);
    io.seekg(static_cast<std::streamoff>(rootOffset));
    io.read(reinterpret_cast<char*>(root.data()), clusterBytes);
    for (std::size_t at = 0; at + kDirEntrySize <= root.size(); at += kDirEntrySize) {
        if (root[at + kEntryAttributesOffset] != kAttrLongName) {
            continue;
        }
        for (const std::size_t offset : kSlotUnitOffsets) {
            for (const NamedFile& file : kFiles) {
                if (LoadLe16(&root[at + offset]) == static_cast<u8>(file.placeholder)) {
                    StoreLe16(&root[at + offset], file.unit);
                }
            }
        }
    }
    io.seekp(static_cast<std::streamoff>(rootOffset));
    io.write(reinterpret_cast<const char*>(root.data()), clusterBytes);
}

class LongNames : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MtoolsVolume::ToolsAvailable()) {
            GTEST_SKIP() << "mkfs.fat and mtools are not installed";
        }
        // 4 KiB clusters: the root directory's first cluster holds every slot.
        ASSERT_TRUE(volume_.Format(FatKind::Fat32, 300000, {"-s", "8"}));
        for (const NamedFile& file : kFiles) {
            ASSERT_TRUE(volume_.WriteFile("/" + PlaceholderName(file), 1500));
        }
        RewriteRootSlotUnits(volume_.image());
    }

    std::vector<u8> WrittenBytes(const NamedFile& file) const {
        return PseudoRandomBytes("/" + PlaceholderName(file), 1500);
    }

    TempDir dir_;
    MtoolsVolume volume_{dir_.File("names.img")};
};

TEST_F(LongNames, ListShowsEveryFileUnderItsWholeName) {
    const CommandResult listed =
        RunCommand({kFatsift, "list", "--format", "json", volume_.image()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::map<std::string, u64> sizes;
    const Json document = Json::parse(listed.out);
    for (const Json& child : document["volumes"][0]["root"]["children"]) {
        sizes[child["name"].get<std::string>()] = child["size"].get<u64>();
    }
    for (const NamedFile& file : kFiles) {
        EXPECT_EQ(sizes[ListedName(file)], 1500u) << file.placeholder;
    }
}

TEST_F(LongNames, RecoverBringsEveryFileBack) {
    const fs::path out = dir_.path() / "out";
    const CommandResult recovered =
        RunCommand({kFatsift, "recover", volume_.image(), out.string()});
    ASSERT_EQ(recovered.exitCode, 0) << recovered.out << recovered.err;
    std::set<std::string> contents;
    for (const auto& entry : fs::directory_iterator(out)) {
        EXPECT_EQ(entry.path().extension(), ".txt");
        contents.insert(ReadFileBytes(entry.path().string()));
    }
    for (const NamedFile& file : kFiles) {
        const std::vector<u8> bytes = WrittenBytes(file);
        EXPECT_EQ(contents.count(std::string(bytes.begin(), bytes.end())), 1u) << file.placeholder;
    }
}

}  // namespace
}  // namespace fatsift
