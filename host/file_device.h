// A read-only sector device over an image file or a block device.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fatsift/sector_reader.h"
#include "host/bad_sector_map.h"
#include "host/byte_source.h"
#include "host/read_ahead_source.h"

namespace fatsift {

struct FileDeviceOptions {
    // Sector size of an image file: a power of two from 512 to 65536. A block device reports
    // its own and this is not used.
    u32 sectorSize = 512;
    // An evidence file records the sector size of the medium it holds, which is used unless
    // this is set: then `sectorSize` is.
    bool sectorSizeGiven = false;
    // Sector of the file at which the device starts (a volume inside a disk image).
    u64 offsetSectors = 0;
    // When set, reads go through a read-ahead cache of this shape.
    std::optional<ReadAheadOptions> readAhead = std::nullopt;
    // What is known of the medium, shared with the other devices over it (null: a map of the
    // device's own). A read that fails is narrowed down to the sectors that fail, which are
    // recorded there; they, and the ranges the map says to skip, are never read.
    std::shared_ptr<BadSectorMap> badSectors = nullptr;
    // Puts a source of the caller's between the file and the rest (tests make the medium fail
    // with it); null for none.
    std::function<std::shared_ptr<ByteSource>(std::shared_ptr<ByteSource>)> wrapFile = nullptr;
};

class FileDevice;

struct FileDeviceOpenResult {
    std::unique_ptr<FileDevice> device;  // null on failure
    std::string error;                   // why, for the user, when device is null
    // The file is usable but the offset lies at or beyond its end: the caller's mistake.
    bool offsetBeyondEnd = false;
};

// Never writes: the file is opened O_RDONLY. Reads beyond the device fail; reads that fail on
// the medium fail alone and are counted, so one bad sector does not end a search. A device
// opened by Open reads its file through a NarrowingSource.
class FileDevice : public ISectorReader {
public:
    // Opens `path` read-only: an image file, a block device, an EWF evidence file or the first
    // segment of a split raw image (see OpenSegmentedImage). Fails, with a message naming the cause
    // (the system's text for errors from the system), when the file cannot be opened, is neither a
    // regular file nor a block device, the sector size is invalid, or the view would hold no whole
    // sector.
    static FileDeviceOpenResult Open(const std::string& path,
                                     const FileDeviceOptions& options = {});

    // A view of `sectorCount` sectors of `sectorSize` bytes; its sector 0 is the sector
    // `offsetSectors` of `source`.
    FileDevice(std::shared_ptr<ByteSource> source, u32 sectorSize, u64 offsetSectors,
               u64 sectorCount, bool blockDevice = false,
               std::shared_ptr<BadSectorMap> badSectors = nullptr);

    u32 ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 flag) override;
    u64 GetSectorCount() override { return sectorCount_; }
    u32 GetBytesPerSector() override { return sectorSize_; }
    u64 GetBaseSector() override { return offsetSectors_; }

    bool IsBlockDevice() const { return blockDevice_; }
    // The device reads an evidence file or a split image, whose medium is no one file.
    bool IsSegmentedImage() const { return segmentedImage_; }
    // Where the device's bytes come from, for readers that fetch large blocks themselves, and
    // the byte of it at which device sector `sector` starts.
    const std::shared_ptr<ByteSource>& Source() const { return source_; }
    u64 ByteOffsetOf(u64 sector) const { return (offsetSectors_ + sector) * sectorSize_; }
    // The map of the medium's bad sectors the device reads around; null when it reads its
    // source as it is.
    const std::shared_ptr<BadSectorMap>& BadSectors() const { return badSectors_; }
    // Reads that failed on the medium (not those outside the device).
    u64 ReadErrorCount() const { return readErrors_; }
    // errno of the last such failure; 0 when there was none or the file ended early.
    int LastReadError() const { return lastReadError_; }

private:
    bool ReadBytes(u8* buffer, std::size_t size, u64 offset);

    std::shared_ptr<ByteSource> source_;
    u32 sectorSize_;
    u64 offsetSectors_;
    u64 sectorCount_;
    bool blockDevice_;
    bool segmentedImage_ = false;
    std::shared_ptr<BadSectorMap> badSectors_;
    u64 readErrors_ = 0;
    int lastReadError_ = 0;
};

}  // namespace fatsift
