// `fatsift list` on volumes that mkfs.fat and mtools made: the listing holds what was written,
// live and deleted, in each format, the filters keep what they promise, and the image is only
// read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/mixed_volume_fixture.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using Json = nlohmann::json;
using testing::CommandResult;
using testing::FatKind;
using ::testing::HasSubstr;
using testing::kMixedVolumeLayouts;
using testing::LayoutName;
using testing::MixedVolumeImageTest;
using testing::RunCommand;
using testing::VolumeEntry;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

CommandResult Fatsift(std::vector<std::string> args) {
    // Times are compared as Unix seconds of the stored wall clock: run in UTC.
    args.insert(args.begin(), {"/usr/bin/env", "TZ=UTC", kFatsift});
    return RunCommand(args);
}

// Every node of a volume's JSON tree by path (several may share one path).
std::multimap<std::string, Json> NodesByPath(const Json& volume) {
    std::multimap<std::string, Json> nodes;
    std::function<void(const Json&)> visit = [&](const Json& node) {
        nodes.emplace(node["path"].get<std::string>(), node);
        for (const Json& child : node.value("children", Json::array())) {
            visit(child);
        }
    };
    visit(volume["root"]);
    return nodes;
}

bool Gone(const Json& node) {
    return node["deleted"].get<bool>() || node["in_deleted_folder"].get<bool>();
}

// The node at `path` that is (or is not) gone from the live tree.
const Json* Listed(const std::multimap<std::string, Json>& nodes, const std::string& path,
                   bool gone) {
    const auto [first, last] = nodes.equal_range(path);
    for (auto it = first; it != last; ++it) {
        if (Gone(it->second) == gone) {
            return &it->second;
        }
    }
    return nullptr;
}

class ListOfMixedVolume : public MixedVolumeImageTest {
protected:
    // The one volume of `list --format json` with `options`.
    Json ListJson(std::vector<std::string> options) {
        options.insert(options.begin(), {"list", "--format", "json"});
        options.push_back(volume_.image());
        const CommandResult result = Fatsift(options);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // Not a terminal: no progress bar, and nothing else on standard error.
        EXPECT_EQ(result.err, "");
        const Json document = Json::parse(result.out);
        EXPECT_EQ(document["complete"], true);
        EXPECT_EQ(document["volumes"].size(), 1u);
        return document["volumes"][0];
    }
};

// The two smaller layouts: the listing does not depend on the cluster size.
INSTANTIATE_TEST_SUITE_P(Volumes, ListOfMixedVolume,
                         ::testing::ValuesIn(kMixedVolumeLayouts.begin(),
                                             kMixedVolumeLayouts.begin() + 2),
                         LayoutName);

TEST_P(ListOfMixedVolume, JsonHoldsEveryLiveAndRecoverableDeletedEntry) {
    const Json volume = ListJson({});
    EXPECT_EQ(volume["type"], GetParam().kind == FatKind::Fat16 ? "FAT16" : "FAT32");
    EXPECT_EQ(volume["label"], "FATSIFT");
    EXPECT_EQ(volume["geometry"]["bytes_per_sector"], 512);
    const auto nodes = NodesByPath(volume);
    for (const VolumeEntry* file : volume_.LiveFiles()) {
        const Json* node = Listed(nodes, file->path, false);
        ASSERT_NE(node, nullptr) << file->path;
        EXPECT_EQ((*node)["type"], "file") << file->path;
        EXPECT_EQ((*node)["size"], file->bytes.size()) << file->path;
        EXPECT_TRUE((*node)["modified"].is_string()) << file->path;
        EXPECT_EQ((*node)["runs"].empty(), file->bytes.empty()) << file->path;
    }
    for (const VolumeEntry* folder : volume_.LiveFolders()) {
        const Json* node = Listed(nodes, folder->path, false);
        ASSERT_NE(node, nullptr) << folder->path;
        EXPECT_EQ((*node)["type"], "folder") << folder->path;
    }
    for (const VolumeEntry* file : volume_.RecoverableDeletedFiles()) {
        const std::string path = volume_.ListedPath(*file);
        const Json* node = Listed(nodes, path, true);
        ASSERT_NE(node, nullptr) << path;
        EXPECT_EQ((*node)["size"], file->bytes.size()) << path;
    }
}

TEST_P(ListOfMixedVolume, DeletedListsOnlyWhatIsGoneAndTheFoldersLeadingThere) {
    const auto nodes = NodesByPath(ListJson({"--deleted"}));
    for (const auto& [path, node] : nodes) {
        if (path == "/") {
            continue;
        }
        // A live folder appears only when something gone lies below it.
        const bool leads = node["type"] == "folder" && !node["children"].empty();
        EXPECT_TRUE(Gone(node) || leads) << path;
    }
    for (const VolumeEntry* file : volume_.RecoverableDeletedFiles()) {
        EXPECT_NE(Listed(nodes, volume_.ListedPath(*file), true), nullptr) << file->path;
    }
    EXPECT_EQ(Listed(nodes, "/README.TXT", false), nullptr);
}

TEST_P(ListOfMixedVolume, LiveListsNothingGone) {
    const auto nodes = NodesByPath(ListJson({"--live"}));
    for (const auto& [path, node] : nodes) {
        EXPECT_FALSE(Gone(node)) << path;
    }
    for (const VolumeEntry* file : volume_.LiveFiles()) {
        EXPECT_NE(Listed(nodes, file->path, false), nullptr) << file->path;
    }
}

TEST_P(ListOfMixedVolume, TreeShowsEveryLiveFileOnceAndMarksDeletedOnes) {
    const CommandResult result = Fatsift({"list", volume_.image()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr(": FAT"));
    EXPECT_THAT(result.out, HasSubstr("\"FATSIFT\""));
    EXPECT_THAT(result.out, HasSubstr("── Old Projects/ (deleted)\n"));
    EXPECT_THAT(result.out, HasSubstr("── IMG_0001.JPG\n"));
    EXPECT_THAT(result.out, HasSubstr("── a-very-long-file-name-that-needs-several-long-name-"
                                      "slots-to-hold-it.bin\n"));
    // Within a folder, folders come before files.
    EXPECT_LT(result.out.find("── Reports/"), result.out.find("── Quarterly report 2023.txt"));
}

// The body file against The Sleuth Kit's for the same image: the same live files with the same
// sizes and times (both read FAT's local times as UTC here).
TEST_P(ListOfMixedVolume, BodyfileAgreesWithTheSleuthKitForLiveFiles) {
    FATSIFT_REQUIRE_TOOL("fls");
    const CommandResult ours = Fatsift({"list", "--format", "bodyfile", volume_.image()});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    const CommandResult theirs =
        RunCommand({"/usr/bin/env", "TZ=UTC", "fls", "-r", "-m", "/", volume_.image()});
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;

    // name -> size|atime|mtime|crtime
    const auto parse = [](const std::string& text) {
        std::map<std::string, std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '|');) {
                fields.push_back(field);
            }
            EXPECT_EQ(fields.size(), 11u) << line;
            if (fields.size() == 11) {
                lines[fields[1]] = fields[6] + "|" + fields[7] + "|" + fields[8] + "|" + fields[10];
            }
        }
        return lines;
    };
    const auto ourLines = parse(ours.out);
    const auto theirLines = parse(theirs.out);
    for (const VolumeEntry* file : volume_.LiveFiles()) {
        const auto ourLine = ourLines.find(file->path);
        const auto theirLine = theirLines.find(file->path);
        ASSERT_NE(ourLine, ourLines.end()) << file->path;
        ASSERT_NE(theirLine, theirLines.end()) << file->path;
        EXPECT_EQ(ourLine->second, theirLine->second) << file->path;
    }
    for (const VolumeEntry* file : volume_.RecoverableDeletedFiles()) {
        EXPECT_EQ(ourLines.count(volume_.ListedPath(*file) + " (deleted)"), 1u) << file->path;
    }
}

TEST_P(ListOfMixedVolume, TracesAndDiagnosticsGoToStandardErrorOnly) {
    const CommandResult result =
        Fatsift({"list", "--verbose", "--debug", "--format", "json", volume_.image()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Json::accept(result.out)) << result.out.substr(0, 200);
}

}  // namespace
}  // namespace fatsift
