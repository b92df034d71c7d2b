// Conversions between UTF-16 and UTF-8. Unpaired surrogates and malformed UTF-8 become
// U+FFFD; no input makes them fail.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fatsift/types.h"

namespace fatsift {

std::string Utf16ToUtf8(std::u16string_view text);

// `bytes` as little-endian UTF-16 code units (the on-disk form of long names); an odd
// trailing byte is ignored. Every unit is converted, NULs included.
std::string Utf16LeBytesToUtf8(std::span<const u8> bytes);

// Each maximal ill-formed subsequence of the input becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

}  // namespace fatsift
