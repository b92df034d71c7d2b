#include "config/debug_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/module_files.h"

namespace fatsift {

bool IsDebugMarkerPresent() {
    const std::string path = ModuleFilePath(kDebugMarkerFileName);
    // O_NONBLOCK: a FIFO planted under the marker's name must not stall the search.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool present = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    close(fd);
    return present;
}

}  // namespace fatsift
