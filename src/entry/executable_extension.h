// The extensions of executable files, by the kind of header the content marks record.
#pragma once

#include <string_view>

namespace fatsift {

// Header kind that matches every kind.
inline constexpr int kAnyHeaderKind = -1;

// Whether `extension` (lower case, without the dot) is one of the executable extensions
// listed for header `kind`, or for any kind with kAnyHeaderKind. Kind 0 lists exe, dll, ocx,
// sys and com; no other kind has a list. Only whole list items match, so neither a part of
// one ("xe") nor an empty extension is executable.
bool IsExecutableExtension(std::string_view extension, int kind);

}  // namespace fatsift
