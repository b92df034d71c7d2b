// The list and recover commands run in-process on a small image: what Ctrl-C does, which
// files --include picks, and the exit statuses of the ways they end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/list_command.h"
#include "cli/recover_command.h"
#include "fatsift/file_properties.h"
#include "support/hand_built_nodes.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::FatImageBuilder;
using ::testing::HasSubstr;
using testing::MakeNodes;
using testing::MakeRoot;
using ::testing::Not;
using testing::TempDir;

// A FAT16 image file with /README.TXT, /DOCS/NOTE.TXT and a deleted /#LD.TXT.
std::string WriteImage(const TempDir& dir) {
    FatImageBuilder image = FatImageBuilder::Fat16();
    const u64 root = image.RootDirSector();
    image.WriteDirEntry(root, 0, "README.TXT", kAttributeArchive, 2, 5);
    image.Chain({2});
    image.WriteBytes(image.ClusterSector(2), 0, std::vector<u8>{'h', 'e', 'l', 'l', 'o'});
    // 0xE5 in the first byte of the name is how FAT marks a deleted entry, and the commands show
    // it as "#". The escape ends at "L", which is no hexadecimal digit. No Chain call follows, so
    // the FAT holds no chain for cluster 3 and recovery has only the entry's start cluster and
    // size to go by.
    image.WriteDirEntry(root, 1, "\xE5LD.TXT", kAttributeArchive, 3, 3);
    image.WriteBytes(image.ClusterSector(3), 0, std::vector<u8>{'o', 'l', 'd'});
    image.WriteDirEntry(root, 2, "DOCS", kAttributeDirectory, 4, 0);
    image.Chain({4});
    const u64 docs = image.ClusterSector(4);
    image.WriteDirEntry(docs, 0, ".", kAttributeDirectory, 4, 0);
    // Cluster 0 stands for the root directory in a ".." entry, while "." names the folder's own
    // cluster, 4.
    image.WriteDirEntry(docs, 1, "..", kAttributeDirectory, 0, 0);
    image.WriteDirEntry(docs, 2, "NOTE.TXT", kAttributeArchive, 5, 4);
    image.Chain({5});
    image.WriteBytes(image.ClusterSector(5), 0, std::vector<u8>{'n', 'o', 't', 'e'});
    const std::string path = dir.File("card.img");
    // The temporary stream is closed at the end of the statement, so the image is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes().data()),
               static_cast<std::streamsize>(image.bytes().size()));
    return path;
}

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override { image_ = WriteImage(dir_); }
    // The stop request is shared by the whole process; left set, it would end the commands of the
    // next test.
    void TearDown() override { ClearInterruptRequest(); }

    // Takes the options by value and fills in the image path, so a test sets only what it is
    // about. The output streams are not emptied here: a test that runs two commands clears them
    // itself.
    int List(ListOptions options) {
        options.selection.path = image_;
        options.terminal.noProgress = true;
        return RunList(options, out_, err_);
    }
    int Recover(RecoverOptions options) {
        options.selection.path = image_;
        options.outputFolder = dir_.File("out");
        options.terminal.noProgress = true;
        return RunRecover(options, out_, err_);
    }

    TempDir dir_;
    std::string image_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(CommandsTest, ListPrintsTheWholeTree) {
    EXPECT_EQ(List({}), kExitSuccess) << err_.str();
    EXPECT_THAT(out_.str(), HasSubstr("├── DOCS/\n"));
    EXPECT_THAT(out_.str(), HasSubstr("│   └── NOTE.TXT\n"));
    EXPECT_THAT(out_.str(), HasSubstr("#LD.TXT (deleted)\n"));
    EXPECT_EQ(err_.str(), "");
}

TEST_F(CommandsTest, AStopRequestedBeforeTheSearchEndsItWithWhatWasFoundAnd130) {
    // Set before the command starts, so the stop is already there at the first check and the test
    // does not depend on timing.
    RequestInterrupt();
    ListOptions options;
    options.format = "json";
    EXPECT_EQ(List(options), kExitInterrupted);
    // Parsing comes first, because an interrupted run still has to write a well-formed document.
    // The volume is listed in it, marked incomplete, and the search did not get as far as the file
    // in DOCS.
    const auto json = nlohmann::json::parse(out_.str());
    EXPECT_EQ(json["complete"], false);
    ASSERT_EQ(json["volumes"].size(), 1u);
    EXPECT_EQ(json["volumes"][0]["complete"], false);
    EXPECT_THAT(out_.str(), Not(HasSubstr("NOTE.TXT")));
    EXPECT_THAT(err_.str(), HasSubstr("interrupted"));
}

TEST_F(CommandsTest, RecoverWritesTheChosenFilesAndStopsWritingWhenInterrupted) {
    RecoverOptions deleted;
    deleted.deletedOnly = true;
    EXPECT_EQ(Recover(deleted), kExitSuccess) << err_.str();
    EXPECT_EQ(testing::ReadFileBytes(dir_.File("out/#LD.TXT")), "old");
    // README.TXT is not deleted, so deletedOnly leaves it out. Its absence also matters below,
    // where the unfiltered run would write it if it were not stopped.
    EXPECT_FALSE(fs::exists(dir_.File("out/README.TXT")));
    EXPECT_THAT(out_.str(), HasSubstr("1 file into "));

    RequestInterrupt();
    out_.str("");
    EXPECT_EQ(Recover({}), kExitInterrupted);
    EXPECT_FALSE(fs::exists(dir_.File("out/README.TXT")));
}

TEST_F(CommandsTest, DeepStoppedDuringTheScanRebuildsNothingAndStillWritesItsDocument) {
    RequestInterrupt();
    ListOptions options;
    options.deep.enabled = true;
    options.format = "json";
    EXPECT_EQ(List(options), kExitInterrupted);
    const auto json = nlohmann::json::parse(out_.str());
    EXPECT_EQ(json["complete"], false);
    // Unlike the plain search above, which still lists its volume when stopped, a deep scan that
    // is cut off has no volume to show.
    EXPECT_TRUE(json["volumes"].empty());
    EXPECT_THAT(err_.str(), HasSubstr("nothing was rebuilt"));
}

// One line naming the folder and the problem, status 3, and no search: nothing on `out`.
void ExpectEndsBeforeAnySearch(const std::string& image, const std::string& folder,
                               const std::string& problem) {
    // Uses its own streams, so the checks for a single line and an empty output cannot be upset by
    // an earlier command.
    RecoverOptions options;
    options.selection.path = image;
    options.outputFolder = folder;
    options.terminal.noProgress = true;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunRecover(options, out, err), kExitDeviceError);
    const std::string message = err.str();
    // rfind with position 0 can only match at the start, so this tests a prefix. The rest of the
    // line is left open, as the system's wording of the reason differs between platforms.
    EXPECT_EQ(message.rfind("fatsift: " + folder + ": " + problem + ": ", 0), 0u) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(out.str(), "");
}

TEST_F(CommandsTest, AnOutputFolderThatCannotBeMadeEndsBeforeAnySearch) {
    // A regular file stands where the parent folder would have to be, so the creation fails even
    // for a user with full permissions.
    std::ofstream(dir_.File("file")) << "a file, not a folder";
    ExpectEndsBeforeAnySearch(image_, dir_.File("file/out"), "cannot create the output folder");
}

TEST_F(CommandsTest, AnUnknownCodePageIsAUsageError) {
    ListOptions options;
    options.terminal.codePage = "NO-SUCH-PAGE";
    EXPECT_EQ(List(options), kExitUsage);
    EXPECT_THAT(err_.str(), HasSubstr("unknown code page 'NO-SUCH-PAGE'"));
    EXPECT_EQ(out_.str(), "");
}

TEST(InterruptTest, SigintSetsTheStopFlag) {
    // Must come before the signal is raised: by default SIGINT ends the process, and the test run
    // with it.
    InstallInterruptHandler();
    ClearInterruptRequest();
    ASSERT_FALSE(InterruptRequested());
    // The handler is installed for one signal only: a second one would end the process.
    std::raise(SIGINT);
    // raise returns only after the handler has run, so the flag can be checked without waiting.
    EXPECT_TRUE(InterruptRequested());
    ClearInterruptRequest();
}

struct IncludeCase {
    const char* name;
    std::vector<std::string> patterns;
    std::string path;
    bool matched;
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// IncludeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const IncludeCase& c, std::ostream* out) {
    *out << c.name;
}

class IncludeTest : public ::testing::TestWithParam<IncludeCase> {};

TEST_P(IncludeTest, MatchesNamesOrPathsIgnoringCase) {
    const IncludeCase& c = GetParam();
    // Splits at the last slash into the two entries a real tree would have: "/DCIM/100/IMG.JPG"
    // gives the folder "/DCIM/100" and the name "IMG.JPG". In "/IMG.JPG" the slash is at 0, so the
    // folder is the root and its path is "/", not an empty string. Every path in the table has to
    // begin with "/".
    const std::size_t slash = c.path.rfind('/');
    TreeEntry folder;
    folder.directory = true;
    folder.root = slash == 0;
    folder.folderPath = folder.root ? "/" : c.path.substr(0, slash);
    TreeEntry entry;
    entry.parent = &folder;
    // Making the view before substr avoids a temporary string; the result points into the test
    // parameter, which outlives the entry.
    entry.name = std::string_view(c.path).substr(slash + 1);
    EXPECT_EQ(MatchesIncludes(entry, c.patterns), c.matched);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IncludeTest,
    ::testing::Values(
        IncludeCase{"NoPatternTakesAll", {}, "/a/b.txt", true},
        IncludeCase{"NameGlob", {"*.jpg"}, "/DCIM/IMG_1.JPG", true},
        IncludeCase{"NameGlobMisses", {"*.jpg"}, "/DCIM/IMG_1.PNG", false},
        // Without '/', the folders do not count.
        IncludeCase{"NameGlobIgnoresFolders", {"DCIM*"}, "/DCIM/IMG_1.JPG", false},
        IncludeCase{"PathGlobSpansFolders", {"/dcim/*"}, "/DCIM/100/IMG.JPG", true},
        IncludeCase{"PathGlobIsAnchored", {"/100/*"}, "/DCIM/100/IMG.JPG", false},
        // As people type it: without the leading '/', still from the root.
        IncludeCase{"PathGlobWithoutSlash", {"dcim/*"}, "/DCIM/100/IMG.JPG", true},
        IncludeCase{"PathGlobWithoutSlashIsAnchored", {"100/*"}, "/DCIM/100/IMG.JPG", false},
        IncludeCase{"LeadingStarStillTakesRootFiles", {"*/IMG.JPG"}, "/IMG.JPG", true},
        IncludeCase{"AnyPatternMatches", {"*.png", "/Docs/*"}, "/Docs/a.txt", true},
        IncludeCase{"QuestionMark", {"IMG_?.JPG"}, "/IMG_7.JPG", true}),
    [](const ::testing::TestParamInfo<IncludeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fatsift
