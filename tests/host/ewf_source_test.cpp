/*
 * Acquires a pseudo-random raw image into EWF evidence files and checks that FileDevice gives back
 * the same bytes as sectors. The variations cover segmented sets, compression and sector sizes,
 * both recorded and overridden. The failure tests alter the files after acquisition. A set that is
 * incomplete or has a damaged header must be refused on opening with a telling error, whereas a
 * damaged chunk must let the set open and fail only the reads that touch it.
 */
#include "host/ewf_source.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "host/file_device.h"
#include "support/evidence_files.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::AcquireEwf;
using testing::EwfAcquisition;
using testing::EwfSegments;
using testing::PseudoRandomBytes;
using testing::ReadFileBytes;
using testing::TempDir;

constexpr std::size_t kImageBytes = std::size_t{3} << 20;

// SetUp writes the raw image anew for each test; acquiring it is left to the tests, which choose
// the options. The bytes also stay in memory as the reference for comparisons.
class EwfSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = PseudoRandomBytes(7, kImageBytes);
        // The stream closes at the end of SetUp, which flushes the file before a test acquires
        // from it.
        std::ofstream out(raw_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image_.data()),
                  static_cast<std::streamsize>(image_.size()));
    }

    // Every sector of `device` equals the raw image's.
    void ExpectReadsTheImage(FileDevice& device) {
        ASSERT_EQ(device.GetSectorCount() * device.GetBytesPerSector(), kImageBytes);
        // Reads of 40 KiB: not a multiple of the 32 KiB chunk, so they straddle chunks and,
        // in a set of 1 MiB segments, segment ends.
        const u32 count = 40960 / device.GetBytesPerSector();
        std::vector<u8> buffer(40960);
        for (u64 sector = 0; sector < device.GetSectorCount(); sector += count) {
            // Cuts the last read to what is left: 6144 sectors of 512 bytes are 76 reads of 80 and
            // one of 64. Reading on would pass the end of the medium.
            const u32 n = static_cast<u32>(std::min<u64>(count, device.GetSectorCount() - sector));
            ASSERT_EQ(device.ReadSectors(buffer.data(), sector, n, 0), 1u) << "sector " << sector;
            const u64 at = sector * device.GetBytesPerSector();
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + n * device.GetBytesPerSector(),
                                   image_.begin() + static_cast<std::ptrdiff_t>(at)))
                << "sector " << sector;
        }
    }

    // Must stay first: the paths below are built from it, and e01_ from target_, in the order of
    // declaration.
    TempDir dir_;
    std::string raw_ = dir_.File("medium.raw");
    std::string target_ = dir_.File("evidence");
    std::string e01_ = target_ + ".E01";
    std::vector<u8> image_;
};

TEST_F(EwfSourceTest, ReadsTheMediumOfEachKindOfAcquisition) {
    struct Case {
        const char* name;
        EwfAcquisition acquisition;
        std::size_t segments;
    };
    // 3 MiB of data plus the format's own headers and checksums do not fit into three segments of
    // 1 MiB, hence four. Compression does not lower that number, because pseudo-random bytes
    // hardly shrink.
    const Case cases[] = {
        {"one uncompressed segment", {}, 1},
        {"1 MiB segments", {.segmentBytes = 1 << 20}, 4},
        {"compressed", {.segmentBytes = 1 << 20, .compression = "best"}, 4},
        {"4096-byte sectors", {.bytesPerSector = 4096}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that segments of an earlier set are neither counted
        // nor picked up.
        TempDir dir;
        const std::string target = dir.File("evidence");
        ASSERT_TRUE(AcquireEwf(raw_, target, c.acquisition));
        ASSERT_EQ(EwfSegments(target).size(), c.segments);
        FileDeviceOpenResult opened =
            FileDevice::Open(target + ".E01", {.readAhead = ReadAheadOptions{}});
        ASSERT_NE(opened.device, nullptr) << opened.error;
        // The sector size the evidence file records, not the default for image files.
        EXPECT_EQ(opened.device->GetBytesPerSector(), c.acquisition.bytesPerSector);
        ExpectReadsTheImage(*opened.device);
    }
}

TEST_F(EwfSourceTest, ASectorSizeGivenOverridesTheRecordedOne) {
    ASSERT_TRUE(AcquireEwf(raw_, target_, {.bytesPerSector = 4096}));
    // The size in the options counts because sectorSizeGiven is set. The medium then has 3072
    // sectors of 1024 bytes instead of 768 of 4096, with the same content.
    FileDeviceOpenResult opened =
        FileDevice::Open(e01_, {.sectorSize = 1024, .sectorSizeGiven = true});
    ASSERT_NE(opened.device, nullptr) << opened.error;
    EXPECT_EQ(opened.device->GetBytesPerSector(), 1024u);
    ExpectReadsTheImage(*opened.device);
}

TEST_F(EwfSourceTest, ASetWithASegmentMissingIsRefused) {
    // libewf opens such a set and reads the missing part as zeros.
    for (const int missing : {2, 4}) {
        SCOPED_TRACE("E0" + std::to_string(missing));
        TempDir dir;
        const std::string target = dir.File("evidence");
        ASSERT_TRUE(AcquireEwf(raw_, target, {.segmentBytes = 1 << 20}));
        const std::vector<std::string> segments = EwfSegments(target);
        ASSERT_EQ(segments.size(), 4u);
        // Segment numbers start at 1 and the vector at 0, so E02 is element 1. The size check
        // above keeps the index in range.
        ASSERT_EQ(unlink(segments[static_cast<std::size_t>(missing - 1)].c_str()), 0);
        const FileDeviceOpenResult opened = FileDevice::Open(target + ".E01");
        EXPECT_EQ(opened.device, nullptr);
        EXPECT_NE(opened.error.find("incomplete"), std::string::npos) << opened.error;
    }
}

void Rewrite(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before it is opened again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(EwfSourceTest, DamagedFilesAreRefusedWithTheCause) {
    struct Case {
        const char* name;
        std::string (*damage)(std::string);
        const char* cause;
    };
    // The zeroed range starts at byte 13, after the signature, so that case gets past the
    // signature check and fails on the fields. Both replacements keep the length, which leaves the
    // rest of the file where it was.
    const Case cases[] = {
        {"truncated", [](std::string bytes) { return bytes.substr(0, 4096); }, "incomplete"},
        {"header fields zeroed",
         [](std::string bytes) { return bytes.replace(13, 200, std::string(200, '\0')); },
         "cannot read the evidence file: "},
        {"signature gone", [](std::string bytes) { return bytes.replace(0, 3, "XXX"); },
         "no EWF signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.File("evidence");
        ASSERT_TRUE(AcquireEwf(raw_, target));
        Rewrite(target + ".E01", c.damage(ReadFileBytes(target + ".E01")));
        const FileDeviceOpenResult opened = FileDevice::Open(target + ".E01");
        EXPECT_EQ(opened.device, nullptr);
        EXPECT_NE(opened.error.find(c.cause), std::string::npos) << opened.error;
    }
}

TEST_F(EwfSourceTest, AChunkWhoseChecksumFailsReadsAsAnIoErrorEveryTime) {
    ASSERT_TRUE(AcquireEwf(raw_, target_));
    // Sector 200 lies in the fourth 64-sector chunk; flip a byte of it where it is stored.
    std::string stored = ReadFileBytes(e01_);
    // The sector can be found by its content because the default acquisition stores chunks
    // uncompressed.
    const std::string sector200(reinterpret_cast<const char*>(image_.data()) + 200 * 512, 512);
    const std::size_t at = stored.find(sector200);
    ASSERT_NE(at, std::string::npos);
    stored[at + 17] = static_cast<char>(stored[at + 17] ^ 0x40);
    Rewrite(e01_, stored);

    FileDeviceOpenResult opened = FileDevice::Open(e01_);
    ASSERT_NE(opened.device, nullptr) << opened.error;
    FileDevice& device = *opened.device;
    std::vector<u8> sector(512);
    // The second attempt makes sure that a failed chunk is not kept and then served as good data.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(device.ReadSectors(sector.data(), 200, 1, 0), 0u) << "attempt " << attempt;
        EXPECT_EQ(device.LastReadError(), EIO);
    }
    EXPECT_EQ(device.ReadErrorCount(), 2u);
    // The chunks on either side are whole.
    for (const u64 good : {191u, 256u, 0u}) {
        ASSERT_EQ(device.ReadSectors(sector.data(), good, 1, 0), 1u) << good;
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), image_.begin() + good * 512)) << good;
    }
}

}  // namespace
}  // namespace fatsift
