/*
 * Holds two ways of digesting a file's content against each other: RecoveryWriter hashes while it
 * writes the file, and ContentDigester reads the same runs from the device without writing. The
 * reference is a digest of the bytes that ended up on disk, so both must agree on what they do
 * with sparse runs, unreadable sectors, runs outside the device and runs that do not fit the size.
 * A second test checks that a stop request keeps the digester from reading at all.
 */
#include "host/content_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/recovery_writer.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::MemoryDevice;
using testing::ReadFileBytes;
using testing::TempDir;

constexpr u32 kSectorSize = 512;
// With data from sector 10 on, 90 sectors remain, which are 45 clusters or run starts 0 to 44. A
// run {44, 2} therefore has one cluster on the device and one beyond its end.
constexpr u64 kDeviceSectors = 100;
// Cluster 2 (run start 0) is sector 10; two sectors a cluster.
constexpr ClusterLayout kLayout{.firstDataSector = 10, .sectorsPerCluster = 2};
constexpr u64 kClusterBytes = 2 * kSectorSize;

MemoryDevice PatternDevice() {
    std::vector<u8> bytes(kDeviceSectors * kSectorSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Values run from 1 to 251, so no byte is zero and zero filling cannot pass for device
        // data. The step of 7 gives each of the 100 sectors a different first byte, so a sector
        // read from the wrong place changes the digest.
        bytes[i] = static_cast<u8>(((i / kSectorSize) * 7 + i % kSectorSize) % 251 + 1);
    }
    return MemoryDevice(std::move(bytes));
}

// Uses the same FileHasher as the code under test, so a comparison shows whether the right bytes
// were hashed, not whether the algorithms are correct.
FileDigests DigestOfBytes(const std::string& content) {
    FileHasher hasher({HashAlgorithm::kMd5, HashAlgorithm::kSha256});
    hasher.Begin();
    hasher.Add(0, {reinterpret_cast<const u8*>(content.data()), content.size()});
    return hasher.Finish(content.size());
}

// A listed digest must be the digest of the file `recover` writes, whatever the runs and the
// device do: each case is written by RecoveryWriter (digesting as it writes) and digested by
// ContentDigester from the device, and both must equal the digest of the bytes written.
TEST(ContentDigestTest, DigestsWhatRecoveryWritesAndWhatRecoveryDigests) {
    struct Case {
        const char* name;
        u64 size;
        std::vector<DataRun> runs;
        // These are device sectors, not clusters: run start 4 begins at 10 + 4 * 2 = 18, and
        // sector 13 is the second half of cluster 1.
        std::vector<u64> failingSectors;
        // Smaller than size when the runs give out early. An outside run at the end adds nothing,
        // but one followed by data keeps its place, so {500, 1}, {0, 1} still yields 2048 bytes.
        u64 expectedLength;
    };
    const u64 twoClusters = 2 * kClusterBytes;
    // In "HostileLength" the run claims 2^64 - 1 clusters, a count that overflows when turned into
    // bytes; the file size has to limit it to 1025 bytes.
    const Case cases[] = {
        {"WholeAndCutToSize", twoClusters + 300, {{0, 2}, {10, 1}}, {}, twoClusters + 300},
        {"UnreadableSectorInside", twoClusters, {{0, 2}}, {11}, twoClusters},
        {"UnreadableLastSector", twoClusters, {{0, 2}}, {13}, twoClusters},
        {"UnreadableOnlySector", 100, {{4, 1}}, {18}, 100},
        {"SparseInsideAndAtTheEnd",
         3 * kClusterBytes,
         {{0, 1}, {kSparseStart, 1}, {kSparseStart, 1}},
         {},
         3 * kClusterBytes},
        {"RunsEndBeforeTheSize", 5 * kClusterBytes, {{0, 1}, {3, 1}}, {}, twoClusters},
        {"RunOutsideTheDeviceThenData", twoClusters, {{500, 1}, {0, 1}}, {}, twoClusters},
        {"RunOutsideTheDeviceAtTheEnd", twoClusters, {{0, 1}, {500, 1}}, {}, kClusterBytes},
        {"RunCrossingTheDeviceEnd", twoClusters, {{44, 2}}, {}, kClusterBytes},
        {"NegativeStart", twoClusters, {{-7, 1}, {1, 1}}, {}, twoClusters},
        {"HostileLength", kClusterBytes + 1, {{0, ~u64{0}}}, {}, kClusterBytes + 1},
        {"Empty", 0, {{0, 1}}, {}, 0},
    };
    TempDir dir;
    RecoveryWriterOpenResult opened = RecoveryWriter::Open(dir.File("out"));
    ASSERT_NE(opened.writer, nullptr) << opened.error;
    // Shared by all cases and by both digesting paths, so state left over from one file would
    // spoil the digest of the next.
    FileHasher hasher({HashAlgorithm::kMd5, HashAlgorithm::kSha256});
    for (const Case& c : cases) {
        MemoryDevice device = PatternDevice();
        for (const u64 sector : c.failingSectors) {
            device.FailReadsAt(sector);
        }
        RecoveryItem item;
        item.name = c.name;
        item.size = c.size;
        item.runs = c.runs;
        const RecoveryOutcome written = opened.writer->Write(item, device, kLayout, &hasher);
        ASSERT_NE(written.status, RecoveryOutcome::Status::kFailed) << c.name;
        const std::string bytes = ReadFileBytes((fs::path(dir.File("out")) / written.path));
        ASSERT_EQ(bytes.size(), c.expectedLength) << c.name;
        const FileDigests expected = DigestOfBytes(bytes);

        EXPECT_EQ(written.digests.hex, expected.hex) << c.name;
        EXPECT_EQ(written.digests.length, c.expectedLength) << c.name;
        const FileDigests listed = ContentDigester(device, kLayout, hasher).Digest(c.runs, c.size);
        EXPECT_EQ(listed.hex, expected.hex) << c.name;
        EXPECT_EQ(listed.length, c.expectedLength) << c.name;
    }
}

TEST(ContentDigestTest, ReadsNothingOnceStopped) {
    MemoryDevice device = PatternDevice();
    FileHasher hasher({HashAlgorithm::kMd5});
    ContentDigester digester(device, kLayout, hasher);
    bool stopped = false;
    // The callback holds a reference to the local flag, so setting it later takes effect without
    // registering again.
    digester.StopWhen([&stopped] { return stopped; });
    EXPECT_FALSE(digester.Digest(std::vector<DataRun>{{0, 1}}, 100).hex.empty());
    const std::size_t reads = device.ReadCount();
    stopped = true;
    // An empty hex list marks the digest as not computed, and the unchanged read count shows that
    // the stop was noticed before the first read.
    EXPECT_TRUE(digester.Digest(std::vector<DataRun>{{0, 1}}, 100).hex.empty());
    EXPECT_EQ(device.ReadCount(), reads);
}

}  // namespace
}  // namespace fatsift
