// The complete search on volumes made by mkfs.fat and mtools, intact and with their boot
// sectors gone, alone and inside a larger disk: the best candidate must have the volume's
// data area and cluster size.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "complete/fat_complete_search.h"
#include "fatsift/boot_sector.h"
#include "fatsift/searched_partition_info.h"
#include "platform/diagnostic_sink.h"
#include "support/memory_device.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::FatKind;
using testing::MemoryDevice;
using testing::MtoolsVolume;

using Candidates = std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>;

// Runs the whole scan of `device`, refinement on unless asked otherwise.
Candidates Scan(MemoryDevice& device, bool refinement = true) {
    CFatCompleteSearch search;
    search.SetSectorReader(&device);
    // Refinement is switched on before PrepareSearch, and FinishScan comes before the results are
    // fetched. The list FinishScan fills is not looked at; the tests judge the full list from
    // GetSearchedPartitions.
    if (refinement) {
        search.EnableRefinement();
    }
    search.PrepareSearch();
    search.ScanSectors(0, static_cast<i64>(device.SectorsHeld()), nullptr);
    PartitionList chosen;
    search.FinishScan(&chosen);
    PartitionList out;
    search.GetSearchedPartitions(&out);
    Candidates candidates;
    for (CSearchedPartitionInfo* record : out) {
        // The cast below is static and checks nothing itself, so the record kind is compared
        // first. Each record then belongs to the returned vector.
        EXPECT_EQ(record->GetRecordKind(), kFatRecordKind);
        candidates.emplace_back(static_cast<CFATSearchedPartitionInfo*>(record));
    }
    return candidates;
}

// The first of the best-scored candidates.
const CFATSearchedPartitionInfo* Best(const Candidates& candidates) {
    // Stays null for an empty list, which the caller must check. The pointer is borrowed from the
    // candidates and dies with them.
    const CFATSearchedPartitionInfo* best = nullptr;
    for (const auto& candidate : candidates) {
        if (best == nullptr || candidate->score > best->score) {
            best = candidate.get();
        }
    }
    return best;
}

// Both values must match exactly. Start sector and score are left out, so a candidate counts even
// when only its data area and cluster size were worked out. Returns null when there is no match.
const CFATSearchedPartitionInfo* WithGeometry(const Candidates& candidates, u64 dataStart,
                                              u32 spc) {
    for (const auto& candidate : candidates) {
        if (candidate->dataStartSector == dataStart && candidate->sectorsPerCluster == spc) {
            return candidate.get();
        }
    }
    return nullptr;
}

// One line per candidate, added to failing assertions so that a wrong choice can be seen beside
// the candidates it competed with.
std::string Describe(const Candidates& candidates) {
    std::string text;
    for (const auto& c : candidates) {
        text += "type " + std::to_string(c->fatType) + " data " +
                std::to_string(c->dataStartSector) + " spc " +
                std::to_string(c->sectorsPerCluster) + " start " + std::to_string(c->startSector) +
                " total " + std::to_string(c->totalSectors) + " score " + std::to_string(c->score) +
                " evidence " + std::to_string(c->evidenceFlags) + " dirs " +
                std::to_string(c->directoryHits) + "\n";
    }
    return text;
}

// Diagnostic lines are dropped while a test runs. GoogleTest builds a new fixture for each test,
// so the sink is replaced and reset around every one of them.
class SilentGeometryLog : public ::testing::Test {
protected:
    SilentGeometryLog() {
        SetDiagnosticSink([](std::string_view) {});
    }
    ~SilentGeometryLog() override { SetDiagnosticSink({}); }
};

// One row of the table below: how mkfs.fat makes the volume, where it is placed and whether its
// boot sectors are wiped before the scan.
struct VolumeCase {
    const char* name;
    FatKind kind;
    u32 sizeKb;
    std::vector<std::string> options;
    u64 offsetSectors;  // where the volume lies in the disk image
    bool bootSectorLost;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VolumeCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const VolumeCase& c, std::ostream* out) {
    *out << c.name;
}

// Uses WithParamInterface instead of TestWithParam, which would bring in a second Test base beside
// the one of the fixture.
class LostVolumeTest : public SilentGeometryLog,
                       public ::testing::WithParamInterface<VolumeCase> {};

// A populated volume: folders (whose "." entries give the geometry away) and files.
::testing::AssertionResult Populate(MtoolsVolume& volume) {
    // Parents come before their subfolders, since a folder can be made only inside one that
    // exists.
    for (const char* folder : {"/DCIM", "/DCIM/100CANON", "/Docs", "/Docs/Old", "/Music"}) {
        if (auto result = volume.MakeFolder(folder); !result) {
            return result;
        }
    }
    // Runs on across folders, so the 5 * 6 = 30 files are named FILE0 to FILE29 without repeats.
    // Their sizes go from 3000 to 38,000 bytes, which gives short and longer cluster chains.
    u32 n = 0;
    for (const char* folder : {"/DCIM/100CANON", "/Docs", "/Docs/Old", "/Music", ""}) {
        for (int i = 0; i < 6; ++i) {
            const std::string path = std::string(folder) + "/FILE" + std::to_string(n++) + ".JPG";
            if (auto result = volume.WriteFile(path, 3000 + 7000 * i); !result) {
                return result;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_P(LostVolumeTest, BestCandidateHasTheVolumesGeometry) {
    if (!MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    }
    const VolumeCase& c = GetParam();
    testing::TempDir dir;
    MtoolsVolume volume(dir.File("volume.img"));
    ASSERT_TRUE(volume.Format(c.kind, c.sizeKb, c.options));
    ASSERT_TRUE(Populate(volume));
    std::string bytes = testing::ReadFileBytes(volume.image());
    ASSERT_FALSE(bytes.empty());

    // The image is empty sectors up to the offset, then the volume, then 64 more empty sectors, so
    // the volume does not end where the disk does.
    std::vector<u8> disk(c.offsetSectors * 512, 0);
    disk.insert(disk.end(), bytes.begin(), bytes.end());
    disk.resize(disk.size() + 64 * 512, 0);
    BootSectorInfo boot(disk.data() + c.offsetSectors * 512, 512);
    ASSERT_NE(RecogniseBootSector(boot), kNoFileSystem);
    // The expected geometry must be taken before the boot sectors are wiped below, as it is read
    // from the same bytes. Passing the offset makes its sectors count from the start of the disk,
    // like those of the candidates.
    const VolumeGeometry geometry = ComputeGeometry(boot, c.offsetSectors);
    if (c.bootSectorLost) {
        // Sector 0 is the primary boot sector and sector 6 the FAT32 backup. The same two are
        // cleared on FAT16, which has no backup there.
        for (const u64 sector : {u64{0}, u64{6}}) {
            std::fill_n(
                disk.begin() + static_cast<std::ptrdiff_t>((c.offsetSectors + sector) * 512), 512,
                0);
        }
    }

    MemoryDevice device(std::move(disk));
    const Candidates candidates = Scan(device);
    const CFATSearchedPartitionInfo* best = Best(candidates);
    ASSERT_NE(best, nullptr) << Describe(candidates);
    EXPECT_EQ(best->dataStartSector, geometry.firstDataSector) << Describe(candidates);
    EXPECT_EQ(best->sectorsPerCluster, geometry.sectorsPerCluster) << Describe(candidates);
    // Only an intact boot sector lets the test demand the exact start and the full score. Without
    // it, data start and cluster size are what must be right.
    if (!c.bootSectorLost) {
        EXPECT_EQ(best->startSector, c.offsetSectors) << Describe(candidates);
        EXPECT_EQ(best->score, 100u) << Describe(candidates);
    }
}

// 70 MiB are 143,360 sectors; at two per cluster that is still about 71,000 clusters, above the
// 65,525 FAT32 needs. 32 MiB at four or eight sectors give about 16,000 or 8,000, within FAT16.
// Offsets 2048 and 63 are the usual starts of a first partition, and 63 is no multiple of the
// cluster size. The names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Volumes, LostVolumeTest,
    ::testing::Values(
        VolumeCase{"Fat32AtZero", FatKind::Fat32, 70 * 1024, {"-s", "1"}, 0, false},
        VolumeCase{"Fat32AtZeroLost", FatKind::Fat32, 70 * 1024, {"-s", "1"}, 0, true},
        VolumeCase{"Fat32InDisk", FatKind::Fat32, 70 * 1024, {"-s", "2"}, 2048, false},
        VolumeCase{"Fat32InDiskLost", FatKind::Fat32, 70 * 1024, {"-s", "2"}, 2048, true},
        VolumeCase{"Fat16AtZero", FatKind::Fat16, 32 * 1024, {"-s", "4"}, 0, false},
        VolumeCase{"Fat16AtZeroLost", FatKind::Fat16, 32 * 1024, {"-s", "4"}, 0, true},
        VolumeCase{"Fat16InDisk", FatKind::Fat16, 32 * 1024, {"-s", "8"}, 63, false},
        VolumeCase{"Fat16InDiskLost", FatKind::Fat16, 32 * 1024, {"-s", "8"}, 63, true}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

// A card formatted again with another cluster size: the old volume's folders still lie in the
// data area, and its geometry is reported beside the new one's.
TEST_F(SilentGeometryLog, ReformattedCardShowsTheOldGeometryToo) {
    if (!MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    }
    testing::TempDir dir;
    MtoolsVolume volume(dir.File("card.img"));
    ASSERT_TRUE(volume.Format(FatKind::Fat32, 70 * 1024, {"-s", "1"}));
    ASSERT_TRUE(Populate(volume));
    // Read before the second format, which overwrites the boot sector in the same image file.
    std::string old = testing::ReadFileBytes(volume.image());
    BootSectorInfo oldBoot(reinterpret_cast<const u8*>(old.data()), 512);
    ASSERT_EQ(RecogniseBootSector(oldBoot), kFat32);
    const VolumeGeometry oldGeometry = ComputeGeometry(oldBoot, 0);

    // Two sectors a cluster: still enough clusters for FAT32 on 70 MiB.
    const auto reformat = testing::RunCommand({"mkfs.fat", "-F", "32", "-s", "2", volume.image()});
    ASSERT_EQ(reformat.exitCode, 0) << reformat.err;
    std::string bytes = testing::ReadFileBytes(volume.image());
    BootSectorInfo newBoot(reinterpret_cast<const u8*>(bytes.data()), 512);
    ASSERT_EQ(RecogniseBootSector(newBoot), kFat32);
    const VolumeGeometry newGeometry = ComputeGeometry(newBoot, 0);

    MemoryDevice device(std::vector<u8>(bytes.begin(), bytes.end()));
    const Candidates candidates = Scan(device);
    // Doubling the cluster size halves the number of FAT entries, so the new FATs are about half
    // as long and the data area starts earlier. The two geometries therefore differ in data start
    // as well as in cluster size, and each needs its own candidate.
    EXPECT_NE(WithGeometry(candidates, newGeometry.firstDataSector, 2), nullptr)
        << Describe(candidates);
    EXPECT_NE(WithGeometry(candidates, oldGeometry.firstDataSector, 1), nullptr)
        << Describe(candidates);
}

}  // namespace
}  // namespace fatsift
