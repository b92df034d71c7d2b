// The writer of the complete search's geometry and FAT-analysis logs.
#pragma once

#include <string_view>

namespace fatsift {

// Writes `text` followed by "\r\n" to the diagnostic sink (standard output by default) and,
// while the debug marker is present, appends `text` followed by "\n" to the log `fileName`
// (kGeometryLogFileName or kFatTableLogFileName) in the module directory, opened and closed
// for this one line. Failures to write the file are ignored.
void WriteMirroredLog(std::string_view fileName, std::string_view text);

// Whether WriteMirroredLog would write anywhere: the diagnostic sink listens or the debug
// marker is present. The log writers format nothing otherwise.
bool MirroredLogListening();

// While one lives, the log writers take the debug marker's presence as it was when the scope
// began instead of looking for the file at every line: a scan logs a line per directory
// sector. Scopes nest; one search at a time.
class MarkerCheckScope {
public:
    MarkerCheckScope();
    ~MarkerCheckScope();
    MarkerCheckScope(const MarkerCheckScope&) = delete;
    MarkerCheckScope& operator=(const MarkerCheckScope&) = delete;

private:
    int outer_;
};

}  // namespace fatsift
