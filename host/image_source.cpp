#include "host/image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/ewf_source.h"
#include "host/split_raw_source.h"

namespace fatsift {

namespace {

// Whether the file at `path` begins with the signature of an evidence file; false when it
// cannot be read (the caller's own open then reports why).
bool StartsWithEwfSignature(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    u8 head[8] = {};
    long got = 0;
    do {
        got = pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    close(fd);
    return got > 0 && HasEwfSignature(head, static_cast<std::size_t>(got));
}

}  // namespace

ImageSource OpenSegmentedImage(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    if (StartsWithEwfSignature(path)) {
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
