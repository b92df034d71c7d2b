// A FAT32 volume of more than 65536 clusters whose deleted file lost the high word of its
// first cluster, as FAT32 systems clear it on deletion: the quick search must still bring
// the file back byte-exact, with and without the content-analyser plug-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fatsift/result_codes.h"
#include "support/collected_tree.h"
#include "support/mtools_volume.h"
#include "support/run_reader.h"
#include "support/volume_search_fixture.h"

namespace fatsift {
namespace {

using testing::BytesMatch;
using testing::CollectedNode;
using testing::FatKind;
using testing::MtoolsVolume;
using testing::PseudoRandomBytes;
using testing::ReadThroughRuns;

const std::string& kPlugin = testing::kBuiltAnalyserPlugin;

constexpr u32 kClusterBytes = 512;
// The filler takes clusters 3 to 65602, so the photo starts above 65536.
constexpr std::size_t kFillerClusters = 65600;

// A JPEG start followed by pseudo-random bytes up to `size`.
std::vector<u8> JpegBytes(std::size_t size) {
    std::vector<u8> bytes = testing::JpegHead();
    const std::vector<u8> rest = PseudoRandomBytes("photo", size - bytes.size());
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

class QuickSearchOfClearedHighClusterWord : public testing::VolumeSearchTest {
protected:
    void SetUp() override {
        if (!MtoolsVolume::ToolsAvailable()) {
            GTEST_SKIP() << "mkfs.fat or mtools is not installed";
        }
        ASSERT_TRUE(session_.ok()) << session_.error();
        // In directory order: the filler, then the photo right after it on the volume.
        ASSERT_TRUE(volume_.Format(FatKind::Fat32, 48000, {"-s", "1"}));
        ASSERT_TRUE(volume_.WriteFile("/FILLER.BIN", kFillerClusters * kClusterBytes));
        ASSERT_TRUE(volume_.WriteFile("/PHOTO.JPG", JpegBytes(20000)));
        ASSERT_TRUE(volume_.DeleteFile("/PHOTO.JPG"));
        ASSERT_TRUE(volume_.ClearHighClusterWord("PHOTO   JPG"));
        OpenImage();
    }

    void ExpectPhotoRecovered() {
        const testing::VolumeEntry* photo = volume_.Entry("/PHOTO.JPG");
        ASSERT_NE(photo, nullptr);
        const std::vector<const CollectedNode*> listed = tree_.FindAll("/#HOTO.JPG");
        ASSERT_FALSE(listed.empty()) << ::testing::PrintToString(tree_.Listing());
        // An unconfirmed revision may add an alternative node; one of them must hold the photo.
        bool recovered = false;
        for (const CollectedNode* node : listed) {
            EXPECT_TRUE(node->deleted);
            if (node->firstCluster > 0xFFFF &&
                BytesMatch(ReadThroughRuns(*device_, tree_, *node), photo->bytes)) {
                recovered = true;
            }
        }
        EXPECT_TRUE(recovered);

        const CollectedNode* filler = tree_.Find("/FILLER.BIN");
        ASSERT_NE(filler, nullptr);
        EXPECT_TRUE(BytesMatch(ReadThroughRuns(*device_, tree_, *filler),
                               volume_.Entry("/FILLER.BIN")->bytes));
    }
};

// Without analysers every candidate counts as confirmed: the first one tried, in the cluster
// group where the previous file of the folder ended, is the photo's.
TEST_F(QuickSearchOfClearedHighClusterWord, IsRecoveredWithoutTheAnalyserPlugin) {
    ASSERT_FALSE(std::filesystem::exists(session_.home() / "Orvex.so"));
    ASSERT_NO_FATAL_FAILURE(Search());
    ExpectPhotoRecovered();
}

// With analysers the candidate is confirmed by its JPEG content.
TEST_F(QuickSearchOfClearedHighClusterWord, IsRecoveredWithTheAnalyserPlugin) {
    if (!std::filesystem::exists(kPlugin)) {
        GTEST_SKIP() << "the analyser plug-in " << kPlugin << " is not built";
    }
    std::filesystem::copy_file(kPlugin, session_.home() / "Orvex.so");
    ASSERT_NO_FATAL_FAILURE(Search());
    ExpectPhotoRecovered();
}

}  // namespace
}  // namespace fatsift
