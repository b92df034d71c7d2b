/*
 * Sends each log line to the diagnostic sink and, while the debug marker is present, to a file as
 * well. MarkerCheckScope stores the marker test in one process-wide value that the writers consult
 * first.
 */
#include "config/mirrored_log.h"

#include <string>

#include "config/debug_marker.h"
#include "config/module_files.h"
#include "platform/diagnostic_sink.h"
#include "platform/log_file.h"

namespace fatsift {
namespace {

// The marker's presence as the innermost scope found it; -1 outside every scope.
int& CachedMarker() {
    static int cached = -1;
    return cached;
}

bool MarkerPresent() {
    const int cached = CachedMarker();
    return cached >= 0 ? cached != 0 : IsDebugMarkerPresent();
}

}  // namespace

MarkerCheckScope::MarkerCheckScope() : outer_(CachedMarker()) {
    CachedMarker() = IsDebugMarkerPresent() ? 1 : 0;
}

// Putting back the outer scope's value, or -1, is what lets scopes nest.
MarkerCheckScope::~MarkerCheckScope() {
    CachedMarker() = outer_;
}

bool MirroredLogListening() {
    return DiagnosticListening() || MarkerPresent();
}

void WriteMirroredLog(std::string_view fileName, std::string_view text) {
    std::string line(text);
    line += "\r\n";
    WriteDiagnostic(line);
    if (MarkerPresent()) {
        // Cuts off the "\r\n" so that the file gets "\n" alone.
        line.resize(text.size());
        line += '\n';
        AppendToLogFile(ModuleFilePath(fileName), line);
    }
}

}  // namespace fatsift
