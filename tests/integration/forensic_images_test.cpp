// Every command on an EWF evidence file and on a split raw image of a volume that mkfs.fat
// and mtools made: the output is that of the raw image, byte for byte, the files recovered
// are the same, the evidence is only read, and a set with a segment missing is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/evidence_files.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::AcquireEwf;
using testing::CommandResult;
using testing::EwfAcquisition;
using testing::EwfSegments;
using testing::FatKind;
using ::testing::HasSubstr;
using testing::MtoolsVolume;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::SplitImage;
using testing::TempDir;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "TZ=UTC", kFatsift});
    return RunCommand(args);
}

struct ForensicLayout {
    const char* name;
    FatKind kind;
    u32 sizeKb;
    std::vector<std::string> mkfsOptions;
    EwfAcquisition acquisition;
    std::size_t ewfSegments;  // at least this many segment files
    // Options the raw and the split image need and the evidence file does not.
    std::vector<std::string> rawOptions = {};
};

void PrintTo(const ForensicLayout& layout, std::ostream* out) {
    *out << layout.name;
}

// A FAT16 volume in uncompressed segments; a FAT32 one compressed; a volume of 4096-byte
// sectors, which the evidence file records and the raw image does not.
const ForensicLayout kLayouts[] = {
    {"Fat16InSegments", FatKind::Fat16, 20000, {}, {.segmentBytes = 4 << 20}, 3},
    {"Fat32Compressed", FatKind::Fat32, 40000, {"-s", "1"}, {.compression = "fast"}, 1},
    {"Fat16With4096ByteSectors",
     FatKind::Fat16,
     20000,
     {"-S", "4096", "-s", "1"},
     {.segmentBytes = 1 << 20, .compression = "empty-block", .bytesPerSector = 4096},
     1,
     {"--sector-size", "4096"}},
};

// The mixed volume as a raw image, an evidence file and a split image of 3,000,000-byte
// segments (which end inside sectors).
class ForensicImages : public ::testing::TestWithParam<ForensicLayout> {
protected:
    void SetUp() override {
        if (!MtoolsVolume::ToolsAvailable()) {
            GTEST_SKIP() << "mkfs.fat or mtools is not installed";
        }
        const ForensicLayout& layout = GetParam();
        ASSERT_TRUE(volume_.Format(layout.kind, layout.sizeKb, layout.mkfsOptions));
        ASSERT_TRUE(WriteMixedVolume(volume_, true));
        ASSERT_TRUE(AcquireEwf(volume_.image(), target_, layout.acquisition));
        ASSERT_GE(EwfSegments(target_).size(), layout.ewfSegments);
        ASSERT_TRUE(SplitImage(volume_.image(), split_, 3000000, splitSegments_));
        ASSERT_GT(splitSegments_.size(), 2u);
        for (const std::string& segment : Evidence()) {
            evidenceBytes_[segment] = ReadFileBytes(segment);
        }
    }
    void TearDown() override {
        for (const auto& [segment, bytes] : evidenceBytes_) {
            EXPECT_TRUE(ReadFileBytes(segment) == bytes) << segment << " changed";
        }
    }

    std::vector<std::string> Evidence() const {
        std::vector<std::string> files = EwfSegments(target_);
        files.insert(files.end(), splitSegments_.begin(), splitSegments_.end());
        files.push_back(volume_.image());
        return files;
    }

    // The images that must read as the raw one.
    std::vector<std::string> Images() const { return {e01_, splitSegments_.front()}; }

    // The command's status and output on `image`, with the image's path in it replaced.
    std::string Outcome(std::vector<std::string> args, const std::string& image) const {
        if (image != e01_) {
            args.insert(args.end(), GetParam().rawOptions.begin(), GetParam().rawOptions.end());
        }
        args.push_back(image);
        const CommandResult result = Fatsift(args);
        std::string text = "status " + std::to_string(result.exitCode) + "\n" + result.out +
                           "\n--- standard error\n" + result.err;
        for (std::size_t at = 0; (at = text.find(image, at)) != std::string::npos;) {
            text.replace(at, image.size(), "IMAGE");
        }
        return text;
    }

    TempDir dir_;
    MtoolsVolume volume_{dir_.File("volume.img")};
    std::string target_ = dir_.File("evidence");
    std::string e01_ = target_ + ".E01";
    std::string split_ = dir_.File("split");
    std::vector<std::string> splitSegments_;
    std::map<std::string, std::string> evidenceBytes_;
};

INSTANTIATE_TEST_SUITE_P(Layouts, ForensicImages, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<ForensicLayout>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(ForensicImages, EveryCommandReportsWhatItDoesOnTheRawImage) {
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"list", "--format", "json"},
        {"list", "--deleted", "--format", "bodyfile", "--runs"},
        {"info", "--json"},
        {"partitions"},
        {"scan", "--no-progress"},
        {"list", "--deep", "--no-progress"},
    };
    for (const std::vector<std::string>& command : commands) {
        const std::string raw = Outcome(command, volume_.image());
        ASSERT_THAT(raw, HasSubstr("status 0\n")) << raw;
        for (const std::string& image : Images()) {
            EXPECT_EQ(Outcome(command, image), raw) << command.front() << " on " << image;
        }
    }
}

// Every file under `folder` with its bytes, by path below it.
std::map<std::string, std::string> FilesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = fs::relative(entry.path(), folder).string();
        files[path] = entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : "(folder)";
    }
    return files;
}

TEST_P(ForensicImages, RecoverWritesTheFilesItWritesFromTheRawImage) {
    const std::string rawOut = dir_.File("from-raw");
    std::vector<std::string> raw = {"recover", volume_.image(), rawOut};
    raw.insert(raw.end(), GetParam().rawOptions.begin(), GetParam().rawOptions.end());
    const CommandResult fromRaw = Fatsift(raw);
    ASSERT_TRUE(fromRaw.exitCode == 0 || fromRaw.exitCode == 4) << fromRaw.err;
    const std::map<std::string, std::string> expected = FilesUnder(rawOut);
    ASSERT_GT(expected.size(), 10u);
    for (const std::string& image : Images()) {
        const std::string out = dir_.File("from-" + fs::path(image).filename().string());
        const CommandResult recovered = Fatsift({"recover", image, out});
        EXPECT_EQ(recovered.exitCode, fromRaw.exitCode) << image << ": " << recovered.err;
        EXPECT_TRUE(FilesUnder(out) == expected) << image;
    }
}

// A small volume, as an evidence file of five 1 MiB segments and a split image of five.
TEST(ForensicImageSegments, ASetWithASegmentMissingIsRefused) {
    struct Case {
        const char* name;
        const char* opened;   // the image given
        const char* missing;  // the segment taken away
    };
    const Case cases[] = {
        {"evidence, a middle segment", "evidence.E01", "evidence.E03"},
        {"evidence, the last segment", "evidence.E01", "evidence.E05"},
        {"split, the second segment", "split.001", "split.002"},
        {"split, a middle segment", "split.001", "split.004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = dir.File("volume.img");
        FATSIFT_RUN_TOOL("mkfs.fat", "-C", "-F", "16", "-s", "1", image, "4096");
        ASSERT_TRUE(AcquireEwf(image, dir.File("evidence"), {.segmentBytes = 1 << 20}));
        ASSERT_EQ(EwfSegments(dir.File("evidence")).size(), 5u);
        std::vector<std::string> split;
        ASSERT_TRUE(SplitImage(image, dir.File("split"), 1000000, split));
        ASSERT_EQ(split.size(), 5u);
        ASSERT_EQ(Fatsift({"list", dir.File(c.opened)}).exitCode, 0);

        ASSERT_EQ(unlink(dir.File(c.missing).c_str()), 0);
        for (const char* command : {"list", "scan"}) {
            const CommandResult result = Fatsift({command, dir.File(c.opened)});
            EXPECT_EQ(result.exitCode, 3) << command << ": " << result.err;
            EXPECT_THAT(result.err, HasSubstr("missing")) << command;
            EXPECT_EQ(result.out, "") << command;
        }
    }
}

// A partitioned disk as an evidence file and a split image: the partition table is read from
// the medium the image holds, not from the file named, with logical partitions whose boot
// records lie deep in the disk and a GPT whose backup ends it.
TEST(ForensicImagePartitions, TablesAreReadFromTheMediumOfTheImage) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy"}) {
        FATSIFT_REQUIRE_TOOL(tool);
    }
    struct Case {
        const char* name;
        const char* table;  // for sfdisk
        std::vector<u64> fatStarts;
    };
    const Case cases[] = {
        {"mbr with logical partitions",
         "label: dos\nstart=2048, size=8192, type=6\nstart=12288, size=61440, type=5\n"
         "start=16384, size=8192, type=6\nstart=40960, size=8192, type=e\n",
         {2048, 16384, 40960}},
        {"gpt",
         "label: gpt\nstart=2048, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
         "start=40960, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
         {2048, 40960}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string disk = dir.File("disk.img");
        std::ofstream{disk};
        fs::resize_file(disk, u64{48} << 20);
        std::ofstream(dir.File("table")) << c.table;
        FATSIFT_RUN_TOOL("/bin/sh", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\" sfdisk \"$0\" < \"$1\"",
                         disk, dir.File("table"));
        std::ofstream(dir.File("note.txt")) << "a file on a partition";
        for (const u64 start : c.fatStarts) {
            FATSIFT_RUN_TOOL("mkfs.fat", "-F", "16", "-s", "1", "--offset", std::to_string(start),
                             disk, "4096");
            FATSIFT_RUN_TOOL("/usr/bin/env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i",
                             disk + "@@" + std::to_string(start * 512), dir.File("note.txt"),
                             "::/NOTE" + std::to_string(start) + ".TXT");
        }
        ASSERT_TRUE(AcquireEwf(disk, dir.File("evidence"),
                               {.segmentBytes = 1 << 20, .compression = "empty-block"}));
        std::vector<std::string> split;
        ASSERT_TRUE(SplitImage(disk, dir.File("split"), 10 << 20, split));

        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"partitions"}, {"list"}}) {
            std::vector<std::string> args = command;
            args.push_back(disk);
            const CommandResult raw = Fatsift(args);
            ASSERT_EQ(raw.exitCode, 0) << raw.err;
            for (const u64 start : c.fatStarts) {
                EXPECT_THAT(raw.out, HasSubstr(std::to_string(start))) << command.front();
            }
            for (const std::string& image : {dir.File("evidence.E01"), split.front()}) {
                args.back() = image;
                const CommandResult result = Fatsift(args);
                EXPECT_EQ(result.exitCode, 0) << image << ": " << result.err;
                std::string out = result.out;
                for (std::size_t at = 0; (at = out.find(image, at)) != std::string::npos;) {
                    out.replace(at, image.size(), disk);
                }
                EXPECT_EQ(out, raw.out) << command.front() << " on " << image;
                EXPECT_EQ(result.err, raw.err) << command.front() << " on " << image;
            }
        }
    }
}

}  // namespace
}  // namespace fatsift
