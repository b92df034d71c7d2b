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
    if (json.exitCode == 0) {
        EXPECT_TRUE(nlohmann::json::accept(json.out)) << json.out.substr(0, 300);
    } else {
        EXPECT_EQ(json.out, "");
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

INSTANTIATE_TEST_SUITE_P(Corpus, CommandsOnCorpus, ::testing::ValuesIn(testing::CorpusImages()),
                         [](const auto& info) { return testing::CorpusTestName(info.param); });

}  // namespace
}  // namespace fatsift
