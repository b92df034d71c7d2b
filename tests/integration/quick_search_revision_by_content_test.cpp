// Deleted JPEG, PNG, PDF and ZIP files above cluster 65536 of a FAT32 volume whose entries
// lost the high word of their first cluster. They lie in a folder whose own cluster is below
// 65536, and the clusters their low words name are free (a deleted filler held them), so the
// stored low word is the first candidate: without the analyser plug-in every candidate counts
// as confirmed and the low word stays; with it, the content decides and each file's real
// first cluster is found.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/result_codes.h"
#include "support/collected_tree.h"
#include "support/mtools_volume.h"
#include "support/run_reader.h"
#include "support/volume_search_fixture.h"

namespace fatsift {
namespace {

using namespace std::string_view_literals;
using testing::BytesMatch;
using testing::CollectedNode;
using testing::FatKind;
using testing::MtoolsVolume;
using testing::PseudoRandomBytes;
using testing::ReadThroughRuns;

const std::string& kPlugin = testing::kBuiltAnalyserPlugin;

constexpr u32 kClusterBytes = 512;
// The filler takes the clusters after the folder's, up past 65536.
constexpr std::size_t kFillerClusters = 65600;

// `head` followed by pseudo-random bytes up to `size`.
std::vector<u8> FileWithHead(std::string_view head, const std::string& seed, std::size_t size) {
    std::vector<u8> bytes(head.begin(), head.end());
    const std::vector<u8> rest = PseudoRandomBytes(seed, size - bytes.size());
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

std::vector<u8> JpegFile() {
    const std::vector<u8> head = testing::JpegHead();
    return FileWithHead(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()),
                        "jpeg", 9000);
}

// The PNG signature and an IHDR chunk of a 640 × 480 RGBA picture.
std::vector<u8> PngFile() {
    return FileWithHead(
        "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x02\x80\x00\x00\x01\xE0\x08\x06\x00\x00\x00"sv,
        "png", 7000);
}

std::vector<u8> PdfFile() {
    return FileWithHead("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"sv, "pdf", 5000);
}

// A local file header of a deflated entry "report.txt".
std::vector<u8> ZipFile() {
    return FileWithHead(
        "PK\x03\x04\x14\x00\x00\x00\x08\x00\x00\x00\x21\x00\x78\x56\x34\x12\x00\x10\x00\x00"
        "\x00\x20\x00\x00\x0A\x00\x00\x00report.txt"sv,
        "zip", 6000);
}

struct Deleted {
    const char* path;
    const char* shortField;
    const char* listedPath;
};

const Deleted kDeleted[] = {
    {"/DIR/PHOTO.JPG", "PHOTO   JPG", "/DIR/#HOTO.JPG"},
    {"/DIR/IMAGE.PNG", "IMAGE   PNG", "/DIR/#MAGE.PNG"},
    {"/DIR/PAPER.PDF", "PAPER   PDF", "/DIR/#APER.PDF"},
    {"/DIR/BUNDLE.ZIP", "BUNDLE  ZIP", "/DIR/#UNDLE.ZIP"},
};

class QuickSearchRevisesByContent : public testing::VolumeSearchTest {
protected:
    void SetUp() override {
        if (!MtoolsVolume::ToolsAvailable()) {
            GTEST_SKIP() << "mkfs.fat or mtools is not installed";
        }
        ASSERT_TRUE(session_.ok()) << session_.error();
        ASSERT_TRUE(volume_.Format(FatKind::Fat32, 48000, {"-s", "1"}));
        ASSERT_TRUE(volume_.MakeFolder("/DIR"));  // its cluster stays below 65536
        ASSERT_TRUE(volume_.WriteFile("/FILLER.BIN", kFillerClusters * kClusterBytes));
        ASSERT_TRUE(volume_.WriteFile("/DIR/PHOTO.JPG", JpegFile()));
        ASSERT_TRUE(volume_.WriteFile("/DIR/IMAGE.PNG", PngFile()));
        ASSERT_TRUE(volume_.WriteFile("/DIR/PAPER.PDF", PdfFile()));
        ASSERT_TRUE(volume_.WriteFile("/DIR/BUNDLE.ZIP", ZipFile()));
        for (const Deleted& file : kDeleted) {
            ASSERT_TRUE(volume_.DeleteFile(file.path));
            ASSERT_TRUE(volume_.ClearHighClusterWord(file.shortField));
        }
        ASSERT_TRUE(volume_.DeleteFile("/FILLER.BIN"));
        OpenImage();
    }

    std::vector<const CollectedNode*> Listed(const Deleted& file) {
        return tree_.FindAll(file.listedPath);
    }
};

// Whether a file of that name is mapped into this process (its folder may be gone since).
bool IsMappedHere(std::string_view fileName) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/" + std::string(fileName)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The plug-in, once loaded, stays loaded for the life of the process (as the library keeps
// it): CTest runs each case in a process of its own, and a run of the whole binary in one
// process skips this case once another has loaded it.
TEST_F(QuickSearchRevisesByContent, KeepsTheStoredLowWordWithoutThePlugin) {
    if (IsMappedHere("Orvex.so")) {
        GTEST_SKIP() << "the analyser plug-in was loaded by an earlier case of this process";
    }
    ASSERT_FALSE(std::filesystem::exists(session_.home() / "Orvex.so"));
    ASSERT_NO_FATAL_FAILURE(Search());
    for (const Deleted& file : kDeleted) {
        const std::vector<const CollectedNode*> listed = Listed(file);
        ASSERT_FALSE(listed.empty()) << file.listedPath;
        for (const CollectedNode* node : listed) {
            EXPECT_LE(node->firstCluster, 0xFFFFu) << file.path;
        }
    }
}

TEST_F(QuickSearchRevisesByContent, FindsEachFilesRealFirstClusterWithThePlugin) {
    if (!std::filesystem::exists(kPlugin)) {
        GTEST_SKIP() << "the analyser plug-in " << kPlugin << " is not built";
    }
    std::filesystem::copy_file(kPlugin, session_.home() / "Orvex.so");
    ASSERT_NO_FATAL_FAILURE(Search());
    for (const Deleted& file : kDeleted) {
        const std::vector<const CollectedNode*> listed = Listed(file);
        ASSERT_EQ(listed.size(), 1u)
            << file.listedPath << ": " << ::testing::PrintToString(tree_.Listing());
        EXPECT_GT(listed[0]->firstCluster, 0xFFFFu) << file.path;
        EXPECT_TRUE(BytesMatch(ReadThroughRuns(*device_, tree_, *listed[0]),
                               volume_.Entry(file.path)->bytes))
            << file.path;
    }
}

}  // namespace
}  // namespace fatsift
