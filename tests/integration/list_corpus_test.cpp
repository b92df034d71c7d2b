// `fatsift list` and `fatsift recover` on every image of the shared corpus (written by other
// tools, many damaged on purpose): each ends with one of its documented statuses, within a
// minute, with well-formed output, nothing written outside OUTDIR, and the image unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";
const fs::path kCorpus = "/work/shared/corpus";

std::vector<std::string> CorpusImages() {
    std::vector<std::string> images;
    std::error_code error;
    for (const char* folder : {"fatcat", "dosfstools"}) {
        for (const auto& file : fs::directory_iterator(kCorpus / folder, error)) {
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
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    return name;
}

// The expanded image in `dir`, or empty after a failure.
std::string Expand(const std::string& image, const TempDir& dir) {
    const std::string source = (kCorpus / image).string();
    const std::string target = dir.File("volume.img");
    const std::string command =
        image.ends_with(".gz") ? "gzip -dc \"$0\" > \"$1\"" : "xxd -r \"$0\" \"$1\"";
    const CommandResult result = RunCommand({"/bin/sh", "-c", command, source, target});
    EXPECT_EQ(result.exitCode, 0) << image << ": " << result.err;
    return result.exitCode == 0 ? target : std::string();
}

// The command, ended after a minute (status 124) should it hang.
CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "60", kFatsift});
    return RunCommand(args);
}

class CommandsOnCorpus : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam().empty()) {
            GTEST_SKIP() << "no corpus at " << kCorpus;
        }
        FATSIFT_REQUIRE_TOOL("xxd");
        FATSIFT_REQUIRE_TOOL("timeout");
        image_ = Expand(GetParam(), dir_);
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

INSTANTIATE_TEST_SUITE_P(Corpus, CommandsOnCorpus, ::testing::ValuesIn(CorpusImages()),
                         [](const auto& info) { return TestName(info.param); });

}  // namespace
}  // namespace fatsift
