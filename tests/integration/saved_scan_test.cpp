// `fatsift scan --save FILE` and the commands that use FILE instead of scanning again, as a
// user runs them on volumes that mkfs.fat and mtools made and whose boot sector was then
// zeroed: the same volumes and trees come back, and FILE is refused for another image or when
// it is damaged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/mixed_volume_fixture.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::FatKind;
using ::testing::HasSubstr;
using testing::kMixedVolumeLayouts;
using testing::LayoutName;
using testing::ReadFileBytes;
using testing::RunCommand;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";
constexpr std::size_t kSectorBytes = 512;

CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "TZ=UTC", kFatsift});
    args.insert(args.begin() + 4, "--no-progress");
    return RunCommand(args);
}

void OverwriteSector(const std::string& image, u64 sector, char fill) {
    std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
    const std::string bytes(kSectorBytes, fill);
    file.seekp(static_cast<std::streamoff>(sector * kSectorBytes));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file under `folder` by its path there, with its bytes.
std::map<std::string, std::string> FilesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = ReadFileBytes(entry.path());
        }
    }
    return files;
}

class SavedScanOfDamagedVolume : public testing::MixedVolumeImageTest {
protected:
    void SetUp() override {
        MixedVolumeImageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        OverwriteSector(volume_.image(), 0, '\0');
        if (GetParam().kind == FatKind::Fat32) {
            OverwriteSector(volume_.image(), 6, '\0');
        }
        imageBytes_ = ReadFileBytes(volume_.image());
        const CommandResult saved = Fatsift({"scan", "--save", savedScan_, volume_.image()});
        ASSERT_EQ(saved.exitCode, 0) << saved.err;
        scanReport_ = saved.out;
    }

    std::string savedScan_ = dir_.File("volume.scan");
    std::string scanReport_;
};

// The two smaller layouts, a FAT16 and a FAT32 volume: the third, of 300 MB, would only make
// the commands run longer.
INSTANTIATE_TEST_SUITE_P(Volumes, SavedScanOfDamagedVolume,
                         ::testing::Values(kMixedVolumeLayouts[0], kMixedVolumeLayouts[1]),
                         LayoutName);

TEST_P(SavedScanOfDamagedVolume, ListAndRecoverGiveWhatTheyGiveAfterAScan) {
    const CommandResult scanned = Fatsift({"list", "--deep", "--format", "json", volume_.image()});
    const CommandResult loaded =
        Fatsift({"list", "--deep", "--scan", savedScan_, "--format", "json", volume_.image()});
    ASSERT_EQ(scanned.exitCode, 0) << scanned.err;
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(loaded.out, scanned.out);
    // The report of the volumes on standard error is the scan's too.
    EXPECT_THAT(loaded.err, HasSubstr(scanReport_));

    const std::string scannedOut = dir_.File("scanned");
    const std::string loadedOut = dir_.File("loaded");
    const CommandResult recovered = Fatsift({"recover", "--deep", volume_.image(), scannedOut});
    const CommandResult recoveredLoaded =
        Fatsift({"recover", "--deep", "--scan", savedScan_, volume_.image(), loadedOut});
    EXPECT_EQ(recoveredLoaded.exitCode, recovered.exitCode) << recoveredLoaded.err;
    const auto files = FilesUnder(scannedOut);
    EXPECT_FALSE(files.empty());
    EXPECT_TRUE(FilesUnder(loadedOut) == files);

    // A resumed scan that has nothing left to scan reports what the scan did.
    const CommandResult resumed = Fatsift({"scan", "--resume", savedScan_, volume_.image()});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(resumed.out, scanReport_);
}

TEST_P(SavedScanOfDamagedVolume, IsRefusedForAnotherImageAndWhenDamaged) {
    const std::string other = dir_.File("other.img");
    fs::copy_file(volume_.image(), other);
    OverwriteSector(other, 1, 'x');  // a sector the file's identity samples
    const CommandResult elsewhere =
        Fatsift({"list", "--deep", "--scan", savedScan_, "--format", "json", other});
    EXPECT_EQ(elsewhere.exitCode, 2);
    EXPECT_THAT(elsewhere.err, HasSubstr("cannot use the saved scan " + savedScan_ +
                                         ": it was saved for another device"));
    EXPECT_TRUE(elsewhere.out.empty());

    const std::string larger = dir_.File("larger.img");
    fs::copy_file(volume_.image(), larger);
    fs::resize_file(larger, fs::file_size(larger) + kSectorBytes);
    const CommandResult longer =
        Fatsift({"recover", "--deep", "--scan", savedScan_, larger, dir_.File("out")});
    EXPECT_EQ(longer.exitCode, 2);
    EXPECT_THAT(longer.err, HasSubstr("sectors of 512 bytes, not "));

    const std::string bytes = ReadFileBytes(savedScan_);
    const std::string cut = dir_.File("cut.scan");
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const CommandResult truncated = Fatsift({"list", "--deep", "--scan", cut, volume_.image()});
    EXPECT_EQ(truncated.exitCode, 2);
    EXPECT_THAT(truncated.err, HasSubstr("cannot use the saved scan: " + cut + ": it is damaged"));

    // A file that cannot be written ends the scan before it begins.
    const CommandResult unwritable =
        Fatsift({"scan", "--save", dir_.File("no/such/folder.scan"), volume_.image()});
    EXPECT_EQ(unwritable.exitCode, 3);
    EXPECT_THAT(unwritable.err, HasSubstr("cannot save the scan: cannot create"));
    EXPECT_TRUE(unwritable.out.empty());

    const CommandResult notOne =
        Fatsift({"list", "--deep", "--scan", volume_.image(), volume_.image()});
    EXPECT_EQ(notOne.exitCode, 2);
    EXPECT_THAT(notOne.err, HasSubstr("it is not a saved scan"));
}

}  // namespace
}  // namespace fatsift
