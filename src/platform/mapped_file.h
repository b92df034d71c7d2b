// A sparse file mapped into memory, the backing store of file-based sector bitmaps.
#pragma once

#include <string>

#include "fatsift/types.h"

namespace fatsift {

// An open, mapped backing file. An empty mapping has fd -1, a null view and size 0.
struct MappedFile {
    int fd = -1;
    u8* view = nullptr;
    u64 size = 0;
    std::string path;
};

// Creates a new file of `size` bytes at `path` (never an existing one: O_EXCL, mode 0600),
// sparse where the file system allows it so it reads back as zeros and costs disk space only
// where written, and maps all of it read-write and shared into *out.
// Returns false when out is null, size is 0 or does not fit in a file offset, a file already
// exists at the path, or any step fails; then nothing is left behind on disk and *out is
// unchanged.
bool CreateSparseMapping(const std::string& path, u64 size, MappedFile* out);

// Unmaps the view, closes the file and deletes it (only if the path still names the file that
// was mapped), then leaves *mapping empty. Safe on a null or empty mapping.
void ReleaseMapping(MappedFile* mapping);

}  // namespace fatsift
