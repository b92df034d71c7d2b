/*
 * Formats one debug line into a stack buffer and appends it to the log; a null format or a
 * formatting error returns 0 and writes nothing.
 */
#include "config/del_fat_log.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "config/module_files.h"
#include "platform/log_file.h"

namespace fatsift {

int LogDelFat(const char* format, ...) {
    if (format == nullptr) {
        return 0;
    }
    char line[kMaxDelFatLineLength + 1];
    std::va_list args;
    va_start(args, format);
    const int wanted = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (wanted < 0) {
        return 0;
    }
    // vsnprintf returns the length of the uncut text, so a 2500-byte line has to be brought down
    // to 1999 here.
    const int length = wanted < kMaxDelFatLineLength ? wanted : kMaxDelFatLineLength;
    AppendToLogFile(ModuleFilePath(kDelFatLogFileName),
                    std::string_view(line, static_cast<std::size_t>(length)));
    return length;
}

}  // namespace fatsift
