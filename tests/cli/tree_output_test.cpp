/*
 * Checks how a FAT volume is written as a tree listing, as a bodyfile and as JSON, and how names
 * are escaped. SampleTree and SampleVolume build a small volume by hand, so expected sectors,
 * times and totals can be worked out on paper. Tree and VolumeJson run a writer into a string; the
 * JSON is parsed again, so those tests compare values and not spacing. Several tests share the
 * sample, so changing one node changes expectations in more than one format. The parameterized
 * suite at the end runs EscapeText and AppendEscapedText on the same inputs.
 */
#include "cli/tree_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>
#include <sstream>
#include <string>

#include "support/hand_built_nodes.h"

namespace fatsift {
namespace {

using ::testing::HasSubstr;
using testing::MakeNodes;
using testing::MakeRoot;
using ::testing::Not;

// Stored times count ticks of 100 nanoseconds, ten million to the second.
constexpr u64 kTicksPerSecond = 10'000'000;
// Distance between the epoch of the stored times, the start of 1601, and the Unix epoch: 134774
// days of 86400 seconds.
constexpr u64 kSecondsBefore1970 = 11'644'473'600;
// 2023-06-15 10:30:00 and 2023-06-15 00:00:00 as stored (local wall clock).
constexpr i64 kModifiedUnix = 1'686'825'000;
// Midnight of the same day, 37800 seconds before the modified time, because FAT keeps a date but
// no time of day for the last access.
constexpr i64 kAccessedUnix = 1'686'787'200;
// The shift to the older epoch comes before the scaling: (1686825000 + 11644473600) * 10000000
// ticks, which fits in 64 bits.
constexpr u64 kModified = (kModifiedUnix + kSecondsBefore1970) * kTicksPerSecond;
constexpr u64 kAccessed = (kAccessedUnix + kSecondsBefore1970) * kTicksPerSecond;

// Cluster 2 at sector 1000 of the volume, 4 sectors a cluster; the volume starts at sector
// 2048 of the image.
VolumeTree SampleTree() {
    // Runs are pairs of start and length in clusters, counted from cluster 2, so the ids agree
    // with them: the run of IMG_1.JPG starts at 8 and its id is 10. The nodes are deliberately not
    // in listing order. The sample also holds the special cases: a deleted file in a live folder,
    // a file in two runs, and empty.dat, which has no runs and is not deleted itself but lies in a
    // deleted folder.
    return VolumeTree(
        MakeRoot("CARD", 1000, 4),
        MakeNodes({
            {.name = "DCIM", .id = 3, .parentId = 0, .folder = true, .modified = kModified},
            {.name = "IMG_1.JPG",
             .id = 10,
             .parentId = 3,
             .size = 5000,
             .runs = {{8, 2}},
             .modified = kModified,
             .accessed = kAccessed},
            {.name = "#MG_2.JPG",
             .id = 12,
             .parentId = 3,
             .deleted = true,
             .size = 100,
             .runs = {{10, 1}},
             .modified = kModified},
            {.name = "notes.txt",
             .id = 20,
             .parentId = 0,
             .size = 12,
             .runs = {{18, 1}, {40, 2}},
             .extraAttributes = kAttributeReadOnly,
             .created = kModified + 1'250'000,
             .modified = kModified,
             .accessed = kAccessed,
             .shortName = "NOTES.TXT"},
            {.name = "Old", .id = 5, .parentId = 0, .folder = true, .deleted = true},
            {.name = "empty.dat", .id = 0, .parentId = 5},
        }));
}

// Covers sectors 2048 to 2048 + 65536 - 1 = 67583, the range expected in the heading. The prefix,
// geometry and rebuilt fields keep their defaults; tests that need other values change their own
// copy.
ListedVolume SampleVolume() {
    ListedVolume volume;
    volume.heading = "partition 1";
    volume.partitionNumber = 1;
    volume.partitionKind = "primary";
    volume.firstSector = 2048;
    volume.sectorCount = 65536;
    return volume;
}

nlohmann::ordered_json VolumeJson(const ListedVolume& volume, const VolumeTree& tree,
                                  const ListingOptions& options) {
    std::ostringstream out;
    {
        // The inner scope ends the writer's life before the text is read from the stream. Text
        // that is not valid JSON makes parse throw, which fails the calling test.
        JsonWriter json(out);
        WriteVolumeJson(json, volume, tree, options);
    }
    return nlohmann::ordered_json::parse(out.str());
}

std::string Tree(const VolumeTree& tree, const ListingOptions& options) {
    std::ostringstream out;
    WriteTreeListing("card.img", SampleVolume(), tree, options, out);
    return out.str();
}

// Within a folder, subfolders come before files and names are sorted, so #MG_2.JPG precedes
// IMG_1.JPG although it was added later. empty.dat carries no mark of its own, yet counts as
// deleted because its folder is: hence 2 of 4 files. The bytes are 5000 + 100 + 12 = 5112, deleted
// files included. Nodes without a modified time leave the column blank.
TEST(TreeListingTest, ShowsFoldersFirstWithSizesTimesAndDeletedMarks) {
    EXPECT_EQ(Tree(SampleTree(), {}),
              "card.img, partition 1: FAT32 volume \"CARD\", sectors 2048-67583 of 512 bytes\n"
              "SIZE  MODIFIED             NAME\n"
              "                           /\n"
              "      2023-06-15 10:30:00  ├── DCIM/\n"
              " 100  2023-06-15 10:30:00  │   ├── #MG_2.JPG (deleted)\n"
              "5000  2023-06-15 10:30:00  │   └── IMG_1.JPG\n"
              "                           ├── Old/ (deleted)\n"
              "   0                       │   └── empty.dat\n"
              "  12  2023-06-15 10:30:00  └── notes.txt\n"
              "2 folders (1 deleted), 4 files (2 deleted), 5112 bytes in files\n");
}

// With the filter for deleted entries, the live folder DCIM stays because it leads to a deleted
// file, and it is counted among the 2 folders. empty.dat passes the filter through its deleted
// parent.
TEST(TreeListingTest, RunsAreSectorRangesOfTheImage) {
    const std::string text = Tree(SampleTree(), {.filter = EntryFilter::kDeleted, .runs = true});
    // Run start 10 is cluster 12: 2048 + 1000 + 10 * 4 = 3088, four sectors.
    EXPECT_THAT(text,
                HasSubstr(" 100  2023-06-15 10:30:00  │   └── #MG_2.JPG (deleted)\n"
                          "                           │           runs: sectors 3088-3091\n"));
    EXPECT_THAT(text, HasSubstr("   0                           └── empty.dat\n"
                                "                                       runs: none\n"));
    EXPECT_THAT(text, Not(HasSubstr("IMG_1.JPG")));
    EXPECT_THAT(text, HasSubstr("2 folders (1 deleted), 2 files (2 deleted), 100 bytes"));
}

// Parent 77 matches no node, so the file is shown under a made-up "(unplaced)" folder. That folder
// is not part of the totals, which stay at 0 folders.
TEST(TreeListingTest, UnplacedEntriesAreCountedInANote) {
    const VolumeTree tree(MakeRoot("", 0, 1),
                          MakeNodes({{.name = "lost.txt", .id = 9, .parentId = 77}}));
    const std::string text = Tree(tree, {});
    EXPECT_THAT(text, HasSubstr("└── (unplaced)/\n"));
    EXPECT_THAT(text, HasSubstr("1 entries whose folder was not found"));
    EXPECT_THAT(text, HasSubstr("0 folders, 1 file, 0 bytes"));
}

TEST(BodyfileTest, OneLinePerEntryWithUnixTimesOfTheStoredWallClock) {
    std::ostringstream out;
    WriteBodyfile(SampleVolume(), SampleTree(), {}, out);
    const std::string created = std::to_string(kModifiedUnix);  // hundredths dropped
    // The four numbers at the end of a line are the accessed, modified, changed and created times;
    // the changed time is 0 throughout, as is a time the node lacks. A read-only file loses its
    // write bits, giving r-xr-xr-x. A folder's line comes before those of its contents, and the
    // "(deleted)" mark is not carried into the paths of its children.
    EXPECT_EQ(out.str(), "0|/DCIM|3|d/drwxrwxrwx|0|0|0|0|" + std::to_string(kModifiedUnix) +
                             "|0|0\n" + "0|/DCIM/#MG_2.JPG (deleted)|12|r/rrwxrwxrwx|0|0|100|0|" +
                             std::to_string(kModifiedUnix) + "|0|0\n" +
                             "0|/DCIM/IMG_1.JPG|10|r/rrwxrwxrwx|0|0|5000|" +
                             std::to_string(kAccessedUnix) + "|" + std::to_string(kModifiedUnix) +
                             "|0|0\n" + "0|/Old (deleted)|5|d/drwxrwxrwx|0|0|0|0|0|0|0\n" +
                             "0|/Old/empty.dat|0|r/rrwxrwxrwx|0|0|0|0|0|0|0\n" +
                             "0|/notes.txt|20|r/rr-xr-xr-x|0|0|12|" +
                             std::to_string(kAccessedUnix) + "|" + std::to_string(kModifiedUnix) +
                             "|0|" + created + "\n");
}

// A raw "|" would add a field, a raw "/" would look like another folder level and a newline would
// split the record. They are therefore written as \x7c, \x2f and \x0a, while the slashes that join
// the prefix and the name stay as they are.
TEST(BodyfileTest, PathsCarryTheVolumePrefixAndEscapedNames) {
    ListedVolume volume = SampleVolume();
    volume.pathPrefix = "/partition-1";
    const VolumeTree tree(MakeRoot("", 0, 1),
                          MakeNodes({{.name = "a|b/c\nd", .id = 9, .parentId = 0}}));
    std::ostringstream out;
    WriteBodyfile(volume, tree, {}, out);
    // Every line keeps its eleven fields and one line.
    EXPECT_EQ(out.str(), "0|/partition-1/a\\x7cb\\x2fc\\x0ad|9|r/rrwxrwxrwx|0|0|0|0|0|0|0\n");
}

TEST(VolumeJsonTest, NestsNodesWithTimesRunsAndVolumeFields) {
    ListedVolume volume = SampleVolume();
    volume.complete = false;
    volume.readErrors = 3;
    const nlohmann::ordered_json json = VolumeJson(volume, SampleTree(), {});

    EXPECT_EQ(json["type"], "FAT32");
    EXPECT_EQ(json["label"], "CARD");
    EXPECT_EQ(json["partition"]["number"], 1);
    EXPECT_EQ(json["partition"]["kind"], "primary");
    EXPECT_EQ(json["first_sector"], 2048);
    EXPECT_EQ(json["complete"], false);
    EXPECT_EQ(json["read_errors"], 3);
    // Nothing set a geometry on the sample, and the key is still there with the value null, so a
    // reader can rely on its presence.
    EXPECT_TRUE(json["geometry"].is_null());
    EXPECT_EQ(json["counts"]["files"], 4);

    const auto& root = json["root"];
    EXPECT_EQ(root["path"], "/");
    EXPECT_TRUE(root["short_name"].is_null());
    // Stops the test before the fixed indexes below could go past the end. The order is that of
    // the tree listing: DCIM, Old, notes.txt.
    ASSERT_EQ(root["children"].size(), 3u);
    const auto& notes = root["children"][2];
    EXPECT_EQ(notes["name"], "notes.txt");
    EXPECT_EQ(notes["short_name"], "NOTES.TXT");
    EXPECT_EQ(notes["path"], "/notes.txt");
    EXPECT_EQ(notes["type"], "file");
    EXPECT_EQ(notes["size"], 12);
    // The node names just read-only as an extra attribute; the archive bit is expected on top of
    // it for a file.
    EXPECT_EQ(notes["attributes"], kAttributeArchive | kAttributeReadOnly);
    EXPECT_EQ(notes["attribute_names"],
              nlohmann::ordered_json::parse(R"(["read_only","archive"])"));
    // Created lies 1250000 ticks, or 0.125 seconds, after modified. The fraction is cut to
    // hundredths, not rounded, and it is left out when it is zero, as the next line shows.
    EXPECT_EQ(notes["created"], "2023-06-15T10:30:00.12");
    EXPECT_EQ(notes["modified"], "2023-06-15T10:30:00");
    EXPECT_EQ(notes["accessed"], "2023-06-15T00:00:00");
    EXPECT_EQ(notes["deleted"], false);
    EXPECT_EQ(notes["first_cluster"], 20);
    // Run start 18 is cluster 20: 2048 + 1000 + 72 = 3120; then start 40 is sector 3208.
    EXPECT_EQ(notes["runs"], nlohmann::ordered_json::parse(R"([
        {"first_cluster": 20, "clusters": 1, "first_sector": 3120, "sectors": 4, "sparse": false},
        {"first_cluster": 42, "clusters": 2, "first_sector": 3208, "sectors": 8, "sparse": false}
    ])"));
    const auto& old = root["children"][1];
    EXPECT_EQ(old["deleted"], true);
    EXPECT_TRUE(old["short_name"].is_null());
    EXPECT_TRUE(old["modified"].is_null());
    // empty.dat is not deleted itself; this separate field says that a folder above it is.
    EXPECT_EQ(old["children"][0]["in_deleted_folder"], true);
    // A folder has no runs key at all, unlike values such as the modified time, which are present
    // as null when unknown.
    EXPECT_FALSE(old.contains("runs"));
}

// What a rebuild made up is marked in the tree, in JSON and in the heading of the volume.
TEST(RebuiltVolumeListingTest, MarksWhatTheRebuildMadeUp) {
    // One node for each extra state and one without. DIR3 is deleted as well as generated, so the
    // listing has to show both marks, in that order.
    const VolumeTree tree(MakeRoot("", 1000, 4),
                          MakeNodes({
                              {.name = "DIR3",
                               .id = 3,
                               .parentId = 0,
                               .folder = true,
                               .deleted = true,
                               .extraState = kStateSynthetic},
                              {.name = "report.doc",
                               .id = 9,
                               .parentId = 3,
                               .size = 10,
                               .extraState = kStateNameRepaired},
                              {.name = "moved.jpg",
                               .id = 11,
                               .parentId = 0,
                               .deleted = true,
                               .size = 10,
                               .extraState = kStateClusterRevised},
                              {.name = "plain.txt", .id = 12, .parentId = 0, .size = 1},
                          }));
    ListedVolume volume = SampleVolume();
    // Setting this optional member is what adds the "rebuilt from a scan" line to the heading and
    // the "rebuilt" object to the JSON. The data start agrees with the tree: 2048 for the volume
    // plus 1000 for cluster 2 gives 3048.
    volume.rebuilt =
        ListedVolume::Rebuilt{.number = 2,
                              .score = 60,
                              .evidence = "no boot sector: geometry from 3 directories",
                              .dataStartSector = 3048,
                              .sectorsPerCluster = 4,
                              .directoriesRecorded = 3};
    std::ostringstream text;
    WriteTreeListing("card.img", volume, tree, {}, text);
    EXPECT_THAT(text.str(), HasSubstr("rebuilt from a scan: data at sector 3048, 4 sectors a "
                                      "cluster, score 60 (no boot sector: geometry from 3 "
                                      "directories)"));
    EXPECT_THAT(text.str(), HasSubstr("├── DIR3/ (deleted) (generated)\n"));
    EXPECT_THAT(text.str(), HasSubstr("└── report.doc (name restored)\n"));
    EXPECT_THAT(text.str(), HasSubstr("├── moved.jpg (deleted) (first cluster by content)\n"));
    EXPECT_THAT(text.str(), HasSubstr("└── plain.txt\n"));

    const nlohmann::ordered_json json = VolumeJson(volume, tree, {});
    EXPECT_EQ(json["rebuilt"]["volume"], 2);
    EXPECT_EQ(json["rebuilt"]["directories_recorded"], 3);
    struct Expected {
        const char* path;
        bool generated;
        bool nameRestored;
        bool clusterByContent;
    };
    const auto& root = json["root"]["children"];
    // The pairs hold pointers into json, which has to stay alive and unchanged until the loop is
    // done. Checking the three flags on each node also shows that one state does not switch on
    // another.
    const std::pair<const nlohmann::ordered_json*, Expected> cases[] = {
        {&root[0], {"/DIR3", true, false, false}},
        {&root[0]["children"][0], {"/DIR3/report.doc", false, true, false}},
        {&root[1], {"/moved.jpg", false, false, true}},
        {&root[2], {"/plain.txt", false, false, false}},
    };
    for (const auto& [node, expected] : cases) {
        EXPECT_EQ((*node)["path"], expected.path);
        EXPECT_EQ((*node)["generated"], expected.generated) << expected.path;
        EXPECT_EQ((*node)["name_restored"], expected.nameRestored) << expected.path;
        EXPECT_EQ((*node)["first_cluster_by_content"], expected.clusterByContent) << expected.path;
    }
    // A volume of the quick search has no "rebuilt".
    EXPECT_FALSE(VolumeJson(SampleVolume(), tree, {}).contains("rebuilt"));
}

// With the filter for live entries, Old disappears together with empty.dat, since being in a
// deleted folder is enough to be left out. DCIM stays but loses its deleted child.
TEST(VolumeJsonTest, FiltersApplyToTheNestedNodes) {
    const nlohmann::ordered_json json =
        VolumeJson(SampleVolume(), SampleTree(), {.filter = EntryFilter::kLive});
    const auto& children = json["root"]["children"];
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]["name"], "DCIM");
    ASSERT_EQ(children[0]["children"].size(), 1u);
    EXPECT_EQ(children[0]["children"][0]["name"], "IMG_1.JPG");
    EXPECT_EQ(children[1]["name"], "notes.txt");
}

// alsoEscape lists characters to escape in addition to the usual ones, such as the separators of
// an output format. The text is a std::string because one case contains a NUL byte.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string alsoEscape;
    std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << c.name;
}

class EscapeTextTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTextTest, LeavesNothingThatATerminalOrAParserWouldObey) {
    EXPECT_EQ(EscapeText(GetParam().text, GetParam().alsoEscape), GetParam().escaped);
    // Starting from a non-empty string shows that the appending form keeps what was there and
    // gives the same result as EscapeText after it.
    std::string appended = "/kept";
    AppendEscapedText(appended, GetParam().text, GetParam().alsoEscape);
    EXPECT_EQ(appended, "/kept" + GetParam().escaped);
}

// Valid UTF-8 passes unchanged, while control characters and malformed bytes become \x and two hex
// digits for each byte. In "\xff\xc3(b" the byte c3 lacks its continuation, so it is escaped but
// the "(" after it is kept. A backslash is doubled, so a name that really contains \x41 cannot be
// confused with an escape. Some literals are split because a hex escape in C++ would take a
// following "b" or "c" as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTextTest,
    ::testing::Values(EscapeCase{"Plain", "Holiday 2023.jpg", "", "Holiday 2023.jpg"},
                      EscapeCase{"NonAscii", "Fotos \xc3\xa9t\xc3\xa9 \xe6\x97\xa5.jpg", "",
                                 "Fotos \xc3\xa9t\xc3\xa9 \xe6\x97\xa5.jpg"},
                      EscapeCase{"TerminalEscape", "a\x1b[2Jb", "", "a\\x1b[2Jb"},
                      EscapeCase{"NewlineTabDelete", std::string("x\ny\tz\x7f", 6), "",
                                 "x\\x0ay\\x09z\\x7f"},
                      EscapeCase{"Nul", std::string("a\0b", 3), "", "a\\x00b"},
                      EscapeCase{"C1Control",
                                 "a\xc2\x9b"
                                 "b",
                                 "", "a\\xc2\\x9bb"},
                      EscapeCase{"InvalidUtf8", "a\xff\xc3(b", "", "a\\xff\\xc3(b"},
                      EscapeCase{"Overlong", "\xc0\xaf", "", "\\xc0\\xaf"},
                      EscapeCase{"Surrogate", "\xed\xa0\x80", "", "\\xed\\xa0\\x80"},
                      EscapeCase{"TruncatedAtEnd", "ab\xe6\x97", "", "ab\\xe6\\x97"},
                      EscapeCase{"Backslash", "a\\x41", "", "a\\\\x41"},
                      EscapeCase{"ExtraCharacters", "a|b/c", "|/", "a\\x7cb\\x2fc"},
                      EscapeCase{"ExtraCharacterFirst", "|ab\x01", "|", "\\x7cab\\x01"},
                      EscapeCase{"ControlBeforeExtraCharacter",
                                 "ab\x01"
                                 "c|d\xc3\xa9",
                                 "|", "ab\\x01c\\x7cd\xc3\xa9"},
                      EscapeCase{"ExtraCharacterAfterNonAscii", "\xc3\xa9/", "/", "\xc3\xa9\\x2f"},
                      EscapeCase{"Empty", "", "|/", ""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fatsift
