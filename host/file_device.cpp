/*
 * Presents an image file, segmented image or block device as numbered sectors. Open finds the size
 * and sector size, then stacks byte sources: the file at the bottom, an optional wrapper, the
 * narrowing source and an optional read-ahead cache. ReadSectors turns device sectors into byte
 * offsets and reads through the top of that stack. Failures on the way are counted in the device
 * and do not stop later reads.
 */
#include "host/file_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/image_source.h"
#include "host/narrowing_source.h"

namespace fatsift {

namespace {

constexpr u32 kMinSectorSize = 512;
constexpr u32 kMaxSectorSize = 65536;

// Owns the descriptor of an open file.
class FdSource : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    ~FdSource() override { close(fd_); }
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;

    // pread takes its offset with each call, so reads do not depend on the descriptor's position.
    // It may return fewer bytes than asked, 0 at the end and -1 with errno set; ReadBytes deals
    // with all three.
    long ReadAt(void* buffer, std::size_t size, u64 offset) override {
        return pread(fd_, buffer, size, static_cast<off_t>(offset));
    }

    void ExpectSequentialReads() override { posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

    // SEEK_DATA moves the descriptor's position, which pread neither reads nor changes.
    u64 NextDataAt(u64 offset) override {
        const off_t found = lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
        if (found >= 0) {
            return std::max(static_cast<u64>(found), offset);
        }
        // ENXIO: only holes from `offset` to the end. Other errors: the file system cannot tell.
        return errno == ENXIO ? kNoDataAfter : offset;
    }

private:
    int fd_;
};

std::string SystemError(int error) {
    return std::strerror(error);
}

// The single-bit test admits only powers of two: 4096 passes, while 1536 lies in range but is
// refused.
bool IsValidSectorSize(u32 size) {
    return size >= kMinSectorSize && size <= kMaxSectorSize && std::has_single_bit(size);
}

// The other fields may be used only when `error` is empty; after a failed query sectorSize can
// still be 0.
struct Extent {
    u64 bytes = 0;
    u32 sectorSize = 0;
    bool blockDevice = false;
    std::string error;
};

Extent ExtentOf(int fd, u32 fileSectorSize) {
    Extent extent;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        extent.error = SystemError(errno);
    } else if (S_ISREG(st.st_mode)) {
        extent.bytes = static_cast<u64>(st.st_size);
        extent.sectorSize = fileSectorSize;
    } else if (S_ISBLK(st.st_mode)) {
        // The ioctls write through these pointers, an int for the sector size and 64 bits for the
        // byte count, so the types must stay as they are. fstat's st_size gives no size for a
        // block device.
        int logical = 0;
        u64 bytes = 0;
        // The second query is skipped when the first fails, so errno belongs to the one that
        // failed.
        if (ioctl(fd, BLKSSZGET, &logical) != 0 || ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            extent.error = "cannot query the block device: " + SystemError(errno);
        } else if (logical <= 0 || !IsValidSectorSize(static_cast<u32>(logical))) {
            extent.error = "the block device reports an unusable sector size of " +
                           std::to_string(logical) + " bytes";
        } else {
            extent.bytes = bytes;
            extent.sectorSize = static_cast<u32>(logical);
            extent.blockDevice = true;
        }
    } else {
        extent.error =
            S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file or block device";
    }
    return extent;
}

Extent ExtentOf(const ImageSource& image, const FileDeviceOptions& options) {
    Extent extent;
    extent.bytes = image.bytes;
    extent.sectorSize = options.sectorSize;
    // A recorded size of 0 means the image names none, and the option's size stands. An explicit
    // choice by the caller also wins, and the recorded size is then not even validated.
    if (image.sectorSize != 0 && !options.sectorSizeGiven) {
        extent.sectorSize = image.sectorSize;
        if (!IsValidSectorSize(image.sectorSize)) {
            extent.error = "the image records an unusable sector size of " +
                           std::to_string(image.sectorSize) + " bytes";
        }
    }
    return extent;
}

}  // namespace

FileDeviceOpenResult FileDevice::Open(const std::string& path, const FileDeviceOptions& options) {
    FileDeviceOpenResult result;
    // Checked before the path is opened, so a bad value is refused even for a block device, which
    // would not use it.
    if (!IsValidSectorSize(options.sectorSize)) {
        result.error = "invalid sector size " + std::to_string(options.sectorSize) +
                       " (a power of two from 512 to 65536)";
        return result;
    }
    std::shared_ptr<ByteSource> source;
    Extent extent;
    // Three answers are possible: a source, an error, or neither. Only the last lets the path be
    // opened as an ordinary file or device.
    ImageSource segmented = OpenSegmentedImage(path);
    const bool segmentedImage = segmented.source != nullptr;
    if (segmentedImage) {
        extent = ExtentOf(segmented, options);
        source = std::move(segmented.source);
    } else if (!segmented.error.empty()) {
        result.error = segmented.error;
        return result;
    } else {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            result.error = SystemError(errno);
            return result;
        }
        // The source owns the descriptor from here on, so the early returns below close it too.
        source = std::make_shared<FdSource>(fd);
        extent = ExtentOf(fd, options.sectorSize);
    }
    // Must come before the division, which would otherwise divide by a sector size of 0.
    if (!extent.error.empty()) {
        result.error = extent.error;
        return result;
    }
    // Bytes after the last whole sector are left out: 1300 bytes at 512 give 2 sectors, and the
    // last 276 cannot be read.
    const u64 sectors = extent.bytes / extent.sectorSize;
    if (sectors == 0) {
        result.error = "shorter than one " + std::to_string(extent.sectorSize) + "-byte sector (" +
                       std::to_string(extent.bytes) + " bytes)";
        return result;
    }
    // Past this test at least one sector remains, so the subtraction that sizes the device cannot
    // wrap.
    if (options.offsetSectors >= sectors) {
        result.error = "offset " + std::to_string(options.offsetSectors) +
                       " is at or beyond the end (" + std::to_string(sectors) + " sectors)";
        result.offsetBeyondEnd = true;
        return result;
    }
    // Wrapped beneath the narrowing source, so that failures the wrapper produces are narrowed
    // down like the medium's own.
    if (options.wrapFile) {
        source = options.wrapFile(std::move(source));
    }
    auto narrowing =
        std::make_shared<NarrowingSource>(std::move(source), options.badSectors, extent.sectorSize);
    // Taken before the pointer is moved into `source` on the next line.
    std::shared_ptr<BadSectorMap> badSectors = narrowing->Map();
    source = std::move(narrowing);
    // On top of the narrowing source, so the cache's own fetches also go around bad sectors.
    if (options.readAhead) {
        source = std::make_shared<ReadAheadSource>(std::move(source), *options.readAhead);
    }
    result.device = std::make_unique<FileDevice>(
        std::move(source), extent.sectorSize, options.offsetSectors,
        sectors - options.offsetSectors, extent.blockDevice, std::move(badSectors));
    result.device->segmentedImage_ = segmentedImage;
    return result;
}

FileDevice::FileDevice(std::shared_ptr<ByteSource> source, u32 sectorSize, u64 offsetSectors,
                       u64 sectorCount, bool blockDevice, std::shared_ptr<BadSectorMap> badSectors)
    : source_(std::move(source)),
      sectorSize_(sectorSize),
      offsetSectors_(offsetSectors),
      sectorCount_(sectorCount),
      blockDevice_(blockDevice),
      badSectors_(std::move(badSectors)) {}

// All or nothing: 1 when the whole range was read, else 0. A range that runs past the end is
// refused, not shortened, and does not count as a read error.
u32 FileDevice::ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 /*flag*/) {
    if (buffer == nullptr || count == 0 || firstSector >= sectorCount_ ||
        sectorCount_ - firstSector < count) {
        return 0;
    }
    // With an offset of 63, device sector 2 at 512 bytes starts at byte 65 * 512 = 33280.
    const u64 offset = (offsetSectors_ + firstSector) * sectorSize_;
    return ReadBytes(buffer, std::size_t{count} * sectorSize_, offset) ? 1 : 0;
}

// Repeats short reads until `size` bytes are in. On failure the buffer may already hold the first
// part.
bool FileDevice::ReadBytes(u8* buffer, std::size_t size, u64 offset) {
    std::size_t done = 0;
    while (done < size) {
        const long n = source_->ReadAt(buffer + done, size - done, offset + done);
        // An interrupted read is neither a failure nor progress, so the same piece is asked for
        // again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A count of 0 means the source ended early; there is no errno for that, so 0 is
            // stored.
            lastReadError_ = n < 0 ? errno : 0;
            ++readErrors_;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace fatsift
