// The complete search's first-cluster revision: deleted FAT32 entries that lost the high word
// of their first cluster, placed by what the scan learnt of each candidate's first sector.
#include "rebuild/complete_revision.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "deepscan/content_marks.h"
#include "fat/directory_entry.h"
#include "fatsift/file_properties.h"
#include "fatsift/signature_index.h"
#include "filetype/file_type_catalogue.h"
#include "revision/next_cluster_hint.h"
#include "support/image_builder.h"
#include "support/memory_device.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

using testing::MemoryDevice;
using testing::ShortEntryBytes;

// Checks how deleted FAT32 entries that kept only the low 16 bits of their first cluster get the
// high bits back. Each group of 65536 clusters offers one candidate: a stored 0x1234 may mean
// 0x1234, 0x11234, 0x21234 and so on. The fixture records signatures, content marks and directory
// sectors at chosen candidates, and the tests then call the probes directly or through the
// functions that revise an entry. Calls share state: clusters are claimed by name, and preparing
// the state clears a next-cluster hint kept outside it, so tests set that hint afterwards.
constexpr u32 kSpc = 1;
constexpr u64 kDataStart = 100;
constexpr u32 kSectorSize = 512;
// Six whole groups of 65536 clusters and a little more: seven groups to probe.
constexpr u64 kDeviceSectors = 6 * u64{kClusterGroupSize} + 200;
// With the low word 0x1234 the seventh candidate is 0x61234, whose sector 397974 lies past the
// device's 393416 sectors, so hits for that word are placed in groups 0 to 5.
constexpr u32 kGroups = 7;

// Data clusters are numbered from 2, so cluster 2 is sector 100 and 0x51234 is sector 332438. The
// subtraction is done in 32 bits and would wrap for clusters 0 and 1, so callers pass 2 or more.
u64 SectorOfCluster(u32 cluster) {
    return kDataStart + u64{cluster - 2} * kSpc;
}

u32 Code(const char* typeName) {
    return ExtensionTypeCode(typeName).value();
}

// The bytes run from 1 to 7 over and over, so the sector is neither blank nor uniform and has no
// readable text or executable header: data of no particular kind.
std::vector<u8> BusySector() {
    std::vector<u8> bytes(kSectorSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<u8>(1 + i % 7);
    }
    return bytes;
}

// The little-endian value at 0x3C leads to the PE letters at 0x80. Both lie in this one sector
// because the marks are fed a sector at a time. The bytes behind the letters stay filler.
std::vector<u8> ExecutableSector() {
    std::vector<u8> bytes = BusySector();
    bytes[0] = 'M';
    bytes[1] = 'Z';
    StoreLe32(bytes.data() + 0x3C, 0x80);
    bytes[0x80] = 'P';
    bytes[0x81] = 'E';
    return bytes;
}

// Only the first 30 bytes are text, and the filler behind them consists of control characters. The
// rows that expect text to be recognised rely on such an opening being enough.
std::vector<u8> TextSector() {
    std::vector<u8> bytes = BusySector();
    const std::string text = "Dear reader, the minutes of it";
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

std::unique_ptr<CFATFileProperties> Named(const char* name, u64 size = 5000) {
    auto properties = std::make_unique<CFATFileProperties>();
    properties->SetName(name);
    properties->SetSize(size);
    return properties;
}

// A device of kDeviceSectors sectors whose bytes are never read by the file probes, with the
// scan's signature index, content marks and first directory sectors beside it.
class CompleteRevisionTest : public ::testing::Test {
protected:
    // The device holds four sectors of bytes but reports 393416, which gives the probes a full
    // range of clusters without the memory for it. The bitmaps are made before a test marks any
    // sector. Preparing also clears a hint left by an earlier test.
    void SetUp() override {
        device_.ReportSectorCount(kDeviceSectors);
        ASSERT_TRUE(marks_.EnsureBitmaps(kDeviceSectors));
        Prepare(kDeviceSectors);
    }

    // The state is given the addresses of the fixture's members, so types, marks and folders
    // recorded after this call still count, and stop_ is read anew whenever the callback is asked.
    // A second call with another length replaces the volume.
    void Prepare(u64 volumeSectors, bool directoryRecords = true) {
        const CompleteRevisionVolume volume{&device_,   kSpc,          0,
                                            kDataStart, volumeSectors, kSectorSize};
        PrepareCompleteRevision(
            state_, volume,
            {&signatures_, &marks_, &dotSectors_, directoryRecords, [this] { return stop_; }});
    }

    void Typed(u32 cluster, const char* typeName) {
        signatures_.types[SectorOfCluster(cluster)] = Code(typeName);
    }
    // With one sector to a cluster, the blank sector is the whole of the cluster before. The two
    // are marked in ascending order, as a scan would meet them, because the second one counts for
    // following a blank.
    void BlankThenVaried(u32 cluster) {
        marks_.MarkScannedSector(SectorOfCluster(cluster) - 1, std::vector<u8>(kSectorSize, 0));
        marks_.MarkScannedSector(SectorOfCluster(cluster), BusySector());
    }
    void Executable(u32 cluster) {
        marks_.MarkScannedSector(SectorOfCluster(cluster), ExecutableSector());
    }
    void Text(u32 cluster) { marks_.MarkScannedSector(SectorOfCluster(cluster), TextSector()); }
    // The sector's presence as a key is what marks a folder here; the pair stored with it stays
    // zero.
    void FolderAt(u32 cluster) { dotSectors_[static_cast<i64>(SectorOfCluster(cluster))] = {}; }

    // The entry always stores cluster 0x1234, and entryOut receives its bytes as they stand after
    // the revision. The context gives the expected next cluster first and the directory's cluster
    // second. Deleted names begin with the byte 0xE5, written as a hex escape that runs on over
    // any hex digits behind it, so the next letter must not be one of A to F.
    FileRevision ReviseFile(const char* shortName, const char* name, DeletedFileContext context,
                            std::array<u8, kDirEntrySize>* entryOut = nullptr) {
        auto entry = ShortEntryBytes(shortName, kAttrArchive, 0x1234, 5000);
        const auto properties = Named(name);
        const FileRevision result = ReviseDeletedFileCluster(state_, entry, *properties, context);
        if (entryOut != nullptr) {
            *entryOut = entry;
        }
        return result;
    }

    MemoryDevice device_{std::vector<u8>(kSectorSize * 4)};
    SignatureIndex signatures_;
    ContentMarks marks_;
    std::map<i64, std::pair<u32, u32>> dotSectors_;
    bool stop_ = false;
    // Declared last, so it is destroyed before the members whose addresses it holds.
    CompleteRevisionState state_;
};

TEST(CompleteRevisionSetup, SizesTheCandidatesByDeviceAndVolume) {
    constexpr u64 kGiB = u64{1} << 30;
    struct Case {
        const char* label;
        u32 sectorSize;
        u64 deviceBytes;
        u64 volumeStart;
        u64 volumeBytes;
        u32 spc;
        u32 groups;
        u64 clusterLimit;
    };
    // Groups are the probed clusters divided by 65536 and rounded up. 1 GiB in clusters of 4096
    // bytes is 262144 clusters, or 4 groups, whether a cluster is eight sectors of 512 or one of
    // 4096. The 400 GiB volume is cut to 250 GiB: 65536000 clusters, or 1000 groups.
    const Case cases[] = {
        {"SmallDevice", 512, kDeviceSectors * 512, 0, kDeviceSectors * 512, 1, kGroups,
         kDeviceSectors},
        // A small volume on a large device: only the volume is probed.
        {"SmallVolumeLargeDevice", 512, 600 * kGiB, 2048, 1 * kGiB, 8, 4, 262144},
        {"SmallVolumeLargeDevice4K", 4096, 600 * kGiB, 256, 1 * kGiB, 1, 4, 262144},
        // A large volume: the device, but no more than 250 GiB of it.
        {"LargeVolume", 512, 600 * kGiB, 2048, 400 * kGiB, 8, 1000, 65536000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryDevice device(std::vector<u8>(c.sectorSize), c.sectorSize);
        device.ReportSectorCount(c.deviceBytes / c.sectorSize);
        // A hint other than zero is planted first, so that the zero expected below proves that
        // preparing clears it.
        SetNextClusterHint(0x1234);
        const u64 volumeSectors = c.volumeBytes / c.sectorSize;
        const u64 dataStart = c.volumeStart + 64;
        CompleteRevisionState state;
        PrepareCompleteRevision(
            state, {&device, c.spc, c.volumeStart, dataStart, volumeSectors, c.sectorSize}, {});
        EXPECT_EQ(NextClusterHint(), 0u);
        EXPECT_EQ(state.probes.groupCount, c.groups);
        EXPECT_EQ(state.probes.clusterLimit, c.clusterLimit);
        // The end of the volume is counted from the data start and is not cut at 250 GiB, so it
        // differs from the probe limit: 262138 against 262144 for the small volume, and far above
        // the limit for the large one.
        EXPECT_EQ(state.clusterEnd, (c.volumeStart + volumeSectors - dataStart) / c.spc + 2);
        // Executables are not among the types known by signature; they are left to the content
        // marks.
        EXPECT_TRUE(state.probes.knownTypeNames.contains("JPG"));
        EXPECT_FALSE(state.probes.knownTypeNames.contains("EXE"));
    }
}

TEST_F(CompleteRevisionTest, ProbesOnlyClustersOfTheVolume) {
    const u64 end = state_.clusterEnd;
    ASSERT_EQ(end, kDeviceSectors - kDataStart + 2);
    // The end is 393318, one past the last cluster: cluster 393317 lies in sector 393415, the last
    // of the device.
    const std::pair<u64, bool> cases[] = {{0, false},      {1, false},   {2, true},
                                          {end - 1, true}, {end, false}, {0xFFFFFFFF, false}};
    for (const auto& [cluster, probeable] : cases) {
        EXPECT_EQ(IsProbeableCluster(state_, static_cast<u32>(cluster)), probeable) << cluster;
    }
}

// Clusters 0 and 1 have no sector. Their offset from the data start, taken in 32 bits as
// cluster numbers are, lands near sector 2^32: on a device that large a type recorded there
// must not be taken for theirs.
TEST(CompleteRevisionRange, ClustersBelowTwoAreNeverProbed) {
    MemoryDevice device(std::vector<u8>(512));
    device.ReportSectorCount(u64{1} << 33);
    SignatureIndex signatures;
    // This is where cluster 1 would land after wrapping, and the next line is where cluster 0
    // would. Both hold the wanted type, so a probe that skipped the range check would report a
    // find.
    signatures.types[kDataStart + 0xFFFFFFFFu] = Code("JPG");
    signatures.types[kDataStart + 0xFFFFFFFEu] = Code("JPG");
    CompleteRevisionState state;
    PrepareCompleteRevision(state, {&device, 1, 0, kDataStart, u64{1} << 33, 512},
                            {&signatures, nullptr, nullptr, false, {}});
    state.probes.currentExtension = "JPG";
    for (const u32 start : {0u, 1u}) {
        bool found = true;
        EXPECT_EQ(FindFirstClusterByContent(state, start, found, 4, false), start);
        EXPECT_FALSE(found) << start;
    }
}

// One search from 0x1234. typed lists the clusters with a recorded type, and count is the number
// of groups tried, beginning with group 0. When nothing is found, the expected cluster is the
// starting one. The label becomes part of the test's name, so it may hold only letters, digits and
// underscores.
struct ContentCase {
    const char* label;
    const char* extension;
    std::vector<std::pair<u32, const char*>> typed;
    u32 count;
    u64 volumeSectors;
    u32 cluster;
    bool found;
};

// Googletest finds this by argument lookup and prints the label in its messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const ContentCase& c, std::ostream* out) {
    *out << c.label;
}

class ByContent : public CompleteRevisionTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ByContent, TakesTheCandidateTheSignatureIndexTypes) {
    const ContentCase& c = GetParam();
    // Replaces the volume that SetUp prepared, which spans the whole device, by one of the row's
    // length.
    Prepare(c.volumeSectors);
    for (const auto& [cluster, type] : c.typed) {
        Typed(cluster, type);
    }
    state_.probes.currentExtension = c.extension;
    // Starts as the opposite of the expected answer, so a search that leaves it unwritten fails
    // the test.
    bool found = !c.found;
    EXPECT_EQ(FindFirstClusterByContent(state_, 0x1234, found, c.count, false), c.cluster);
    EXPECT_EQ(found, c.found);
}

// An exact type wins wherever it lies, and otherwise the last candidate with some other type is
// taken: 0x31234 rather than 0x11234. A count of 5 ends at 0x41234, so the JPG at 0x51234 is out
// of reach. Four groups of sectors put the volume's end at cluster 262046, below 0x41234, which is
// 266804.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByContent,
    ::testing::Values(
        ContentCase{"Matching", "JPG", {{0x51234, "JPG"}}, kGroups, kDeviceSectors, 0x51234, true},
        ContentCase{"LowerCaseExtension",
                    "jpeg",
                    {{0x21234, "JPG"}},
                    kGroups,
                    kDeviceSectors,
                    0x21234,
                    true},
        ContentCase{"MatchBeatsOtherTypes",
                    "JPG",
                    {{0x11234, "PDF"}, {0x31234, "JPG"}, {0x41234, "ZIP"}},
                    kGroups,
                    kDeviceSectors,
                    0x31234,
                    true},
        ContentCase{"LastOtherTypeWhenNoneMatches",
                    "JPG",
                    {{0x11234, "PDF"}, {0x31234, "ZIP"}},
                    kGroups,
                    kDeviceSectors,
                    0x31234,
                    true},
        ContentCase{"NothingRecorded", "JPG", {}, kGroups, kDeviceSectors, 0x1234, false},
        ContentCase{"CountBoundsTheCandidates",
                    "JPG",
                    {{0x51234, "JPG"}},
                    5,
                    kDeviceSectors,
                    0x1234,
                    false},
        // The device goes on, the volume does not.
        ContentCase{"BeyondTheVolume",
                    "JPG",
                    {{0x41234, "JPG"}},
                    kGroups,
                    4 * u64{kClusterGroupSize},
                    0x1234,
                    false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CompleteRevisionTest, StopsAtAStopRequest) {
    Typed(0x21234, "JPG");
    state_.probes.currentExtension = "JPG";
    // Set before the search begins, so the match in the third candidate is not reached and the
    // starting cluster comes back.
    stop_ = true;
    bool found = true;
    EXPECT_EQ(FindFirstClusterByContent(state_, 0x1234, found, kGroups, false), 0x1234u);
    EXPECT_FALSE(found);
}

// Files of no known type are placed by the content marks.
struct MarksCase {
    const char* label;
    const char* extension;
    // This list and the next two hold clusters to be marked before the search: varied data behind
    // a blank sector, an executable header, and opening text.
    std::vector<u32> blankThenVaried;
    std::vector<u32> executables;
    std::vector<u32> text;
    u32 cluster;
    bool found;
};

void PrintTo(const MarksCase& c, std::ostream* out) {
    *out << c.label;
}

// No row records a signature, so the content marks alone decide.
class ByMarks : public CompleteRevisionTest, public ::testing::WithParamInterface<MarksCase> {};

TEST_P(ByMarks, TakesTheCandidateTheMarksPointAt) {
    const MarksCase& c = GetParam();
    for (const u32 cluster : c.blankThenVaried) {
        BlankThenVaried(cluster);
    }
    for (const u32 cluster : c.executables) {
        Executable(cluster);
    }
    for (const u32 cluster : c.text) {
        Text(cluster);
    }
    state_.probes.currentExtension = c.extension;
    bool found = !c.found;
    // The search by content is called rather than the one by marks, which also covers the step
    // from the first to the second when the signature index has no answer.
    EXPECT_EQ(FindFirstClusterByContent(state_, 0x1234, found, kGroups, false), c.cluster);
    EXPECT_EQ(found, c.found);
}

// An executable passes over the varied sector at 0x11234 and goes to the image at 0x41234, while a
// file of another type is not placed at an image at all. In the TextLast row the text lies in a
// lower group and still gives way to the sector behind a blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByMarks,
    ::testing::Values(MarksCase{"AfterABlankSector", "XYZ", {0x31234}, {}, {}, 0x31234, true},
                      MarksCase{"AnyExtension", "", {0x21234}, {}, {}, 0x21234, true},
                      // An executable is placed only at an executable image.
                      MarksCase{"Executable", "EXE", {0x11234}, {0x41234}, {}, 0x41234, true},
                      MarksCase{"LibraryAtAnImage", "dll", {}, {0x21234}, {}, 0x21234, true},
                      MarksCase{"ImageIsNoPlainFile", "XYZ", {}, {0x21234}, {}, 0x1234, false},
                      // Text only when no sector follows a blank one.
                      MarksCase{"TextLast", "XYZ", {0x41234}, {}, {0x11234}, 0x41234, true},
                      MarksCase{"Text", "XYZ", {}, {}, {0x21234}, 0x21234, true},
                      MarksCase{"NoMarks", "XYZ", {}, {}, {}, 0x1234, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CompleteRevisionTest, MarksAreNotConsultedWithoutTheirBitmaps) {
    // These marks never had their bitmaps made, while the fixture's own marks do hold a hit at
    // 0x21234. Swapping the pointer shows that the search returns the start without bitmaps; the
    // second call restores them but allows no candidates.
    ContentMarks empty;
    state_.sources.marks = &empty;
    BlankThenVaried(0x21234);
    state_.probes.currentExtension = "XYZ";
    bool found = true;
    EXPECT_EQ(FindFirstClusterByMarks(state_, 0x1234, found, kGroups), 0x1234u);
    EXPECT_FALSE(found);
    state_.sources.marks = &marks_;
    EXPECT_EQ(FindFirstClusterByMarks(state_, 0x1234, found, 0), 0x1234u);
    EXPECT_FALSE(found);
}

TEST_F(CompleteRevisionTest, FileInAHighGroupDirectoryIsProbedFromThatGroupFirst) {
    // Both candidates hold a JPG; the directory lies in group 2, so group 5 is reached before
    // the search goes back to the groups below.
    Typed(0x01234, "JPG");
    // The directory's cluster 0x20010 gives group 2, so the search begins at 0x21234 and moves
    // upwards. Starting at group 0 would have returned 0x1234, which is also a JPG.
    Typed(0x51234, "JPG");
    std::array<u8, kDirEntrySize> entry{};
    const FileRevision result =
        ReviseFile("\xE5HOTO.JPG", "#HOTO.JPG", {0, 0x00020010, false}, &entry);
    EXPECT_EQ(result.cluster, 0x51234u);
    EXPECT_TRUE(result.found);
    EXPECT_FALSE(result.unchanged);
    EXPECT_EQ(EntryFirstCluster(entry), 0x51234u);

    // Below the directory's group when nothing lies above it.
    signatures_.types.clear();
    // The only match is now in group 1, so it can be reached only by turning back below the
    // directory.
    Typed(0x11234, "JPG");
    EXPECT_EQ(ReviseFile("\xE5HOTO.JPG", "#HOTO.JPG", {0, 0x00020010, false}).cluster, 0x11234u);
}

TEST_F(CompleteRevisionTest, DirectoryBeyondTheGroupsProbesNoFurther) {
    // The directory's group lies past the groups to probe: no candidates from there on.
    state_.probes.groupCount = 2;
    // A match above the directory's group 4, which would be taken if the search went on past the
    // two groups allowed.
    Typed(0x51234, "JPG");
    const FileRevision result = ReviseFile("\xE5HOTO.JPG", "#HOTO.JPG", {0, 0x00040010, false});
    EXPECT_EQ(result.cluster, 0x41234u);  // placed in the directory's group, unconfirmed
    // The flag says that no content confirmed the place, not that the number is the stored one:
    // the entry held 0x1234 and the result is 0x41234. Callers have to read the cluster itself.
    EXPECT_TRUE(result.unchanged);
}

TEST_F(CompleteRevisionTest, KnownTypeWithoutSignatureFallsBackOnMarks) {
    // The extension is a known type, but no signature is recorded anywhere, so the varied sector
    // behind a blank one decides and counts as a confirmed find.
    BlankThenVaried(0x31234);
    const FileRevision result = ReviseFile("\xE5HOTO.JPG", "#HOTO.JPG", {0, 0x10, false});
    EXPECT_EQ(result.cluster, 0x31234u);
    EXPECT_TRUE(result.found);
    EXPECT_FALSE(result.unchanged);
}

TEST_F(CompleteRevisionTest, TwoFilesNamedApartDoNotShareACluster) {
    Typed(0x21234, "JPG");
    Typed(0x41234, "JPG");
    // The directory lies in group 0 and the files before it left the expected cluster there.
    const DeletedFileContext context{0x20, 0x10, false};
    // The first name claims 0x21234 in the shared state. The second name finds that cluster taken
    // and goes on to 0x41234, so the order of these calls matters.
    EXPECT_EQ(ReviseFile("\xE5HOTO1.JPG", "#HOTO1.JPG", context).cluster, 0x21234u);
    std::array<u8, kDirEntrySize> entry{};
    const FileRevision second = ReviseFile("\xE5HOTO2.JPG", "#HOTO2.JPG", context, &entry);
    EXPECT_EQ(second.cluster, 0x41234u);
    EXPECT_EQ(EntryFirstCluster(entry), 0x41234u);
    // The same name again keeps its cluster.
    EXPECT_EQ(ReviseFile("\xE5HOTO1.JPG", "#HOTO1.JPG", context).cluster, 0x21234u);
}

TEST_F(CompleteRevisionTest, UnconfirmedFileIsPlacedBelowTheHint) {
    // With no signature or mark to go by, the stored low word is put into the hint's group:
    // 0x30000 and 0x1234 give 0x31234. The result counts as found although it is flagged as
    // unchanged.
    SetNextClusterHint(0x30000);
    const FileRevision result = ReviseFile("\xE5HOTO.JPG", "#HOTO.JPG", {0, 0x10, false});
    EXPECT_EQ(result.cluster, 0x31234u);
    EXPECT_TRUE(result.found);
    EXPECT_TRUE(result.unchanged);
}

TEST_F(CompleteRevisionTest, EntriesThatLostNothingAreLeftAlone) {
    Typed(0x21234, "JPG");
    struct Case {
        const char* shortName;
        u32 cluster;
        const char* name;
    };
    // The rows are a live entry, a deleted one that still has its high word, and one without a
    // name. The JPG at 0x21234 would attract each of them if it were probed, so the entry is
    // compared byte for byte afterwards.
    const Case cases[] = {{"PHOTO.JPG", 0x1234, "PHOTO.JPG"},
                          {"\xE5HOTO.JPG", 0x11234, "#HOTO.JPG"},
                          {"\xE5HOTO.JPG", 0x1234, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shortName);
        auto entry = ShortEntryBytes(c.shortName, kAttrArchive, c.cluster, 5000);
        const auto before = entry;
        const FileRevision result =
            ReviseDeletedFileCluster(state_, entry, *Named(c.name), {0, 0x10, false});
        EXPECT_EQ(result.cluster, c.cluster);
        EXPECT_TRUE(result.unchanged);
        EXPECT_EQ(entry, before);
    }
}

TEST_F(CompleteRevisionTest, DeletedFolderIsFoundAmongTheFirstDirectorySectors) {
    FolderAt(0x11234);
    FolderAt(0x31234);
    auto first = ShortEntryBytes("\xE5OLDA", kAttrDirectory, 0x1234, 0);
    auto second = ShortEntryBytes("\xE5OLDB", kAttrDirectory, 0x1234, 0);
    bool found = false;
    // Both folders store 0x1234. The first name takes the lowest group with a directory sector and
    // claims it, which leaves the second name the next one.
    EXPECT_EQ(ReviseDirectoryCluster(state_, first, *Named("#OLDA", 0), found), 0x11234u);
    EXPECT_TRUE(found);
    EXPECT_EQ(EntryFirstCluster(first), 0x11234u);
    // Another name is moved on to the next folder.
    EXPECT_EQ(ReviseDirectoryCluster(state_, second, *Named("#OLDB", 0), found), 0x31234u);
    EXPECT_EQ(EntryFirstCluster(second), 0x31234u);
}

TEST_F(CompleteRevisionTest, LiveFolderClaimsItsCluster) {
    FolderAt(0x11234);
    FolderAt(0x21234);
    // A live folder is not searched for, so found turns false, yet the call still claims its
    // cluster. It has to come before the deleted folder, which would otherwise be given 0x11234.
    auto live = ShortEntryBytes("KEEP", kAttrDirectory, 0x11234, 0);
    bool found = true;
    EXPECT_EQ(ReviseDirectoryCluster(state_, live, *Named("KEEP", 0), found), 0x11234u);
    EXPECT_FALSE(found);
    auto deleted = ShortEntryBytes("\xE5OLD", kAttrDirectory, 0x1234, 0);
    EXPECT_EQ(ReviseDirectoryCluster(state_, deleted, *Named("#OLD", 0), found), 0x21234u);
}

TEST_F(CompleteRevisionTest, TheRootIsNoDeletedFolder) {
    // Sector 100 is cluster 2, the exact cluster the entry stores, so this record would be
    // accepted if cluster 2 were an ordinary candidate.
    dotSectors_[static_cast<i64>(kDataStart)] = {};
    auto entry = ShortEntryBytes("\xE5OLD", kAttrDirectory, 2, 0);
    bool found = true;
    EXPECT_EQ(ReviseDirectoryCluster(state_, entry, *Named("#OLD", 0), found), 2u);
    EXPECT_FALSE(found);
}

// Without directory records of the scan a folder is recognised by reading its first sector.
TEST(CompleteRevisionFolders, WithoutDirectoryRecordsTheFirstSectorIsRead) {
    // Here real bytes are read, so the device must hold each sector up to the folder's, number
    // 70294. Sectors of 128 bytes keep that near 9 MB and still have room for the two 32-byte
    // entries.
    constexpr u32 kSmallSector = 128;
    const u32 folder = 0x11234;
    const u64 sector = SectorOfCluster(folder);
    MemoryDevice device(std::vector<u8>((sector + 64) * kSmallSector), kSmallSector);
    // The dot entry names the folder's own full cluster, and the parent's cluster is 0, as FAT
    // writes it for a folder directly below the root.
    const auto dot = ShortEntryBytes(".", kAttrDirectory, folder, 0);
    const auto dotDot = ShortEntryBytes("..", kAttrDirectory, 0, 0);
    std::span<u8> bytes = device.Sector(sector);
    std::copy(dot.begin(), dot.end(), bytes.begin());
    std::copy(dotDot.begin(), dotDot.end(), bytes.begin() + kDirEntrySize);

    CompleteRevisionState state;
    PrepareCompleteRevision(state,
                            {&device, kSpc, 0, kDataStart, device.SectorsHeld(), kSmallSector}, {});
    auto entry = ShortEntryBytes("\xE5OLD", kAttrDirectory, 0x1234, 0);
    bool found = false;
    EXPECT_EQ(ReviseDirectoryCluster(state, entry, *Named("#OLD", 0), found), folder);
    EXPECT_TRUE(found);
}

TEST_F(CompleteRevisionTest, EntryRevisionKeepsTheDirectoryAndTheHintUpToDate) {
    Typed(0x21234, "JPG");
    auto entry = ShortEntryBytes("\xE5HOTO.JPG", kAttrArchive, 0x1234, 5000);
    auto properties = Named("#HOTO.JPG");
    u32 expectedNext = 0;
    // The expected cluster is passed by reference and updated. 5000 bytes need ten clusters of
    // 512, so the file at 0x21234 makes 0x2123E the next one expected, and the global hint gets
    // the same value.
    const CompleteRevisedCluster result =
        ReviseEntryCluster(state_, entry, *properties, {0x10, false, expectedNext}, kSectorSize);
    EXPECT_EQ(result.cluster, 0x21234u);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(properties->GetFirstCluster(), 0x21234u);
    EXPECT_EQ(EntryFirstCluster(entry), 0x21234u);
    EXPECT_EQ(expectedNext, 0x21234u + 10);  // 5000 bytes in clusters of 512
    EXPECT_EQ(NextClusterHint(), 0x21234u + 10);

    // A live folder: its cluster stands, and the expected cluster is never below the
    // directory's.
    auto folder = ShortEntryBytes("SUB", kAttrDirectory, 0x40, 0);
    auto folderProperties = Named("SUB", 0);
    // The value left by the file, 0x2123E, goes in and is replaced: the folder's 0x40 lies below
    // its directory's 0x50, so 0x50 comes out.
    const CompleteRevisedCluster kept = ReviseEntryCluster(
        state_, folder, *folderProperties, {0x50, false, expectedNext}, kSectorSize);
    EXPECT_EQ(kept.cluster, 0x40u);
    EXPECT_FALSE(kept.changed);
    EXPECT_EQ(expectedNext, 0x50u);
}

TEST_F(CompleteRevisionTest, EntryRevisionKeepsTheStoredClusterForOneOutsideTheVolume) {
    Prepare(4 * u64{kClusterGroupSize});
    // The hint lies beyond the volume, so the unconfirmed file would be placed there.
    SetNextClusterHint(0x50000);
    auto entry = ShortEntryBytes("\xE5HOTO.JPG", kAttrArchive, 0x1234, 5000);
    auto properties = Named("#HOTO.JPG");
    u32 expectedNext = 0;
    const CompleteRevisedCluster result =
        ReviseEntryCluster(state_, entry, *properties, {0x10, false, expectedNext}, kSectorSize);
    EXPECT_EQ(result.cluster, 0x1234u);
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(properties->GetFirstCluster(), 0x1234u);
    EXPECT_EQ(EntryFirstCluster(entry), 0x1234u);
    // The expected cluster still moves on by the file's ten clusters, counted from the stored one,
    // while the hint stays as it was because the placement was not confirmed.
    EXPECT_EQ(expectedNext, 0x1234u + 10);
    EXPECT_EQ(NextClusterHint(), 0x50000u);
}

}  // namespace
}  // namespace fatsift
