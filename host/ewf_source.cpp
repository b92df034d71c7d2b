/*
 * Presents the medium inside an EWF evidence file as a plain byte source on top of libewf.
 * OpenEwfImage first collects the segment names, then opens one handle on all of them and reads
 * the medium's size and sector size, which must be known before ReadAt can clip a request or place
 * a checksum error. Reads share that handle and a growing list of damaged ranges under one mutex.
 * Failures while opening become text in the returned image, and failures while reading become EIO.
 */
#include "host/ewf_source.h"

#include <libewf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace fatsift {

namespace {

constexpr u8 kEwfSignature[] = {'E', 'V', 'F', 0x09, 0x0d, 0x0a, 0xff, 0x00};

// The first cause in libewf's account of a failure, the most specific; the error is freed.
std::string TakeErrorText(libewf_error_t*& error) {
    if (error == nullptr) {
        return "unknown error";
    }
    char text[4096] = {};
    const int written = libewf_error_backtrace_sprint(error, text, sizeof text);
    libewf_error_free(&error);
    std::string message = written > 0 ? std::string(text) : std::string();
    // The text has one line for each level of the failure, and only the first is kept. Trailing
    // spaces and full stops are then removed so that the reason can be set into a longer message.
    message = message.substr(0, message.find('\n'));
    while (!message.empty() &&
           (std::isspace(static_cast<unsigned char>(message.back())) || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "unknown error" : message;
}

// The segment file names of the evidence file, as libewf finds them beside `path`.
class SegmentNames {
public:
    explicit SegmentNames(const std::string& path) {
        libewf_error_t* error = nullptr;
        if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names_, &count_,
                        &error) != 1) {
            error_ = TakeErrorText(error);
            // Null names and a count of 0 leave the destructor nothing to free, and the count is
            // what tells OpenEwfImage that no segments were found.
            names_ = nullptr;
            count_ = 0;
        }
    }
    ~SegmentNames() {
        if (names_ != nullptr) {
            libewf_glob_free(names_, count_, nullptr);
        }
    }
    SegmentNames(const SegmentNames&) = delete;
    SegmentNames& operator=(const SegmentNames&) = delete;

    char** names() const { return names_; }
    int count() const { return count_; }
    const std::string& error() const { return error_; }

private:
    char** names_ = nullptr;
    int count_ = 0;
    std::string error_;
};

class EwfSource : public ByteSource {
public:
    EwfSource() = default;
    ~EwfSource() override {
        // The handle is null if Open was not called or failed in its first two steps; after a
        // later failure it is still open and is released here.
        if (handle_ != nullptr) {
            libewf_handle_close(handle_, nullptr);
            libewf_handle_free(&handle_, nullptr);
        }
    }
    EwfSource(const EwfSource&) = delete;
    EwfSource& operator=(const EwfSource&) = delete;

    // Opens the segments read-only; the reason for the user on failure, else "".
    std::string Open(const SegmentNames& segments) {
        libewf_error_t* error = nullptr;
        if (libewf_handle_initialize(&handle_, &error) != 1) {
            handle_ = nullptr;
            return TakeErrorText(error);
        }
        if (libewf_handle_open(handle_, segments.names(), segments.count(), LIBEWF_OPEN_READ,
                               &error) != 1) {
            const std::string reason = TakeErrorText(error);
            libewf_handle_free(&handle_, nullptr);
            handle_ = nullptr;
            return reason;
        }
        // A set with a segment missing opens, and the missing part reads as zeros.
        if (libewf_handle_segment_files_corrupted(handle_, &error) != 0) {
            // The test above accepts only 0, so a query that itself fails is reported as an
            // incomplete set too. There may be an error to free in that case.
            libewf_error_free(&error);
            // Indexing the last name needs at least one segment, which OpenEwfImage checks before
            // it calls Open.
            return "the set of segment files is incomplete: " + std::to_string(segments.count()) +
                   " found, the last of them " + segments.names()[segments.count() - 1] +
                   "; a segment after it is missing or damaged";
        }
        size64_t mediaSize = 0;
        uint32_t bytesPerSector = 0;
        if (libewf_handle_get_media_size(handle_, &mediaSize, &error) != 1 ||
            libewf_handle_get_bytes_per_sector(handle_, &bytesPerSector, &error) != 1) {
            return TakeErrorText(error);
        }
        mediaSize_ = mediaSize;
        bytesPerSector_ = bytesPerSector;
        return {};
    }

    long ReadAt(void* buffer, std::size_t size, u64 offset) override {
        if (offset >= mediaSize_) {
            return 0;
        }
        // The check above keeps the subtraction from wrapping. On a medium of 1000 bytes, a read
        // of 512 at 900 is cut to 100.
        const std::size_t asked =
            static_cast<std::size_t>(std::min<u64>(size, mediaSize_ - offset));
        // A handle keeps one read position and chunk cache.
        const std::lock_guard<std::mutex> lock(mutex_);
        libewf_error_t* error = nullptr;
        const ssize_t read =
            libewf_handle_read_random(handle_, buffer, asked, static_cast<off64_t>(offset), &error);
        if (read < 0) {
            libewf_error_free(&error);
            errno = EIO;
            return -1;
        }
        // libewf hands out the bytes of a chunk whose checksum fails as if they were good,
        // and notes the chunk once; a read touching one noted so fails, now and later.
        NoteChecksumErrors();
        // Still under the lock, because the list can grow during another thread's read. One
        // damaged byte in the range fails the whole read, so a caller that wants the good bytes
        // around it has to ask for smaller pieces.
        if (TouchesChecksumError(offset, static_cast<u64>(read))) {
            errno = EIO;
            return -1;
        }
        return static_cast<long>(read);
    }

    u64 mediaSize() const { return mediaSize_; }
    u32 bytesPerSector() const { return bytesPerSector_; }

private:
    struct ByteRange {
        u64 start;
        u64 end;
    };

    void NoteChecksumErrors() {
        uint32_t count = 0;
        libewf_error_t* error = nullptr;
        if (libewf_handle_get_number_of_checksum_errors(handle_, &count, &error) != 1) {
            libewf_error_free(&error);
            return;
        }
        // Entry n of the list stands for libewf's error n, so the list's size is the first index
        // not yet fetched. A failed lookup must add an entry too, or later indexes would shift.
        for (uint32_t index = static_cast<uint32_t>(checksumErrors_.size()); index < count;
             ++index) {
            uint64_t first = 0;
            uint64_t sectors = 0;
            if (libewf_handle_get_checksum_error(handle_, index, &first, &sectors, &error) != 1) {
                libewf_error_free(&error);
                // Unknown bytes: the whole medium is suspect from here.
                checksumErrors_.push_back({0, mediaSize_});
                continue;
            }
            // Sectors become a half-open byte range: 64 sectors from sector 128, at 512 bytes
            // each, give 65536 to 98304.
            checksumErrors_.push_back(
                {first * bytesPerSector_, (first + sectors) * bytesPerSector_});
        }
    }

    bool TouchesChecksumError(u64 offset, u64 size) const {
        return std::any_of(checksumErrors_.begin(), checksumErrors_.end(),
                           [&](const ByteRange& range) {
                               // Ranges that merely meet do not overlap. With damage from 65536 to
                               // 98304, a read starting at 98304 passes, while one byte at 98303
                               // fails.
                               return offset < range.end && range.start < offset + size;
                           });
    }

    libewf_handle_t* handle_ = nullptr;
    std::mutex mutex_;
    u64 mediaSize_ = 0;
    u32 bytesPerSector_ = 0;
    std::vector<ByteRange> checksumErrors_;  // in the order libewf noted them
};

}  // namespace

bool HasEwfSignature(const u8* bytes, std::size_t size) {
    // The size is tested first, so a buffer shorter than the signature is never read past its end.
    return size >= sizeof kEwfSignature &&
           std::equal(std::begin(kEwfSignature), std::end(kEwfSignature), bytes);
}

bool HasEwfSegmentName(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    // Compares the last four characters in upper case, so "disk.e01" matches and "disk.E02" does
    // not. The length check above keeps the start position from wrapping.
    std::string extension = path.substr(path.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension == ".E01";
}

ImageSource OpenEwfImage(const std::string& path) {
    ImageSource image;
    const SegmentNames segments(path);
    if (segments.count() == 0) {
        image.error = "cannot find the segments of the evidence file: " +
                      (segments.error().empty() ? std::string("none found") : segments.error());
        return image;
    }
    auto source = std::make_shared<EwfSource>();
    if (const std::string reason = source->Open(segments); !reason.empty()) {
        image.error = "cannot read the evidence file: " + reason;
        return image;
    }
    // Both values are fetched before the move below, which leaves the local pointer empty.
    image.bytes = source->mediaSize();
    image.sectorSize = source->bytesPerSector();
    image.source = std::move(source);
    return image;
}

}  // namespace fatsift
