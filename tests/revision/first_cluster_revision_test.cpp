#include "revision/first_cluster_revision.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fat/directory_entry.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_codes.h"
#include "support/image_builder.h"
#include "support/memory_device.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::MemoryDevice;
using testing::ShortEntryBytes;

constexpr u32 kSectorsPerCluster = 1;
constexpr u64 kDataStart = 100;

TEST(FirstClusterRevisionSetup, OnlyFat32VolumesAreRevised) {
    MemoryDevice device(std::vector<u8>(512 * 16));
    device.ReportSectorCount(u64{3} * 65536 + 5);

    SetNextClusterHint(0x1234);
    FirstClusterRevision fat16(kFat16, &device, kSectorsPerCluster, kDataStart, 512);
    EXPECT_FALSE(fat16.enabled());
    EXPECT_TRUE(fat16.probes().knownTypeNames.empty());
    EXPECT_EQ(NextClusterHint(), 0x1234u);

    FirstClusterRevision fat32(kFat32, &device, kSectorsPerCluster, kDataStart, 512);
    EXPECT_TRUE(fat32.enabled());  // no Config.dat: the setting's default
    EXPECT_FALSE(fat32.probes().knownTypeNames.empty());
    EXPECT_EQ(NextClusterHint(), 0u);
    EXPECT_EQ(fat32.probes().groupCount, 4u);
    EXPECT_EQ(fat32.probes().clusterLimit, u64{3} * 65536 + 5);

    // On FAT16 even an entry with a high word keeps its cluster as stored.
    auto entry = ShortEntryBytes("\xE5OO.JPG", kAttrArchive, 0x00021234, 1000);
    CFATFileProperties properties;
    properties.SetName("#OO.JPG");
    u32 expected = 7;
    const RevisedCluster result = fat16.Revise(entry, properties, {7, false, expected});
    EXPECT_EQ(result.cluster, 0x00021234u);
    EXPECT_TRUE(result.confirmed);
    EXPECT_EQ(properties.GetFirstCluster(), 0x00021234u);
    EXPECT_EQ(expected, 7u);
}

// Entries of a type no probe can confirm, so the revision falls back on where the directory
// and the files before it lie.
struct FallbackCase {
    const char* name;
    bool deletedEntry;
    u32 ownCluster;
    bool marked;
    u32 expectedNext;
    u64 hint;
    u64 deviceSectors;
    u32 cluster;
    bool confirmed;
    u32 expectedNextAfter;
    u64 hintAfter;
};

class RevisionFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(RevisionFallback, ChoosesTheClusterFromTheDirectory) {
    const FallbackCase& c = GetParam();
    MemoryDevice device(std::vector<u8>(512 * 16));
    device.ReportSectorCount(c.deviceSectors);
    FirstClusterRevision revision(kFat32, &device, kSectorsPerCluster, kDataStart, 512);
    revision.SetEnabled(true);
    SetNextClusterHint(c.hint);

    // 1000 bytes: two clusters of 512.
    auto entry =
        ShortEntryBytes(c.deletedEntry ? "\xE5OO.XYZ" : "FOO.XYZ", kAttrArchive, 0x1234, 1000);
    CFATFileProperties properties;
    properties.SetName(c.deletedEntry ? "#OO.XYZ" : "FOO.XYZ");
    properties.SetSize(1000);
    u32 expectedNext = c.expectedNext;

    const RevisedCluster result =
        revision.Revise(entry, properties, {c.ownCluster, c.marked, expectedNext});
    EXPECT_EQ(result.cluster, c.cluster);
    EXPECT_EQ(result.confirmed, c.confirmed);
    EXPECT_EQ(properties.GetFirstCluster(), c.cluster);
    EXPECT_EQ(EntryFirstCluster(entry), c.cluster);  // the entry now names it too
    EXPECT_EQ(expectedNext, c.expectedNextAfter);
    EXPECT_EQ(NextClusterHint(), c.hintAfter);
    EXPECT_EQ(revision.probes().currentExtension, c.deletedEntry ? "XYZ" : "");
}

constexpr u64 kLargeDevice = 0x1000000;

INSTANTIATE_TEST_SUITE_P(Entries, RevisionFallback,
                         ::testing::Values(
                             // The directory's group, which the expected cluster shares.
                             FallbackCase{"DirectoryInAHighGroup", true, 0x20010, false, 0x20010, 0,
                                          kLargeDevice, 0x21234, false, 0x21236, 0x21236},
                             FallbackCase{"DirectoryInTheFirstGroup", true, 2, false, 2, 0,
                                          kLargeDevice, 0x1234, false, 0x1236, 0},
                             // The files before it moved on to another group.
                             FallbackCase{"ExpectedInAnotherGroup", true, 0x20010, false, 0x30000,
                                          0, kLargeDevice, 0x31234, false, 0x31236, 0x31236},
                             // A deleted generated folder tells nothing; the hint's group does.
                             FallbackCase{"BelowTheHint", true, 0, true, 0, 0x50000, kLargeDevice,
                                          0x51234, false, 0x51236, 0x51236},
                             FallbackCase{"NothingToGoBy", true, 0, true, 0, 0, kLargeDevice,
                                          0x1234, false, 0x1236, 0},
                             // A live entry keeps its cluster.
                             FallbackCase{"LiveEntry", false, 0x20010, false, 0x20010, 0,
                                          kLargeDevice, 0x1234, true, 0x20010, 0},
                             // A cluster beyond the device's clusters falls back to the stored one.
                             FallbackCase{"BeyondTheDevice", true, 0x20010, false, 0x20010, 0,
                                          0x20000, 0x1234, false, 0x21236, 0x21236}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fatsift
