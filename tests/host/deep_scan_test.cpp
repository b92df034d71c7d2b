// The scan driver: the region in chunks, progress between them, a stop that ends the scan
// where it is and still hands out what was found, and the ranking of what it hands out.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "host/deep_scan.h"
#include "support/image_builder.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;

// The defaulted comparison lets whole vectors of progress reports be compared in one expectation.
struct Progress {
    u64 done;
    u64 total;
    bool operator==(const Progress&) const = default;
};

TEST(DeepScanTest, ScansTheRegionInChunksWithProgressBetweenThem) {
    FatImageBuilder image = FatImageBuilder::Fat32();  // 2048 sectors
    testing::MemoryDevice device = image.Device();
    struct Case {
        const char* name;
        u64 first;
        u64 count;
        std::vector<Progress> progress;
    };
    // A count of 0 means up to the end of the device: 2048 sectors are 1048576 bytes, done in
    // chunks of 800, 800 and 448 sectors. The range from 2000 is cut to the 48 sectors left, 24576
    // bytes. A range beyond the end still reports once, with 0 of 0.
    const Case cases[] = {
        {"whole device",
         0,
         0,
         {{0, 1048576}, {409600, 1048576}, {819200, 1048576}, {1048576, 1048576}}},
        {"a range", 1000, 100, {{0, 51200}, {51200, 51200}}},
        {"a range cut at the end", 2000, 1000, {{0, 24576}, {24576, 24576}}},
        {"a range beyond the end", 5000, 10, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Progress> seen;
        const DeepScanResult result = RunDeepScan(
            device, {.firstSector = c.first, .sectorCount = c.count, .chunkBytes = 800 * 512},
            {.progress = [&](u64 done, u64 total) {
                seen.push_back({done, total});
            }});
        EXPECT_TRUE(result.created);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(seen, c.progress);
        EXPECT_EQ(result.sectorsScanned * 512, c.progress.back().total);
    }
}

TEST(DeepScanTest, AStopEndsTheScanBetweenChunksAndKeepsWhatWasScanned) {
    FatImageBuilder image = FatImageBuilder::Fat32();
    testing::MemoryDevice device = image.Device();
    int asked = 0;
    // The first three questions are answered with no and the fourth with yes. Since the scan asks
    // before each chunk, three chunks of 100 sectors are done by then.
    const DeepScanResult result = RunDeepScan(device, {.chunkBytes = 100 * 512},
                                              {.stopRequested = [&] { return ++asked > 3; }});
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.sectorsScanned, 300u);
    EXPECT_EQ(asked, 4);
}

// Sets just the three fields that the ranking compares.
std::unique_ptr<CFATSearchedPartitionInfo> Candidate(u64 score, u64 directories, u64 start) {
    auto candidate = std::make_unique<CFATSearchedPartitionInfo>();
    candidate->score = score;
    candidate->directoryHits = directories;
    candidate->startSector = start;
    return candidate;
}

TEST(DeepScanTest, CandidatesRankByScoreThenDirectoriesThenStart) {
    std::vector<std::unique_ptr<CFATSearchedPartitionInfo>> candidates;
    // The order of insertion differs from the ranked order, and there is a tie on score as well as
    // one on score and directories, so each of the three keys has to decide something.
    candidates.push_back(Candidate(20, 5, 100));
    candidates.push_back(Candidate(100, 0, 900));
    candidates.push_back(Candidate(20, 9, 300));
    candidates.push_back(Candidate(100, 0, 50));
    candidates.push_back(Candidate(20, 5, 10));
    RankCandidates(candidates);
    std::vector<u64> starts;
    for (const auto& candidate : candidates) {
        starts.push_back(candidate->startSector);
    }
    // Higher scores and more directories come first, but lower starts do: 50 before 900 at score
    // 100, then 300 with its 9 directories, then 10 before 100.
    EXPECT_EQ(starts, (std::vector<u64>{50, 900, 300, 10, 100}));
}

}  // namespace
}  // namespace fatsift
