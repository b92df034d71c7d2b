// The image file or block device a command reads, and its --sector-size option.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "fatsift/types.h"
#include "host/file_device.h"

namespace CLI {
class App;
}

namespace fatsift {

// Adds the IMAGE operand, required.
void AddImageOperand(CLI::App& command, std::string& path);

// Adds --sector-size (512 to 65536, powers of two) to `command`; `given` is set when the user
// names one.
void AddSectorSizeOption(CLI::App& command, u32& sectorSize, bool& given);

struct OpenedImage {
    std::unique_ptr<FileDevice> device;  // null when the command must end
    int exitStatus = 0;                  // when the device is null: why (already reported)
};

// Opens `path` read-only, reading around the bad sectors of ImageBadSectors(). A failure is
// reported to `err` as "fatsift: PATH: ..." and gives no device and exit status 3, or 2 when the
// offset lies at or beyond the end of the image; a
// --sector-size that a block device overrides with its own is reported as a warning.
OpenedImage OpenImage(const std::string& path, const FileDeviceOptions& options,
                      bool sectorSizeGiven, std::ostream& err);

// What the partition table of `device` is probed on: its bytes when they are not one file's
// (LocateFatVolumes), else null.
ByteSource* MediumOf(const FileDevice& device);

// ": " and the text of the device's last read error, or "" when it has none.
std::string ReadErrorText(const FileDevice& device);

}  // namespace fatsift
