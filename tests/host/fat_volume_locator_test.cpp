/*
 * Runs CheckFatVolume on disks built in memory, where a FAT16 or FAT32 volume sits behind 100
 * zeroed sectors or is left out. Each table case builds and damages its own disk, then compares
 * the reported outcome, file system type, start sector and flags, with one searcher shared as the
 * verifier. A second test passes a start that points at the backup boot sector and expects the
 * real start back.
 */
#include "host/fat_volume_locator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fatsift/boot_sector.h"
#include "fatsift/fatsift.h"
#include "support/image_builder.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::MemoryDevice;

constexpr u64 kVolumeStart = 100;

struct SearcherDeleter {
    void operator()(IQuickFileSystemSearchController* searcher) const { delete searcher; }
};

// The factory hands its object back through the pointer argument. If it leaves that null, the
// returned unique_ptr is null too, which the table test rules out before it dereferences it.
std::unique_ptr<IQuickFileSystemSearchController, SearcherDeleter> Verifier() {
    IQuickFileSystemSearchController* searcher = nullptr;
    QvCreateFATQuickSearcher(&searcher);
    return std::unique_ptr<IQuickFileSystemSearchController, SearcherDeleter>(searcher);
}

// A disk whose volume starts at kVolumeStart, after zeroed sectors.
MemoryDevice DiskWith(FatImageBuilder volume) {
    // 100 sectors of 512 bytes put the volume's sector 0 at byte 51,200, so a check that reads
    // from the disk's start instead of the given one meets only zeros.
    std::vector<u8> bytes(kVolumeStart * 512, 0);
    bytes.insert(bytes.end(), volume.bytes().begin(), volume.bytes().end());
    return MemoryDevice(std::move(bytes));
}

// volumeSector counts from the volume's start, so 0 clears disk sector 100.
void Zero(MemoryDevice& disk, u64 volumeSector) {
    std::span<u8> sector = disk.Sector(kVolumeStart + volumeSector);
    std::fill(sector.begin(), sector.end(), 0);
}

TEST(CheckFatVolume, Outcomes) {
    struct Case {
        std::string name;
        std::function<MemoryDevice()> disk;
        FatCheckOutcome outcome;
        u32 fatType;
        bool backup;
    };
    const Case cases[] = {
        {"Fat16", [] { return DiskWith(FatImageBuilder::Fat16()); }, FatCheckOutcome::kFound,
         kFat16, false},
        {"Fat32", [] { return DiskWith(FatImageBuilder::Fat32()); }, FatCheckOutcome::kFound,
         kFat32, false},
        {"Fat16WithoutFats",
         [] {
             // DiskWith takes the builder by value, so volume stays usable here to tell where its
             // FATs lie.
             FatImageBuilder volume = FatImageBuilder::Fat16();
             MemoryDevice disk = DiskWith(volume);
             Zero(disk, volume.FatSector(0));
             Zero(disk, volume.FatSector(1));
             return disk;
         },
         FatCheckOutcome::kFatsNotFound, kFat16, false},
        {"Fat32WithoutBackupOrFat",
         [] {
             FatImageBuilder volume = FatImageBuilder::Fat32();
             MemoryDevice disk = DiskWith(volume);
             Zero(disk, kBackupBootSector);
             Zero(disk, volume.FatSector(0));
             return disk;
         },
         FatCheckOutcome::kFatsNotFound, kFat32, false},
        {"Fat32ByItsBackup",
         [] {
             // Only the main boot sector is lost, so the volume is still found through its backup
             // copy and the backup flag is expected to be true.
             MemoryDevice disk = DiskWith(FatImageBuilder::Fat32());
             Zero(disk, 0);
             return disk;
         },
         FatCheckOutcome::kFound, kFat32, true},
        {"Zeroes", [] { return MemoryDevice(std::vector<u8>(4096 * 512)); },
         FatCheckOutcome::kNoBootSector, kNoFileSystem, false},
        {"UnreadableFirstSector",
         [] {
             // A sector that cannot be read has its own outcome, apart from one that reads but
             // holds no boot sector.
             MemoryDevice disk = DiskWith(FatImageBuilder::Fat16());
             disk.FailReadsAt(kVolumeStart);
             return disk;
         },
         FatCheckOutcome::kUnreadable, kNoFileSystem, false},
    };
    const auto verifier = Verifier();
    ASSERT_NE(verifier, nullptr);
    for (const Case& c : cases) {
        MemoryDevice disk = c.disk();
        const FatVolumeCheck check = CheckFatVolume(disk, kVolumeStart, *verifier);
        EXPECT_EQ(check.outcome, c.outcome) << c.name;
        EXPECT_EQ(check.fatType, c.fatType) << c.name;
        EXPECT_EQ(check.backupBootSector, c.backup) << c.name;
        EXPECT_EQ(check.volumeStart, kVolumeStart) << c.name;
        EXPECT_FALSE(check.startCorrected) << c.name;
    }
}

TEST(CheckFatVolume, StartAtTheBackupBootSectorMovesBack) {
    FatImageBuilder volume = FatImageBuilder::Fat32();
    MemoryDevice disk = DiskWith(volume);
    const auto verifier = Verifier();
    const FatVolumeCheck check = CheckFatVolume(disk, kVolumeStart + kBackupBootSector, *verifier);
    EXPECT_EQ(check.outcome, FatCheckOutcome::kFound);
    EXPECT_EQ(check.volumeStart, kVolumeStart);
    EXPECT_TRUE(check.startCorrected);
}

}  // namespace
}  // namespace fatsift
