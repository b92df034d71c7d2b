// The folder filter of config/FilterFolder.ini: folder names, each enclosed in ';'
// (";Windows;Program Files;"), whose directories do not displace an already registered
// folder with the same first cluster.
#pragma once

#include <string>
#include <string_view>

#include "fatsift/types.h"

namespace fatsift {

// The quick and the complete search each keep their own copy of the filter.
enum class SearchKind : u8 { kQuick = 0, kComplete = 1 };

// Longest filter text kept; the rest of a longer value is ignored.
inline constexpr std::size_t kMaxFolderFilterLength = 779;

// The filter text for `kind`: key "FATFilterName" of section "Filter" in
// config/FilterFolder.ini of the module directory, at most kMaxFolderFilterLength bytes;
// empty when the file or key is missing. Read on the first call for each kind and kept.
std::string FolderFilterText(SearchKind kind);

// Whether a folder of this display name is listed in the filter of `kind`: the name, enclosed
// in ';', occurs in the filter text, ASCII letters compared without regard to case. Names
// shorter than 3 or longer than 50 characters are never listed.
bool IsFilteredFolder(SearchKind kind, std::string_view displayName);

// Forgets both loaded filters, so that the next use reads the file again (for tests).
void ResetFolderFilters();

}  // namespace fatsift
