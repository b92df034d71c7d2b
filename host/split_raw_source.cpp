/*
 * Finds the files of a split raw image by their numbered names and reads them as one run of bytes.
 * SplitRawSegments parses the first name, counts upward until a file is absent, then searches the
 * folder for a later segment that would reveal a gap. OpenSplitRawImage opens the list and gives
 * the descriptors to a SplitRawSource, which maps an offset to a segment through starts_, the
 * running sum of the sizes.
 */
#include "host/split_raw_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace fatsift {

namespace {

namespace fs = std::filesystem;

// The suffix after the last dot numbers a segment: in decimal digits (disk.001) or in
// lower-case letters, two or more (disk.aa, disk.ab, ...), of one width throughout.
struct SegmentName {
    std::string stem;  // up to and with the dot
    std::size_t width = 0;
    bool letters = false;
    u64 number = 0;  // 0 for .000 and .aa

    // Whether this may be the first segment of a split image.
    bool First() const { return letters ? number == 0 : number <= 1; }
    bool SameImage(const SegmentName& other) const {
        return stem == other.stem && width == other.width && letters == other.letters;
    }
};

// Nine digits, or six letters (26^6 = 308915776 values), fit easily in a u64, so parsing needs no
// overflow check.
constexpr std::size_t kMaxDigits = 9;
constexpr std::size_t kMaxLetters = 6;

std::optional<SegmentName> ParseSegmentName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return std::nullopt;
    }
    const std::string suffix = name.substr(dot + 1);
    SegmentName parsed{.stem = name.substr(0, dot + 1), .width = suffix.size()};
    const auto all = [&suffix](char low, char high) {
        return std::all_of(suffix.begin(), suffix.end(),
                           [=](char c) { return c >= low && c <= high; });
    };
    if (!suffix.empty() && suffix.size() <= kMaxDigits && all('0', '9')) {
        std::from_chars(suffix.data(), suffix.data() + suffix.size(), parsed.number);
        return parsed;
    }
    if (suffix.size() >= 2 && suffix.size() <= kMaxLetters && all('a', 'z')) {
        parsed.letters = true;
        for (const char c : suffix) {
            // Base 26 with a as 0: az is 25, and ba is 1 * 26 + 0 = 26.
            parsed.number = parsed.number * 26 + static_cast<u64>(c - 'a');
        }
        return parsed;
    }
    return std::nullopt;
}

// The name of segment `number` of the image `name` belongs to; empty when the width cannot
// hold it in letters.
std::string NumberedName(const SegmentName& name, u64 number) {
    std::string suffix;
    if (name.letters) {
        suffix.assign(name.width, 'a');
        // Fills from the right, one base-26 digit a turn. In width 2, 27 becomes bb, while 676
        // still leaves 1 after both letters and so yields the empty name.
        for (std::size_t i = name.width; i-- > 0 && number > 0; number /= 26) {
            suffix[i] = static_cast<char>('a' + number % 26);
        }
        return number == 0 ? name.stem + suffix : std::string();
    }
    suffix = std::to_string(number);
    if (suffix.size() < name.width) {
        suffix.insert(0, name.width - suffix.size(), '0');
    }
    return name.stem + suffix;
}

// Tests only that something bears the name; OpenSplitRawImage refuses what is not a regular file.
// A failed lookup counts as absent instead of throwing.
bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// The highest number of a segment of `name` in `folder`, or `name.number` when none is
// higher.
u64 HighestSegmentNumber(const fs::path& folder, const SegmentName& name) {
    u64 highest = name.number;
    std::error_code error;
    // An error ends the loop without throwing, and the highest number found so far stands. An
    // empty folder means the path was a bare file name, so the current directory is listed.
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end;
         !error && it != end; it.increment(error)) {
        const std::optional<SegmentName> other = ParseSegmentName(it->path().filename().string());
        if (other && other->SameImage(name)) {
            highest = std::max(highest, other->number);
        }
    }
    return highest;
}

}  // namespace

std::vector<std::string> SplitRawSegments(const std::string& path, std::string& error) {
    const fs::path given(path);
    const std::optional<SegmentName> name = ParseSegmentName(given.filename().string());
    // Ordinary extensions can parse as well: img reads as letters with the number 8 * 676 + 12 *
    // 26 + 6 = 5726, and First turns it away.
    if (!name || !name->First()) {
        return {};
    }
    const fs::path folder = given.parent_path();
    std::vector<std::string> segments{path};
    for (u64 number = name->number + 1;; ++number) {
        const std::string nextName = NumberedName(*name, number);
        const fs::path next = folder / nextName;
        // The empty name is tested first, because joined to a folder it would name the folder
        // itself, which exists.
        if (nextName.empty() || !IsFile(next)) {
            break;
        }
        segments.push_back(next.string());
    }
    // With disk.001, disk.002 and disk.004 the loop stops at 3, so `last` is 1 + 2 - 1 = 2; the
    // folder's highest is 4, and the error names disk.003.
    const u64 last = name->number + segments.size() - 1;
    if (HighestSegmentNumber(folder, *name) > last) {
        error = "segment " + (folder / NumberedName(*name, last + 1)).string() +
                " of the split image is missing (a later one is there)";
        return {};
    }
    if (segments.size() == 1) {
        return {};
    }
    return segments;
}

ImageSource OpenSplitRawImage(const std::vector<std::string>& segments) {
    ImageSource image;
    std::vector<int> fds;
    std::vector<u64> sizes;
    for (const std::string& segment : segments) {
        const int fd = open(segment.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            image.error = "segment " + segment + ": " + std::strerror(errno);
        } else if (!S_ISREG(st.st_mode)) {
            image.error = "segment " + segment + ": not a regular file";
        }
        // The failing segment's descriptor is not in `fds` yet, so it is closed here, after errno
        // has gone into the message.
        if (!image.error.empty()) {
            if (fd >= 0) {
                close(fd);
            }
            break;
        }
        fds.push_back(fd);
        sizes.push_back(static_cast<u64>(st.st_size));
    }
    // Built even after a failure: it owns the descriptors opened so far, and its destructor closes
    // them when it is not handed on.
    auto source = std::make_shared<SplitRawSource>(std::move(fds), sizes);
    if (image.error.empty()) {
        image.bytes = source->Size();
        image.source = std::move(source);
    }
    return image;
}

// starts_ has one entry more than there are segments: sizes 100, 0 and 50 give 0, 100, 100, 150,
// the last being the size of the whole image.
SplitRawSource::SplitRawSource(std::vector<int> fds, const std::vector<u64>& sizes)
    : fds_(std::move(fds)), starts_{0} {
    for (const u64 size : sizes) {
        starts_.push_back(starts_.back() + size);
    }
}

SplitRawSource::~SplitRawSource() {
    for (const int fd : fds_) {
        close(fd);
    }
}

// With starts 0, 100, 100, 150, offset 100 stops at index 3 and gives segment 2, passing over the
// empty segment 1.
std::size_t SplitRawSource::SegmentAt(u64 offset) const {
    // The last start at or before `offset`; empty segments share their start with the next.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

// With sizes 100 and 50, a read of 40 bytes at 80 takes 20 from the first segment and 20 from the
// start of the second. A read is cut short at the image's end and gives 0 beyond it. pread leaves
// the descriptor's position alone, so concurrent calls do not disturb each other.
long SplitRawSource::ReadAt(void* buffer, std::size_t size, u64 offset) {
    std::size_t done = 0;
    auto* bytes = static_cast<u8*>(buffer);
    while (done < size && offset + done < Size()) {
        const u64 at = offset + done;
        const std::size_t segment = SegmentAt(at);
        const u64 left = starts_[segment + 1] - at;
        const std::size_t asked = static_cast<std::size_t>(std::min<u64>(size - done, left));
        const long n =
            pread(fds_[segment], bytes + done, asked, static_cast<off_t>(at - starts_[segment]));
        if (n < 0) {
            // Bytes already read are delivered first; a caller that continues from there gets -1
            // if the error persists.
            return done > 0 ? static_cast<long>(done) : -1;
        }
        done += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < asked) {
            break;  // the segment is shorter than it was when opened
        }
    }
    return static_cast<long>(done);
}

u64 SplitRawSource::NextDataAt(u64 offset) {
    for (u64 at = offset; at < Size();) {
        const std::size_t segment = SegmentAt(at);
        // This moves the descriptor's position, which does not matter because ReadAt passes pread
        // its own offset.
        const off_t found =
            lseek(fds_[segment], static_cast<off_t>(at - starts_[segment]), SEEK_DATA);
        if (found >= 0) {
            return std::max(starts_[segment] + static_cast<u64>(found), at);
        }
        // ENXIO means only a hole remains up to the segment's end, so the search goes on in the
        // next one. Any other error counts as data at `at`, so that nothing is skipped unread.
        if (errno != ENXIO) {
            return at;
        }
        at = starts_[segment + 1];
    }
    return kNoDataAfter;
}

void SplitRawSource::ExpectSequentialReads() {
    for (const int fd : fds_) {
        // A length of 0 covers the file to its end. This is only a hint, so the result is not
        // checked.
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

}  // namespace fatsift
