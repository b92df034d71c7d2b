// `fatsift list` and `fatsift recover` on every image of the shared corpus (written by other
// tools, many damaged on purpose): each ends with one of its documented statuses, within a
// minute, with well-formed output, nothing written outside OUTDIR, and the image unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus_images.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

// The command, ended after a minute (status 124) should it hang.
CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "60", kFatsift});
    return RunCommand(args);
}

class CommandsOnCorpus : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam().empty()) {
            GTEST_SKIP() << "no corpus at " << testing::kCorpusRoot;
        }
        FATSIFT_REQUIRE_TOOL("xxd");
        FATSIFT_REQUIRE_TOOL("timeout");
        image_ = testing::ExpandCorpusImage(GetParam(), dir_);
        ASSERT_FALSE(image_.empty());
        imageBytes_ = ReadFileBytes(image_);
    }
    void TearDown() override {
        if (!imageBytes_.empty()) {
            EXPECT_TRUE(ReadFileBytes(image_) == imageBytes_) << "the image changed";
        }
    }

    TempDir dir_;
    std::string image_;
    std::string imageBytes_;
};

TEST_P(CommandsOnCorpus, ListEndsWellFormedInEveryFormat) {
    const CommandResult json = Fatsift({"list", "--format", "json", "--runs", image_});
    ASSERT_TRUE(json.exitCode == 0 || json.exitCode == 1) << json.exitCode << ": " << json.err;
    // A document in both cases; with no volume found, its volumes are none.
    ASSERT_TRUE(nlohmann::json::accept(json.out)) << json.out.substr(0, 300);
    if (json.exitCode == 1) {
        EXPECT_EQ(nlohmann::json::parse(json.out)["volumes"].size(), 0u);
    }

    const CommandResult body = Fatsift({"list", "--format", "bodyfile", image_});
    ASSERT_EQ(body.exitCode, json.exitCode) << body.err;
    std::istringstream lines(body.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 10) << line;
    }

    const CommandResult tree = Fatsift({"list", "--runs", image_});
    EXPECT_EQ(tree.exitCode, json.exitCode) << tree.err;
}

TEST_P(CommandsOnCorpus, RecoverWritesOnlyInsideOutdir) {
    const fs::path work = dir_.path() / "work";
    fs::create_directories(work);
    const CommandResult result = Fatsift({"recover", image_, (work / "out").string()});
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1 || result.exitCode == 4)
        << result.exitCode << ": " << result.err;
    for (const auto& entry : fs::directory_iterator(work)) {
        EXPECT_EQ(entry.path().filename(), "out");
    }
}

// Images whose listing tells something particular: found when sound, refused with the reason.
TEST(ListCorpusImage, FindsSoundVolumesAndSaysWhyOthersAreRefused) {
    struct Case {
        std::string image;
        int exitCode;
        std::string inOut;
        std::string inErr;
    };
    const Case cases[] = {
        // The size is in the 16-bit field only, the 32-bit one 0.
        {"dosfstools/mkfs-fat32_1_bad_block.xxd", 0,
         "whole device: FAT32 volume \"TESTFAT32\", sectors 0-2047 of 512 bytes", ""},
        // A sound boot sector whose FATs carry no signature.
        {"fatcat/full-fat.img.gz", 1, "",
         "whole device: the boot sector at sector 0 is sound, but the FAT check fails (FAT copy "
         "1: entry 0 (0xFFFFFFFF) is not a media mark"},
    };
    if (!fs::exists(testing::kCorpusRoot)) {
        GTEST_SKIP() << "no corpus at " << testing::kCorpusRoot;
    }
    FATSIFT_REQUIRE_TOOL("xxd");
    for (const Case& c : cases) {
        TempDir dir;
        const std::string image = testing::ExpandCorpusImage(c.image, dir);
        ASSERT_FALSE(image.empty()) << c.image;
        const CommandResult result = Fatsift({"list", image});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.image << ": " << result.err;
        EXPECT_NE(result.out.find(c.inOut), std::string::npos) << c.image << ": " << result.out;
        EXPECT_NE(result.err.find(c.inErr), std::string::npos) << c.image << ": " << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CommandsOnCorpus, ::testing::ValuesIn(testing::CorpusImages()),
                         [](const auto& info) { return testing::CorpusTestName(info.param); });

}  // namespace
}  // namespace fatsift
