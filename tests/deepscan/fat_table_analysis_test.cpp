#include "deepscan/fat_table_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/module_files.h"
#include "platform/diagnostic_sink.h"
#include "platform/test_env.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

using ::testing::ElementsAre;
using testing::MemoryDevice;

constexpr u32 kEnd = 0x0FFFFFFF;

// One 512-byte sector holding `entries` first and zeros after them.
std::vector<u8> SectorOf(const std::vector<u32>& entries, u32 bytesPerSector = 512) {
    std::vector<u8> bytes(bytesPerSector);
    for (std::size_t i = 0; i < entries.size() && 4 * i + 4 <= bytes.size(); ++i) {
        StoreLe32(bytes.data() + 4 * i, entries[i]);
    }
    return bytes;
}

// A sector of a contiguous chain: entry i holds first + i.
std::vector<u8> RisingSector(u32 first, u32 bytesPerSector = 512) {
    std::vector<u32> entries(bytesPerSector / 4);
    for (u32 i = 0; i < entries.size(); ++i) {
        entries[i] = first + i;
    }
    return SectorOf(entries, bytesPerSector);
}

std::vector<u32> Repeat(u32 value, std::size_t count) {
    return std::vector<u32>(count, value);
}

TEST(LooksLikeFatSector, Cases) {
    std::vector<u32> secondWindowRun = Repeat(0, 10);
    secondWindowRun[0] = kEnd;
    for (u32 i = 10; i < 25; ++i) {
        secondWindowRun.push_back(100 + i);
    }
    std::vector<u32> fourLinks = Repeat(0, 5);
    for (u32 v : {2u, 3u, 4u, 5u, 6u}) {
        fourLinks.push_back(v);
    }
    struct Case {
        const char* name;
        std::vector<u32> entries;
        bool fat;
    } const cases[] = {
        {"entries rising by one", {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true},
        {"one end mark then free entries", {kEnd}, false},
        {"two equal used entries first", {5, 5, 6, 7, 8, 9, 10, 11, 12, 13}, false},
        {"an entry falling back", {9, 10, 11, 4, 5, 6, 7, 8, 9, 10}, false},
        {"two chains ending", {3, kEnd, 5, kEnd}, true},
        {"free entries after an end mark", {4, 5, kEnd, 0, 0, 0, 0, 0, 0, 0}, true},
        {"run seen only in the second window", secondWindowRun, true},
        {"four links are not enough", fourLinks, false},
        {"all free", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LooksLikeFatSector(SectorOf(c.entries)), c.fat) << c.name;
    }
    EXPECT_FALSE(LooksLikeFatSector(std::vector<u8>(96, 0)));  // fewer than 25 entries
}

// A clean tracker whose log lines are collected, in a module directory of its own.
class FatTableAnalysisTest : public ::testing::Test {
protected:
    FatTableAnalysisTest() : home_("FATSIFT_HOME", dir_.path().string().c_str()) {
        tracker().Clear();
        SetDiagnosticSink([this](std::string_view line) { log_.emplace_back(line); });
    }
    ~FatTableAnalysisTest() override {
        SetDiagnosticSink({});
        tracker().Clear();
    }

    static CFatTableAnalysis& tracker() { return CFatTableAnalysis::Instance(); }

    void Track(i64 sector, const std::vector<u8>& bytes) {
        tracker().TrackSector(512, sector, bytes);
    }

    // Sector s of `device` becomes a rising FAT sector whose first entry is 128 * s, so that
    // runs of such sectors anywhere on the device always satisfy the expected first entry.
    static void PutRising(MemoryDevice& device, u64 sector) {
        const std::vector<u8> bytes = RisingSector(static_cast<u32>(128 * sector));
        std::copy(bytes.begin(), bytes.end(), device.Sector(sector).begin());
    }
    void TrackDevice(MemoryDevice& device, u64 first, u64 count) {
        for (u64 s = first; s < first + count; ++s) {
            tracker().TrackSector(512, static_cast<i64>(s), device.Sector(s));
        }
    }

    testing::TempDir dir_;
    testing::ScopedEnv home_;
    std::vector<std::string> log_;
};

TEST_F(FatTableAnalysisTest, ConsecutiveFatSectorsFormOneLoggedRun) {
    Track(100, RisingSector(11));
    Track(101, RisingSector(139));
    Track(102, RisingSector(267));

    ASSERT_EQ(tracker().Runs().size(), 1u);
    const FatRun& run = *tracker().Runs()[0];
    EXPECT_EQ(run.firstCluster, 10u);
    EXPECT_EQ(run.startSector, 100);
    EXPECT_EQ(run.sectorCount, 3);
    EXPECT_FALSE(run.IsLoaded());
    EXPECT_EQ(tracker().ExpectedFirstEntry(), 267u + 128);
    EXPECT_THAT(log_,
                ElementsAre("Cnt:1, sec:100,clu:11\r\n", "********************EndFatTable:100\r\n",
                            "Cnt:2, sec:101,clu:139\r\n", "Cnt:3, sec:102,clu:267\r\n"));
}

TEST_F(FatTableAnalysisTest, OtherSectorsCloseTheRunAndStaleEntriesAreIgnored) {
    Track(100, RisingSector(11));
    Track(101, SectorOf({}));  // not a FAT sector: closes the run
    EXPECT_FALSE(tracker().HasOpenRun());
    Track(102, RisingSector(50));  // first entry below the 139 expected now
    Track(103, RisingSector(139));
    tracker().EndRun();
    Track(104, RisingSector(267));

    ASSERT_EQ(tracker().Runs().size(), 3u);
    EXPECT_EQ(tracker().Runs()[1]->startSector, 103);
    EXPECT_EQ(tracker().Runs()[2]->startSector, 104);
    // The gap mark follows the sectors, not the runs.
    EXPECT_THAT(log_,
                ElementsAre("Cnt:1, sec:100,clu:11\r\n", "********************EndFatTable:100\r\n",
                            "Cnt:1, sec:103,clu:139\r\n", "********************EndFatTable:103\r\n",
                            "Cnt:1, sec:104,clu:267\r\n"));
}

TEST_F(FatTableAnalysisTest, SectorsThatAreNeverTracked) {
    tracker().RegisterKnownFat(32, 16, true);
    EXPECT_EQ(tracker().KnownFatEnd(), 64);
    EXPECT_THAT(tracker().KnownFats(),
                ElementsAre(std::pair<const i64, i64>{32, 16}, std::pair<const i64, i64>{48, 16}));
    tracker().RegisterKnownFat(-1, 100, false);
    EXPECT_EQ(tracker().KnownFats().size(), 2u);

    const std::vector<u8> fat = RisingSector(11);
    Track(64, fat);                                     // directly after the known copies
    Track(0, fat);                                      // sector 0
    tracker().TrackSector(256, 70, fat);                // sectors below 512 bytes
    tracker().TrackSector(512, 71, {fat.data(), 100});  // a buffer shorter than its sector
    EXPECT_TRUE(tracker().Runs().empty());

    Track(65, fat);
    tracker().EndRun();
    Track(65, RisingSector(200));  // a run already starts there
    ASSERT_EQ(tracker().Runs().size(), 1u);
    EXPECT_EQ(tracker().Runs()[0]->sectorCount, 1);
}

TEST_F(FatTableAnalysisTest, RunBaseFromTheFirstUsedEntryWhenTheSectorStartsFree) {
    std::vector<u32> entries = {0, 0, 0, 50, 51, 52, 53, 54, 55, 56, 57};
    Track(10, SectorOf(entries));
    entries[0] = kEnd;  // an end mark first counts as free too
    entries[3] = 1;     // base 1 - 3 < 2: no run
    tracker().EndRun();
    Track(20, SectorOf(entries));

    ASSERT_EQ(tracker().Runs().size(), 1u);
    EXPECT_EQ(tracker().Runs()[0]->firstCluster, 46u);  // 50 - 3, less one
    EXPECT_EQ(tracker().ExpectedFirstEntry(), 0u);      // only used first entries raise it
}

TEST_F(FatTableAnalysisTest, AnOpenRunGoesOnWhenOnlyTheSectorHeadBreaksThePattern) {
    std::vector<u32> entries = Repeat(200, 8);  // equal used entries: fails as it stands
    for (u32 i = 8; i < 128; ++i) {
        entries.push_back(1000 + i);
    }
    Track(11, SectorOf(entries));
    EXPECT_TRUE(tracker().Runs().empty());  // no run open: not tracked

    Track(100, RisingSector(11));
    Track(101, SectorOf(entries));
    ASSERT_EQ(tracker().Runs().size(), 1u);
    EXPECT_EQ(tracker().Runs()[0]->sectorCount, 2);
    EXPECT_EQ(tracker().ExpectedFirstEntry(), 200u + 128);
}

TEST_F(FatTableAnalysisTest, LoadRunsReadsEachRunWithASpareSector) {
    MemoryDevice device(std::vector<u8>(512 * 16));
    PutRising(device, 2);
    PutRising(device, 3);
    TrackDevice(device, 2, 2);
    tracker().SetReader(&device, 512);
    tracker().LoadRuns();

    ASSERT_TRUE(tracker().IsLoaded());
    const FatRun& run = *tracker().Runs()[0];
    ASSERT_TRUE(run.IsLoaded());
    EXPECT_EQ(run.firstCluster, 255u);
    EXPECT_EQ(run.lastCluster, 255u + 256);
    EXPECT_EQ(run.EntryOf(255), 256u);
    EXPECT_EQ(run.EntryOf(255 + 255), 511u);
    EXPECT_EQ(run.EntryOf(run.lastCluster), 0u);  // the spare sector
    EXPECT_THAT(device.ReadStarts(), ElementsAre(2u));

    struct Lookup {
        u32 cluster;
        const FatRun* run;
    } const lookups[] = {{254, nullptr}, {255, &run}, {300, &run}, {511, &run}, {512, nullptr}};
    for (const Lookup& l : lookups) {
        EXPECT_EQ(tracker().FindRun(l.cluster), l.run) << l.cluster;
    }
}

TEST_F(FatTableAnalysisTest, ARunWhoseReadFailsIsDropped) {
    MemoryDevice device(std::vector<u8>(512 * 16));
    for (u64 s : {2, 3, 8}) {
        PutRising(device, s);
    }
    TrackDevice(device, 2, 3);  // sector 4 is empty: two runs
    TrackDevice(device, 8, 1);
    device.FailReadsAt(3);
    tracker().SetReader(&device, 512);
    tracker().LoadRuns();

    ASSERT_EQ(tracker().Runs().size(), 1u);
    EXPECT_EQ(tracker().Runs()[0]->startSector, 8);
    EXPECT_EQ(tracker().FindRun(300), nullptr);  // what the failed run would have held
    EXPECT_NE(tracker().FindRun(128 * 8), nullptr);
}

TEST_F(FatTableAnalysisTest, RunsOfTenMebibytesAndMoreStayUnloaded) {
    // Sectors 1-2, 4-20482 (20479 sectors, a buffer of exactly 10 MiB with its spare sector)
    // and 20484-40963 (20480 sectors, one sector too many), empty sectors between them.
    MemoryDevice device(std::vector<u8>(512 * 40964));
    const struct {
        u64 first;
        u64 count;
    } runs[] = {{1, 2}, {4, 20479}, {20484, 20480}};
    for (const auto& r : runs) {
        for (u64 s = r.first; s < r.first + r.count; ++s) {
            PutRising(device, s);
        }
        TrackDevice(device, r.first, r.count);
        tracker().EndRun();
    }
    tracker().SetReader(&device, 512);
    tracker().LoadRuns();

    ASSERT_EQ(tracker().Runs().size(), 3u);
    EXPECT_TRUE(tracker().Runs()[0]->IsLoaded());
    EXPECT_TRUE(tracker().Runs()[1]->IsLoaded());
    EXPECT_FALSE(tracker().Runs()[2]->IsLoaded());
    EXPECT_EQ(tracker().Runs()[2]->lastCluster, 0u);
    // The unloaded last run does not hide the others from the lookup.
    EXPECT_EQ(tracker().FindRun(200), tracker().Runs()[0].get());
    EXPECT_EQ(tracker().FindRun(128 * 5000), tracker().Runs()[1].get());
    EXPECT_EQ(tracker().FindRun(128 * 30000), nullptr);
}

// A loaded run of two sectors at 100: cluster x's entry is x + 1, except for the planted
// chain 50 -> 55 -> 59 -> end and the loop 70 -> 71 -> 70.
class FatGuessTest : public FatTableAnalysisTest {
protected:
    FatGuessTest() : device_(std::vector<u8>(512 * 128)) {
        for (u64 s : {100, 101}) {
            std::vector<u8> bytes = RisingSector(11 + 128 * static_cast<u32>(s - 100));
            std::copy(bytes.begin(), bytes.end(), device_.Sector(s).begin());
        }
        Plant(50, 55);
        Plant(55, 59);
        Plant(59, kEnd);
        Plant(71, 70);
        Reload();
    }

    // A cleared tracker that has found and loaded the run again.
    void Reload() {
        tracker().Clear();
        TrackDevice(device_, 100, 2);
        tracker().SetReader(&device_, 512);
        tracker().LoadRuns();
        log_.clear();
    }

    // The run describes cluster 10 first.
    void Plant(u32 cluster, u32 next) {
        StoreLe32(device_.bytes().data() + 100 * 512 + 4 * (cluster - 10), next);
    }

    u32 Guess(u32 first, u32 candidate, i64 covered, i64 size) {
        return tracker().GuessNextCluster(first, candidate, covered, size, 4096);
    }

    MemoryDevice device_;
};

TEST_F(FatGuessTest, AChainThatCarriesTheWholeSizeLendsItsLinks) {
    EXPECT_EQ(Guess(50, 51, 0, 12288), 55u);
    EXPECT_EQ(Guess(50, 56, 4096, 12288), 59u);  // from the chain kept for the file
    EXPECT_EQ(Guess(50, 60, 8192, 12288), kEnd);
    EXPECT_THAT(log_, ElementsAre("Clu:50 -> 55\r\n"));
}

TEST_F(FatGuessTest, TheDeletedFileWalkerFollowsTheTrackersLinksWithoutAFat) {
    ChainContext volume;
    volume.sectorsPerCluster = 8;
    volume.bytesPerSector = 512;
    volume.sectorLimit = 800;
    volume.firstDataSector = 100;
    volume.nextClusterGuess = &tracker();
    CFATDataRunList list;
    i64 covered = 0;
    BuildChainRuns(volume, &list, 50, 12288, covered);
    EXPECT_THAT(list.Runs(), ElementsAre(DataRun{48, 1}, DataRun{53, 1}, DataRun{57, 1}));
}

TEST_F(FatGuessTest, ChainsThatDoNotFitTheSizeAreRefused) {
    struct Case {
        const char* name;
        u32 first;
        i64 size;
    } const cases[] = {
        {"size used up before the end mark", 50, 8192},
        {"end mark before the size is used up", 50, 16384},
        {"a loop", 70, 1 << 30},
        {"an empty file", 50, 0},
    };
    for (const Case& c : cases) {
        Reload();
        EXPECT_EQ(Guess(c.first, c.first + 1, 0, c.size), c.first + 1) << c.name;
        EXPECT_TRUE(log_.empty()) << c.name;
    }
}

TEST_F(FatGuessTest, VerdictsAreCachedPerFileOfEachCandidate) {
    EXPECT_EQ(Guess(50, 51, 0, 8192), 51u);   // refused once ...
    EXPECT_EQ(Guess(40, 41, 0, 4096), 41u);   // (another refusal in between)
    EXPECT_EQ(Guess(50, 51, 0, 8192), 51u);   // ... refused for good at that size
    EXPECT_EQ(Guess(50, 51, 0, 12288), 55u);  // another file that starts there fits

    EXPECT_EQ(Guess(300, 301, 0, 4096), 301u);   // outside every run: refused ...
    EXPECT_EQ(Guess(300, 51, 4096, 4096), 51u);  // ... even where a run would carry it

    // The files of another candidate volume are judged afresh.
    tracker().SelectCandidate(7);
    EXPECT_EQ(Guess(300, 51, 4096, 4096), 51u);
    EXPECT_EQ(Guess(50, 51, 0, 12288), 55u);
}

// Two volumes' FATs on one device: each counts its clusters from 2, and the second is tracked
// once its own evidence begins, although its entries are lower than the first one's.
TEST_F(FatTableAnalysisTest, TheFatOfALaterVolumeIsTrackedToo) {
    Track(100, RisingSector(5000));
    Track(101, RisingSector(5128));
    tracker().EndRun();
    Track(900, RisingSector(11));  // lower entries than expected: ignored ...
    EXPECT_EQ(tracker().Runs().size(), 1u);
    tracker().BeginVolume();
    Track(901, RisingSector(11));  // ... but not once another volume's evidence begins
    ASSERT_EQ(tracker().Runs().size(), 2u);
    EXPECT_EQ(tracker().Runs()[1]->startSector, 901);
}

// Runs are found in device order, but their clusters need not ascend with it.
TEST_F(FatTableAnalysisTest, RunsAreFoundByClusterWhateverTheirOrderOnTheDevice) {
    MemoryDevice device(std::vector<u8>(512 * 64));
    for (const auto& [sector, first] : {std::pair<u64, u32>{10, 3000}, {20, 11}, {30, 6000}}) {
        const std::vector<u8> bytes = RisingSector(first);
        std::copy(bytes.begin(), bytes.end(), device.Sector(sector).begin());
        tracker().BeginVolume();
        tracker().TrackSector(512, static_cast<i64>(sector), device.Sector(sector));
    }
    tracker().SetReader(&device, 512);
    tracker().LoadRuns();
    ASSERT_EQ(tracker().Runs().size(), 3u);
    EXPECT_EQ(tracker().FindRun(12)->startSector, 20);
    EXPECT_EQ(tracker().FindRun(3001)->startSector, 10);
    EXPECT_EQ(tracker().FindRun(6100)->startSector, 30);
    EXPECT_EQ(tracker().FindRun(1000), nullptr);
    EXPECT_EQ(tracker().FindRun(7000), nullptr);
}

// Runs whose clusters would pass the largest FAT32 cluster are never loaded.
TEST_F(FatTableAnalysisTest, RunsPastTheLargestClusterAreNotTaken) {
    MemoryDevice device(std::vector<u8>(512 * 16));
    const std::vector<u8> bytes = RisingSector(0x0FFFFF90);
    std::copy(bytes.begin(), bytes.end(), device.Sector(5).begin());
    tracker().TrackSector(512, 5, device.Sector(5));
    tracker().SetReader(&device, 512);
    tracker().LoadRuns();
    for (const auto& run : tracker().Runs()) {
        EXPECT_FALSE(run->IsLoaded());
    }
}

TEST_F(FatGuessTest, NothingIsGuessedBeforeTheRunsAreLoadedOrAfterClear) {
    EXPECT_EQ(Guess(50, 51, 0, 12288), 55u);
    tracker().Clear();
    // The same region again, but 50 -> 52 now, and its chain never ends.
    Plant(50, 52);
    Plant(59, 60);
    TrackDevice(device_, 100, 2);
    EXPECT_EQ(Guess(50, 51, 0, 12288), 51u);  // not loaded yet
    tracker().SetReader(&device_, 512);
    tracker().LoadRuns();
    EXPECT_EQ(Guess(50, 51, 0, 12288), 51u);  // the verdict of the first volume is forgotten
}

TEST_F(FatGuessTest, LinksAreCopiedToTheLogFileOnlyWithTheDebugMarker) {
    testing::WriteFile(dir_.File(std::string(kDebugMarkerFileName)), "");
    EXPECT_EQ(Guess(50, 51, 0, 12288), 55u);
    EXPECT_EQ(testing::ReadFileBytes(dir_.File(std::string(kFatTableLogFileName))),
              "Clu:50 -> 55\n");
}

}  // namespace
}  // namespace fatsift
