/*
 * Passes printf-style geometry lines to the mirrored log, testing for a listener before the
 * argument list is opened.
 */
#include "deepscan/geometry_log.h"

#include <cstdarg>

#include "config/debug_marker.h"
#include "config/mirrored_log.h"
#include "config/module_files.h"
#include "platform/diagnostic_sink.h"
#include "platform/format_line.h"

namespace fatsift {

bool GeometryLogListening() {
    return MirroredLogListening();
}

void LogGeometry(const char* format, ...) {
    if (!GeometryLogListening()) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    const std::string line = FormatLine(format, args);
    // The formatted text no longer needs the arguments, so the list ends before the write.
    va_end(args);
    WriteMirroredLog(kGeometryLogFileName, line);
}

}  // namespace fatsift
