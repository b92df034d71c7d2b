// The geometry log: every geometry decision of the complete search.
#pragma once

namespace fatsift {

// Formats one line (printf-style, no line end: the writer adds it) and writes it through
// WriteMirroredLog to the diagnostic sink and, while the debug marker exists, to
// CalcFat32Log.log in the module directory. Nothing is formatted while nobody listens.
void LogGeometry(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether a geometry line would reach anyone: the diagnostic sink listens, or the debug
// marker exists (a file test, made only when the sink does not listen).
bool GeometryLogListening();

}  // namespace fatsift
