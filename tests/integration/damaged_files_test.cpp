// Files whose data the volume no longer holds as their entries say, on volumes that mkfs.fat
// and mtools made and then damaged by hand: live files with a looping chain or a size larger
// than the volume are listed, marked damaged, and recovered as far as their runs reach; deleted
// files say whether the table gives their clusters to other files now.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/corpus_images.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using Json = nlohmann::json;
using testing::CommandResult;
using testing::FatKind;
using ::testing::HasSubstr;
using testing::MtoolsVolume;
using ::testing::Not;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";
constexpr u32 kClusterBytes = 2048;

CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "TZ=UTC", kFatsift});
    return RunCommand(args);
}

// The JSON node at `path` of the first volume; null JSON when there is none.
Json NodeAt(const std::string& image, const std::string& path) {
    const CommandResult listed = Fatsift({"list", "--format", "json", "--runs", image});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    std::vector<Json> pending{Json::parse(listed.out)["volumes"][0]["root"]};
    while (!pending.empty()) {
        const Json node = pending.back();
        pending.pop_back();
        if (node["path"] == path) {
            return node;
        }
        for (const Json& child : node.value("children", Json::array())) {
            pending.push_back(child);
        }
    }
    return {};
}

// Edits a FAT32 image made by mkfs.fat in place: sizes of root entries and links of both
// table copies.
class Fat32Patch {
public:
    explicit Fat32Patch(std::string image) : image_(std::move(image)) {
        const std::string text = ReadFileBytes(image_);
        bytes_.assign(text.begin(), text.end());
        reserved_ = Le(14, 2);
        fats_ = bytes_[16];
        sectorsPerCluster_ = bytes_[13];
        sectorsPerFat_ = Le(36, 4);
        dataSector_ = reserved_ + fats_ * sectorsPerFat_;
        rootSector_ = dataSector_ + (Le(44, 4) - 2) * sectorsPerCluster_;
    }

    // The byte offset of the entry in the root's first cluster whose 11-byte name field is
    // `name`.
    std::size_t RootEntry(std::string_view name) const {
        const std::size_t begin = std::size_t{rootSector_} * 512;
        for (std::size_t at = begin; at < begin + sectorsPerCluster_ * 512; at += 32) {
            if (std::string_view(reinterpret_cast<const char*>(&bytes_[at]), 11) == name) {
                return at;
            }
        }
        ADD_FAILURE() << "no root entry " << name;
        return begin;
    }
    u32 FirstCluster(std::size_t entry) const {
        return Le(entry + 20, 2) << 16 | Le(entry + 26, 2);
    }
    // The first cluster past the volume's end.
    u32 EndCluster() const { return 2 + (Le(32, 4) - dataSector_) / sectorsPerCluster_; }
    void SetSize(std::size_t entry, u32 size) { Put(entry + 28, size); }
    void Link(u32 cluster, u32 next) {
        for (u32 copy = 0; copy < fats_; ++copy) {
            Put((reserved_ + copy * sectorsPerFat_) * std::size_t{512} + cluster * 4, next);
        }
    }
    void Save() const {
        std::ofstream(image_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes_.data()),
                   static_cast<std::streamsize>(bytes_.size()));
    }

private:
    u32 Le(std::size_t at, int bytes) const {
        u32 value = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            value = value << 8 | bytes_[at + i];
        }
        return value;
    }
    void Put(std::size_t at, u32 value) {
        for (int i = 0; i < 4; ++i) {
            bytes_[at + i] = static_cast<u8>(value >> (8 * i));
        }
    }

    std::string image_;
    std::vector<u8> bytes_;
    u32 reserved_ = 0;
    u32 fats_ = 0;
    u32 sectorsPerCluster_ = 0;
    u32 sectorsPerFat_ = 0;
    u32 dataSector_ = 0;
    u32 rootSector_ = 0;
};

class DamagedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MtoolsVolume::ToolsAvailable()) {
            GTEST_SKIP() << "mkfs.fat or mtools missing";
        }
    }

    TempDir dir_;
    MtoolsVolume volume_{dir_.File("volume.img")};
};

// A live file is never dropped for being damaged: it is listed with the runs that lie within
// the volume, marked, and recovered as far as they reach.
TEST_F(DamagedFiles, LiveFilesWithABrokenChainAreListedAndRecoveredAsFarAsTheyReach) {
    // FAT32 volumes of 512-byte clusters: a FAT16 table whose chain loops fails its check, and
    // its volume is then searched without one.
    struct Case {
        const char* name;
        bool loop;  // the last cluster links back to the first
        u32 size;   // written over the entry's size; 0 keeps it
        const char* damage;
        u64 runClusters;  // clusters the runs hold
        int exitCode;
        const char* summary;
    } const cases[] = {
        {"a loop within the size", true, 0, "chain_loops", 5, 0,
         "doubtful: DATA.BIN (recovered, but its cluster chain loops)"},
        {"a loop and the largest size", true, 0xFFFFFFFF, "chain_loops", 5, 4,
         "partial: DATA.BIN (2560 of 4294967295 bytes recovered; its clusters end before its "
         "size; its cluster chain loops)"},
        {"a size larger than the volume", false, 200u << 20, "beyond_volume", 0, 4,
         "its clusters reach past the end of the volume)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MtoolsVolume volume(dir.File("volume.img"));
        ASSERT_TRUE(volume.Format(FatKind::Fat32, 40000, {"-s", "1"}));
        ASSERT_TRUE(volume.WriteFile("/DATA.BIN", 5 * 512));
        Fat32Patch patch(volume.image());
        const std::size_t entry = patch.RootEntry("DATA    BIN");
        const u32 first = patch.FirstCluster(entry);
        if (c.loop) {
            patch.Link(first + 4, first);
        }
        if (c.size != 0) {
            patch.SetSize(entry, c.size);
        }
        patch.Save();

        const CommandResult tree = Fatsift({"list", volume.image()});
        EXPECT_EQ(tree.exitCode, 0) << tree.err;
        EXPECT_THAT(tree.out, HasSubstr("DATA.BIN (damaged)"));
        const Json node = NodeAt(volume.image(), "/DATA.BIN");
        ASSERT_TRUE(node.is_object());
        EXPECT_EQ(node["damage"], c.damage);
        u64 clusters = 0;
        for (const Json& run : node["runs"]) {
            clusters += run["clusters"].get<u64>();
        }
        // Beyond the volume: the chain's clusters, then contiguously to the volume's end.
        EXPECT_EQ(clusters, c.runClusters != 0 ? c.runClusters : patch.EndCluster() - first);

        const std::string out = dir.File("out");
        const CommandResult recovered = Fatsift({"recover", volume.image(), out});
        EXPECT_EQ(recovered.exitCode, c.exitCode) << recovered.out << recovered.err;
        EXPECT_THAT(recovered.out, HasSubstr(c.summary));
        const std::vector<u8>& bytes = volume.Entry("/DATA.BIN")->bytes;
        EXPECT_EQ(ReadFileBytes(out + "/DATA.BIN").substr(0, bytes.size()),
                  std::string(bytes.begin(), bytes.end()));
    }
}

// The corpus volume whose live BIGMAMMA claims 4 GiB - 1 bytes over a chain of five clusters
// that loops: it was dropped, and is now listed with those five clusters.
TEST(DamagedCorpusFile, TheLoopingFileOfTheCorpusIsListedWithItsFiveClusters) {
    const std::string name = "fatcat/infinite-file.img.gz";
    if (!std::filesystem::exists(testing::kCorpusRoot / name)) {
        GTEST_SKIP() << "no corpus image " << (testing::kCorpusRoot / name);
    }
    TempDir dir;
    const std::string image = testing::ExpandCorpusImage(name, dir);
    ASSERT_FALSE(image.empty());
    const Json node = NodeAt(image, "/BigMamma");
    ASSERT_TRUE(node.is_object());
    EXPECT_EQ(node["damage"], "chain_loops");
    EXPECT_EQ(node["runs"], Json::parse(R"([{"first_cluster": 35, "clusters": 5,
        "first_sector": 1641, "sectors": 5, "sparse": false}])"));
}

// What the table says of deleted files' clusters after later files took some or all of them.
// mtools allocates FAT16 clusters from the first free one, so /NEW.BIN, written after the
// deletions, takes all of ALPHA's clusters and half of PAPA's; FREE's stay free.
TEST_F(DamagedFiles, DeletedFilesSayWhetherOtherFilesHoldTheirClustersNow) {
    ASSERT_TRUE(volume_.Format(FatKind::Fat16, 16 * 1024, {"-s", "4"}));
    ASSERT_TRUE(volume_.MakeFolder("/OLD"));
    ASSERT_TRUE(volume_.WriteFile("/OLD/ALPHA.BIN", 4 * kClusterBytes));
    ASSERT_TRUE(volume_.WriteFile("/OLD/PAPA.BIN", 4 * kClusterBytes));
    ASSERT_TRUE(volume_.WriteFile("/OLD/FREE.BIN", 2 * kClusterBytes));
    ASSERT_TRUE(volume_.WriteFile("/KEEP.BIN", kClusterBytes));
    for (const char* gone : {"/OLD/ALPHA.BIN", "/OLD/PAPA.BIN", "/OLD/FREE.BIN"}) {
        ASSERT_TRUE(volume_.DeleteFile(gone));
    }
    ASSERT_TRUE(volume_.WriteFile("/NEW.BIN", 6 * kClusterBytes));

    struct Case {
        const char* path;
        const char* state;
        u32 inUse;
        u32 checked;
        const char* mark;
    } const cases[] = {
        {"/OLD/ALPHA.BIN", "in_use", 4, 4, " (deleted) (clusters reused)"},
        {"/OLD/PAPA.BIN", "partly_in_use", 2, 4, " (deleted) (clusters partly reused)"},
        {"/OLD/FREE.BIN", "free", 0, 2, " (deleted)\n"},
    };
    const CommandResult tree = Fatsift({"list", volume_.image()});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string listed = volume_.ListedPath(*volume_.Entry(c.path));
        const Json node = NodeAt(volume_.image(), listed);
        ASSERT_TRUE(node.is_object()) << listed;
        EXPECT_EQ(node["cluster_use"],
                  (Json{{"state", c.state}, {"checked", c.checked}, {"in_use", c.inUse}}));
        const std::string name = listed.substr(listed.rfind('/') + 1);
        EXPECT_THAT(tree.out, HasSubstr(name + c.mark));
    }
    // Live files are not checked: their clusters are their own.
    EXPECT_TRUE(NodeAt(volume_.image(), "/NEW.BIN")["cluster_use"].is_null());

    const std::string out = dir_.File("out");
    const CommandResult recovered = Fatsift({"recover", "--deleted", volume_.image(), out});
    EXPECT_EQ(recovered.exitCode, 0) << recovered.out << recovered.err;
    EXPECT_THAT(recovered.out,
                HasSubstr("(recovered, but all 4 of its clusters now belong to other files)"));
    EXPECT_THAT(recovered.out,
                HasSubstr("(recovered, but 2 of its 4 clusters now belong to other files)"));
    EXPECT_THAT(recovered.out, Not(HasSubstr("#REE.BIN (recovered")));
    EXPECT_THAT(recovered.out, HasSubstr("; 2 hold clusters that now belong to other files"));
}

}  // namespace
}  // namespace fatsift
