/*
 * Formats in two passes, the first only measuring.
 */
#include "platform/format_line.h"

#include <cstdio>

namespace fatsift {

std::string FormatLine(const char* format, std::va_list args) {
    std::va_list measure;
    // Each vsnprintf uses up its list, so measuring works on a copy.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return {};
    }
    // One byte more for the terminating null, cut off again below.
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(line.data(), line.size(), format, args);
    line.resize(static_cast<std::size_t>(length));
    return line;
}

}  // namespace fatsift
