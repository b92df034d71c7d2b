/*
 * Walks directories on an in-memory volume and checks what the reader hands to its handler. A test
 * writes 32-byte entries into clusters, links the clusters in the handler's map and starts a walk;
 * the reader asks the handler for runs, reads them from the device and reports claims, carried
 * bytes and entries back. The handler's records, the device's read count and the captured trace
 * lines are then compared. The cluster size has to be set before entries are written, since it
 * decides where they land.
 */
#include "directory/directory_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fat/directory_entry.h"
#include "fatsift/boot_sector.h"
#include "platform/trace.h"
#include "support/image_builder.h"
#include "support/memory_device.h"

namespace fatsift {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::MemoryDevice;
using testing::ShortEntryBytes;

using Entry = std::array<u8, 32>;

// What the reader handed on: the entry's 11 name bytes, its span's length, the read's sector.
struct Handed {
    // The raw 11 bytes, padded with spaces and without a dot: "A.TXT" shows up as "A       TXT".
    std::string name;
    // Bytes of the whole entry: the short entry's 32 plus 32 for each long-name slot joined to it.
    std::size_t spanLength;
    u64 bufferSector;
    bool operator==(const Handed&) const = default;
};

// Lets a failed matcher print the fields instead of raw bytes. It is found through its argument's
// namespace, so it has to stay beside the type.
std::ostream& operator<<(std::ostream& out, const Handed& handed) {
    return out << "{" << handed.name << ", " << handed.spanLength << ", " << handed.bufferSector
               << "}";
}

// Follows the links it is given (a cluster without one ends the chain) and records every
// question and entry.
class RecordingHandler : public DirectoryHandler {
public:
    // Without a limit the walk is never stopped from here. With one, the answer turns to false
    // once that many entries have been recorded.
    bool ShouldContinue() override {
        return !stopAfterEntries.has_value() || entries.size() < *stopAfterEntries;
    }
    // Counts clusters while each link points to the very next number. With 10 -> 11 -> 12 and a
    // limit of 2 the answer is a count of 2 and `next` = 12, the place where the following run
    // starts. If the chain stops there instead, `next` is the end mark or whatever value the last
    // link holds.
    ClusterRun RunFrom(u32 first, u32 maxClusters) override {
        ClusterRun run{1, Next(first)};
        while (run.next == first + run.count && run.count < maxClusters + runBeyondLimit) {
            ++run.count;
            run.next = Next(run.next);
        }
        return run;
    }
    // The run is recorded even when it is refused, so a test can see that the reader asked.
    bool ClaimRun(u32 first, u32 count) override {
        claims.emplace_back(first, count);
        return !refuseClaims;
    }
    // Keeps just the length; the joined result is checked through the span length of the entry
    // that follows.
    void CarryOver(std::span<const u8> carried) override {
        carriedLengths.push_back(carried.size());
    }
    void CarryTaken() override { ++carriesTaken; }
    void OnVolumeLabel(std::span<const u8> entry) override { labels.push_back(NameOf(entry)); }
    void OnEntry(const FoundEntry& found) override {
        entries.push_back({NameOf(found.entry), found.span.size(), found.bufferSector});
    }
    void OnChainCutShort() override { ++chainsCutShort; }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Handed& handed : entries) {
            names.push_back(handed.name);
        }
        return names;
    }

    std::map<u32, u32> links;
    std::optional<std::size_t> stopAfterEntries;
    bool refuseClaims = false;
    // Answers runs this many clusters longer than the reader asks for.
    u32 runBeyondLimit = 0;

    std::vector<std::pair<u32, u32>> claims;
    std::vector<std::size_t> carriedLengths;
    int carriesTaken = 0;
    std::vector<std::string> labels;
    std::vector<Handed> entries;
    int chainsCutShort = 0;

private:
    // A cluster missing from `links` ends its chain properly. To imitate a free cluster a test has
    // to store 0 explicitly.
    u32 Next(u32 cluster) const {
        const auto link = links.find(cluster);
        return link != links.end() ? link->second : kFatEndOfChainMark;
    }
    static std::string NameOf(std::span<const u8> entry) {
        return std::string(entry.begin(), entry.begin() + kEntryNameLength);
    }
    static constexpr u32 kFatEndOfChainMark = 0x0FFFFFFF;
};

constexpr u64 kDataStart = 100;
constexpr u32 kDeviceSectors = 1024;

// The default cluster 5 lies inside the volume, so strict parsing has no objection to the entry. A
// case about a cluster out of range passes its own number.
Entry FileEntry(std::string_view name, u32 cluster = 5) {
    return ShortEntryBytes(name, kAttrArchive, cluster, 10);
}

Entry LongNameSlot(u8 sequence) {
    Entry slot{};
    slot[0] = sequence;
    slot[kEntryAttributesOffset] = kAttrLongName;
    slot[1] = 'a';
    return slot;
}

// A volume of 512-byte sectors whose data area starts at sector 100, on a memory device.
class DirectoryReaderTest : public ::testing::Test {
public:
    // The sink captures this fixture, so TearDown has to take it away again before the object is
    // gone; a later trace line would otherwise write into a dead vector.
    void SetUp() override {
        SetTraceSink([this](std::string_view line) { trace.emplace_back(line); });
        UseClusterSize(1);
    }
    void TearDown() override { SetTraceSink({}); }

    // Fills in the whole geometry, not just the cluster size. Calling it again moves all clusters
    // but 2 on the device, while bytes already written stay where they are.
    void UseClusterSize(u32 sectorsPerCluster) {
        geometry.fatType = kFat32;
        geometry.bytesPerSector = 512;
        geometry.sectorsPerCluster = sectorsPerCluster;
        geometry.firstDataSector = kDataStart;
        geometry.totalSectors = kDeviceSectors;
    }

    void Put(u32 cluster, u32 index, const Entry& entry) {
        // Cluster 10 with one-sector clusters is sector 100 + 8 = 108, so slot 2 lies at 108 x 512
        // + 64 = 55'360. The index is not checked against the cluster size: one too large lands in
        // the next cluster.
        const u64 at = geometry.FirstSectorOfCluster(cluster) * 512 + index * 32;
        std::copy(entry.begin(), entry.end(), device.bytes().begin() + static_cast<long>(at));
    }
    void PutDotEntries(u32 cluster) {
        Put(cluster, 0, ShortEntryBytes(".", kAttrDirectory, cluster, 0));
        Put(cluster, 1, ShortEntryBytes("..", kAttrDirectory, 0, 0));
    }
    // Links the clusters in the order given.
    void Chain(std::initializer_list<u32> clusters) {
        // Stops one short of the end, so the last cluster gets no link and thereby the end mark.
        // The list must not be empty, as `at + 1` would then step past its end.
        for (auto at = clusters.begin(); at + 1 != clusters.end(); ++at) {
            handler.links[*at] = *(at + 1);
        }
    }

    // Builds a new reader for the walk, while the handler keeps its records. The default kind is
    // the root, which needs no dot entries at its start.
    WalkResult Walk(u32 firstCluster, DirectoryKind kind = DirectoryKind::kRoot) {
        DirectoryReader reader(geometry, &device, 512);
        return reader.Walk(handler, firstCluster, kind);
    }

    VolumeGeometry geometry;
    MemoryDevice device{std::vector<u8>(kDeviceSectors * 512)};
    RecordingHandler handler;
    std::vector<std::string> trace;
};

struct RunCase {
    const char* name;
    u32 sectorsPerCluster;
    u32 lastCluster;
    std::vector<std::pair<u32, u32>> claims;
};

class ReadRuns : public DirectoryReaderTest, public ::testing::WithParamInterface<RunCase> {};

// The clusters from 10 to the last are linked in one unbroken row, so the read limit alone splits
// them. The entry in the last cluster proves that the walk got to the end.
TEST_P(ReadRuns, TakeConsecutiveClustersUpTo128Sectors) {
    UseClusterSize(GetParam().sectorsPerCluster);
    for (u32 cluster = 10; cluster < GetParam().lastCluster; ++cluster) {
        handler.links[cluster] = cluster + 1;
    }
    Put(GetParam().lastCluster, 0, FileEntry("LAST.TXT"));

    EXPECT_EQ(Walk(10), WalkResult::kFinished);
    EXPECT_EQ(handler.claims, GetParam().claims);
    EXPECT_THAT(handler.Names(), ElementsAre("LAST    TXT"));
}

// The limit is 128 sectors divided by the cluster size, rounded up. One-sector clusters give 10 to
// 137 and then 138 to 200. Three-sector clusters give 43 per run, 129 sectors, because 42 would
// stop at 126.
INSTANTIATE_TEST_SUITE_P(
    Chains, ReadRuns,
    ::testing::Values(RunCase{"OneSectorClusters", 1, 200, {{10, 128}, {138, 63}}},
                      RunCase{"FourSectorClusters", 4, 60, {{10, 32}, {42, 19}}},
                      RunCase{"ThreeSectorClusters", 3, 60, {{10, 43}, {53, 8}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The handler's answer is not taken on faith: a run of three 64-sector clusters is longer than the
// two that were asked for. The reader must drop it before claiming or handing on anything, and the
// walk still counts as finished.
TEST_F(DirectoryReaderTest, RunLongerThanTheBufferEndsTheWalkUnread) {
    UseClusterSize(64);  // two clusters fill a read; the handler answers three
    Chain({10, 11, 12});
    Put(10, 0, FileEntry("A.TXT"));
    handler.runBeyondLimit = 1000;

    EXPECT_EQ(Walk(10), WalkResult::kFinished);
    EXPECT_THAT(handler.claims, IsEmpty());
    EXPECT_THAT(handler.entries, IsEmpty());
}

// Asked for cluster 10, the handler answers two clusters, 10 and 11, with 20 to follow. The reader
// has to cut that to 10 alone, since 11 was read first, and end there. Without this the loop would
// hand on ELEVEN.TXT twice.
TEST_F(DirectoryReaderTest, RunStopsBeforeAClusterTheWalkHasRead) {
    // 11 -> 20 -> 10 -> 11: the run from 10 would take 11 a second time.
    Chain({11, 20, 10, 11});
    Put(11, 0, FileEntry("ELEVEN.TXT"));
    Put(10, 0, FileEntry("TEN.TXT"));

    EXPECT_EQ(Walk(11), WalkResult::kFinished);
    EXPECT_THAT(handler.claims,
                ElementsAre(std::pair{11u, 1u}, std::pair{20u, 1u}, std::pair{10u, 1u}));
    EXPECT_THAT(handler.Names(), ElementsAre("ELEVEN  TXT", "TEN     TXT"));
}

struct CarryCase {
    const char* name;
    // Long-name slots at the very end of the first read, whose short entry opens the second one.
    u32 slots;
    // The bytes carried to the next read; 0 when none are.
    std::size_t carried;
    std::size_t spanLength;
};

class LongNameCarry : public DirectoryReaderTest,
                      public ::testing::WithParamInterface<CarryCase> {};

// A long name's slots stand before its short entry, so a read may end between them. The reader
// keeps the trailing slots and puts them in front of the next read's data.
TEST_P(LongNameCarry, JoinsSlotsAtTheEndOfAReadWithTheNextOnesShortEntry) {
    UseClusterSize(4);  // reads of 2048 bytes: the clusters are not consecutive
    Chain({10, 20});
    const u32 slots = GetParam().slots;
    for (u32 i = 0; i < slots; ++i) {
        // A cluster of 4 sectors has 64 slots. Two slots go to 62 and 63 with sequence numbers 2
        // and 1, counting down towards the short entry as on disk.
        Put(10, 64 - slots + i, LongNameSlot(static_cast<u8>(slots - i)));
    }
    Put(20, 0, FileEntry("LONGNA~1.TXT"));

    EXPECT_EQ(Walk(10), WalkResult::kFinished);
    // The entry is reported with the sector of the read that holds its short entry, 100 + 18 x 4 =
    // 172, even though its span began in the read before.
    const u64 secondRead = geometry.FirstSectorOfCluster(20);
    EXPECT_THAT(handler.entries,
                ElementsAre(Handed{"LONGNA~1TXT", GetParam().spanLength, secondRead}));
    if (GetParam().carried != 0) {
        EXPECT_THAT(handler.carriedLengths, ElementsAre(GetParam().carried));
        EXPECT_EQ(handler.carriesTaken, 1);
    } else {
        EXPECT_THAT(handler.carriedLengths, IsEmpty());
        EXPECT_EQ(handler.carriesTaken, 0);
    }
}

// Up to 31 slots are carried: 31 x 32 = 992 bytes, and 1024 with the short entry. At 32 slots
// nothing is carried, not even a part, and the short entry arrives alone with a span of 32.
INSTANTIATE_TEST_SUITE_P(Slots, LongNameCarry,
                         ::testing::Values(CarryCase{"TwoSlots", 2, 64, 96},
                                           CarryCase{"ThirtyOneSlotsFit", 31, 992, 1024},
                                           CarryCase{"ThirtyTwoSlotsDoNot", 32, 0, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DotCase {
    const char* name;
    DirectoryKind kind;
    // Writes the opening of the directory's cluster 10.
    void (*open)(DirectoryReaderTest&);
    bool read;
    bool traced;
};

class DotEntries : public DirectoryReaderTest, public ::testing::WithParamInterface<DotCase> {};

// A subfolder has to open with its dot entries, a root must not; the special six-byte opening is
// accepted for both. A refused opening is traced, except for a cluster of zeros, which is
// abandoned silently.
TEST_P(DotEntries, DecideWhetherADirectoryIsRead) {
    GetParam().open(*this);
    Put(10, 2, FileEntry("CHILD.TXT"));

    const WalkResult result = Walk(10, GetParam().kind);
    EXPECT_EQ(result, GetParam().read ? WalkResult::kFinished : WalkResult::kAbandoned);
    const std::vector<std::string> names = handler.Names();
    // Counts CHILD alone, because the opening may hand on entries of its own, such as FIRST.TXT.
    // In that root case slot 1 is empty, and CHILD behind it must still be found.
    EXPECT_EQ(std::count(names.begin(), names.end(), "CHILD   TXT"), GetParam().read ? 1 : 0);
    EXPECT_EQ(trace.size(), GetParam().traced ? 1u : 0u) << ::testing::PrintToString(trace);
}

void OpenWithDotEntries(DirectoryReaderTest& test) {
    test.PutDotEntries(10);
}
void OpenWithException(DirectoryReaderTest& test) {
    Entry opening{};
    opening[0] = 0x01;
    opening[6] = 'x';  // only the first six bytes count
    test.Put(10, 0, opening);
}
void OpenWithAFile(DirectoryReaderTest& test) {
    test.Put(10, 0, FileEntry("FIRST.TXT"));
}

INSTANTIATE_TEST_SUITE_P(
    Openings, DotEntries,
    ::testing::Values(
        DotCase{"SubfolderWithDotEntries", DirectoryKind::kSubfolder, OpenWithDotEntries, true,
                false},
        DotCase{"SubfolderOpeningWithAFile", DirectoryKind::kSubfolder, OpenWithAFile, false, true},
        DotCase{"SubfolderOfZeros", DirectoryKind::kSubfolder, [](DirectoryReaderTest&) {}, false,
                false},
        DotCase{"SubfolderWithTheSixBytes", DirectoryKind::kSubfolder, OpenWithException, true,
                false},
        DotCase{"RootWithDotEntries", DirectoryKind::kRoot, OpenWithDotEntries, false, true},
        DotCase{"RootOpeningWithAFile", DirectoryKind::kRoot, OpenWithAFile, true, false},
        DotCase{"RootWithTheSixBytes", DirectoryKind::kRoot, OpenWithException, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A further "." entry marks the start of another directory's data. Entries before it are kept,
// B.TXT behind it and the linked cluster 20 are not, and the walk is finished rather than
// abandoned. Slot 3 gives the traced offset: 3 x 32 = 96.
TEST_F(DirectoryReaderTest, ThirdDotEntryEndsTheDirectory) {
    Chain({10, 20});
    PutDotEntries(10);
    Put(10, 2, FileEntry("A.TXT"));
    Put(10, 3, ShortEntryBytes(".", kAttrDirectory, 10, 0));
    Put(10, 4, FileEntry("B.TXT"));
    Put(20, 0, FileEntry("C.TXT"));

    EXPECT_EQ(Walk(10, DirectoryKind::kSubfolder), WalkResult::kFinished);
    EXPECT_THAT(handler.Names(), ElementsAre("A       TXT"));
    EXPECT_THAT(handler.claims, ElementsAre(std::pair{10u, 1u}));
    EXPECT_THAT(trace, ElementsAre("Directory read ends at a third dot entry: offset 96 of the "
                                   "read from sector 108"));
}

// The handler turns the walk down after A.TXT. B.TXT, already in the buffer, must not be handed
// on, and cluster 20 must not even be claimed.
TEST_F(DirectoryReaderTest, StopEndsTheBufferAndAbandonsTheWalk) {
    Chain({10, 20});
    Put(10, 0, FileEntry("A.TXT"));
    Put(10, 1, FileEntry("B.TXT"));
    Put(20, 0, FileEntry("C.TXT"));
    handler.stopAfterEntries = 1;

    EXPECT_EQ(Walk(10), WalkResult::kAbandoned);
    EXPECT_THAT(handler.Names(), ElementsAre("A       TXT"));
    EXPECT_THAT(handler.claims, ElementsAre(std::pair{10u, 1u}));
}

struct EndCase {
    const char* name;
    void (*arrange)(RecordingHandler&, MemoryDevice&);
    u32 firstCluster;
    WalkResult result;
    // Tells apart ends with the same result: a run beyond the device is abandoned before any read,
    // a refused run after one.
    std::size_t reads;
};

class WalkEnds : public DirectoryReaderTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WalkEnds, AsTheChainAndTheHandlerSay) {
    GetParam().arrange(handler, device);
    EXPECT_EQ(Walk(GetParam().firstCluster), GetParam().result);
    EXPECT_EQ(device.ReadCount(), GetParam().reads);
}

// Cluster 0 as the start is an empty directory and finishes. A link to cluster 1 is no valid
// successor: cluster 10 is still read once, then the walk is abandoned. For the run beyond the
// device, cluster 10 at sector 108 meets a reported size of 50 sectors.
INSTANTIATE_TEST_SUITE_P(
    Cases, WalkEnds,
    ::testing::Values(
        EndCase{"FirstClusterZeroReadsNothing", [](RecordingHandler&, MemoryDevice&) {}, 0,
                WalkResult::kFinished, 0},
        EndCase{"ChainIntoClusterOne",
                [](RecordingHandler& handler, MemoryDevice&) { handler.links[10] = 1; }, 10,
                WalkResult::kAbandoned, 1},
        EndCase{"RunBeyondTheDevice",
                [](RecordingHandler&, MemoryDevice& device) { device.ReportSectorCount(50); }, 10,
                WalkResult::kAbandoned, 0},
        EndCase{"RefusedRunIsReadButNotParsed",
                [](RecordingHandler& handler, MemoryDevice&) { handler.refuseClaims = true; }, 10,
                WalkResult::kAbandoned, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A one-cluster subfolder at cluster 10 (16 slots): whether the reader says that its chain
// stopped short of its entries.
struct CutShortCase {
    const char* name;
    std::optional<u32> link;  // cluster 10's successor; none: the end-of-chain mark
    u32 slotsUsed;            // from slot 2 on, deleted entries as a removed folder keeps them
    bool thirdDotEntry;       // slot 3 is a third dot entry
    int told;
};

// gtest calls this to print a failing parameter; without it the struct would appear as a dump of
// bytes.
void PrintTo(const CutShortCase& c, std::ostream* out) {
    *out << c.name;
}

class ChainCutShort : public DirectoryReaderTest,
                      public ::testing::WithParamInterface<CutShortCase> {};

TEST_P(ChainCutShort, IsToldWhenAFreeClusterEndsAFullRead) {
    const CutShortCase& c = GetParam();
    // Tests whether a link is given, not its value: a link of 0, the free cluster, is stored as
    // well.
    if (c.link) {
        handler.links[10] = *c.link;
    }
    PutDotEntries(10);
    for (u32 slot = 2; slot < 2 + c.slotsUsed; ++slot) {
        // Deleted entries still fill their slots, so the read counts as full although no live file
        // is in it.
        Entry entry = FileEntry("FILE" + std::to_string(slot) + ".TXT");
        entry[0] = kEntryDeletedMark;
        Put(10, slot, entry);
    }
    // Comes after the loop on purpose, since it overwrites the entry the loop put into slot 3.
    if (c.thirdDotEntry) {
        Put(10, 3, ShortEntryBytes(".", kAttrDirectory, 10, 0));
    }
    EXPECT_EQ(Walk(10, DirectoryKind::kSubfolder), WalkResult::kFinished);
    EXPECT_EQ(handler.chainsCutShort, c.told);
}

// Two dot entries and 14 others fill all 16 slots, so a free link means that more entries may have
// followed. With 13 the last slot is empty and shows that the directory ended by itself. The
// proper end mark and a third dot entry settle the end too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChainCutShort,
    ::testing::Values(CutShortCase{"FullClusterWhoseLinkIsFree", 0u, 14, false, 1},
                      CutShortCase{"EndMarkInTheLastSlot", 0u, 13, false, 0},
                      CutShortCase{"ChainEndsWithItsMark", std::nullopt, 14, false, 0},
                      CutShortCase{"ThirdDotEntryClosesIt", 0u, 14, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct StrictCase {
    const char* name;
    Entry slot;
    ParseMode mode;
    std::vector<std::string> handed;
    // Bytes of the buffer used up: 128 in each case below, also where strict parsing stops taking
    // entries at offset 32.
    u32 consumed;
    bool traced;
};

class ParseModes : public DirectoryReaderTest, public ::testing::WithParamInterface<StrictCase> {};

// A buffer of four entries: A.TXT, the case's slot, B.TXT, an empty slot.
TEST_P(ParseModes, StrictEndsTheBufferAtAnEntryItCannotTake) {
    std::vector<u8> buffer(4 * 32);
    const Entry a = FileEntry("A.TXT");
    const Entry b = FileEntry("B.TXT");
    std::copy(a.begin(), a.end(), buffer.begin());
    std::copy(GetParam().slot.begin(), GetParam().slot.end(), buffer.begin() + 32);
    std::copy(b.begin(), b.end(), buffer.begin() + 64);
    DirectoryReader reader(geometry, &device, 512);

    const ParseResult parsed = reader.Parse(handler, buffer, 300, GetParam().mode);
    EXPECT_EQ(handler.Names(), GetParam().handed);
    EXPECT_EQ(parsed.consumed, GetParam().consumed);
    EXPECT_FALSE(parsed.endOfDirectory);
    EXPECT_EQ(trace.size(), GetParam().traced ? 1u : 0u) << ::testing::PrintToString(trace);
}

Entry NotAnEntry() {
    Entry slot;
    slot.fill(0xAA);
    return slot;
}

const std::vector<std::string> kBoth = {"A       TXT", "B       TXT"};
const std::vector<std::string> kFirst = {"A       TXT"};

// Cluster 5000 is out of range because a volume of 1024 sectors with data from sector 100 has at
// most 924 one-sector clusters. Strict mode traces the entries it rejects but ends without a word
// at an empty slot, and a volume label does not stop it.
INSTANTIATE_TEST_SUITE_P(
    Slots, ParseModes,
    ::testing::Values(
        StrictCase{"LenientPassesOverAnInvalidEntry", NotAnEntry(), ParseMode::kLenient, kBoth, 128,
                   false},
        StrictCase{"StrictEndsAtAnInvalidEntry", NotAnEntry(), ParseMode::kStrict, kFirst, 128,
                   true},
        StrictCase{"StrictEndsQuietlyAtAFreeSlot", Entry{}, ParseMode::kStrict, kFirst, 128, false},
        StrictCase{"LenientPassesOverAClusterBeyondTheVolume", FileEntry("FAR.TXT", 5000),
                   ParseMode::kLenient, kBoth, 128, false},
        StrictCase{"StrictEndsAtAClusterBeyondTheVolume", FileEntry("FAR.TXT", 5000),
                   ParseMode::kStrict, kFirst, 128, true},
        StrictCase{"StrictPassesOverAVolumeLabel", ShortEntryBytes("LABEL", kAttrVolumeLabel, 0, 0),
                   ParseMode::kStrict, kBoth, 128, false}),
    [](const auto& info) { return std::string(info.param.name); });

// No mode is passed, so this also pins down that the default reports labels. A label goes to its
// own callback and must not appear among the entries.
TEST_F(DirectoryReaderTest, LenientParseHandsOnTheVolumeLabel) {
    std::vector<u8> buffer(32);
    const Entry label = ShortEntryBytes("MY DISK", kAttrVolumeLabel, 0, 0);
    std::copy(label.begin(), label.end(), buffer.begin());
    DirectoryReader reader(geometry, &device, 512);

    reader.Parse(handler, buffer, 300);
    EXPECT_THAT(handler.labels, ElementsAre("MY DISK    "));
    EXPECT_THAT(handler.entries, IsEmpty());
}

}  // namespace
}  // namespace fatsift
