// The geometry log: every geometry decision of the complete search.
#pragma once

namespace fatsift {

// Formats one line (printf-style, no line end: the writer adds it) and writes it through
// WriteMirroredLog to the diagnostic sink and, while the debug marker exists, to
// CalcFat32Log.log in the module directory.
void LogGeometry(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fatsift
