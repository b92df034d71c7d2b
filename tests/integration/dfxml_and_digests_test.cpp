// `fatsift list --format dfxml`, `list --format bodyfile --hash md5` and `recover --hash` on
// volumes that mkfs.fat and mtools made, live and deleted files, also through --deep: the
// DFXML document is well-formed and says what the JSON listing says, the recovered folder
// passes `hashdeep -a` against its hash list, and the body file's digests are those of the
// files recovered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/mixed_volume_fixture.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::CommandResult;
using testing::FatKind;
using ::testing::HasSubstr;
using testing::kMixedVolumeLayouts;
using testing::LayoutName;
using testing::MixedVolumeImageTest;
using testing::ReadFileBytes;
using testing::RunCommand;

const std::string kFatsift = FATSIFT_BINARY_DIR "/bin/fatsift";

// Takes the arguments by value so the prefix can be put in front of the caller's list. Running
// through env with TZ=UTC keeps the machine's own time zone from influencing the output.
CommandResult Fatsift(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "TZ=UTC", kFatsift});
    return RunCommand(args);
}

// The nodes of a JSON volume below its root, depth first in listing order.
std::vector<Json> ListedNodes(const Json& volume) {
    std::vector<Json> nodes;
    // The lambda goes through std::function because it has to call itself by name, which a plain
    // auto lambda cannot do.
    std::function<void(const Json&)> visit = [&](const Json& node) {
        for (const Json& child : node.value("children", Json::array())) {
            // A node is stored before its own children are visited, so /A, /A/X, /B come out in
            // that order; ExpectDfxmlMatchesJson steps through the file objects in the same order.
            // The vector holds copies, so its growth does not disturb the node being walked.
            nodes.push_back(child);
            visit(child);
        }
    };
    visit(volume["root"]);
    return nodes;
}

// An absent child and a child without text both give an empty string, so a caller cannot tell them
// apart. `parent` is dereferenced unchecked and must not be null.
std::string TextOf(const tinyxml2::XMLElement* parent, const char* name) {
    const tinyxml2::XMLElement* element = parent->FirstChildElement(name);
    return element != nullptr && element->GetText() != nullptr ? element->GetText() : "";
}

// A missing or empty element gives the largest u64 rather than 0, so it cannot pass for a file of
// size 0 or for a flag of 1. Text that does not start with a number makes std::stoull throw, which
// fails the test.
u64 NumberOf(const tinyxml2::XMLElement* parent, const char* name) {
    const std::string text = TextOf(parent, name);
    return text.empty() ? ~u64{0} : std::stoull(text);
}

// A byte run as DFXML gives it, or as the JSON runs say it must be.
struct ByteRun {
    u64 fileOffset = 0;
    u64 imageOffset = 0;  // 0 for a sparse run
    u64 length = 0;
    bool sparse = false;
    // Compares all four fields; comparing whole vectors of runs in EXPECT_EQ relies on it.
    bool operator==(const ByteRun&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print runs when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const ByteRun& run) {
    return out << "{" << run.fileOffset << ", " << run.imageOffset << ", " << run.length
               << (run.sparse ? ", sparse}" : "}");
}

// The JSON runs of a file as bytes of the image, up to the file's size.
std::vector<ByteRun> ExpectedRuns(const Json& node, u64 sectorSize) {
    std::vector<ByteRun> runs;
    const u64 size = node["size"].get<u64>();
    // Counts the file's bytes covered so far; it becomes the file offset of the next run.
    u64 offset = 0;
    for (const Json& run : node["runs"]) {
        // Runs that start at or past the file's end are left out, so a file of size 0 expects no
        // runs even when it has clusters.
        if (offset >= size) {
            break;
        }
        const bool sparse = run["sparse"].get<bool>();
        const u64 bytes = sparse ? 0 : run["sectors"].get<u64>() * sectorSize;
        ByteRun expected{.fileOffset = offset, .sparse = sparse};
        expected.imageOffset = sparse ? 0 : run["first_sector"].get<u64>() * sectorSize;
        // Clusters are allocated whole, so the last run is cut to the size. With 512-byte sectors,
        // a size of 3000 and two runs of 4 sectors, the first run gives 2048 bytes at offset 0 and
        // the second min(2048, 952) = 952 bytes at offset 2048.
        expected.length = std::min(bytes, size - offset);
        runs.push_back(expected);
        offset += expected.length;
    }
    return runs;
}

std::vector<ByteRun> DfxmlRuns(const tinyxml2::XMLElement* object) {
    std::vector<ByteRun> runs;
    const tinyxml2::XMLElement* list = object->FirstChildElement("byte_runs");
    // A file object without a byte_runs element gives an empty list, which equals what
    // ExpectedRuns returns for an empty file.
    for (const tinyxml2::XMLElement* run = list != nullptr ? list->FirstChildElement("byte_run")
                                                           : nullptr;
         run != nullptr; run = run->NextSiblingElement("byte_run")) {
        // tinyxml2 returns 0 for an absent attribute, so a run without img_offset reads as image
        // offset 0, as ByteRun wants for sparse runs. The mere presence of `fill` marks a run as
        // sparse, whatever its value.
        runs.push_back({.fileOffset = run->Unsigned64Attribute("file_offset"),
                        .imageOffset = run->Unsigned64Attribute("img_offset"),
                        .length = run->Unsigned64Attribute("len"),
                        .sparse = run->Attribute("fill") != nullptr});
    }
    return runs;
}

// The MD5 column of the body file's lines for files, in listing order.
std::vector<std::string> BodyfileDigests(const std::string& bodyfile) {
    std::vector<std::string> digests;
    std::istringstream in(bodyfile);
    for (std::string line; std::getline(in, line);) {
        // The mode column of a regular file starts with r/r; lines without it, such as those of
        // folders, are passed over because they have no digest to compare.
        const std::size_t mode = line.find("|r/r");
        if (mode != std::string::npos) {
            // The digest is the first column, so it is everything before the first bar.
            digests.push_back(line.substr(0, line.find('|')));
        }
    }
    return digests;
}

// The listing in DFXML (with MD5 digests) against the JSON listing of the same volume, and
// its digests against the body file's: the same entries in the same order, each with its
// path, size, allocation and byte runs.
void ExpectDfxmlMatchesJson(const std::vector<std::string>& options, const std::string& image,
                            const std::string& dfxmlFile) {
    std::vector<std::string> dfxmlArgs = {"list", "--format", "dfxml", "--hash", "md5"};
    std::vector<std::string> jsonArgs = {"list", "--format", "json"};
    std::vector<std::string> bodyArgs = {"list", "--format", "bodyfile", "--hash", "md5"};
    // Looping over pointers changes the three vectors themselves, not copies. All three commands
    // get the same options and image, without which their outputs could not be compared entry by
    // entry.
    for (auto* args : {&dfxmlArgs, &jsonArgs, &bodyArgs}) {
        args->insert(args->end(), options.begin(), options.end());
        args->push_back(image);
    }
    const CommandResult dfxml = Fatsift(dfxmlArgs);
    ASSERT_EQ(dfxml.exitCode, 0) << dfxml.err;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before xmllint opens it.
    std::ofstream(dfxmlFile, std::ios::binary) << dfxml.out;
    // A second parser judges well-formedness, so the check does not rest on what tinyxml2 accepts.
    // --noout leaves only the errors and the exit status.
    const CommandResult lint = RunCommand({"xmllint", "--noout", dfxmlFile});
    ASSERT_EQ(lint.exitCode, 0) << lint.err;
    const CommandResult json = Fatsift(jsonArgs);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const CommandResult body = Fatsift(bodyArgs);
    ASSERT_EQ(body.exitCode, 0) << body.err;

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(dfxml.out.data(), dfxml.out.size()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = document.RootElement();
    ASSERT_STREQ(root->Name(), "dfxml");
    EXPECT_EQ(TextOf(root->FirstChildElement("creator"), "program"), "fatsift");
    // The document must name the image exactly as it was given on the command line.
    EXPECT_EQ(TextOf(root->FirstChildElement("source"), "image_filename"), image);

    const Json listing = Json::parse(json.out);
    const u64 sectorSize = listing["sector_size"].get<u64>();
    // From here the XML cursors `volume` and `object` advance in step with the JSON loops. Running
    // out early fails the ASSERT_NE checks, and anything left over fails the null checks after the
    // loops.
    const tinyxml2::XMLElement* volume = root->FirstChildElement("volume");
    std::vector<std::string> fileDigests;
    for (const Json& jsonVolume : listing["volumes"]) {
        ASSERT_NE(volume, nullptr);
        // DFXML gives the volume's start in bytes while JSON gives it in sectors: sector 2048 of
        // 512 bytes must appear as 1048576.
        EXPECT_EQ(volume->Unsigned64Attribute("offset"),
                  jsonVolume["first_sector"].get<u64>() * sectorSize);
        std::string type = jsonVolume["type"].get<std::string>();
        // The DFXML type name is expected in lower case, so the JSON name is lowered before the
        // comparison.
        std::transform(type.begin(), type.end(), type.begin(), ::tolower);
        EXPECT_EQ(TextOf(volume, "ftype_str"), type);
        const tinyxml2::XMLElement* object = volume->FirstChildElement("fileobject");
        const std::vector<Json> nodes = ListedNodes(jsonVolume);
        // Without this, a volume listed with no entries in either format would pass without a
        // single entry being compared.
        ASSERT_FALSE(nodes.empty());
        for (const Json& node : nodes) {
            const std::string path = node["path"].get<std::string>();
            ASSERT_NE(object, nullptr) << path;
            const bool folder = node["type"] == "folder";
            // An entry that is not deleted itself but lies in a deleted folder also counts as
            // unallocated.
            const bool gone = node["deleted"].get<bool>() || node["in_deleted_folder"].get<bool>();
            // DFXML file names carry no leading slash: /OLD/A.BIN must be written as OLD/A.BIN.
            EXPECT_EQ("/" + TextOf(object, "filename"), path);
            EXPECT_EQ(TextOf(object, "name_type"), folder ? "d" : "r") << path;
            EXPECT_EQ(NumberOf(object, "filesize"), node["size"].get<u64>()) << path;
            // Exactly one of the two flags may be there: the right one with the value 1, and the
            // other not even as an element with 0.
            EXPECT_EQ(NumberOf(object, gone ? "unalloc" : "alloc"), 1u) << path;
            EXPECT_EQ(object->FirstChildElement(gone ? "alloc" : "unalloc"), nullptr) << path;
            if (!folder) {
                EXPECT_EQ(DfxmlRuns(object), ExpectedRuns(node, sectorSize)) << path;
                const tinyxml2::XMLElement* digest = object->FirstChildElement("hashdigest");
                ASSERT_NE(digest, nullptr) << path;
                EXPECT_STREQ(digest->Attribute("type"), "md5") << path;
                fileDigests.push_back(digest->GetText());
            }
            object = object->NextSiblingElement("fileobject");
        }
        EXPECT_EQ(object, nullptr) << "more file objects than JSON nodes";
        volume = volume->NextSiblingElement("volume");
    }
    EXPECT_EQ(volume, nullptr);
    // Neither side is sorted, so this also checks that both formats list the files in the same
    // order.
    EXPECT_EQ(fileDigests, BodyfileDigests(body.out));
}

// The MD5 column of a hashdeep list, sorted.
std::vector<std::string> ListedMd5s(const std::string& list) {
    std::vector<std::string> digests;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        // Lines starting with % or # are the list's header and comments, not files.
        if (!line.empty() && line[0] != '%' && line[0] != '#') {
            const std::size_t first = line.find(',');
            // The MD5 is the second column, between the first two commas. In "5,abc,def" these are
            // at 1 and 5, so 5 - 1 - 1 = 3 characters are taken from position 2.
            digests.push_back(line.substr(first + 1, line.find(',', first + 1) - first - 1));
        }
    }
    std::sort(digests.begin(), digests.end());
    return digests;
}

// `recover --hash` with `options` writes every listed file into a fresh folder and its list
// beside it; hashdeep audits the folder against the list (every file matched, none new or
// missing), and the body file's MD5 column holds the digests of the very files recovered.
void ExpectRecoveredFolderAudits(const std::vector<std::string>& options, const std::string& image,
                                 const std::string& out) {
    // The algorithms are named in a different order from the header expected below, which shows
    // that the list's columns do not follow the order of the request.
    std::vector<std::string> recoverArgs = {"recover", "--hash", "sha256,md5,sha1"};
    std::vector<std::string> bodyArgs = {"list", "--format", "bodyfile", "--hash", "md5"};
    for (auto* args : {&recoverArgs, &bodyArgs}) {
        args->insert(args->end(), options.begin(), options.end());
        args->push_back(image);
    }
    // OUTDIR has to follow the image, and only recover takes one, so it is added after the shared
    // loop.
    recoverArgs.push_back(out);
    const CommandResult recovered = Fatsift(recoverArgs);
    // Deleted files that later writes overwrote may be partial (status 4): they are listed
    // with the digest of what was written.
    ASSERT_TRUE(recovered.exitCode == 0 || recovered.exitCode == 4)
        << recovered.out << recovered.err;
    // Without --hash-list the list is named after OUTDIR and lies next to it. Inside the folder,
    // the recursive audit would meet it as a new file.
    const std::string listPath = out + ".hashes.txt";
    EXPECT_THAT(recovered.out, HasSubstr(" in " + listPath));
    const std::string list = ReadFileBytes(listPath);
    EXPECT_THAT(list,
                ::testing::StartsWith("%%%% HASHDEEP-1.0\n%%%% size,md5,sha1,sha256,filename\n"));

    // -a audits against the list given by -k, -r descends into the folder, and -vv prints the
    // counts checked below. fs::canonical throws if the folder was not created, and otherwise
    // gives an absolute path free of symbolic links.
    const CommandResult audit =
        RunCommand({"hashdeep", "-a", "-vv", "-k", listPath, "-r", fs::canonical(out).string()});
    EXPECT_EQ(audit.exitCode, 0) << audit.out << audit.err;
    EXPECT_THAT(audit.out, HasSubstr("Audit passed"));
    EXPECT_THAT(audit.out, HasSubstr("New files found: 0"));
    EXPECT_THAT(audit.out, HasSubstr("Known files not found: 0"));

    const CommandResult body = Fatsift(bodyArgs);
    ASSERT_EQ(body.exitCode, 0) << body.err;
    std::vector<std::string> listed = BodyfileDigests(body.out);
    // Both sides are sorted, so only the digests matter and not their order. Duplicates stay, so
    // two files with equal content must appear twice in each.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, ListedMd5s(list));
}

class DigestsOfMixedVolume : public MixedVolumeImageTest {};

INSTANTIATE_TEST_SUITE_P(Volumes, DigestsOfMixedVolume, ::testing::ValuesIn(kMixedVolumeLayouts),
                         LayoutName);

TEST_P(DigestsOfMixedVolume, DfxmlSaysWhatTheJsonListingSays) {
    ExpectDfxmlMatchesJson({}, volume_.image(), dir_.File("listing.xml"));
}

TEST_P(DigestsOfMixedVolume, RecoveredFolderAuditsAgainstItsHashList) {
    ExpectRecoveredFolderAudits({}, volume_.image(), dir_.File("out"));
}

// The same through the complete search, on a volume whose boot sector is gone.
class DigestsOfDamagedVolume : public MixedVolumeImageTest {
protected:
    void SetUp() override {
        MixedVolumeImageTest::SetUp();
        // A skip or fatal failure in the base set-up only returns from that function. Without this
        // check the code below would go on to damage an image that may not exist.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        {
            // Opening for both reading and writing keeps the rest of the image; an output-only
            // stream would truncate it. The enclosing block closes the stream, so the zeros are on
            // file before the image is read back.
            std::fstream file(volume_.image(), std::ios::binary | std::ios::in | std::ios::out);
            const std::string zeros(512, '\0');
            // Sector 6 is where a FAT32 volume customarily keeps its backup boot sector, which
            // could otherwise stand in for the one in sector 0.
            for (const u64 sector : {0, 6}) {
                file.seekp(static_cast<std::streamoff>(sector * 512));
                file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
            }
        }
        // Read after the damage, so the inherited copy matches the image that the commands are
        // given.
        imageBytes_ = ReadFileBytes(volume_.image());
    }
};

INSTANTIATE_TEST_SUITE_P(Volumes, DigestsOfDamagedVolume,
                         ::testing::Values(kMixedVolumeLayouts.front()), LayoutName);

TEST_P(DigestsOfDamagedVolume, DeepListingAndRecoveryGiveTheSameDigests) {
    // A fatal failure inside this helper leaves only the helper, so the recovery check below still
    // runs.
    ExpectDfxmlMatchesJson({"--deep"}, volume_.image(), dir_.File("listing.xml"));
    ExpectRecoveredFolderAudits({"--deep"}, volume_.image(), dir_.File("out"));
}

TEST(ListFormatsTest, HashIsRefusedWhereTheFormatCannotGiveIt) {
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    // The first case names no format, so the default listing must refuse --hash as well.
    const Case cases[] = {
        {{"--hash", "md5"}, "--format bodyfile or --format dfxml"},
        {{"--format", "json", "--hash", "md5"}, "--format bodyfile or --format dfxml"},
        {{"--format", "bodyfile", "--hash", "sha1"}, "MD5 digest only"},
        {{"--format", "bodyfile", "--hash", "md5,sha256"}, "MD5 digest only"},
        {{"--format", "dfxml", "--hash", "md5,crc32"}, "unknown hash algorithm \"crc32\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"list"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The image does not exist, so the expected message about the options can only come from
        // checking them before the image is needed.
        args.push_back("/nonexistent.img");
        const CommandResult result = Fatsift(args);
        EXPECT_EQ(result.exitCode, 2) << ::testing::PrintToString(c.options);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_TRUE(result.out.empty());
    }
}

TEST(RecoverHashListTest, RefusesBeforeWritingAndLeavesNoListWithoutFiles) {
    if (!testing::MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    }
    testing::TempDir dir;
    const std::string image = dir.File("volume.img");
    // -C creates the image file itself, here 20000 blocks of 1024 bytes. No files are put on the
    // volume.
    ASSERT_EQ(RunCommand({"mkfs.fat", "-C", "-F", "16", image, "20000"}).exitCode, 0);
    const std::string taken = dir.File("taken.txt");
    std::ofstream(taken) << "an earlier list";
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* message;
    };
    // Status 3 is expected for a list file that already exists, and status 2 for options that are
    // wrong in themselves.
    const Case cases[] = {
        {{"--hash", "md5", "--hash-list", taken}, 3, "never replaces a file"},
        {{"--hash", "sha512"}, 2, "unknown hash algorithm"},
        {{"--hash-list", dir.File("list.txt")}, 2, "--hash-list requires --hash"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"recover"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {image, dir.File("out")});
        const CommandResult result = Fatsift(args);
        EXPECT_EQ(result.exitCode, c.status) << ::testing::PrintToString(c.options);
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    EXPECT_EQ(ReadFileBytes(taken), "an earlier list");
    EXPECT_FALSE(fs::exists(dir.File("out.hashes.txt")));
    // The folder may have been created before the refusal, but then it must be empty.
    EXPECT_FALSE(fs::exists(dir.File("out")) && !fs::is_empty(dir.File("out")));

    // A scan that finds no volume recovers nothing, and leaves no list behind.
    const std::string blank = dir.File("blank.img");
    // One MiB of zeros holds no boot sector or folder entry from which --deep could rebuild a
    // volume.
    std::ofstream(blank, std::ios::binary) << std::string(1 << 20, '\0');
    const CommandResult none =
        Fatsift({"recover", "--deep", "--hash", "md5", blank, dir.File("none")});
    EXPECT_EQ(none.exitCode, 1) << none.err;
    EXPECT_FALSE(fs::exists(dir.File("none.hashes.txt")));
}

}  // namespace
}  // namespace fatsift
