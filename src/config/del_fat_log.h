// DelFat.log in the module directory: the complete search's tree-rebuild debug log.
#pragma once

namespace fatsift {

// Longest line written; longer output is cut.
inline constexpr int kMaxDelFatLineLength = 1999;

// Formats one line (printf-style, at most kMaxDelFatLineLength bytes, no line end added: the
// formats carry their own "\r\n") and appends it to DelFat.log, which is opened and closed
// for this one line. Returns the number of bytes formatted, whether or not the file could be
// written (failures are ignored). Callers log only while their debug flag is set.
int LogDelFat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fatsift
