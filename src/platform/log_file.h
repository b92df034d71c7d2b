// Appending to plain-text log files.
#pragma once

#include <string>
#include <string_view>

namespace fatsift {

// Appends `text` to the file at `path`, creating it (mode 0644) when missing; the file is
// opened and closed for this one write. A symbolic link at `path` is never followed, so a
// link planted in a shared folder cannot redirect the log. Returns true when every byte was
// written.
bool AppendToLogFile(const std::string& path, std::string_view text);

}  // namespace fatsift
