// Images written by other tools, damaged ones among them: the scan of each and the rebuild of
// every candidate it hands out end, and every tree is a tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fatsift/searched_partition_info.h"
#include "rebuilt_tree.h"
#include "support/corpus_images.h"
#include "support/image_file_device.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

// Larger images are scanned this far only: their structures lie at their start.
constexpr u64 kScannedSectors = u64{1} << 18;

class CorpusRebuild : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusRebuild, EveryCandidateRebuildsToATree) {
    if (GetParam().empty()) {
        GTEST_SKIP() << "no corpus at " << testing::kCorpusRoot;
    }
    testing::TempDir dir;
    const std::string path = testing::ExpandCorpusImage(GetParam(), dir);
    ASSERT_FALSE(path.empty());
    auto device = testing::ImageFileDevice::Open(path);
    ASSERT_NE(device, nullptr);
    testing::ScannedDevice scan(*device, std::min(device->GetSectorCount(), kScannedSectors), true);
    for (const auto& candidate : scan.candidates()) {
        testing::TreeSink sink;
        scan.Rebuild(candidate.get(), sink);
        if (sink.root() != nullptr) {
            EXPECT_TRUE(sink.WellFormed()) << scan.Describe();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRebuild, ::testing::ValuesIn(testing::CorpusImages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return testing::CorpusTestName(info.param);
                         });

}  // namespace
}  // namespace fatsift
