#include "deepscan/geometry_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "config/mirrored_log.h"
#include "config/module_files.h"

namespace fatsift {

void LogGeometry(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line;
    if (length > 0) {
        line.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(line.data(), line.size(), format, args);
        line.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    WriteMirroredLog(kGeometryLogFileName, line);
}

}  // namespace fatsift
