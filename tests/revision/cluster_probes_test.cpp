/*
 * Checks how the first cluster of a deleted file or folder is guessed when only its low 16 bits
 * can be relied on. Candidates lie 0x10000 clusters apart; the content probes accept or refuse
 * one, the quick search walks through them, and ResolveClusterConflict moves an entry on when
 * another name already holds its cluster. The tests share a ProbeContext, which carries geometry,
 * current extension and claimed names, while the next-cluster hint lives outside it and has to be
 * reset around a test. ScriptedSearch replaces the device search where the exact sequence of
 * answers matters.
 */
#include "revision/cluster_probes.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "filetype/analyser_test_device.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

using testing::SparseDevice;

// The length comes from the array type, so zero bytes inside a signature are kept and only the
// literal's own terminator is dropped. Building the view from a plain pointer would stop at the
// first zero: the six bytes of kZipVersion20 would become five.
template <std::size_t N>
constexpr std::string_view Bytes(const char (&text)[N]) {
    return {text, N - 1};
}

constexpr std::string_view kJfif = Bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00");
// The literal is split because a hex escape takes as many hex digits as follow it: written in one
// piece, \x10 would swallow the E of Exif.
constexpr std::string_view kOtherJpeg = Bytes(
    "\xFF\xD8\xFF\xE1\x00\x10"
    "Exif\x00\x00");
// The two ZIP samples differ only in their fifth byte, 0x14 against 0x0A. They therefore share a
// two-byte key but are recognised by different analysers in the cases below.
constexpr std::string_view kZipVersion20 = Bytes("PK\x03\x04\x14\x00");
constexpr std::string_view kZipVersion10 = Bytes("PK\x03\x04\x0A\x00");
constexpr std::string_view kGif = Bytes("GIF89a");
constexpr std::string_view kBoom = Bytes("BOOM");
constexpr std::string_view kText = Bytes("Dear diary, today I");

// "MZ" with the PE pointer at 0x3C set to `pointer` and "PE\0\0" written where it points, as
// far as it fits in one sector.
std::vector<u8> Executable(u32 pointer) {
    std::vector<u8> sector(512, 0);
    sector[0] = 'M';
    sector[1] = 'Z';
    StoreLe32(sector.data() + 0x3C, pointer);
    const char pe[] = {'P', 'E', 0, 0};
    // The bound drops whatever would fall outside the sector. With pointer 510 the letters P and E
    // fill the last two bytes, with 511 only P is written, and with 0x10000 nothing is.
    for (u32 i = 0; i < 4 && pointer + i < sector.size(); ++i) {
        sector[pointer + i] = static_cast<u8>(pe[i]);
    }
    return sector;
}

// Lays out the first two 32-byte directory entries: an 11-byte name padded with spaces, then the
// attribute byte at offset 11, so the second entry's attribute is at 43. Names must not exceed 11
// characters, since the copy does not check.
std::vector<u8> DirectorySector(std::string_view dot, u8 dotAttributes, std::string_view dotDot,
                                u8 dotDotAttributes) {
    std::vector<u8> sector(512, 0);
    std::memset(sector.data(), ' ', 11);
    std::memcpy(sector.data(), dot.data(), dot.size());
    sector[11] = dotAttributes;
    std::memset(sector.data() + 32, ' ', 11);
    std::memcpy(sector.data() + 32, dotDot.data(), dotDot.size());
    sector[32 + 11] = dotDotAttributes;
    return sector;
}

const std::vector<u8> kFolderStart = DirectorySector(".", 0x10, "..", 0x10);

// A FAT32 volume on a device of 0x40000 sectors, one sector per cluster, data from sector
// 100: cluster c starts at sector 98 + c, and there are four 65536-cluster groups.
class Probe : public testing::FakeAnalyserHome {
protected:
    static constexpr u64 kSectors = 0x40000;
    static constexpr u64 kDataStart = 100;

    Probe() : device_(kSectors) {
        SetProbeDevice(context_, &device_, 1, kDataStart);
        context_.knownTypeNames = KnownTypeNamesForQuickSearch();
        // The hint outlives any single context, so it is cleared here and again in the destructor;
        // otherwise one test's hint could steer the next.
        ResetNextClusterHint();
    }
    ~Probe() override { ResetNextClusterHint(); }

    static u64 SectorOf(u32 cluster) { return kDataStart + cluster - 2; }
    void Put(u32 cluster, std::string_view bytes) { device_.Write(SectorOf(cluster), bytes); }
    void Put(u32 cluster, const std::vector<u8>& bytes) { device_.Write(SectorOf(cluster), bytes); }

    SparseDevice device_;
    ProbeContext context_;
};

TEST_F(Probe, ContextTakesTheDeviceGeometry) {
    EXPECT_EQ(context_.groupCount, 4u);
    EXPECT_EQ(context_.clusterLimit, kSectors);
    EXPECT_EQ(context_.deviceSectorCount, kSectors);
    EXPECT_EQ(ProbedSectorOfCluster(context_, 0x21234), 100u + 0x21232);

    struct Case {
        const char* name;
        u64 sectors;
        u32 sectorsPerCluster;
        u32 groupCount;
        u64 clusterLimit;
    };
    // The cluster limit is the sector count divided by the cluster size, and the group count is
    // that limit over 65536, rounded up. 0x20001 clusters therefore need 3 groups, while 0x80000
    // sectors at 8 per cluster make 0x10000 clusters and a single group.
    const Case cases[] = {
        {"one sector past a group", 0x20001, 1, 3, 0x20001},
        {"eight sectors a cluster", 0x80000, 8, 1, 0x10000},
        {"no cluster size counts as 1", 0x10000, 0, 1, 0x10000},
        {"unknown size", 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseDevice device(c.sectors);
        ProbeContext context;
        SetProbeDevice(context, &device, c.sectorsPerCluster, 0);
        EXPECT_EQ(context.groupCount, c.groupCount);
        EXPECT_EQ(context.clusterLimit, c.clusterLimit);
    }
}

TEST_F(Probe, FileIsConfirmedByAnAnalyserThatAgreesWithItsExtension) {
    struct Case {
        const char* name;
        std::vector<u8> sector;
        const char* extension;
        bool confirmed;
    };
    const auto bytes = [](std::string_view text) {
        return std::vector<u8>(text.begin(), text.end());
    };
    // Being recognised is not enough: the recognised type must also agree with the extension,
    // compared without regard to case. Two kinds of content are confirmed under an unrelated
    // extension or without a verdict: an executable with its PE mark inside the sector, and a
    // sector on which the analyser raises.
    const Case cases[] = {
        {"keyed by four bytes", bytes(kJfif), "jpg", true},
        {"four-byte analyser disagrees", bytes(kJfif), "PNG", false},
        {"two-byte key when the four-byte analyser does not know it", bytes(kOtherJpeg), "JPG",
         true},
        {"two-byte key", bytes(kZipVersion20), "ZIP", true},
        {"alias of the recognised type", bytes(kZipVersion20), "DOCX", true},
        // The first two-byte analyser that recognises the sector decides.
        {"first two-byte recogniser disagrees", bytes(kZipVersion20), "PNG", false},
        {"later two-byte analyser", bytes(kZipVersion10), "PNG", true},
        {"list", bytes(kGif), "GIF", true},
        {"first recogniser of the list disagrees", bytes(kGif), "PNG", false},
        {"analyser raises", bytes(kBoom), "TXT", true},
        {"executable whatever the extension", Executable(0x80), "JPG", true},
        {"PE ending the sector", Executable(510), "JPG", true},
        {"PE pointer past the sector", Executable(511), "JPG", false},
        {"PE pointer far out", Executable(0x10000), "JPG", false},
        {"text", bytes(kText), "JPG", false},
        {"zeros", std::vector<u8>(512, 0), "JPG", false},
    };
    u32 cluster = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A cluster of its own for each case keeps bytes left by a longer sector from showing up
        // behind a shorter one.
        Put(++cluster, c.sector);
        context_.currentExtension = c.extension;
        EXPECT_EQ(ContentConfirmsFile(context_, cluster), c.confirmed);
    }
}

TEST_F(Probe, FileProbeReadsOnlyInsideTheDevice) {
    context_.currentExtension = "JPG";
    struct Case {
        const char* name;
        u64 sector;
        bool confirmed;
    };
    // The start sector must be above 0 and leave at least ten sectors up to the end of the device:
    // kSectors - 10 passes and kSectors - 9 does not.
    const Case cases[] = {
        {"sector 0", 0, false},
        {"ten sectors before the end", kSectors - 10, true},
        {"among the last ten", kSectors - 9, false},
        {"past the end", kSectors + 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context_.dataStart = c.sector;  // so that cluster 2 starts at the sector
        // A valid JPEG start is written at each position, so a refusal can only come from the
        // position, and the read count shows that it happens before the device is touched.
        device_.Write(c.sector, kJfif);
        device_.ForgetReads();
        EXPECT_EQ(ContentConfirmsFile(context_, 2), c.confirmed);
        EXPECT_EQ(device_.reads().size(), c.confirmed ? 1u : 0u);
    }

    context_.dataStart = kDataStart;
    Put(7, kJfif);
    // A read that fails and one that throws must both end as "not confirmed", without the
    // exception reaching the caller.
    device_.FailReadsAt(SectorOf(7));
    EXPECT_FALSE(ContentConfirmsFile(context_, 7));
    Put(8, kJfif);
    device_.ThrowOnReadAt(SectorOf(8));
    EXPECT_FALSE(ContentConfirmsFile(context_, 8));

    // A device that does not know its size offers nothing to probe.
    SparseDevice unsized(0);
    SetProbeDevice(context_, &unsized, 1, kDataStart);
    EXPECT_FALSE(ContentConfirmsFile(context_, 7));
    EXPECT_TRUE(unsized.reads().empty());
}

TEST_F(Probe, WithoutThePluginEveryFileIsConfirmed) {
    context_.analysers.moduleFileName = "NoSuchAnalysers.so";
    context_.currentExtension = "JPG";
    EXPECT_TRUE(ContentConfirmsFile(context_, 0x1234));
    EXPECT_TRUE(device_.reads().empty());

    bool found = false;
    // Since a missing plugin confirms any file, the start cluster is accepted as the first
    // candidate and the search does not move to another group.
    EXPECT_EQ(FindFirstClusterQuick(context_, 0x1234, found, context_.groupCount, false), 0x1234u);
    EXPECT_TRUE(found);
}

TEST_F(Probe, FolderIsRecognisedByItsDotEntries) {
    struct Case {
        const char* name;
        std::vector<u8> sector;
        bool folder;
    };
    // Both names must match in full and both entries need the directory attribute. The "..." case
    // would slip through if only the first two characters were compared.
    const Case cases[] = {
        {"dot entries", kFolderStart, true},
        {"'..' without the directory attribute", DirectorySector(".", 0x10, "..", 0x20), false},
        {"'.' without the directory attribute", DirectorySector(".", 0x00, "..", 0x10), false},
        {"other names", DirectorySector("A", 0x10, "B", 0x10), false},
        {"'...'", DirectorySector(".", 0x10, "...", 0x10), false},
        {"zeros", std::vector<u8>(512, 0), false},
    };
    u32 cluster = 0x200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(++cluster, c.sector);
        EXPECT_EQ(LooksLikeDirectoryClusterQuick(context_, cluster), c.folder);
    }

    // The last ten sectors are out of reach (one more than for a file).
    context_.dataStart = kSectors - 10;
    device_.Write(kSectors - 10, kFolderStart);
    EXPECT_FALSE(LooksLikeDirectoryClusterQuick(context_, 2));
    context_.dataStart = kSectors - 11;
    device_.Write(kSectors - 11, kFolderStart);
    EXPECT_TRUE(LooksLikeDirectoryClusterQuick(context_, 2));

    // A candidate 2^32 sectors into the data area lies beyond the device; a 32-bit product
    // would wrap it onto the folder at the data area's start.
    context_.dataStart = kDataStart;
    context_.sectorsPerCluster = 128;
    device_.Write(kDataStart, kFolderStart);
    // 0x02000000 clusters of 128 sectors make 0x100000000 sectors, which becomes 0 when cut to 32
    // bits.
    EXPECT_EQ(ProbedSectorOfCluster(context_, 0x02000002), kDataStart + (u64{1} << 32));
    EXPECT_FALSE(LooksLikeDirectoryClusterQuick(context_, 0x02000002));
    EXPECT_TRUE(LooksLikeDirectoryClusterQuick(context_, 2));

    context_.device = nullptr;
    EXPECT_FALSE(LooksLikeDirectoryClusterQuick(context_, 2));
}

TEST_F(Probe, QuickSearchTakesTheFirstConfirmedCandidate) {
    Put(0x21234, kText);
    Put(0x31234, kJfif);
    context_.currentExtension = "JPG";
    bool found = false;
    EXPECT_EQ(FindFirstClusterQuick(context_, 0x1234, found, context_.groupCount, false), 0x31234u);
    EXPECT_TRUE(found);
    // The start cluster is probed first, then the same low word in one higher group after another.
    // The text at 0x21234 is read and passed over, and the search ends at the first confirmed
    // candidate.
    EXPECT_EQ(device_.reads(), (std::vector<u64>{SectorOf(0x1234), SectorOf(0x11234),
                                                 SectorOf(0x21234), SectorOf(0x31234)}));

    Put(0x25678, kFolderStart);
    // The extension is still JPG here; the last argument selects the folder probe, which goes by
    // the dot entries instead.
    EXPECT_EQ(FindFirstClusterQuick(context_, 0x5678, found, context_.groupCount, true), 0x25678u);
    EXPECT_TRUE(found);
}

TEST_F(Probe, QuickSearchKeepsTheStartWhenNothingIsConfirmed) {
    Put(0x31234, kJfif);
    struct Case {
        const char* name;
        const char* extension;
        u32 count;
        std::size_t reads;
    };
    // The count is the number of steps after the start, so 2 allows three reads: 0x1234, 0x11234
    // and 0x21234. The picture at 0x31234 would be the next one and stays unreached. The first two
    // cases give up before any read.
    const Case cases[] = {
        {"no extension", "", 4, 0},
        {"extension of no known type", "XYZ", 4, 0},
        {"too few candidates", "JPG", 2, 3},
        // The fifth candidate lies beyond the device, and so would every later one.
        {"candidates beyond the device", "PNG", 1000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context_.currentExtension = c.extension;
        device_.ForgetReads();
        // Starting from true shows that the search clears the flag itself when it finds nothing.
        bool found = true;
        EXPECT_EQ(FindFirstClusterQuick(context_, 0x1234, found, c.count, false), 0x1234u);
        EXPECT_FALSE(found);
        EXPECT_EQ(device_.reads().size(), c.reads);
    }

    // Candidates stop at the last cluster number.
    context_.currentExtension = "JPG";
    // The device is large enough that its size does not end the search. The next step, 0xFFFF1234
    // + 0x10000, no longer fits in 32 bits and would wrap to 0x1234, so just the start is read.
    SparseDevice huge(u64{1} << 40);
    SetProbeDevice(context_, &huge, 1, kDataStart);
    bool found = true;
    EXPECT_EQ(FindFirstClusterQuick(context_, 0xFFFF1234u, found, 1000, false), 0xFFFF1234u);
    EXPECT_FALSE(found);
    EXPECT_EQ(huge.reads().size(), 1u);
}

// Candidates handed out in order, with a stop request after a given number of passes.
class ScriptedSearch final : public ClusterSearch {
public:
    struct Answer {
        u32 cluster;
        bool found;
    };
    explicit ScriptedSearch(std::deque<Answer> answers, int passesBeforeStop = -1)
        : answers_(std::move(answers)), passesBeforeStop_(passesBeforeStop) {}

    // Records where each pass begins, which lets a test check the stepping as well as the result.
    // Once the script has run out, it answers like a search that found nothing: the start cluster,
    // not confirmed.
    u32 FindFirstCluster(ProbeContext&, u32 start, bool& found, u32, bool) override {
        starts.push_back(start);
        if (answers_.empty()) {
            found = false;
            return start;
        }
        const Answer answer = answers_.front();
        answers_.pop_front();
        found = answer.found;
        return answer.cluster;
    }
    // Counts down by one per call and reports a stop on the call that finds 0. With 1, the first
    // call lets a pass run and the second stops; the default of -1 fails the first test and never
    // stops.
    bool StopRequested() override { return passesBeforeStop_ >= 0 && passesBeforeStop_-- == 0; }

    std::vector<u32> starts;

private:
    std::deque<Answer> answers_;
    int passesBeforeStop_;
};

std::array<u8, 32> EntryWithCluster(u32 cluster) {
    std::array<u8, 32> entry{};
    WriteEntryCluster(entry.data(), cluster);
    return entry;
}

// Decodes the bytes directly, high word at offset 20 and low word at offset 26, so the tests check
// the stored layout. For 0x21234 these words are 0x0002 and 0x1234.
u32 ClusterOf(const std::array<u8, 32>& entry) {
    return static_cast<u32>(LoadLe16(entry.data() + 20)) << 16 | LoadLe16(entry.data() + 26);
}

TEST_F(Probe, UnclaimedClusterIsRecordedAndWritten) {
    QuickClusterSearch search;
    u32 cluster = 0x21234;
    bool found = false;
    // The entry starts with a different cluster than the one being resolved, which makes it
    // visible whether the call wrote to it.
    auto entry = EntryWithCluster(0x1234);
    ResolveClusterConflict(context_, search, cluster, entry.data(), "A.JPG", found, false);
    EXPECT_EQ(cluster, 0x21234u);
    EXPECT_TRUE(found);
    EXPECT_EQ(ClusterOf(entry), 0x21234u);
    EXPECT_EQ(context_.fileNames, (std::map<u32, std::string>{{0x21234, "A.JPG"}}));
    EXPECT_TRUE(context_.dirNames.empty());

    // The same name again changes nothing.
    found = false;
    entry = EntryWithCluster(0x1234);
    ResolveClusterConflict(context_, search, cluster, entry.data(), "A.JPG", found, false);
    EXPECT_FALSE(found);
    EXPECT_EQ(ClusterOf(entry), 0x1234u);
    // The claim was settled from the recorded names alone, without probing the device.
    EXPECT_TRUE(device_.reads().empty());
}

TEST_F(Probe, SecondClaimOfAClusterMovesToTheNextConfirmedCandidate) {
    Put(0x11234, kJfif);
    Put(0x31234, kJfif);
    context_.currentExtension = "JPG";
    QuickClusterSearch search;

    // Both deleted pictures lead to 0x11234; the second is moved on to 0x31234.
    u32 first = 0x11234;
    u32 second = 0x11234;
    bool found = false;
    auto firstEntry = EntryWithCluster(0x1234);
    auto secondEntry = EntryWithCluster(0x1234);
    // The order matters: this call records A.JPG as the owner of 0x11234, and that claim is what
    // makes the next call look further.
    ResolveClusterConflict(context_, search, first, firstEntry.data(), "A.JPG", found, false);
    ResolveClusterConflict(context_, search, second, secondEntry.data(), "B.JPG", found, false);
    EXPECT_EQ(first, 0x11234u);
    EXPECT_EQ(second, 0x31234u);
    EXPECT_EQ(ClusterOf(secondEntry), 0x31234u);
    EXPECT_EQ(context_.fileNames,
              (std::map<u32, std::string>{{0x11234, "A.JPG"}, {0x31234, "B.JPG"}}));

    // A third finds no further picture and stays as it was.
    u32 third = 0x11234;
    found = false;
    auto thirdEntry = EntryWithCluster(0x1234);
    ResolveClusterConflict(context_, search, third, thirdEntry.data(), "C.JPG", found, false);
    EXPECT_EQ(third, 0x11234u);
    EXPECT_FALSE(found);
    EXPECT_EQ(ClusterOf(thirdEntry), 0x1234u);
}

TEST_F(Probe, ConflictFallsBackOnTheNextClusterHint) {
    context_.dirNames = {{0x11234, "OLD"}, {0x55678, "OTHER"}};
    SetNextClusterHint(0x5FFFF);
    // From 0x21234 nothing is found and the search answers 0x25678, below the hint: the hint's
    // high word with that low word, 0x55678, is claimed too, so the search goes on from
    // 0x65678 and finds 0x75678.
    ScriptedSearch search({{0x25678, false}, {0x75678, true}});
    u32 cluster = 0x11234;
    bool found = false;
    // The entry pointer may be null; the result is then delivered through the cluster, the flag
    // and the recorded name only.
    ResolveClusterConflict(context_, search, cluster, nullptr, "NEW", found, true);
    // Each pass starts one group above the claimed cluster: 0x11234 leads to 0x21234, and 0x55678
    // leads to 0x65678.
    EXPECT_EQ(search.starts, (std::vector<u32>{0x21234, 0x65678}));
    EXPECT_EQ(cluster, 0x75678u);
    EXPECT_TRUE(found);
    EXPECT_EQ(context_.dirNames.at(0x75678), "NEW");

    // An unconfirmed answer at or above the hint leaves everything as it was.
    ScriptedSearch above({{0x60000, false}});
    cluster = 0x11234;
    found = false;
    ResolveClusterConflict(context_, above, cluster, nullptr, "NEWER", found, true);
    EXPECT_EQ(cluster, 0x11234u);
    EXPECT_FALSE(found);
}

TEST_F(Probe, ConflictEndsAfterTenPassesOrOnAStopRequest) {
    // Every candidate is claimed by someone else: after ten passes the last one is taken.
    for (u32 k = 0; k <= 11; ++k) {
        context_.fileNames[0x1000 + k] = "OTHER" + std::to_string(k);
    }
    std::deque<ScriptedSearch::Answer> answers;
    // Eleven answers are scripted although ten passes are expected, so the search ends at the
    // limit and not because the script ran out.
    for (u32 k = 1; k <= 11; ++k) {
        answers.push_back({0x1000 + k, true});
    }
    ScriptedSearch search(answers);
    u32 cluster = 0x1000;
    bool found = false;
    ResolveClusterConflict(context_, search, cluster, nullptr, "MINE", found, false);
    EXPECT_EQ(search.starts.size(), 10u);
    EXPECT_EQ(cluster, 0x100Au);
    EXPECT_TRUE(found);
    // Taking a claimed cluster after the last pass does not replace the name recorded for it.
    EXPECT_EQ(context_.fileNames.at(0x100A), "OTHER10");

    // Stopped after one pass: the candidate reached so far is taken.
    ScriptedSearch stopping(answers, 1);
    cluster = 0x1000;
    ResolveClusterConflict(context_, stopping, cluster, nullptr, "MINE", found, false);
    EXPECT_EQ(stopping.starts.size(), 1u);
    EXPECT_EQ(cluster, 0x1001u);
}

}  // namespace
}  // namespace fatsift
