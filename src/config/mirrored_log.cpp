#include "config/mirrored_log.h"

#include <string>

#include "config/debug_marker.h"
#include "config/module_files.h"
#include "platform/diagnostic_sink.h"
#include "platform/log_file.h"

namespace fatsift {

bool MirroredLogListening() {
    return DiagnosticListening() || IsDebugMarkerPresent();
}

void WriteMirroredLog(std::string_view fileName, std::string_view text) {
    std::string line(text);
    line += "\r\n";
    WriteDiagnostic(line);
    if (IsDebugMarkerPresent()) {
        line.resize(text.size());
        line += '\n';
        AppendToLogFile(ModuleFilePath(fileName), line);
    }
}

}  // namespace fatsift
