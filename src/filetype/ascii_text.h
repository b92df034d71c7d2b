// ASCII letter-case helpers for type names and extensions. Bytes outside 'a'..'z' and
// 'A'..'Z' are left alone, so UTF-8 text passes through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace fatsift {

// `text` with its ASCII lower-case letters made upper case.
std::string ToUpperAscii(std::string_view text);

// Whether `a` and `b` are equal when ASCII letters are compared without regard to case.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);

// Strict weak order of texts with ASCII letters compared without regard to case; a key
// comparator for ordered containers.
struct NoCaseAsciiLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

}  // namespace fatsift
