// `fatsift list`, `fatsift recover` (both also with --deep, which rebuild what a scan finds)
// and `fatsift scan` on small crafted volumes: chains and folders that loop, a 4 GiB file on a
// volume of a few hundred KiB, boot sectors that claim 0, 1 or 4 GiB of sectors, a FAT larger
// than the device, and the most reserved sectors and root entries. Each command ends in time
// with a status it documents, bounded output, writes only into OUTDIR and no more than the
// device holds per file, and leaves the image as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/crafted_volumes.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::CraftedVolume;
using testing::RunCommand;
using testing::TempDir;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

struct Crafted {
    CraftedVolume volume;
    u16 bytesPerSector;
};

void PrintTo(const Crafted& crafted, std::ostream* out) {
    *out << crafted.volume.name << " (" << crafted.bytesPerSector << "-byte sectors)";
}

std::vector<Crafted> AllCraftedVolumes() {
    std::vector<Crafted> all;
    for (const u16 bytesPerSector : {u16{512}, u16{4096}}) {
        for (auto& volume : testing::SoundVolumes(bytesPerSector)) {
            all.push_back({std::move(volume), bytesPerSector});
        }
        for (auto& volume : testing::HostileVolumes(bytesPerSector)) {
            all.push_back({std::move(volume), bytesPerSector});
        }
    }
    return all;
}

std::string NameOf(const ::testing::TestParamInfo<Crafted>& info) {
    std::string name = std::to_string(info.param.bytesPerSector) + "_" + info.param.volume.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// Every file below `folder` is a plain file or folder; their sizes added up.
u64 PlainBytesBelow(const fs::path& folder) {
    u64 bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
        EXPECT_TRUE(entry.is_regular_file() || entry.is_directory()) << entry.path();
        if (entry.is_regular_file()) {
            bytes += entry.file_size();
        }
    }
    return bytes;
}

class CraftedVolumeCommands : public ::testing::TestWithParam<Crafted> {
protected:
    void SetUp() override {
        image_ = dir_.File(GetParam().volume.name);
        std::ofstream(image_, std::ios::binary)
            .write(reinterpret_cast<const char*>(GetParam().volume.bytes.data()),
                   static_cast<std::streamsize>(GetParam().volume.bytes.size()));
    }

    CommandResult Fatsift(std::vector<std::string> args) const {
        const testing::Watchdog watchdog(std::chrono::seconds(60), "fatsift " + args.front());
        args.insert(args.begin(), kFatsift);
        args.insert(args.end(), {"--sector-size", std::to_string(GetParam().bytesPerSector)});
        return RunCommand(args);
    }

    std::string ImageBytes() const { return testing::ReadFileBytes(image_); }

    TempDir dir_;
    std::string image_;
};

INSTANTIATE_TEST_SUITE_P(Crafted, CraftedVolumeCommands, ::testing::ValuesIn(AllCraftedVolumes()),
                         NameOf);

// The listings of these small devices stay far below this, rebuilt trees too.
constexpr std::size_t kListingBound = std::size_t{4} << 20;

TEST_P(CraftedVolumeCommands, ListEndsWithAListingOrNoVolume) {
    const std::string before = ImageBytes();
    for (const bool deep : {false, true}) {
        for (const char* format : {"tree", "json", "bodyfile"}) {
            std::vector<std::string> args = {"list", "--runs", "--format", format, image_};
            if (deep) {
                args.insert(args.begin() + 1, {"--deep", "--no-progress"});
            }
            const CommandResult listed = Fatsift(args);
            const std::string what = std::string(deep ? "--deep " : "") + format;
            EXPECT_TRUE(listed.exitCode == 0 || listed.exitCode == 1)
                << what << ": status " << listed.exitCode << "\n"
                << listed.err;
            EXPECT_LE(listed.out.size(), kListingBound) << what;
            EXPECT_LE(listed.err.size(), kListingBound) << what;
            // A body file of an empty volume is empty: it has no line for the root.
            if (listed.exitCode == 0 && std::string_view(format) != "bodyfile") {
                EXPECT_FALSE(listed.out.empty()) << what;
            }
            if (std::string_view(format) == "json" && !listed.out.empty()) {
                EXPECT_TRUE(nlohmann::json::accept(listed.out)) << what;
            }
        }
    }
    EXPECT_EQ(ImageBytes(), before);
}

TEST_P(CraftedVolumeCommands, ScanEndsWithAReportOrNoVolume) {
    const std::string before = ImageBytes();
    const CommandResult text = Fatsift({"scan", "--no-progress", image_});
    EXPECT_TRUE(text.exitCode == 0 || text.exitCode == 1) << "status " << text.exitCode << "\n"
                                                          << text.err;
    for (const char* refinement : {"--json", "--all-candidates"}) {
        const CommandResult scanned = Fatsift({"scan", "--json", refinement, image_});
        ASSERT_TRUE(scanned.exitCode == 0 || scanned.exitCode == 1)
            << refinement << ": status " << scanned.exitCode << "\n"
            << scanned.err;
        const auto json = nlohmann::json::parse(scanned.out);
        EXPECT_EQ(json["volumes"].empty(), scanned.exitCode == 1) << refinement;
        // No volume reported is larger than the device or starts beyond it.
        const u64 sectors = GetParam().volume.bytes.size() / GetParam().bytesPerSector;
        for (const auto& volume : json["volumes"]) {
            EXPECT_LT(volume["first_sector"].get<u64>(), sectors) << volume.dump();
            EXPECT_LE(volume["sectors"].get<u64>(), sectors) << volume.dump();
        }
    }
    EXPECT_EQ(ImageBytes(), before);
}

TEST_P(CraftedVolumeCommands, RecoverWritesOnlyIntoOutdirAndNoMoreThanTheDeviceHolds) {
    const std::string before = ImageBytes();
    for (const bool deep : {false, true}) {
        const fs::path out = dir_.path() / "out";
        std::vector<std::string> args = {"recover", image_, out.string()};
        if (deep) {
            args.insert(args.begin() + 1, {"--deep", "--no-progress"});
        }
        const CommandResult recovered = Fatsift(args);
        const char* what = deep ? "--deep" : "quick";
        EXPECT_TRUE(recovered.exitCode == 0 || recovered.exitCode == 1 || recovered.exitCode == 4)
            << what << ": status " << recovered.exitCode << "\n"
            << recovered.err;
        EXPECT_EQ(ImageBytes(), before) << what;

        std::vector<fs::path> beside;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            beside.push_back(entry.path().filename());
        }
        if (fs::exists(out)) {
            EXPECT_EQ(beside.size(), 2u) << what;
            // The populated volumes hold about a dozen files, and none can bring back more
            // than the device holds (one of them claims 4 GiB).
            EXPECT_LE(PlainBytesBelow(out), 16 * GetParam().volume.bytes.size()) << what;
            fs::remove_all(out);
        } else {
            EXPECT_EQ(beside.size(), 1u) << what;
        }
    }
}

}  // namespace
}  // namespace fatsift
