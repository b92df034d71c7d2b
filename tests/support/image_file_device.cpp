/*
 * Serves sector reads from a regular file through a descriptor that Open acquires and the
 * destructor closes. Open returns null rather than a half-made device, and ReadSectors returns 1
 * only when the whole range was read.
 */
#include "support/image_file_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fatsift::testing {

std::unique_ptr<ImageFileDevice> ImageFileDevice::Open(const std::string& path, u32 sectorSize) {
    if (sectorSize == 0) {
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // The division drops a partial last sector: 1300 bytes at 512 give 2 sectors.
    return std::unique_ptr<ImageFileDevice>(
        new ImageFileDevice(fd, sectorSize, static_cast<u64>(st.st_size) / sectorSize));
}

ImageFileDevice::ImageFileDevice(int fd, u32 sectorSize, u64 sectorCount)
    : fd_(fd), sectorSize_(sectorSize), sectorCount_(sectorCount) {}

ImageFileDevice::~ImageFileDevice() {
    close(fd_);
}

u32 ImageFileDevice::ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 /*flag*/) {
    ++readCount_;
    // Subtracting, once firstSector is known to be in range, avoids overflow in firstSector +
    // count.
    if (buffer == nullptr || count == 0 || firstSector >= sectorCount_ ||
        sectorCount_ - firstSector < count) {
        ++failedReadCount_;
        return 0;
    }
    const u64 total = u64{count} * sectorSize_;
    u64 done = 0;
    while (done < total) {
        const ssize_t n = pread(fd_, buffer + done, total - done,
                                static_cast<off_t>(firstSector * sectorSize_ + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the file has become shorter since Open; without this exit the loop would never
        // end.
        if (n <= 0) {
            ++failedReadCount_;
            return 0;
        }
        done += static_cast<u64>(n);
    }
    return 1;
}

}  // namespace fatsift::testing
