/*
 * Checks that a raw image cut into numbered or lettered files is recognised from its first segment
 * and reads back as one run of bytes. Helpers write a known pattern into segment files in a
 * temporary directory, and the tests compare what comes back with the same pattern in memory. They
 * work at three levels: SplitRawSegments decides from a path which files belong together,
 * OpenSplitRawImage joins a given list of paths, and FileDevice::Open does both from the first
 * path and serves whole sectors. Each test makes its own directory, so no files carry over between
 * them.
 */
#include "host/split_raw_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/file_device.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::TempDir;

// Byte i of the whole image is i mod 251, so a misplaced read shows.
std::vector<u8> PatternBytes(std::size_t size) {
    // Since 251 does not divide 512, neighbouring sectors differ as well: offset 0 holds 0 and
    // offset 512 holds 10.
    std::vector<u8> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<u8>(i % 251);
    }
    return bytes;
}

void WriteFile(const std::string& path, const u8* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

// Writes `image` as segments of the sizes given, named NAME.001, NAME.002, ...
std::vector<std::string> WriteSegments(const TempDir& dir, const std::vector<u8>& image,
                                       const std::vector<std::size_t>& sizes) {
    std::vector<std::string> paths;
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "disk.%03zu", i + 1);
        paths.push_back(dir.File(name));
        // The sizes must not add up to more than the image, as nothing here stops the read at its
        // end. A size of 0 still creates an empty file.
        WriteFile(paths.back(), image.data() + at, sizes[i]);
        at += sizes[i];
    }
    return paths;
}

TEST(SplitRawSource, ReadsCrossSegmentBoundariesAndStopAtTheEnd) {
    TempDir dir;
    // Uneven segments, an empty one among them.
    const std::vector<std::size_t> sizes = {3, 0, 5, 1, 7};
    // The segments start at offsets 0, 3, 3, 8 and 9 and end at 16, so they cover the image
    // exactly.
    const std::vector<u8> image = PatternBytes(16);
    const ImageSource opened = OpenSplitRawImage(WriteSegments(dir, image, sizes));
    ASSERT_NE(opened.source, nullptr) << opened.error;
    EXPECT_EQ(opened.bytes, 16u);
    EXPECT_EQ(opened.sectorSize, 0u);

    struct Case {
        u64 offset;
        std::size_t size;
        long expected;
    };
    const Case cases[] = {
        {0, 16, 16},  // every segment
        {2, 2, 2},    // the last byte of one and the first after the empty one
        {3, 5, 5},    // exactly the segment after the empty one
        {7, 3, 3},    // across the one-byte segment
        {12, 10, 4},  // past the end: what there is
        {16, 4, 0},   // at the end
        {100, 4, 0},  // beyond it
    };
    for (const Case& c : cases) {
        // The image holds only the values 0 to 15, so a byte that the read reported but did not
        // write would still be 0xEE and fail the comparison.
        std::vector<u8> buffer(c.size, 0xEE);
        EXPECT_EQ(opened.source->ReadAt(buffer.data(), c.size, c.offset), c.expected)
            << "offset " << c.offset;
        for (long i = 0; i < c.expected; ++i) {
            EXPECT_EQ(buffer[static_cast<std::size_t>(i)], image[c.offset + i])
                << "offset " << c.offset << " byte " << i;
        }
    }
}

// d.aa, d.ab, ... : the first `count` names that split(1) gives with two letters.
std::vector<std::string> LetterNames(int count) {
    // The second letter runs fastest: index 25 gives d.az, 26 gives d.ba and 27 gives d.bb. Two
    // letters suffice for 676 names.
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(std::string("d.") + static_cast<char>('a' + i / 26) +
                        static_cast<char>('a' + i % 26));
    }
    return names;
}

TEST(SplitRawSource, FindsTheSegmentsOfAnImageAndRefusesAGap) {
    // An empty result has two meanings, told apart by the error: with no error the path is not the
    // start of a split image, while with one the image is split but a segment is lacking.
    struct Case {
        const char* name;
        std::vector<std::string> present;
        std::string opened;
        std::size_t segments;  // 0: not a split image
        const char* missing;   // the segment the error names, when one is missing
    };
    const Case cases[] = {
        {"three from 001", {"d.001", "d.002", "d.003"}, "d.001", 3, nullptr},
        {"numbered from 000", {"d.000", "d.001"}, "d.000", 2, nullptr},
        {"a lone first segment", {"d.001"}, "d.001", 0, nullptr},
        {"a later segment named", {"d.001", "d.002", "d.003"}, "d.002", 0, nullptr},
        {"other widths are other images", {"d.001", "d.0002"}, "d.001", 0, nullptr},
        {"no number", {"d.img", "d.img2"}, "d.img", 0, nullptr},
        {"a gap", {"d.001", "d.002", "d.004"}, "d.001", 0, "d.003"},
        {"the second missing", {"d.001", "d.003"}, "d.001", 0, "d.002"},
        {"a gap after the second", {"d.001", "d.002", "d.003", "d.005"}, "d.001", 0, "d.004"},
        {"letters past z", LetterNames(28), "d.aa", 28, nullptr},
        {"letters with a gap", {"d.aa", "d.ab", "d.ad"}, "d.aa", 0, "d.ac"},
        {"one letter is no segment", {"d.a", "d.b"}, "d.a", 0, nullptr},
        {"letters not from aa", {"d.ab", "d.ac"}, "d.ab", 0, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case keeps the files of one from filling a gap in the next.
        TempDir dir;
        for (const std::string& name : c.present) {
            std::ofstream(dir.File(name)) << "x";
        }
        std::string error;
        const std::vector<std::string> segments = SplitRawSegments(dir.File(c.opened), error);
        EXPECT_EQ(segments.size(), c.segments) << c.name;
        if (c.missing != nullptr) {
            EXPECT_NE(error.find(dir.File(c.missing)), std::string::npos)
                << c.name << ": " << error;
        } else {
            EXPECT_EQ(error, "") << c.name;
        }
        // The names in `present` must therefore be listed in segment order.
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i], dir.File(c.present[i])) << c.name;
        }
    }
}

TEST(SplitRawSource, FileDeviceReadsTheSegmentsAsOneImage) {
    TempDir dir;
    // Segments that split sectors: 1.5, 2.25 and 1.25 sectors of 512 bytes.
    const std::vector<u8> image = PatternBytes(5 * 512);
    // The sizes add up to 2560, five whole sectors. The cuts fall at bytes 768 and 1920, inside
    // sectors 1 and 3, so those sectors have to be put together from two files.
    WriteSegments(dir, image, {768, 1152, 640});
    FileDeviceOpenResult opened = FileDevice::Open(dir.File("disk.001"));
    ASSERT_NE(opened.device, nullptr) << opened.error;
    FileDevice& device = *opened.device;
    EXPECT_EQ(device.GetSectorCount(), 5u);
    std::vector<u8> read(5 * 512);
    // The return value is 1 for success, not the number of sectors read.
    ASSERT_EQ(device.ReadSectors(read.data(), 0, 5, 0), 1u);
    EXPECT_TRUE(read == image);
    ASSERT_EQ(device.ReadSectors(read.data(), 3, 1, 0), 1u);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 512, image.begin() + 3 * 512));
}

TEST(SplitRawSource, FileDeviceRefusesAnImageWithASegmentMissing) {
    TempDir dir;
    const std::vector<std::string> paths =
        WriteSegments(dir, PatternBytes(3 * 512), {512, 512, 512});
    // The middle segment goes, not the last: a later one must remain for the gap to be noticed.
    ASSERT_EQ(unlink(paths[1].c_str()), 0);
    const FileDeviceOpenResult opened = FileDevice::Open(paths[0]);
    EXPECT_EQ(opened.device, nullptr);
    EXPECT_NE(opened.error.find("disk.002"), std::string::npos) << opened.error;
    EXPECT_NE(opened.error.find("missing"), std::string::npos) << opened.error;
}

TEST(SplitRawSource, HolesOfSparseSegmentsAreSkipped) {
    TempDir dir;
    const std::vector<std::string> paths = {dir.File("disk.001"), dir.File("disk.002")};
    constexpr off_t kSegment = off_t{1} << 20;
    for (const std::string& path : paths) {
        // Extending an empty file with ftruncate writes no data, so where the file system supports
        // holes the whole segment is one.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kSegment), 0);
        close(fd);
    }
    // Data only in the second half of the second segment.
    {
        const int fd = open(paths[1].c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::vector<u8> data(4096, 0x5A);
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), kSegment / 2),
                  static_cast<ssize_t>(data.size()));
        close(fd);
    }
    {
        const int fd = open(paths[0].c_str(), O_RDONLY);
        // For a file that is all hole, SEEK_DATA fails and gives -1. A result of 0 means the hole
        // is reported as data, and the test would prove nothing.
        const off_t data = lseek(fd, 0, SEEK_DATA);
        close(fd);
        if (data == 0) {
            GTEST_SKIP() << "the file system does not report holes";
        }
    }
    const ImageSource opened = OpenSplitRawImage(paths);
    ASSERT_NE(opened.source, nullptr) << opened.error;
    // The data starts at 1.5 MiB of the image, but a file system may report it from an earlier
    // block boundary, so a range is accepted. It must lie past the first segment, which is skipped
    // whole.
    const u64 found = opened.source->NextDataAt(0);
    EXPECT_GT(found, static_cast<u64>(kSegment));
    EXPECT_LE(found, static_cast<u64>(kSegment + kSegment / 2));
    EXPECT_EQ(opened.source->NextDataAt(static_cast<u64>(kSegment + kSegment / 2 + 4096)),
              ByteSource::kNoDataAfter);
}

}  // namespace
}  // namespace fatsift
