// Every volume of the shared corpus (images written by other tools, many of them damaged on
// purpose) goes through the quick search of libfatsift.so: no crash, no hang (a watchdog
// aborts a search that takes more than 10 s), no leak (the sanitizer build checks at exit;
// each image is its own test, so its own process under CTest), and what the host receives
// stays within the device.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_codes.h"
#include "support/collected_tree.h"
#include "support/corpus_images.h"
#include "support/image_file_device.h"
#include "support/library_session.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "support/watchdog.h"

namespace fatsift {
namespace {

using testing::CollectedTree;
using testing::ImageFileDevice;
using testing::LibrarySession;
using testing::TempDir;
using testing::TestHost;
using testing::Watchdog;

const std::string kLibrary = FATSIFT_BINARY_DIR "/bin/libfatsift.so";
constexpr std::chrono::seconds kSearchLimit{10};

// The sector size the boot sector at the start of the image names (a host opening a volume
// does the same); 512 when it names none that a device may have.
u32 SectorSizeOf(const std::string& path) {
    char head[13] = {};
    std::ifstream(path, std::ios::binary).read(head, sizeof head);
    const u32 named =
        static_cast<u8>(head[11]) | (static_cast<u32>(static_cast<u8>(head[12])) << 8);
    const bool powerOfTwo = named >= 512 && named <= 4096 && (named & (named - 1)) == 0;
    return powerOfTwo ? named : 512;
}

class QuickSearchOfCorpusImage : public ::testing::TestWithParam<std::string> {};

TEST_P(QuickSearchOfCorpusImage, RunsBoundedAndReportsOnlyWhatTheDeviceHolds) {
    const std::string& image = GetParam();
    if (image.empty()) {
        GTEST_SKIP() << "no corpus at " << testing::kCorpusRoot;
    }
    FATSIFT_REQUIRE_TOOL(image.ends_with(".gz") ? "gzip" : "xxd");
    LibrarySession session(kLibrary);
    ASSERT_TRUE(session.ok()) << session.error();
    TempDir dir;
    const std::string path = testing::ExpandCorpusImage(image, dir);
    ASSERT_FALSE(path.empty());
    const std::unique_ptr<ImageFileDevice> device = ImageFileDevice::Open(path, SectorSizeOf(path));
    ASSERT_NE(device, nullptr);

    TestHost host;
    u32 result = 0;
    {
        std::unique_ptr<IQuickFileSystemSearchController> searcher = session.CreateQuickSearcher();
        ASSERT_NE(searcher, nullptr);
        const Watchdog watchdog(kSearchLimit, "the quick search of " + image);
        result = host.Search(*searcher, *device);
    }
    EXPECT_TRUE(result == kResultOk || result == kResultNoBootSector) << std::hex << result;
    EXPECT_EQ(host.NotifiedButNotAccepted(), 0u);
    EXPECT_EQ(host.callback.unaskedProgress, 0u);
    const std::vector<u64> progress = host.callback.ProgressValues();
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(progress.empty() || progress.back() <= 100);

    const CollectedTree tree = host.TakeTree();
    if (tree.root() == nullptr) {
        EXPECT_TRUE(tree.nodes().empty());
        return;
    }
    // Each 32-byte slot of the device yields at most a node and an alternative for it.
    const u64 slots = device->GetSectorCount() * device->GetBytesPerSector() / 32;
    EXPECT_LE(tree.nodes().size(), 2 * slots);

    // A host reads what the runs say: every run must lie inside the device.
    const u64 sectors = device->GetSectorCount();
    const u64 dataStart = tree.dataStartSector();
    const u64 perCluster = tree.sectorsPerCluster();
    ASSERT_GT(perCluster, 0u);
    ASSERT_LE(dataStart, sectors);
    const u64 clusters = (sectors - dataStart) / perCluster;
    for (const auto& node : tree.nodes()) {
        if (node->node->properties == nullptr) {
            continue;
        }
        const std::unique_ptr<IDataRunList> runs(node->node->properties->CreateRunList());
        if (runs == nullptr) {
            continue;
        }
        for (const DataRun& run : runs->Runs()) {
            EXPECT_GE(run.start, 0) << node->name;
            EXPECT_LE(static_cast<u64>(run.start), clusters) << node->name;
            EXPECT_LE(run.length, clusters - std::min<u64>(clusters, run.start)) << node->name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, QuickSearchOfCorpusImage,
                         ::testing::ValuesIn(testing::CorpusImages()),
                         [](const auto& info) { return testing::CorpusTestName(info.param); });

}  // namespace
}  // namespace fatsift
