// Small text helpers shared by the subsystems. Texts are UTF-8 (or ANSI bytes); letter case
// is compared in ASCII only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/types.h"

namespace fatsift {

// The text after the last '.', empty when there is none ("a.b.txt" gives "txt").
std::string GetExtension(std::string_view name);

// The pieces of `path` between backslashes, in order. Empty pieces (from a leading,
// trailing or doubled backslash) are left out: "C:\a\\b\" gives "C:", "a", "b".
std::vector<std::string> SplitPath(std::string_view path);

// Position of the first occurrence of `needle` in `haystack`, ASCII letters compared without
// regard to case; none when absent. An empty needle matches at 0 of a non-empty haystack
// and nowhere in an empty one.
std::optional<std::size_t> FindNoCase(std::string_view haystack, std::string_view needle);

// Whether the two texts are equal, ASCII letters compared without regard to case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// True when the first `count` bytes of `buffer` (which holds `size` bytes) are all 0; also
// true for a null buffer and for a count above `size`.
bool IsZeroRange(const void* buffer, std::size_t size, std::size_t count);

// 2 to the power n for 0 <= n < 64; 0 for a negative n and for one that does not fit.
u64 PowerOfTwo(int n);

// The longest length up to `limit` at which `text` may be cut without splitting a UTF-8
// character: `text.size()` when it fits, else `limit` moved back over continuation bytes.
std::size_t Utf8CutLength(std::string_view text, std::size_t limit);

}  // namespace fatsift
