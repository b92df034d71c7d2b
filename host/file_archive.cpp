/*
 * Stores and reads back a byte stream through stdio, in the one direction chosen when the file is
 * opened. Failures are not thrown: the first one is kept as text, and later calls leave it in
 * place, so Close can answer for the whole session.
 */
#include "host/file_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fatsift {
namespace {

// Reads errno, so it must run before any other call that could change it.
std::string Reason(const std::string& path, const char* what) {
    return what + std::string(" ") + path + ": " + std::strerror(errno);
}

}  // namespace

FileArchive::OpenResult FileArchive::OpenForWriting(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {nullptr, Reason(path, "cannot create")};
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        // The message is built before close, which may overwrite errno. A failed fdopen leaves the
        // descriptor open, so it is closed here.
        OpenResult result{nullptr, Reason(path, "cannot write")};
        close(fd);
        return result;
    }
    return {std::unique_ptr<FileArchive>(new FileArchive(file, true, path)), {}};
}

FileArchive::OpenResult FileArchive::OpenForReading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {nullptr, Reason(path, "cannot open")};
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        OpenResult result{nullptr, Reason(path, "cannot read")};
        close(fd);
        return result;
    }
    return {std::unique_ptr<FileArchive>(new FileArchive(file, false, path)), {}};
}

FileArchive::FileArchive(std::FILE* file, bool writing, std::string path)
    : file_(file), writing_(writing), path_(std::move(path)) {}

FileArchive::~FileArchive() {
    Close();
}

void FileArchive::Fail(const char* what) {
    if (error_.empty()) {
        error_ = Reason(path_, what);
    }
}

u32 FileArchive::Read(void* buffer, u32 length) {
    if (file_ == nullptr || writing_ || buffer == nullptr) {
        return 0;
    }
    const std::size_t got = std::fread(buffer, 1, length, file_);
    // A short count alone may just be the end of the file; ferror tells a real failure apart.
    if (got < length && std::ferror(file_) != 0) {
        Fail("cannot read");
    }
    return static_cast<u32>(got);
}

u32 FileArchive::Write(const void* buffer, u32 length) {
    if (file_ == nullptr || !writing_ || buffer == nullptr) {
        return 0;
    }
    const std::size_t put = std::fwrite(buffer, 1, length, file_);
    // A full count only means that stdio took the bytes; a flush may still fail in Close.
    if (put < length) {
        Fail("cannot write");
    }
    return static_cast<u32>(put);
}

bool FileArchive::Close() {
    if (file_ == nullptr) {
        // A second call, such as the destructor's after an explicit Close, only repeats the
        // verdict.
        return error_.empty();
    }
    if (std::fclose(file_) != 0 && writing_) {
        Fail("cannot write");
    }
    // Cleared even after a failed fclose, since the stream may not be used again.
    file_ = nullptr;
    return error_.empty();
}

}  // namespace fatsift
