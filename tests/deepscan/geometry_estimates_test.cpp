// The geometry of lost volumes: the layout a data area implies and the candidates built from a
// "." cluster, a boot sector and a pair of FAT starts.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "deepscan/boot_sector_estimate.h"
#include "deepscan/dot_cluster_estimate.h"
#include "deepscan/fat16_pair_fit.h"
#include "deepscan/fat_pair_estimate.h"
#include "deepscan/layout_estimate.h"
#include "fatsift/boot_sector.h"
#include "support/image_builder.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

// The largest count the type holds, one less than 2^64. Cases use it to push cluster counts past
// what 32 bits can carry.
constexpr u64 kMaxU64 = std::numeric_limits<u64>::max();

// The device's end and its sector count get the same value, so the device begins at sector 0. The
// range fields keep their defaults; a test that scans just a region sets them on the result.
ScanBounds DeviceOf(u64 sectors, u32 bytesPerSector = 512) {
    ScanBounds bounds;
    bounds.deviceEnd = sectors;
    bounds.deviceSectors = sectors;
    bounds.bytesPerSector = bytesPerSector;
    return bounds;
}

// The cluster count is the sectors from the data start to the end, divided by the cluster size,
// and then capped by what two FATs in the room before the data can address. For FAT16 at sector
// 100 that is 100 / 2 = 50 sectors of 256 entries, 12'800 clusters. `fatSize` still follows the
// uncapped count: 0x8000 entries of 2 bytes fill 128 sectors.
TEST(LayoutEstimate, Cases) {
    // With the data area at 200'000 the region leaves 400'000 - 200'000 = 200'000 one-sector
    // clusters, although the device runs on to 1'000'000. Their 4-byte entries take 1562.5
    // sectors, rounded up to 1563.
    ScanBounds region = DeviceOf(1'000'000);
    region.rangeStart = 100'000;
    region.rangeLength = 300'000;  // ends at 400'000, not at the device's end
    struct Case {
        const char* name;
        i64 dataStart;
        u32 spc;
        ScanBounds bounds;
        // An empty initializer stands for a refused layout: the three compared fields must then
        // hold their default values.
        LayoutEstimate expected;
    } const cases[] = {
        {"FAT32 whose FATs fit", 10'000, 1, DeviceOf(10'000 + 0x20000), {kFat32, 0x20000, 1024}},
        // 0x100000 clusters need FATs of 8192 sectors; 4000 sectors address 512'000 clusters.
        {"FAT32 addressed by the room before the data",
         8'000,
         1,
         DeviceOf(8'000 + 0x100000),
         {kFat32, 512'000, 8192}},
        {"FAT16 whose FATs fit", 600, 4, DeviceOf(600 + 0x8000 * 4), {kFat16, 0x8000, 128}},
        {"FAT16 addressed by the room before the data",
         100,
         4,
         DeviceOf(100 + 0x8000 * 4),
         {kFat16, 12800, 128}},
        {"FAT16 with too little room for its FATs", 10, 4, DeviceOf(10 + 0x8000 * 4), {}},
        {"too few clusters for FAT16", 600, 1, DeviceOf(600 + 0xFF4), {}},
        {"too many clusters for FAT32", 1'000'000, 1, DeviceOf(1'000'000 + 0x0FFFFFF4), {}},
        {"the region's end bounds the clusters", 200'000, 1, region, {kFat32, 200'000, 1563}},
        {"a cluster size of 0", 10'000, 0, DeviceOf(10'000 + 0x20000), {}},
        {"a data start past the region's end", 10'000, 1, DeviceOf(9'000), {}},
        {"a data start before the device", -10, 1, DeviceOf(0x20000), {}},
        {"more clusters than 32 bits hold", 10'000, 1, DeviceOf(kMaxU64), {}},
        {"a sector size of 0 counts as 512",
         10'000,
         1,
         DeviceOf(10'000 + 0x20000, 0),
         {kFat32, 0x20000, 1024}},
        {"a hostile sector size",
         1'000,
         1,
         DeviceOf(1'000 + 0x20000, 0x80000000u),
         {kFat32, 0x20000, 1}},
    };
    for (const Case& c : cases) {
        const LayoutEstimate got = EstimateLayout(c.dataStart, c.spc, c.bounds);
        EXPECT_EQ(got.fatType, c.expected.fatType) << c.name;
        EXPECT_EQ(got.clusters, c.expected.clusters) << c.name;
        EXPECT_EQ(got.fatSize, c.expected.fatSize) << c.name;
    }
}

// The device grows with the cluster size, so the cluster count stays 0x20000 for each power of two
// from 1 to 128. The FAT size and the volume start must therefore not move either.
TEST(DotClusterCandidate, ClusterTwoStartsTheDataAreaForEveryClusterSize) {
    constexpr i64 kDot = 20'000;
    for (u32 spc = 1; spc <= 128; spc *= 2) {
        const auto candidate =
            CandidateFromDotCluster(kDot, 2, spc, DeviceOf(kDot + u64{0x20000} * spc));
        ASSERT_NE(candidate, nullptr) << spc;
        EXPECT_EQ(candidate->dataStartSector, u64{kDot}) << spc;
        EXPECT_EQ(candidate->fatType, kFat32) << spc;
        EXPECT_EQ(candidate->clusterCount, 0x20000u) << spc;
        EXPECT_EQ(candidate->sectorsPerFat, 1024u) << spc;
        // The volume start is reckoned backwards from the data area: two FATs of 1024 sectors and
        // one reserved sector. Here that gives 20'000 - 2048 - 1 = 17'951.
        EXPECT_EQ(candidate->startSector, u64{kDot - 2 * 1024 - 1}) << spc;
        // The total counts from the volume start, not from the data area, so the boot sector and
        // both FATs are added to the clusters.
        EXPECT_EQ(candidate->totalSectors, u64{0x20000} * spc + 1 + 2 * 1024) << spc;
        EXPECT_EQ(candidate->sectorsPerCluster, spc);
        EXPECT_EQ(candidate->reservedSectors, 1u);
        EXPECT_EQ(candidate->rootCluster, 2u);
        EXPECT_EQ(candidate->evidenceFlags, u32{kEvidenceDirectories});
    }
}

// Clusters are numbered from 2, so cluster 10 lies 8 x 4 = 32 sectors into the data area. On FAT16
// the fixed root directory sits between the FATs and the data, which moves the volume start back
// by its sectors as well.
TEST(DotClusterCandidate, Fat16LeavesRoomForTheRootDirectory) {
    // Cluster 10 of 4 sectors at 632: the data area starts at 600.
    const auto candidate = CandidateFromDotCluster(632, 10, 4, DeviceOf(600 + 0x8000 * 4));
    ASSERT_NE(candidate, nullptr);
    EXPECT_EQ(candidate->fatType, kFat16);
    EXPECT_EQ(candidate->dataStartSector, 600u);
    EXPECT_EQ(candidate->sectorsPerFat, 128u);
    // On FAT16 the root has no cluster, and this field carries the length of the root directory
    // instead. Code that reads it has to look at `fatType` first.
    EXPECT_EQ(candidate->rootCluster, 32u);  // root sectors: 512 entries of 32 bytes
    // 257 is the reserved sector plus two FATs of 128 sectors, 32 the root directory: the volume
    // starts at sector 311.
    EXPECT_EQ(candidate->startSector, 600u - 257 - 32);
    EXPECT_EQ(candidate->totalSectors, 0x8000u * 4 + 1 + 256 + 32);
}

// Cluster numbers below 2 have no place in the data area, and a cluster size of 0 gives no
// distance to go back. Cluster 1000 of 8 sectors found at sector 100 would put the data start at
// 100 - 998 x 8 = -7884.
TEST(DotClusterCandidate, ImpossibleGeometryGivesNone) {
    struct Case {
        const char* name;
        i64 sector;
        u32 cluster;
        u32 spc;
    } const cases[] = {
        {"cluster 0", 20'000, 0, 1},
        {"cluster 1", 20'000, 1, 1},
        {"cluster size 0", 20'000, 2, 0},
        {"the data area would start before the device", 100, 1000, 8},
        {"a data area too small for any FAT", 20'000, 0x20000, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CandidateFromDotCluster(c.sector, c.cluster, c.spc, DeviceOf(20'000 + 0x20000)),
                  nullptr)
            << c.name;
    }
}

// F = 0x1000 sectors: spc = (device sectors x 4) / (512 x F) = device sectors / 0x80000.
TEST(FatPairCandidate, ClusterSizeComesFromTheDeviceSize) {
    // 0x1000 sectors of 128 four-byte entries address 0x80000 clusters, which is why each device
    // size below is a multiple of 0x80000 or falls just short of it.
    constexpr u64 kF = 0x1000;
    struct Case {
        const char* name;
        u64 deviceSectors;
        // The quotient must end as a power of two up to 128. An odd quotient above 1 is raised by
        // one first: 3 becomes 4 and passes, 5 becomes 6 and fails. One sector short of 0x80000
        // the quotient is 0, which is refused too.
        u32 spc;  // 0: no candidate
    } const cases[] = {
        {"0x800000 sectors", 0x800000, 16},
        {"one sector per cluster", 0x80000, 1},
        {"odd 3 is raised to 4", 3 * 0x80000, 4},
        {"odd 5 is raised to 6 and refused", 5 * 0x80000, 0},
        {"beyond 128 is refused", 256 * 0x80000, 0},
        {"a device too small for the FAT", 0x7FFFF, 0},
        {"a device that does not know its size", 0, 0},
        {"a device of 2^64 sectors", kMaxU64, 0},
    };
    for (const Case& c : cases) {
        const auto candidate = CandidateFromFatPair({32, 32 + kF}, {}, DeviceOf(c.deviceSectors));
        if (c.spc == 0) {
            EXPECT_EQ(candidate, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(candidate, nullptr) << c.name;
        EXPECT_EQ(candidate->sectorsPerCluster, c.spc) << c.name;
    }
}

// Without an FSInfo sector nothing tells how many reserved sectors precede the first FAT, so the
// candidate claims none and starts at the FAT itself. The distance between the two starts is the
// FAT size, and the data area follows the second copy at 5000 + 8192 = 13'192.
TEST(FatPairCandidate, WithoutFsInfoTheVolumeStartsAtTheFirstFat) {
    const auto candidate = CandidateFromFatPair({5000, 5000 + 0x1000}, {}, DeviceOf(0x800000));
    ASSERT_NE(candidate, nullptr);
    EXPECT_EQ(candidate->startSector, 5000u);
    EXPECT_EQ(candidate->reservedSectors, 0u);
    EXPECT_EQ(candidate->dataStartSector, 5000u + 2 * 0x1000);
    EXPECT_EQ(candidate->sectorsPerFat, 0x1000u);
    // The count comes from the entries the FAT can hold, 0x80000 here, and not from the sectors
    // left behind the data start.
    EXPECT_EQ(candidate->clusterCount, 0x1000u * 512 / 4);
    EXPECT_EQ(candidate->totalSectors, 0x800000u - 5000);
    EXPECT_EQ(candidate->fatType, kFat32);
    EXPECT_EQ(candidate->rootCluster, 2u);
    EXPECT_EQ(candidate->evidenceFlags, u32{kEvidenceFirstFat});
}

// The volume start is the sector before the FSInfo sector, provided that the first FAT then lies
// within 0xFFFF sectors of it, the largest value of the 16-bit reserved field. Otherwise the start
// falls back to the first FAT. FSInfo at 70'001 gives a start of 70'000 and 32 reserved sectors.
TEST(FatPairCandidate, AnFsInfoSectorMarksTheVolumeStart) {
    constexpr i64 kFirstFat = 70'032;
    const std::set<i64> fats = {kFirstFat, kFirstFat + 0x1000};
    struct Case {
        const char* name;
        std::set<i64> fsInfo;
        u64 start;
    } const cases[] = {
        {"one sector after the boot sector", {70'001, 80'000}, 70'000},
        {"0xFFFF reserved sectors", {kFirstFat - 0xFFFF + 1}, kFirstFat - 0xFFFF},
        {"more reserved sectors than a volume has", {0}, kFirstFat},
        {"past the first FAT: not this volume's", {71'000}, kFirstFat},
    };
    for (const Case& c : cases) {
        const auto candidate = CandidateFromFatPair(fats, c.fsInfo, DeviceOf(0x800000));
        ASSERT_NE(candidate, nullptr) << c.name;
        EXPECT_EQ(candidate->startSector, c.start) << c.name;
        // On a fallback the start equals the first FAT, so this expects 0 reserved sectors.
        EXPECT_EQ(candidate->reservedSectors, kFirstFat - c.start) << c.name;
        EXPECT_EQ(candidate->totalSectors, 0x800000 - c.start) << c.name;
    }
}

// The region ends at 0x100000 + 0x200000 = 0x300000, well before the device does. The volume is
// cut there and keeps 0x180000 sectors from its first FAT on.
TEST(FatPairCandidate, TheScannedRegionEndsTheVolume) {
    ScanBounds bounds = DeviceOf(0x800000);
    bounds.rangeStart = 0x100000;
    bounds.rangeLength = 0x200000;
    const auto candidate = CandidateFromFatPair({0x180000, 0x181000}, {}, bounds);
    ASSERT_NE(candidate, nullptr);
    EXPECT_EQ(candidate->totalSectors, 0x300000u - 0x180000);

    bounds.rangeStart = 0;
    bounds.rangeLength = 0x100000;  // ends before the FATs
    EXPECT_EQ(CandidateFromFatPair({0x180000, 0x181000}, {}, bounds), nullptr);
}

// Two starts are needed, since their distance is the FAT size. One start gives no distance, three
// leave it open which two belong together, and a negative one lies before the device.
TEST(FatPairCandidate, OnlyAPairOfSaneStartsCounts) {
    const ScanBounds device = DeviceOf(kMaxU64);
    EXPECT_EQ(CandidateFromFatPair({100}, {}, device), nullptr);
    EXPECT_EQ(CandidateFromFatPair({100, 200, 300}, {}, device), nullptr);
    EXPECT_EQ(CandidateFromFatPair({-100, 0}, {}, device), nullptr);
    // A FAT of 2^40 sectors holds more entries than 32 bits count.
    const i64 far = i64{1} << 40;
    // The device is large enough for a valid cluster size: 2^40 sectors hold 2^47 entries, and
    // 2^50 / 2^47 = 8 sectors per cluster. The refusal thus has to come from the entry count.
    ScanBounds huge = DeviceOf(u64{1} << 50);
    EXPECT_EQ(CandidateFromFatPair({0, far}, {}, huge), nullptr);
}

// A volume freshly made by mkfs.fat; empty when it could not be made.
std::vector<u8> MkfsImage(testing::FatKind kind, u32 sizeKb,
                          const std::vector<std::string>& options) {
    testing::TempDir dir;
    testing::MtoolsVolume volume(dir.File("volume.img"));
    if (!volume.Format(kind, sizeKb, options)) {
        return {};
    }
    // The bytes are copied out while `dir` is still in scope, so the caller's image does not
    // depend on the temporary file.
    const std::string bytes = testing::ReadFileBytes(volume.image());
    return {bytes.begin(), bytes.end()};
}

// The candidate must describe the volume the boot sector describes.
void ExpectMatchesBootSector(const std::vector<u8>& image, u64 volumeStart, const char* name) {
    // The boot sector is taken from the start of the image whatever `volumeStart` says; that value
    // just shifts the expected absolute sectors. A failed ASSERT in here leaves this helper, not
    // the test that called it.
    BootSectorInfo boot(image.data(), 512);
    ASSERT_NE(RecogniseBootSector(boot), kNoFileSystem) << name;
    const VolumeGeometry geometry = ComputeGeometry(boot, volumeStart);
    const auto candidate =
        CandidateFromBootSector(boot, volumeStart, false, volumeStart + image.size() / 512);
    ASSERT_NE(candidate, nullptr) << name;
    EXPECT_EQ(candidate->fatType, geometry.fatType) << name;
    EXPECT_EQ(candidate->startSector, volumeStart) << name;
    EXPECT_EQ(candidate->dataStartSector, geometry.firstDataSector) << name;
    EXPECT_EQ(candidate->sectorsPerCluster, geometry.sectorsPerCluster) << name;
    EXPECT_EQ(candidate->sectorsPerFat, geometry.sectorsPerFat) << name;
    EXPECT_EQ(candidate->reservedSectors, geometry.reservedSectors) << name;
    EXPECT_EQ(candidate->totalSectors, geometry.totalSectors) << name;
    EXPECT_EQ(candidate->clusterCount, geometry.ClusterCount()) << name;
    // The candidate has one field for both roots: the first cluster on FAT32, the number of root
    // directory sectors on FAT16.
    const u32 root = geometry.fatType == kFat32 ? geometry.rootCluster : geometry.rootDirSectors;
    EXPECT_EQ(candidate->rootCluster, root) << name;
    const u32 evidence = geometry.fatType == kFat32 ? kEvidenceFat32Boot : kEvidenceFat16Boot;
    EXPECT_EQ(candidate->evidenceFlags, evidence) << name;
}

// A stick of 64000 sectors whose only directory opens the data area at sector 164: each
// cluster size gives a guess, and FAT copies of 64 sectors at 4 and 68 (a 32-sector root
// directory between them and the data) fit the 4-sector guess alone.
TEST(Fat16PairFit, OnlyTheClusterSizeTheFatsSizeAddressesTakesThePair) {
    // From sector 164 to the end there are 63'836 sectors. Clusters of 4 make 15'959 of them,
    // whose 2-byte entries need 63 sectors, close to the pair's 64. Clusters of 2 need about 125
    // sectors and clusters of 8 about 32. At 16 sectors just 3989 clusters remain, below the 4085
    // where FAT16 begins.
    const ScanBounds stick = DeviceOf(64000);
    const FatCopyStarts pair{4, 68};
    // From 16 sectors on, the stick holds too few clusters for FAT16.
    for (u32 spc = 1; spc <= 8; spc *= 2) {
        SCOPED_TRACE(spc);
        // A fresh guess for each size, because adopting a pair changes the candidate in place.
        auto guess = CandidateFromDotCluster(164, 2, spc, stick);
        ASSERT_NE(guess, nullptr);
        ASSERT_EQ(guess->fatType, kFat16);
        const bool fits = AdoptFat16Pair(*guess, pair, 512);
        EXPECT_EQ(fits, spc == 4);
        if (fits) {
            // The first FAT copy lies right behind the reserved sectors, so the volume start and
            // the reserved count must add up to the pair's first sector.
            EXPECT_EQ(guess->startSector + guess->reservedSectors, 4u);
            EXPECT_EQ(guess->sectorsPerFat, 64u);
            EXPECT_EQ(guess->rootCluster, 32u);  // root directory sectors, on FAT16
            EXPECT_EQ(guess->evidenceFlags & kEvidenceBothFats, u32{kEvidenceBothFats});
            EXPECT_LE(guess->startSector + guess->totalSectors, 64000u);
        }
    }
}

// The data area starts at 164. FATs at 40 and 104 are 64 sectors long, so the second would end at
// 168, inside the data. Starts in the wrong order or equal give a FAT size of -64 or 0.
TEST(Fat16PairFit, FatsThatDoNotEndBeforeTheDataAreaAreNotItsOwn) {
    const ScanBounds stick = DeviceOf(64000);
    struct Case {
        const char* name;
        FatCopyStarts pair;
    };
    const Case cases[] = {
        {"the second FAT runs into the data area", {40, 104}},
        {"a root directory of more than 2048 entries in between", {-60, 4}},
        {"a pair out of order", {68, 4}},
        {"one start twice", {68, 68}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto guess = CandidateFromDotCluster(164, 2, 4, stick);
        ASSERT_NE(guess, nullptr);
        // A refused pair must leave the evidence as it was, or the guess would claim FATs that are
        // not its own.
        const u32 flagsBefore = guess->evidenceFlags;
        EXPECT_FALSE(AdoptFat16Pair(*guess, c.pair, 512));
        EXPECT_EQ(guess->evidenceFlags, flagsBefore);
    }
}

TEST(BootSectorCandidate, MatchesWhatMkfsWrote) {
    // GTEST_SKIP returns from the test body, so a machine without the tool reports a skip rather
    // than failing on an empty image.
    if (!testing::MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat is not installed";
    }
    struct Case {
        const char* name;
        testing::FatKind kind;
        u32 sizeKb;
        std::vector<std::string> options;
    } const cases[] = {
        {"FAT32", testing::FatKind::Fat32, 40 * 1024, {}},
        {"FAT32 of 8-sector clusters", testing::FatKind::Fat32, 300 * 1024, {"-s", "8"}},
        {"FAT16", testing::FatKind::Fat16, 16 * 1024, {}},
    };
    for (const Case& c : cases) {
        const std::vector<u8> image = MkfsImage(c.kind, c.sizeKb, c.options);
        ASSERT_FALSE(image.empty()) << c.name;
        ExpectMatchesBootSector(image, 0, c.name);
        // The same image placed 2048 sectors into a device: absolute sectors must move by 2048
        // while sizes and counts stay the same.
        ExpectMatchesBootSector(image, 2048, c.name);
    }
}

// Each case takes a valid boot sector and spoils one thing: a field, the FAT type it is read as,
// or its place on the device. A FAT size of 1 sector, for instance, holds 128 FAT32 entries, far
// fewer than the volume has clusters.
TEST(BootSectorCandidate, FieldsThatDisagreeGiveNone) {
    if (!testing::MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat is not installed";
    }
    const std::vector<u8> fat32 = MkfsImage(testing::FatKind::Fat32, 40 * 1024, {});
    const std::vector<u8> fat16 = MkfsImage(testing::FatKind::Fat16, 16 * 1024, {});
    ASSERT_FALSE(fat32.empty());
    ASSERT_FALSE(fat16.empty());
    const u64 sectors32 = fat32.size() / 512;
    struct Case {
        const char* name;
        // A reference, so both images have to outlive the table.
        const std::vector<u8>& image;
        u32 fatType;
        std::size_t offset;  // of the field patched, with `width` bytes of `value`
        // A width of 0 patches nothing; such a case rests on its type or its position alone.
        int width;
        u32 value;
        u64 volumeStart;
        u64 deviceSectors;
    } const cases[] = {
        {"no sectors per cluster", fat32, kFat32, 13, 1, 0, 0, sectors32},
        {"a FAT too small for the clusters", fat32, kFat32, 36, 4, 1, 0, sectors32},
        {"a FAT larger than the volume", fat32, kFat32, 36, 4, 0xFFFFFFFF, 0, sectors32},
        {"a root cluster past the last cluster", fat32, kFat32, 44, 4, 0x7FFFFFFF, 0, sectors32},
        {"no total sectors", fat32, kFat32, 32, 4, 0, 0, sectors32},
        {"too many clusters for FAT16", fat16, kFat16, 22, 2, 0xFFFF, 0, 0},
        {"a FAT16 volume read as FAT32", fat16, kFat32, 13, 0, 0, 0, 0},
        {"FAT12 fields on a FAT16 volume", fat16, kFat12, 13, 0, 0, 0, 0},
        {"a type that is not FAT", fat32, kNoFileSystem, 13, 0, 0, 0, sectors32},
        {"a volume starting past the device's end", fat32, kFat32, 13, 0, 0, sectors32, sectors32},
    };
    for (const Case& c : cases) {
        // A new copy of the first sector per case keeps one patch from reaching the next case.
        std::vector<u8> image(c.image.begin(), c.image.begin() + 512);
        for (int i = 0; i < c.width; ++i) {
            // Boot sector fields are little-endian, so the lowest byte goes first: 0x7FFFFFFF at
            // offset 44 is stored as FF FF FF 7F.
            image[c.offset + i] = static_cast<u8>(c.value >> (8 * i));
        }
        // The type is handed in instead of being recognised, since some cases need one that
        // contradicts the sector.
        const BootSectorInfo boot(image.data(), 512, c.fatType);
        EXPECT_EQ(CandidateFromBootSector(boot, c.volumeStart, false, c.deviceSectors), nullptr)
            << c.name;
    }
}

TEST(BootSectorCandidate, TheDeviceCutsTheVolumeAndABackupIsMarked) {
    if (!testing::MtoolsVolume::ToolsAvailable()) {
        GTEST_SKIP() << "mkfs.fat is not installed";
    }
    const std::vector<u8> image = MkfsImage(testing::FatKind::Fat32, 40 * 1024, {});
    ASSERT_FALSE(image.empty());
    BootSectorInfo boot(image.data(), 512);
    ASSERT_EQ(RecogniseBootSector(boot), kFat32);
    const u64 declared = boot.TotalSectors();

    // The device ends 4096 sectors before the declared volume does. Had the boot sector declared
    // 80'000, the device would end at 76'004 and 75'904 sectors would remain from sector 100 on.
    // The data start depends on the boot sector's fields and must not move with the cut.
    const auto cut = CandidateFromBootSector(boot, 100, true, 100 + declared - 4096);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->totalSectors, declared - 4096);
    EXPECT_EQ(cut->evidenceFlags, u32{kEvidenceFat32BackupBoot});
    EXPECT_EQ(cut->dataStartSector, ComputeGeometry(boot, 100).firstDataSector);

    // A device size of 0 means unknown, so the declared total stands uncut.
    const auto unknownDevice = CandidateFromBootSector(boot, 100, false, 0);
    ASSERT_NE(unknownDevice, nullptr);
    EXPECT_EQ(unknownDevice->totalSectors, declared);
}

}  // namespace
}  // namespace fatsift
