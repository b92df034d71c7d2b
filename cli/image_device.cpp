/*
 * Gives the commands one way to name, open and describe the image they read. The two Add functions
 * bind options to the caller's variables, which are filled during parsing and so must outlive it.
 * OpenImage turns the parsed values into a device, or into an exit status with the error already
 * printed; the last two functions describe a device so opened.
 */
#include "cli/image_device.h"

#include <CLI/CLI.hpp>

#include <cstring>
#include <ostream>
#include <vector>

#include "cli/bad_sector_tracking.h"
#include "cli/exit_status.h"

namespace fatsift {

void AddImageOperand(CLI::App& command, std::string& path) {
    command
        .add_option("IMAGE", path,
                    "Image file (raw, EWF .E01, or NAME.001 of a split one) or block device "
                    "(opened read-only)")
        ->required();
}

void AddSectorSizeOption(CLI::App& command, u32& sectorSize, bool& given) {
    command
        .add_option("--sector-size", sectorSize,
                    "Sector size of an image file in bytes (block devices report their own)")
        ->check(CLI::IsMember(std::vector<u32>{512, 1024, 2048, 4096, 8192, 16384, 32768, 65536}))
        ->each([&given](const std::string&) { given = true; });
}

OpenedImage OpenImage(const std::string& path, const FileDeviceOptions& options,
                      bool sectorSizeGiven, std::ostream& err) {
    const std::string prefix = "fatsift: " + path + ": ";
    FileDeviceOptions reading = options;
    reading.sectorSizeGiven = options.sectorSizeGiven || sectorSizeGiven;
    reading.badSectors = ImageBadSectors();
    reading.wrapFile = ImageFileWrapper();
    FileDeviceOpenResult opened = FileDevice::Open(path, reading);
    if (opened.device == nullptr) {
        err << prefix << opened.error << '\n';
        return {.device = nullptr,
                .exitStatus = opened.offsetBeyondEnd ? kExitUsage : kExitDeviceError};
    }
    FileDevice& device = *opened.device;
    // The sector count is one past the last sector, so this is the byte offset where the readable
    // extent ends.
    NoteImageExtent(device.ByteOffsetOf(device.GetSectorCount()), device.GetBytesPerSector());
    // A size that matches the device's own passes without a warning.
    if (device.IsBlockDevice() && sectorSizeGiven &&
        options.sectorSize != device.GetBytesPerSector()) {
        err << prefix << "warning: --sector-size ignored, the device has "
            << device.GetBytesPerSector() << "-byte sectors\n";
    }
    return {.device = std::move(opened.device), .exitStatus = kExitSuccess};
}

ByteSource* MediumOf(const FileDevice& device) {
    // The pointer is borrowed: keep the device for as long as it is used.
    return device.IsSegmentedImage() ? device.Source().get() : nullptr;
}

std::string ReadErrorText(const FileDevice& device) {
    return device.LastReadError() != 0 ? std::string(": ") + std::strerror(device.LastReadError())
                                       : std::string();
}

}  // namespace fatsift
