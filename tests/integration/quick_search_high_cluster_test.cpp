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
#include "support/image_file_device.h"
#include "support/library_session.h"
#include "support/mtools_volume.h"
#include "support/run_reader.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace fatsift {
namespace {

using testing::BytesMatch;
using testing::CollectedNode;
using testing::CollectedTree;
using testing::FatKind;
using testing::ImageFileDevice;
using testing::LibrarySession;
using testing::MtoolsVolume;
using testing::PseudoRandomBytes;
using testing::ReadThroughRuns;
using testing::TempDir;
using testing::TestHost;

const std::string kLibrary = FATSIFT_BINARY_DIR "/bin/libfatsift.so";
const std::string kPlugin = FATSIFT_BINARY_DIR "/bin/Orvex.so";

constexpr u32 kClusterBytes = 512;
// The filler takes clusters 3 to 65602, so the photo starts above 65536.
constexpr std::size_t kFillerClusters = 65600;

// A JPEG start (SOI, a JFIF APP0 segment, a quantisation table and a baseline frame header)
// followed by pseudo-random bytes up to `size`.
std::vector<u8> JpegBytes(std::size_t size) {
    std::vector<u8> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',
                             'F',  0x00, 0x01, 0x01, 0x00, 0x00, 0x48, 0x00, 0x48,
                             0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    for (u8 q = 1; q <= 64; ++q) {
        bytes.push_back(q);
    }
    const u8 frame[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x40, 0x00, 0x40, 0x03,
                        0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    bytes.insert(bytes.end(), std::begin(frame), std::end(frame));
    const std::vector<u8> rest = PseudoRandomBytes("photo", size - bytes.size());
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

class QuickSearchOfClearedHighClusterWord : public ::testing::Test {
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
        device_ = ImageFileDevice::Open(volume_.image());
        ASSERT_NE(device_, nullptr);
    }

    void Search() {
        std::unique_ptr<IQuickFileSystemSearchController> searcher = session_.CreateQuickSearcher();
        ASSERT_NE(searcher, nullptr);
        ASSERT_EQ(host_.Search(*searcher, *device_), kResultOk);
        searcher.reset();
        tree_ = host_.TakeTree();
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

    TempDir dir_;
    LibrarySession session_{kLibrary};
    MtoolsVolume volume_{dir_.File("volume.img")};
    std::unique_ptr<ImageFileDevice> device_;
    TestHost host_;
    CollectedTree tree_;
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
