// A read-only sector device over an image file, for tests that search whole volumes.
#pragma once

#include <memory>
#include <string>

#include "fatsift/sector_reader.h"

namespace fatsift::testing {

// Reads the file with pread on demand, so sparse images of a gibibyte cost no memory. The
// device holds the file's whole sectors; reads past them fail. Every ReadSectors call is
// counted.
class ImageFileDevice : public ISectorReader {
public:
    // Null when the file cannot be opened for reading or the sector size is 0.
    static std::unique_ptr<ImageFileDevice> Open(const std::string& path, u32 sectorSize = 512);
    ~ImageFileDevice() override;
    ImageFileDevice(const ImageFileDevice&) = delete;
    ImageFileDevice& operator=(const ImageFileDevice&) = delete;

    u32 ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 flag) override;
    u64 GetSectorCount() override { return sectorCount_; }
    u32 GetBytesPerSector() override { return sectorSize_; }

    u64 ReadCount() const { return readCount_; }
    u64 FailedReadCount() const { return failedReadCount_; }

private:
    ImageFileDevice(int fd, u32 sectorSize, u64 sectorCount);

    int fd_;
    u32 sectorSize_;
    u64 sectorCount_;
    u64 readCount_ = 0;
    u64 failedReadCount_ = 0;
};

}  // namespace fatsift::testing
