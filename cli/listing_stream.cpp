/*
 * Keeps the listing apart from other text on standard output by duplicating that output to private
 * descriptors and then pointing descriptor 1 elsewhere. The constructor makes the whole move or
 * none of it: when a step fails it closes what it opened and leaves out_ null, which makes out()
 * fall back to std::cout and the destructor do nothing. Otherwise listing text passes from the
 * ostream through FdBuffer to write().
 */
#include "cli/listing_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <vector>

namespace fatsift {

// An output buffer over a file descriptor: 64 KiB, written out whole (EINTR retried); pieces
// of half its size or more are written directly.
class ListingStream::FdBuffer : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd_(fd), buffer_(64 * 1024) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    ~FdBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (!Flush()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Flush() ? 0 : -1; }
    // A piece as large as half the buffer goes out directly, not copied through it.
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (static_cast<std::size_t>(count) < buffer_.size() / 2) {
            return std::streambuf::xsputn(data, count);
        }
        // What is already buffered goes first, or this piece would overtake it. A piece of 32768
        // bytes comes here, one of 32767 is copied.
        if (!Flush() || !WriteAll(data, static_cast<std::size_t>(count))) {
            return 0;
        }
        return count;
    }

private:
    bool Flush() {
        const bool written = WriteAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return written;
    }

    bool WriteAll(const char* data, std::size_t left) {
        while (left > 0) {
            const ssize_t written = write(fd_, data, left);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        return true;
    }

    int fd_;
    std::vector<char> buffer_;
};

ListingStream::ListingStream(bool showDiagnostics) : fallback_(std::cout) {
    // Both buffers are emptied while descriptor 1 still names the original output; text left in
    // them would come out at the new target.
    std::cout.flush();
    std::fflush(stdout);
    // Asking for 3 or higher keeps the duplicates off the standard descriptors, even if one of
    // those is closed.
    listingFd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    savedFd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int target = showDiagnostics ? STDERR_FILENO : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (listingFd_ < 0 || savedFd_ < 0 || target < 0 || dup2(target, STDOUT_FILENO) < 0) {
        for (int fd : {listingFd_, savedFd_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (target > STDERR_FILENO) {
            close(target);
        }
        listingFd_ = savedFd_ = -1;
        return;
    }
    if (target > STDERR_FILENO) {
        close(target);
    }
    buffer_ = std::make_unique<FdBuffer>(listingFd_);
    out_ = std::make_unique<std::ostream>(buffer_.get());
}

ListingStream::~ListingStream() {
    if (out_ == nullptr) {
        return;
    }
    // The order matters: the stream goes before the buffer it points to, and the buffer before its
    // descriptor is closed. Stray text in stdout is flushed while descriptor 1 still leads away
    // from the listing.
    out_->flush();
    out_.reset();
    buffer_.reset();
    std::fflush(stdout);
    dup2(savedFd_, STDOUT_FILENO);
    close(savedFd_);
    close(listingFd_);
}

}  // namespace fatsift
