/*
 * Appends through raw descriptor calls, looping until the text is written or a write fails.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fatsift {

bool AppendToLogFile(const std::string& path, std::string_view text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool complete = true;
    while (!text.empty()) {
        // write may take only part of the text, so the rest goes round again.
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // Bytes written before the failure stay in the file.
            complete = false;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    close(fd);
    return complete;
}

}  // namespace fatsift
