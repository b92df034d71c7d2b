/*
 * Calls CFATQuickSearch::VerifyPartition directly to see which proposed start sectors it accepts
 * as FAT32 and what it writes into the candidate. Verify supplies the boot sector bytes as a
 * separate copy, while the device is there for the call to look up the backup boot sector and the
 * FAT. Tests damage one or both of these in the device before verifying.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "quick/fat_quick_search.h"
#include "support/image_builder.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::MemoryDevice;

// Sector gives a view of the device's own memory, so the wipe changes what later reads return.
void ZeroSector(MemoryDevice& device, u64 sector) {
    std::span<u8> bytes = device.Sector(sector);
    std::fill(bytes.begin(), bytes.end(), 0);
}

struct Verdict {
    bool accepted;
    PartitionCandidate candidate;
};

// Proposes a start and passes along whatever that sector holds. The candidate comes back even
// after a refusal, so tests can see whether it was changed.
Verdict Verify(MemoryDevice& device, u64 proposedStart) {
    CFATQuickSearch searcher;
    PartitionCandidate candidate;
    candidate.startSector = proposedStart;
    const std::vector<u8> boot(device.Sector(proposedStart).begin(),
                               device.Sector(proposedStart).end());
    const bool accepted = searcher.VerifyPartition(&device, boot.data(), 0, &candidate);
    return {accepted, candidate};
}

TEST(VerifyPartition, AcceptsFat32ByItsBackupBootSector) {
    MemoryDevice device = FatImageBuilder::Fat32().Device();
    const Verdict verdict = Verify(device, 0);
    EXPECT_TRUE(verdict.accepted);
    EXPECT_EQ(verdict.candidate.type, 2u);
    EXPECT_EQ(verdict.candidate.startSector, 0u);
    EXPECT_EQ(verdict.candidate.sectorCount, 2048u);
}

TEST(VerifyPartition, AcceptsFat32ByItsFirstFatWhenTheBackupIsGone) {
    MemoryDevice device = FatImageBuilder::Fat32().Device();
    // Leaves a readable but zeroed backup. That is not enough to refuse the volume as long as the
    // first FAT is in place.
    ZeroSector(device, 6);
    EXPECT_TRUE(Verify(device, 0).accepted);
}

TEST(VerifyPartition, RefusesFat32WithNeitherBackupNorFat) {
    FatImageBuilder builder = FatImageBuilder::Fat32();
    MemoryDevice device = builder.Device();
    ZeroSector(device, 6);
    // The second FAT copy stays intact and does not rescue the volume: the first copy is the one
    // that counts.
    ZeroSector(device, builder.FatSector(0));
    EXPECT_FALSE(Verify(device, 0).accepted);
}

// The host proposed sector 6, which holds the backup boot sector: sector 12 is no boot
// sector and 6 + reserved holds no FAT, but the FAT that 0 + reserved names is there.
TEST(VerifyPartition, MovesAStartAtTheBackupBootSectorBackBySix) {
    MemoryDevice device = FatImageBuilder::Fat32().Device();
    const Verdict verdict = Verify(device, 6);
    EXPECT_TRUE(verdict.accepted);
    // The candidate is corrected in place, 6 - 6 = 0, so a caller must take the start from it
    // after the call and not reuse its own proposal.
    EXPECT_EQ(verdict.candidate.startSector, 0u);
}

TEST(VerifyPartition, RefusesWhatIsNotFat32) {
    MemoryDevice fat16 = FatImageBuilder::Fat16().Device();
    EXPECT_FALSE(Verify(fat16, 0).accepted);

    MemoryDevice fat32 = FatImageBuilder::Fat32().Device();
    CFATQuickSearch searcher;
    PartitionCandidate candidate;
    // A valid boot sector, so that the null device is the sole reason for the first refusal below;
    // the second swaps the roles.
    const std::vector<u8> boot(fat32.Sector(0).begin(), fat32.Sector(0).end());
    EXPECT_FALSE(searcher.VerifyPartition(nullptr, boot.data(), 0, &candidate));
    EXPECT_FALSE(searcher.VerifyPartition(&fat32, nullptr, 0, &candidate));
}

TEST(VerifyPartition, AFailedReadRefuses) {
    MemoryDevice device = FatImageBuilder::Fat32().Device();
    // A read error at the backup differs from a zeroed backup: it refuses the volume at once,
    // although the first FAT is intact and would have been accepted.
    device.FailReadsAt(6);
    const Verdict verdict = Verify(device, 0);
    EXPECT_FALSE(verdict.accepted);
    // The type stays 0 after the failed read; an accepted candidate has 2.
    EXPECT_EQ(verdict.candidate.type, 0u);
}

}  // namespace
}  // namespace fatsift
