// Names from a damaged disk made safe to create in a folder of the host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fatsift {

// The longest name most host file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// An extension longer than this (dot included) is treated as part of the name's stem.
inline constexpr std::size_t kMaxKeptExtensionBytes = 16;

// A name that can be created as one entry of a folder and means nothing else:
// - every '/' and '\' becomes '_', and so does every control character (U+0000 to U+001F,
//   U+007F, U+0080 to U+009F) and every byte that is not part of valid UTF-8;
// - an empty name becomes "_", "." becomes "_" and ".." becomes "__";
// - a name longer than 255 bytes is cut to 255 at a character boundary, keeping its
//   extension when that is short.
// A name that needs none of this comes back unchanged.
std::string SafeName(std::string_view name);

// `safeName` with " (n)" inserted before its extension ("report (2).txt", "notes (1)"),
// cut so that it stays within 255 bytes. `safeName` must be a result of SafeName.
std::string NumberedName(std::string_view safeName, unsigned number);

// Length of the valid UTF-8 sequence starting at `text[i]` and its code point, or 0 when the
// bytes there are not valid UTF-8 (overlong forms and surrogates included).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& codePoint);

}  // namespace fatsift
