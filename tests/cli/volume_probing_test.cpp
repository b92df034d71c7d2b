// How the volumes found by probing join the full scan's: they lead, each once, as the full
// scan's record when it found the same volume; a volume at the same start with another
// geometry (a card formatted again) is a volume of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/volume_probing.h"

namespace fatsift {
namespace {

std::unique_ptr<CFATSearchedPartitionInfo> Volume(u32 type, u64 start, u64 dataStart, u32 spc,
                                                  u64 score) {
    auto volume = std::make_unique<CFATSearchedPartitionInfo>();
    volume->fatType = type;
    volume->startSector = start;
    volume->dataStartSector = dataStart;
    volume->sectorsPerCluster = spc;
    volume->score = score;
    return volume;
}

struct Row {
    u64 start;
    u32 spc;
    u64 score;

    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << "{" << row.start << ", " << row.spc << " spc, score " << row.score << "}";
}

std::vector<Row> Rows(const VolumeCandidates& volumes) {
    std::vector<Row> rows;
    for (const auto& v : volumes) {
        rows.push_back({v->startSector, v->sectorsPerCluster, v->score});
    }
    return rows;
}

TEST(PutProbedFirst, ProbedVolumesLeadOnceAsTheFullScanRecordedThem) {
    VolumeCandidates probed;
    probed.push_back(Volume(kFat32, 2048, 18432, 8, 100));
    probed.push_back(Volume(kFat16, 9639000, 9639640, 64, 100));
    probed.push_back(Volume(kFat32, 40000, 41000, 1, 95));  // the full scan missed it
    VolumeCandidates scanned;
    // The score tells the records apart: the full scan's are 100 + 1.
    scanned.push_back(Volume(kFat32, 7, 900, 1, 20));
    scanned.push_back(Volume(kFat16, 9639000, 9639640, 64, 101));
    scanned.push_back(Volume(kFat32, 2048, 18432, 1, 30));  // same start, other clusters
    scanned.push_back(Volume(kFat16, 2048, 18432, 8, 31));  // same start, other type
    scanned.push_back(Volume(kFat32, 2048, 18432, 8, 101));

    EXPECT_EQ(PutProbedFirst(probed, scanned), 3u);
    EXPECT_TRUE(probed.empty());
    EXPECT_EQ(Rows(scanned), (std::vector<Row>{{2048, 8, 101},
                                               {9639000, 64, 101},
                                               {40000, 1, 95},
                                               {7, 1, 20},
                                               {2048, 1, 30},
                                               {2048, 8, 31}}));
}

TEST(PutProbedFirst, WithoutProbedVolumesTheScanIsLeftAsItIs) {
    VolumeCandidates probed;
    VolumeCandidates scanned;
    scanned.push_back(Volume(kFat32, 7, 900, 1, 20));
    scanned.push_back(Volume(kFat32, 2048, 18432, 8, 100));
    EXPECT_EQ(PutProbedFirst(probed, scanned), 0u);
    EXPECT_EQ(Rows(scanned), (std::vector<Row>{{7, 1, 20}, {2048, 8, 100}}));
}

}  // namespace
}  // namespace fatsift
