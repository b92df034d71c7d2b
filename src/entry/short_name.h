// The 8.3 name of a short directory entry as text.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "fatsift/types.h"

namespace fatsift {

// Longest formatted short name, in UTF-8 bytes.
inline constexpr std::size_t kShortNameTextLimit = 100;

// The short name of `entry` in UTF-8 (read in the process code page, platform/code_page.h),
// cut to kShortNameTextLimit bytes at a character boundary.
//
// The base name is bytes 0-7 and the extension bytes 8-10, each without trailing spaces. A
// first byte 0xE5 (deleted entry) shows as '#'; a first byte 0x05 stands for a real 0xE5.
// The case byte chooses the letter case: 0 both upper, 0x08 base lower, 0x10 extension
// lower, 0x18 both lower, any other value as stored (ASCII letters only). The result is the
// base, or base "." extension when the extension is not empty.
//
// With `raw` (volume labels) the case byte is ignored and the result is the 11 name bytes
// without trailing spaces, so spaces inside a label stay.
//
// Each part ends at its first NUL byte. A span shorter than an entry reads as if its missing
// bytes were zero.
std::string FormatShortName(std::span<const u8> entry, bool raw = false);

// The same text appended to `out`.
void AppendShortName(std::span<const u8> entry, bool raw, std::string& out);

}  // namespace fatsift
