/*
 * Tests FileDevice in two ways: on real paths, mostly files in a temporary directory, and on a
 * ScriptedSource that returns chosen results call by call. The path tests cover sector counts,
 * bounds, a starting offset, sector sizes and the messages of failed opens. The scripted tests
 * cover what a real file can hardly be made to do on demand: interrupted, short and failing reads.
 * Expected bytes come from PatternBytes in both, so a read is checked for its position and not
 * just its success.
 */
#include "host/file_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::TempDir;

// Byte i of every test image is i mod 251, so a misplaced read shows.
std::vector<u8> PatternBytes(std::size_t size) {
    // 512 mod 251 is 10, so sector n starts with the value 10n mod 251: sector 7 with 70, sector 8
    // with 80. With a period of 256, every sector would look the same.
    std::vector<u8> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<u8>(i % 251);
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<u8> Slice(const std::vector<u8>& bytes, std::size_t offset, std::size_t size) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

class FileDeviceTest : public ::testing::Test {
protected:
    // Ten 512-byte sectors and a partial eleventh.
    void SetUp() override {
        image_ = PatternBytes(10 * 512 + 100);
        WriteFile(path_, image_);
    }

    // dir_ must stay declared before path_, whose initializer uses it; members are initialized in
    // order of declaration.
    TempDir dir_;
    std::string path_ = dir_.File("disk.img");
    std::vector<u8> image_;
};

TEST_F(FileDeviceTest, ReadsWholeSectorsOfAnImage) {
    FileDeviceOpenResult opened = FileDevice::Open(path_);
    ASSERT_NE(opened.device, nullptr) << opened.error;
    FileDevice& device = *opened.device;
    EXPECT_EQ(device.GetSectorCount(), 10u);  // the partial sector is not reachable
    EXPECT_EQ(device.GetBytesPerSector(), 512u);
    EXPECT_EQ(device.GetBaseSector(), 0u);
    EXPECT_FALSE(device.IsBlockDevice());

    std::vector<u8> buffer(3 * 512);
    ASSERT_NE(device.ReadSectors(buffer.data(), 7, 3, 0), 0u);
    EXPECT_EQ(buffer, Slice(image_, 7 * 512, 3 * 512));
}

TEST_F(FileDeviceTest, ReadsOutsideTheDeviceFailWithoutCountingAsErrors) {
    FileDeviceOpenResult opened = FileDevice::Open(path_);
    ASSERT_NE(opened.device, nullptr);
    FileDevice& device = *opened.device;
    std::vector<u8> buffer(11 * 512);
    struct Case {
        u64 first;
        u32 count;
    };
    // In turn: a start at the end, a read across the end, more sectors than the device has, a sum
    // of start and count that wraps round to 1, and an empty read. The wrapped one would pass a
    // check that only compares first + count with the sector count.
    for (const Case c : {Case{10, 1}, Case{8, 3}, Case{0, 11}, Case{~u64{0}, 2}, Case{3, 0}}) {
        EXPECT_EQ(device.ReadSectors(buffer.data(), c.first, c.count, 0), 0u)
            << c.first << "+" << c.count;
    }
    EXPECT_EQ(device.ReadSectors(nullptr, 0, 1, 0), 0u);
    EXPECT_EQ(device.ReadErrorCount(), 0u);
}

TEST_F(FileDeviceTest, OffsetGivesAViewStartingThere) {
    FileDeviceOpenResult opened = FileDevice::Open(path_, {.sectorSize = 512, .offsetSectors = 4});
    ASSERT_NE(opened.device, nullptr) << opened.error;
    FileDevice& device = *opened.device;
    // The view keeps 10 - 4 = 6 sectors, and its sector 0 is byte 2048 of the image.
    EXPECT_EQ(device.GetBaseSector(), 4u);
    EXPECT_EQ(device.GetSectorCount(), 6u);
    std::vector<u8> buffer(512);
    ASSERT_NE(device.ReadSectors(buffer.data(), 0, 1, 0), 0u);
    EXPECT_EQ(buffer, Slice(image_, 4 * 512, 512));
    EXPECT_EQ(device.ReadSectors(buffer.data(), 6, 1, 0), 0u);
}

TEST_F(FileDeviceTest, LargerSectorSize) {
    // This replaces the fixture's image. The 512 bytes beyond three whole 4096-byte sectors stay
    // out of the count.
    WriteFile(path_, PatternBytes(3 * 4096 + 512));
    FileDeviceOpenResult opened = FileDevice::Open(path_, {.sectorSize = 4096});
    ASSERT_NE(opened.device, nullptr) << opened.error;
    EXPECT_EQ(opened.device->GetSectorCount(), 3u);
    EXPECT_EQ(opened.device->GetBytesPerSector(), 4096u);
    std::vector<u8> buffer(4096);
    ASSERT_NE(opened.device->ReadSectors(buffer.data(), 2, 1, 0), 0u);
    EXPECT_EQ(buffer, Slice(PatternBytes(3 * 4096), 2 * 4096, 4096));
}

TEST_F(FileDeviceTest, OpenFailuresSayWhy) {
    WriteFile(dir_.File("empty.img"), {});
    WriteFile(dir_.File("short.img"), PatternBytes(100));
    struct Case {
        std::string name;
        std::string path;
        FileDeviceOptions options;
        std::string error;
        bool offsetBeyondEnd = false;
    };
    const Case cases[] = {
        {"Missing", dir_.File("missing.img"), {}, std::strerror(ENOENT)},
        {"Directory", dir_.path().string(), {}, "is a directory"},
        {"CharacterDevice", "/dev/null", {}, "not a regular file or block device"},
        {"Empty", dir_.File("empty.img"), {}, "shorter than one 512-byte sector (0 bytes)"},
        {"ShorterThanASector",
         dir_.File("short.img"),
         {},
         "shorter than one 512-byte sector (100 bytes)"},
        {"OffsetAtTheEnd",
         path_,
         {.offsetSectors = 10},
         "offset 10 is at or beyond the end (10 sectors)",
         true},
        {"SectorSizeZero", path_, {.sectorSize = 0}, "invalid sector size 0"},
        {"SectorSizeNotAPowerOfTwo", path_, {.sectorSize = 768}, "invalid sector size 768"},
        {"SectorSizeBelow512", path_, {.sectorSize = 256}, "invalid sector size 256"},
    };
    // The message need only contain the expected text, and offsetBeyondEnd must be set for the
    // offset case alone.
    for (const Case& c : cases) {
        FileDeviceOpenResult opened = FileDevice::Open(c.path, c.options);
        EXPECT_EQ(opened.device, nullptr) << c.name;
        EXPECT_NE(opened.error.find(c.error), std::string::npos) << c.name << ": " << opened.error;
        EXPECT_EQ(opened.offsetBeyondEnd, c.offsetBeyondEnd) << c.name;
    }
}

// Plays back a script of results, one per ReadAt call, and serves bytes from a pattern.
class ScriptedSource : public ByteSource {
public:
    struct Step {
        long result;  // bytes to deliver at most, 0 for end, -1 for an error
        int error = 0;
    };
    explicit ScriptedSource(std::deque<Step> script) : script_(std::move(script)) {}

    long ReadAt(void* buffer, std::size_t size, u64 offset) override {
        ++calls;
        // Once the script has run out, a call delivers all it was asked for.
        Step step = script_.empty() ? Step{static_cast<long>(size)} : script_.front();
        if (!script_.empty()) {
            script_.pop_front();
        }
        if (step.result < 0) {
            errno = step.error;
            return -1;
        }
        // A step's result is an upper limit, so 0x7FFFFFFF gives whatever the caller still wants.
        const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(step.result));
        // The bytes are those of the requested offset, so a retry that resumes at the wrong place
        // gives wrong data.
        const std::vector<u8> pattern = PatternBytes(offset + n);
        std::memcpy(buffer, pattern.data() + offset, n);
        return static_cast<long>(n);
    }

    int calls = 0;

private:
    std::deque<Step> script_;
};

TEST(FileDeviceReads, RetryInterruptionsAndShortReads) {
    // The 1024 bytes arrive as 100, then 1, then the remaining 923, with an interruption before
    // each of the first two: five calls in all. Base sector 2 plus sector 1 puts the read at
    // absolute sector 3.
    auto source = std::make_shared<ScriptedSource>(
        std::deque<ScriptedSource::Step>{{-1, EINTR}, {100}, {-1, EINTR}, {1}, {0x7FFFFFFF}});
    FileDevice device(source, 512, 2, 8);
    std::vector<u8> buffer(2 * 512);
    ASSERT_NE(device.ReadSectors(buffer.data(), 1, 2, 0), 0u);
    EXPECT_EQ(buffer, Slice(PatternBytes(5 * 512), 3 * 512, 2 * 512));
    EXPECT_EQ(source->calls, 5);
    EXPECT_EQ(device.ReadErrorCount(), 0u);
}

TEST(FileDeviceReads, MediumErrorsFailThatReadAndAreCounted) {
    // The first read uses one step, the second two and the third the last. EIO is not retried: a
    // retry would take the next step and shift the later reads.
    auto source = std::make_shared<ScriptedSource>(
        std::deque<ScriptedSource::Step>{{-1, EIO}, {200}, {-1, EIO}, {512}});
    FileDevice device(source, 512, 0, 8);
    std::vector<u8> buffer(512);
    EXPECT_EQ(device.ReadSectors(buffer.data(), 0, 1, 0), 0u);
    EXPECT_EQ(device.ReadSectors(buffer.data(), 1, 1, 0), 0u);  // fails after a partial read
    EXPECT_EQ(device.ReadErrorCount(), 2u);
    EXPECT_EQ(device.LastReadError(), EIO);
    // The device stays usable.
    ASSERT_NE(device.ReadSectors(buffer.data(), 2, 1, 0), 0u);
    EXPECT_EQ(buffer, Slice(PatternBytes(3 * 512), 2 * 512, 512));
    EXPECT_EQ(device.ReadErrorCount(), 2u);
}

TEST(FileDeviceReads, FileEndingEarlyFailsTheRead) {
    // The file shrank after it was opened.
    auto source = std::make_shared<ScriptedSource>(std::deque<ScriptedSource::Step>{{300}, {0}});
    // The end of the data is no system error, so the read counts as failed while the last error is
    // 0. The 300 bytes already delivered do not make it a success.
    FileDevice device(source, 512, 0, 8);
    std::vector<u8> buffer(512);
    EXPECT_EQ(device.ReadSectors(buffer.data(), 0, 1, 0), 0u);
    EXPECT_EQ(device.ReadErrorCount(), 1u);
    EXPECT_EQ(device.LastReadError(), 0);
}

}  // namespace
}  // namespace fatsift
