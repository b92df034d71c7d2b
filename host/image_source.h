// Images whose bytes are not simply those of one file: evidence containers and images split
// into numbered segment files.
#pragma once

#include <memory>
#include <string>

#include "fatsift/types.h"
#include "host/byte_source.h"

namespace fatsift {

struct ImageSource {
    std::shared_ptr<ByteSource> source;  // null when the path is no such image, or on error
    u64 bytes = 0;                       // the size of the medium the image holds
    // The sector size the image records for its medium; 0 when it records none.
    u32 sectorSize = 0;
    std::string error;  // why the image cannot be read, for the user; empty on success
};

// Opens `path` when it is an EWF evidence file (found by its signature; the other segments by
// their names) or the first segment of a split raw image (NAME.001, or NAME.000, with the
// next number beside it). Answers no source and no error for any other file, which the caller
// reads as it is. Segments are opened read-only.
ImageSource OpenSegmentedImage(const std::string& path);

}  // namespace fatsift
