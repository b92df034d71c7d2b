#include "host/image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/ewf_source.h"
#include "host/split_raw_source.h"

namespace fatsift {

namespace {

// The first bytes of the file at `path`, up to `size`: how many were read, or -1 when it
// cannot be read (the caller's own open then reports why).
long ReadHead(const std::string& path, u8* head, std::size_t size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    long got = 0;
    do {
        got = pread(fd, head, size, 0);
    } while (got < 0 && errno == EINTR);
    close(fd);
    return got;
}

}  // namespace

ImageSource OpenSegmentedImage(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    u8 head[8] = {};
    const long got = ReadHead(path, head, sizeof head);
    if (got < 0) {
        return {};
    }
    if (HasEwfSignature(head, static_cast<std::size_t>(got))) {
        return OpenEwfImage(path);
    }
    ImageSource image;
    if (HasEwfSegmentName(path)) {
        image.error = "named as an EWF evidence file but has no EWF signature (corrupt?)";
        return image;
    }
    const std::vector<std::string> segments = SplitRawSegments(path, image.error);
    if (!segments.empty()) {
        return OpenSplitRawImage(segments);
    }
    return image;
}

}  // namespace fatsift
