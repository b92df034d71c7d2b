// EWF (E01) evidence files, read through libewf.
#pragma once

#include <cstddef>
#include <string>

#include "fatsift/types.h"
#include "host/image_source.h"

namespace fatsift {

// Whether `bytes` (the first `size` bytes of a file) begin with the signature of an EWF
// segment file.
bool HasEwfSignature(const u8* bytes, std::size_t size);

// Whether the name of `path` ends as that of an evidence file's first segment: .E01 in any
// case.
bool HasEwfSegmentName(const std::string& path);

// Opens the evidence file of which `path` is a segment, with every segment beside it,
// read-only. The source reads the medium's bytes; a chunk whose checksum fails reads as an
// I/O error (EIO). Safe for concurrent use.
ImageSource OpenEwfImage(const std::string& path);

}  // namespace fatsift
