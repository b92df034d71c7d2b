// The FAT-analysis log: every FAT region the deep scan tracks and every link it lends.
#pragma once

namespace fatsift {

// Formats one line (printf-style, no line end: the writer adds it) and writes it through
// WriteMirroredLog to the diagnostic sink and, while the debug marker exists, to
// Fat32FatTabelLog.log in the module directory.
void LogFatTable(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fatsift
