// Every volume of the shared corpus (images written by other tools, many of them damaged on
// purpose) goes through the quick search of libfatsift.so: no crash, no hang (a watchdog
// aborts a search that takes more than 10 s), no leak (the sanitizer build checks at exit;
// each image is its own test, so its own process under CTest), and what the host receives
// stays within the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_codes.h"
#include "support/collected_tree.h"
#include "support/image_file_device.h"
#include "support/library_session.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "support/watchdog.h"

namespace fatsift {
namespace {

using testing::CollectedTree;
using testing::CommandResult;
using testing::ImageFileDevice;
using testing::LibrarySession;
using testing::RunCommand;
using testing::TempDir;
using testing::TestHost;
using testing::Watchdog;

const std::string kLibrary = FATSIFT_BINARY_DIR "/bin/libfatsift.so";
const std::filesystem::path kCorpus = "/work/shared/corpus";
constexpr std::chrono::seconds kSearchLimit{10};

// The corpus images by path relative to the corpus; one empty name when there is no corpus.
std::vector<std::string> CorpusImages() {
    std::vector<std::string> images;
    std::error_code error;
    for (const char* folder : {"fatcat", "dosfstools"}) {
        for (const auto& file : std::filesystem::directory_iterator(kCorpus / folder, error)) {
            const std::string name = file.path().filename().string();
            if (name.ends_with(".img.gz") || name.ends_with(".xxd")) {
                images.push_back(std::string(folder) + "/" + name);
            }
        }
    }
    std::sort(images.begin(), images.end());
    if (images.empty()) {
        images.emplace_back();
    }
    return images;
}

std::string TestName(const std::string& image) {
    if (image.empty()) {
        return "NoCorpus";
    }
    std::string name = image.substr(0, image.find('.'));
    for (char& c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            c = '_';
        }
    }
    return name;
}

// Expands a corpus image into `dir`: gzip files with gzip -dc, hex dumps with xxd -r (which
// leaves the holes sparse). The image's path, or empty with a failure added.
std::string Expand(const std::string& image, const TempDir& dir) {
    const std::string source = (kCorpus / image).string();
    const std::string target = dir.File("volume.img");
    if (image.ends_with(".gz")) {
        const CommandResult unzipped = RunCommand({"gzip", "-dc", source});
        if (unzipped.exitCode != 0) {
            ADD_FAILURE() << "gzip failed: " << unzipped.err;
            return {};
        }
        std::ofstream(target, std::ios::binary) << unzipped.out;
    } else {
        const CommandResult reverted = RunCommand({"xxd", "-r", source, target});
        if (reverted.exitCode != 0) {
            ADD_FAILURE() << "xxd failed: " << reverted.err;
            return {};
        }
    }
    return target;
}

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
        GTEST_SKIP() << "no corpus at " << kCorpus;
    }
    FATSIFT_REQUIRE_TOOL(image.ends_with(".gz") ? "gzip" : "xxd");
    LibrarySession session(kLibrary);
    ASSERT_TRUE(session.ok()) << session.error();
    TempDir dir;
    const std::string path = Expand(image, dir);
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

INSTANTIATE_TEST_SUITE_P(Corpus, QuickSearchOfCorpusImage, ::testing::ValuesIn(CorpusImages()),
                         [](const auto& info) { return TestName(info.param); });

}  // namespace
}  // namespace fatsift
