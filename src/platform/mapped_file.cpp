/*
 * Backs a block of memory with a new file that is meant to live only as long as its mapping.
 * CreateSparseMapping checks, creates, sizes and maps in that order and fills *out last;
 * ReleaseMapping undoes this. Both clean up through DiscardFile, which also closes the descriptor.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <limits>

namespace fatsift {
namespace {

bool FitsInFileAndMemory(u64 size) {
    return size > 0 && size <= static_cast<u64>(std::numeric_limits<off_t>::max()) &&
           size <= std::numeric_limits<std::size_t>::max();
}

// True when `path` still names the very file open as `fd`, so deleting by path cannot hit a
// file that someone else put there meanwhile.
bool PathNamesOpenFile(const std::string& path, int fd) {
    struct stat opened {};
    struct stat named {};
    if (fstat(fd, &opened) != 0 || lstat(path.c_str(), &named) != 0) {
        return false;
    }
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void DiscardFile(const std::string& path, int fd) {
    // Compared while fd is still open, since an open file keeps its inode number from being given
    // to another.
    if (PathNamesOpenFile(path, fd)) {
        unlink(path.c_str());
    }
    close(fd);
}

}  // namespace

bool CreateSparseMapping(const std::string& path, u64 size, MappedFile* out) {
    if (out == nullptr || path.empty() || !FitsInFileAndMemory(size)) {
        return false;
    }
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    // Nothing is deleted here: the path may hold a file made by someone else.
    if (fd < 0) {
        return false;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        DiscardFile(path, fd);
        return false;
    }
    void* view =
        mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        DiscardFile(path, fd);
        return false;
    }
    // Whatever *out held is overwritten, not released, so pass it in empty.
    out->fd = fd;
    out->view = static_cast<u8*>(view);
    out->size = size;
    out->path = path;
    return true;
}

void ReleaseMapping(MappedFile* mapping) {
    if (mapping == nullptr) {
        return;
    }
    if (mapping->view != nullptr) {
        munmap(mapping->view, static_cast<std::size_t>(mapping->size));
    }
    // Descriptor 0 is valid, so only negative values mean there is no file.
    if (mapping->fd >= 0) {
        DiscardFile(mapping->path, mapping->fd);
    }
    *mapping = MappedFile{};
}

}  // namespace fatsift
