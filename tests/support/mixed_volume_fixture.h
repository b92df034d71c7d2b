// The mixed volume of the integration tests (WriteMixedVolume), written by mkfs.fat and mtools
// on each of a few layouts, for tests that run the fatsift command or the library on it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift::testing {

struct MixedVolumeLayout {
    const char* name;
    FatKind kind;
    u32 sizeKb;
    std::vector<std::string> mkfsOptions;
};

inline void PrintTo(const MixedVolumeLayout& layout, std::ostream* out) {
    *out << layout.name;
}

// FAT16 of 20,000 KiB (4 sectors per cluster, a fixed root folder), FAT32 of 40,000 KiB with
// clusters of one sector, and FAT32 of 300,000 KiB with 4 KiB clusters.
inline const std::vector<MixedVolumeLayout> kMixedVolumeLayouts = {
    {"Fat16", FatKind::Fat16, 20000, {}},
    {"Fat32", FatKind::Fat32, 40000, {"-s", "1"}},
    {"Fat32With4KiBClusters", FatKind::Fat32, 300000, {"-s", "8"}},
};

// The test name of a layout.
inline std::string LayoutName(const ::testing::TestParamInfo<MixedVolumeLayout>& info) {
    return info.param.name;
}

// Writes the mixed volume (with its empty files) on the layout under test in a fresh folder,
// and checks when the test ends that the image is as it was written.
class MixedVolumeImageTest : public ::testing::TestWithParam<MixedVolumeLayout> {
protected:
    void SetUp() override {
        if (!MtoolsVolume::ToolsAvailable()) {
            GTEST_SKIP() << "mkfs.fat or mtools is not installed";
        }
        const MixedVolumeLayout& layout = GetParam();
        ASSERT_TRUE(volume_.Format(layout.kind, layout.sizeKb, layout.mkfsOptions));
        ASSERT_TRUE(WriteMixedVolume(volume_, true));
        imageBytes_ = ReadFileBytes(volume_.image());
    }
    void TearDown() override {
        if (!imageBytes_.empty()) {
            EXPECT_TRUE(ReadFileBytes(volume_.image()) == imageBytes_) << "the image changed";
        }
    }

    TempDir dir_;
    MtoolsVolume volume_{dir_.File("volume.img")};
    std::string imageBytes_;
};

}  // namespace fatsift::testing
