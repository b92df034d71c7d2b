// `fatsift recover` on volumes that mkfs.fat and mtools made: every live file and every
// contiguous deleted file comes back byte for byte with its modification time, a second run
// overwrites nothing, damaged data gives partial files and status 4, and the image is only
// read.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fatsift/file_properties.h"
#include "support/image_builder.h"
#include "support/mixed_volume_fixture.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::FatImageBuilder;
using ::testing::HasSubstr;
using testing::kMixedVolumeLayouts;
using testing::LayoutName;
using testing::MixedVolumeImageTest;
using ::testing::Not;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::TempDir;
using testing::VolumeEntry;

// Runs the fatsift recover command as a child process and compares the files it writes with the
// bytes recorded when the volume was made. The parameterised tests share a fixture that supplies
// the volume and names an output folder, and they differ in what they ask for: live files, deleted
// files, files matching a pattern, or live files twice in a row. Expected times come from the
// command's own bodyfile listing. Two further tests build FAT16 images directly, one cut short and
// one paired with a read-only output folder.
const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

// Takes the arguments by value so the prefix goes into a copy. env sets TZ for the child alone,
// and recover and list both run through here, so their times agree whatever zone the machine is
// in.
CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "TZ=UTC", kFatsift});
    return RunCommand(args);
}

std::string AsText(const std::vector<u8>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Modification times by path from `list --format bodyfile` (deleted names keep their suffix).
std::map<std::string, long long> BodyfileTimes(const std::string& image) {
    const CommandResult listed = Fatsift({"list", "--format", "bodyfile", image});
    // A fatal assertion cannot be used in a function that returns a value, so after a failed
    // listing the map may come back empty.
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    std::map<std::string, long long> times;
    std::istringstream in(listed.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '|');) {
            fields.push_back(field);
        }
        // A line counts only if it splits into 11 fields: index 1 is the name and 8 the
        // modification time. A name containing a bar would give more fields and be skipped, and a
        // repeated path keeps the time of its last line.
        if (fields.size() == 11) {
            times[fields[1]] = std::stoll(fields[8]);
        }
    }
    return times;
}

// Gives -1 when the file cannot be examined, so a missing file shows up as a mismatch with its
// listed time.
long long ModificationTime(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_mtime) : -1;
}

class RecoverMixedVolume : public MixedVolumeImageTest {
protected:
    std::string Out(const std::string& path) const { return (out_ + path); }

    // Initialised after the base class, whose dir_ it needs. Paths passed to Out start with a
    // slash, so none is added there.
    std::string out_ = dir_.File("out");
};

INSTANTIATE_TEST_SUITE_P(Volumes, RecoverMixedVolume, ::testing::ValuesIn(kMixedVolumeLayouts),
                         LayoutName);

TEST_P(RecoverMixedVolume, LiveFilesComeBackWholeWithTheirTimes) {
    const CommandResult result = Fatsift({"recover", "--live", volume_.image(), out_});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::vector<const VolumeEntry*> files = volume_.LiveFiles();
    EXPECT_THAT(result.out, HasSubstr(std::to_string(files.size()) + " files into "));
    // The leading space keeps "10 partial" from matching as "0 partial".
    EXPECT_THAT(result.out, HasSubstr(" 0 partial, 0 failed"));
    const std::map<std::string, long long> times = BodyfileTimes(volume_.image());
    for (const VolumeEntry* file : files) {
        EXPECT_TRUE(ReadFileBytes(Out(file->path)) == AsText(file->bytes)) << file->path;
        // Ends the test before times.at below could throw for a path the listing lacks.
        ASSERT_EQ(times.count(file->path), 1u) << file->path;
        // Under TZ=UTC the stored wall clock read as local time is the bodyfile's time.
        EXPECT_EQ(ModificationTime(Out(file->path)), times.at(file->path)) << file->path;
    }
    // Nothing deleted was written.
    EXPECT_FALSE(fs::exists(Out("/Old Projects")));
}

TEST_P(RecoverMixedVolume, DeletedFilesComeBackUnderTheirListedNames) {
    const CommandResult result = Fatsift({"recover", "--deleted", volume_.image(), out_});
    // Deleted files that later writes overwrote may be partial (status 4); the contiguous
    // ones that nothing touched must be whole.
    ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 4) << result.out << result.err;
    for (const VolumeEntry* file : volume_.RecoverableDeletedFiles()) {
        const std::string path = volume_.ListedPath(*file);
        EXPECT_TRUE(ReadFileBytes(Out(path)) == AsText(file->bytes)) << path;
    }
    for (const VolumeEntry* file : volume_.LiveFiles()) {
        EXPECT_FALSE(fs::exists(Out(file->path))) << file->path;
    }
}

TEST_P(RecoverMixedVolume, ASecondRunOverwritesNothingAndNumbersItsFiles) {
    const CommandResult first = Fatsift({"recover", "--live", volume_.image(), out_});
    ASSERT_EQ(first.exitCode, 0);
    EXPECT_THAT(first.out, Not(HasSubstr("written as")));
    // Replaces the recovered README.TXT, so the second run finds a file whose contents differ from
    // its own and must still leave it alone.
    std::ofstream(Out("/README.TXT"), std::ios::trunc) << "the user's own file";
    const CommandResult again = Fatsift({"recover", "--live", volume_.image(), out_});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The first run took the name of each live file, so the second numbers as many files as there
    // are live ones. The words before the number fix where it starts, so 12 cannot pass for 2.
    EXPECT_THAT(again.out,
                HasSubstr(" bytes written; " + std::to_string(volume_.LiveFiles().size()) +
                          " written as \"name (n).ext\" because the name was taken\n"));
    EXPECT_EQ(ReadFileBytes(Out("/README.TXT")), "the user's own file");
    const VolumeEntry* readme = volume_.Entry("/README.TXT");
    ASSERT_NE(readme, nullptr);
    EXPECT_TRUE(ReadFileBytes(Out("/README (1).TXT")) == AsText(readme->bytes));
    // The existing Photos folder is reused, and only the file inside it gets a number.
    EXPECT_TRUE(ReadFileBytes(Out("/Photos/IMG_0001 (1).JPG")) ==
                AsText(volume_.Entry("/Photos/IMG_0001.JPG")->bytes));
}

TEST_P(RecoverMixedVolume, IncludePatternsPickFilesByNameOrPath) {
    // The patterns are in lower case while the names they must pick are not, so matching ignores
    // case; a file is picked if either pattern fits.
    const CommandResult result = Fatsift({"recover", "--include", "*.jpg", "--include",
                                          "/documents/reports/*", volume_.image(), out_});
    ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 4) << result.err;
    EXPECT_TRUE(fs::exists(Out("/Photos/IMG_0001.JPG")));
    EXPECT_TRUE(fs::exists(Out("/Documents/Reports/annual.summary.for.board.txt")));
    EXPECT_FALSE(fs::exists(Out("/README.TXT")));
    EXPECT_FALSE(fs::exists(Out("/Documents/Quarterly report 2023.txt")));
}

// A FAT16 image whose second file's clusters lie past the end of the (cut) image file.
TEST(RecoverDamagedImage, FilesBeyondTheEndArePartialAndTheStatusIsFour) {
    TempDir dir;
    FatImageBuilder image = FatImageBuilder::Fat16();
    const u64 root = image.RootDirSector();
    const u32 perCluster = image.layout().sectorsPerCluster;
    const u32 clusterBytes = perCluster * 512;
    image.WriteDirEntry(root, 0, "WHOLE.BIN", kAttributeArchive, 2, clusterBytes);
    image.Chain({2});
    for (u32 sector = 0; sector < perCluster; ++sector) {
        image.WriteBytes(image.ClusterSector(2) + sector, 0, std::vector<u8>(512, 'w'));
    }
    // 900 clusters on: beyond what is kept of the image below.
    image.WriteDirEntry(root, 1, "CUT.BIN", kAttributeArchive, 900, 2 * clusterBytes);
    image.Chain({900, 901});
    const std::string path = dir.File("cut.img");
    // Bytes before cluster 10 are kept: the FAT, the root folder and WHOLE.BIN in cluster 2. The
    // entry and chain of CUT.BIN thus survive while its data in clusters 900 and 901 does not.
    const std::size_t kept = static_cast<std::size_t>(image.ClusterSector(10) * 512);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes().data()),
               static_cast<std::streamsize>(kept));

    const std::string out = dir.File("out");
    const CommandResult result = Fatsift({"recover", path, out});
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    // Nothing of CUT.BIN can be read, yet it must count as partial and not as failed.
    EXPECT_THAT(result.out, HasSubstr("partial: CUT.BIN (0 of " + std::to_string(2 * clusterBytes) +
                                      " bytes recovered"));
    EXPECT_THAT(result.out, HasSubstr("2 files into " + out + ": 1 complete, 1 partial, 0 failed"));
    EXPECT_EQ(ReadFileBytes(out + "/WHOLE.BIN"), std::string(clusterBytes, 'w'));
}

// Root writes into folders whatever their permissions say, so the folder is made read-only by a
// read-only bind mount of itself, in a mount namespace of the command's own that ends with it.
TEST(RecoverOutputFolder, ReadOnlyFolderIsOneErrorBeforeAnySearch) {
    if (RunCommand({"unshare", "--mount", "true"}).exitCode != 0) {
        GTEST_SKIP() << "unshare --mount is not allowed here";
    }
    TempDir dir;
    const std::string image = dir.File("card.img");
    FatImageBuilder builder = FatImageBuilder::Fat16();
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(builder.bytes().data()),
               static_cast<std::streamsize>(builder.bytes().size()));
    const std::string out = dir.File("read-only");
    fs::create_directory(out);
    // After -c and the script, the shell assigns $0 to the command, $1 to the folder and $2 to the
    // image. The && keeps fatsift from running if the mount fails, and exec makes its exit status
    // the one seen here. Progress is off because standard error is compared whole.
    const CommandResult result = RunCommand(
        {"unshare", "--mount", "/bin/sh", "-c",
         "mount --bind -o ro \"$1\" \"$1\" && exec \"$0\" recover --no-progress \"$2\" \"$1\"",
         kFatsift, out, image});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(result.err,
              "fatsift: " + out + ": cannot write into the output folder: Read-only file system\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace fatsift
