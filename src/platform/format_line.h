// printf-style formatting into a string, for the trace and the mirrored logs.
#pragma once

#include <cstdarg>
#include <string>

namespace fatsift {

// The text `format` makes of `args`; empty when it makes nothing or formatting fails.
// `args` is consumed, as by vsnprintf.
std::string FormatLine(const char* format, std::va_list args);

}  // namespace fatsift
