#include "host/volume_start_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fatsift/fatsift.h"
#include "support/image_builder.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::FatLayout;

constexpr u32 kSector = 512;

// A disk of zeros except for the extents written; the zeros are holes that NextDataAt tells
// of, unless `tellsHoles` is off (as for a block device). Counts its reads.
class SparseSource : public ByteSource {
public:
    SparseSource(u64 size, bool tellsHoles) : size_(size), tellsHoles_(tellsHoles) {}

    void Write(u64 sector, const std::vector<u8>& bytes) { extents_[sector * kSector] = bytes; }

    long ReadAt(void* buffer, std::size_t size, u64 offset) override {
        ++reads_;
        if (offset >= size_) {
            return 0;
        }
        const u64 end = std::min<u64>(offset + size, size_);
        auto* out = static_cast<u8*>(buffer);
        std::memset(out, 0, end - offset);
        for (const auto& [start, bytes] : extents_) {
            const u64 from = std::max(start, offset);
            const u64 to = std::min<u64>(start + bytes.size(), end);
            if (from < to) {
                std::memcpy(out + (from - offset), bytes.data() + (from - start), to - from);
            }
        }
        return static_cast<long>(end - offset);
    }

    u64 NextDataAt(u64 offset) override {
        if (!tellsHoles_) {
            return offset;
        }
        for (const auto& [start, bytes] : extents_) {
            if (start + bytes.size() > offset) {
                return std::max(start, offset);
            }
        }
        return kNoDataAfter;
    }

    u64 reads() const { return reads_; }

private:
    u64 size_;
    bool tellsHoles_;
    std::map<u64, std::vector<u8>> extents_;
    u64 reads_ = 0;
};

struct SearcherDeleter {
    void operator()(IQuickFileSystemSearchController* searcher) const { delete searcher; }
};

std::unique_ptr<IQuickFileSystemSearchController, SearcherDeleter> Verifier() {
    IQuickFileSystemSearchController* searcher = nullptr;
    QvCreateFATQuickSearcher(&searcher);
    return std::unique_ptr<IQuickFileSystemSearchController, SearcherDeleter>(searcher);
}

std::vector<u8> Fat16Volume(u32 totalSectors = 4096) {
    FatLayout layout = FatImageBuilder::Fat16Layout();
    layout.totalSectors = totalSectors;
    return FatImageBuilder::Fat16(layout).bytes();
}

std::vector<u8> Fat32Volume() {
    return FatImageBuilder::Fat32().bytes();
}

void ZeroSector(std::vector<u8>& volume, u64 sector) {
    std::fill_n(volume.begin() + static_cast<std::ptrdiff_t>(sector * kSector), kSector, u8{0});
}

struct Found {
    u64 start;
    u32 type;
    bool backup;
    u64 sectors;

    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << "{" << f.start << ", type " << f.type << (f.backup ? ", backup" : "") << ", "
               << f.sectors << " sectors}";
}

std::vector<Found> FoundIn(const StartProbeResult& result) {
    std::vector<Found> found;
    for (const ProbedVolume& v : result.volumes) {
        found.push_back(
            {v.check.volumeStart, v.check.fatType, v.check.backupBootSector, v.sectorCount});
    }
    return found;
}

// A 64 MiB disk whose partition table is gone.
constexpr u64 kDiskSectors = u64{64} << 11;

struct Disk {
    std::shared_ptr<SparseSource> source;
    FileDevice device;

    explicit Disk(bool tellsHoles = true)
        : source(std::make_shared<SparseSource>(kDiskSectors * kSector, tellsHoles)),
          device(source, kSector, 0, kDiskSectors) {}
};

TEST(LikelyVolumeStarts, MiBAndCylinderBoundaries) {
    const std::vector<u64> starts = LikelyVolumeStarts(0, 40000, kSector);
    ASSERT_TRUE(std::is_sorted(starts.begin(), starts.end()));
    EXPECT_EQ(std::adjacent_find(starts.begin(), starts.end()), starts.end()) << "each once";
    const auto has = [&](u64 sector) {
        return std::binary_search(starts.begin(), starts.end(), sector);
    };
    // The first track, MiB boundaries, cylinders of 255 and 16 heads of 63 sectors and of 64
    // heads of 32, and the track after a cylinder boundary.
    for (const u64 sector : {0, 63, 2048, 4096, 16065, 16128, 1008, 32130, 2079}) {
        EXPECT_TRUE(has(sector)) << sector;
    }
    for (const u64 sector : {1, 6, 62, 2047, 16064, 39999}) {
        EXPECT_FALSE(has(sector)) << sector;
    }
    EXPECT_LT(starts.back(), 40000u);
    // Far fewer places than sectors: the probe stays cheap on any disk.
    EXPECT_LT(starts.size(), 40000u / 100);
}

TEST(LikelyVolumeStarts, RegionAndSectorSize) {
    EXPECT_EQ(LikelyVolumeStarts(2000, 60, kSector), (std::vector<u64>{2016, 2048}));
    // MiB boundaries of 4096-byte sectors.
    const std::vector<u64> large = LikelyVolumeStarts(0, 600, 4096);
    EXPECT_TRUE(std::binary_search(large.begin(), large.end(), 256u));
    EXPECT_TRUE(std::binary_search(large.begin(), large.end(), 512u));
    // At the top of the sector numbers nothing wraps around.
    const std::vector<u64> top = LikelyVolumeStarts(~u64{0} - 100000, 200000, kSector);
    EXPECT_FALSE(top.empty());
    EXPECT_TRUE(std::all_of(top.begin(), top.end(), [](u64 s) { return s >= ~u64{0} - 100000; }));
    EXPECT_TRUE(LikelyVolumeStarts(0, 0, kSector).empty());
}

// Volumes at a MiB boundary and at cylinder boundaries are found, one by its backup boot
// sector; a boot sector whose FATs are gone, a volume at no likely start and a boot sector
// inside a volume found are not.
TEST(ProbeLikelyStarts, FindsVolumesWhereTheyUsuallyStart) {
    u64 placesRead[2] = {0, 0};
    for (const bool tellsHoles : {true, false}) {
        SCOPED_TRACE(tellsHoles ? "holes told" : "holes not told");
        Disk disk(tellsHoles);
        disk.source->Write(2048, Fat16Volume(8192));
        disk.source->Write(4096, Fat16Volume());  // inside the volume at 2048
        disk.source->Write(16065, Fat32Volume());
        std::vector<u8> backupOnly = Fat32Volume();
        ZeroSector(backupOnly, 0);
        disk.source->Write(24192, backupOnly);  // 24 cylinders of 16 heads of 63 sectors
        std::vector<u8> noFats = Fat16Volume();
        for (const u64 fatSector : {1, 17}) {  // the first sector of each FAT copy
            ZeroSector(noFats, fatSector);
        }
        disk.source->Write(32768, noFats);
        disk.source->Write(50001, Fat16Volume());

        const auto verifier = Verifier();
        ASSERT_NE(verifier, nullptr);
        const StartProbeResult result = ProbeLikelyStarts(disk.device, 0, kDiskSectors, *verifier);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(FoundIn(result), (std::vector<Found>{{2048, kFat16, false, 8192},
                                                       {16065, kFat32, false, 2048},
                                                       {24192, kFat32, true, 2048}}));
        ASSERT_EQ(result.volumes.size(), 3u);
        EXPECT_EQ(result.volumes[2].bootBytes.size(), kSector);
        EXPECT_EQ(result.volumes[2].bootBytes[510], 0x55) << "the backup boot sector";
        placesRead[tellsHoles ? 0 : 1] = result.placesRead;
        if (tellsHoles) {
            EXPECT_LT(disk.source->reads(), 6 * result.placesRead) << "a few sectors a place";
        }
    }
    // Where holes are told, only the places whose sectors hold data are read.
    EXPECT_LT(placesRead[0], 100u);
    EXPECT_GT(placesRead[1], 8 * placesRead[0]);
}

TEST(ProbeLikelyStarts, RegionAndEnds) {
    Disk disk;
    disk.source->Write(2048, Fat16Volume());
    disk.source->Write(16065, Fat16Volume(12000));  // reaches past the region
    const auto verifier = Verifier();
    ASSERT_NE(verifier, nullptr);
    // A region from 4096 on leaves the first volume out and cuts the second at its end.
    EXPECT_EQ(FoundIn(ProbeLikelyStarts(disk.device, 4096, 20000, *verifier)),
              (std::vector<Found>{{16065, kFat16, false, 24096 - 16065}}));
    EXPECT_TRUE(ProbeLikelyStarts(disk.device, kDiskSectors, 10, *verifier).volumes.empty());
}

TEST(ProbeLikelyStarts, StopsWhenAsked) {
    Disk disk(false);
    disk.source->Write(kDiskSectors - 4096, Fat16Volume());
    const auto verifier = Verifier();
    ASSERT_NE(verifier, nullptr);
    u64 lastDone = 0;
    StartProbeHooks hooks;
    hooks.stopRequested = [] { return true; };
    hooks.progress = [&](u64 done, u64) { lastDone = done; };
    const StartProbeResult result =
        ProbeLikelyStarts(disk.device, 0, kDiskSectors, *verifier, hooks);
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(result.volumes.empty());
    EXPECT_LT(lastDone, kDiskSectors / 2);
}

}  // namespace
}  // namespace fatsift
