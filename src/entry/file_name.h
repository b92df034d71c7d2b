// Rules for the names the decoders give files and folders.
#pragma once

#include <string>
#include <string_view>

namespace fatsift {

// The characters a name may not contain.
inline constexpr std::string_view kForbiddenNameCharacters = "?*|\\/:\"<>";

// Repaired names of this many bytes or more are not used.
inline constexpr std::size_t kRepairedNameLimit = 260;

// Whether `text` contains any of kForbiddenNameCharacters.
bool HasForbiddenNameCharacter(std::string_view text);

// False for a null or empty text and for one that contains a forbidden character.
bool IsValidFileName(const char* text);
bool IsValidFileName(std::string_view text);

// `name` without trailing spaces and with each of the bytes 0x01, \ / : ? " < > | * CR and LF
// replaced by '_'. A repaired form of kRepairedNameLimit bytes or more is not used: `name`
// comes back unchanged.
std::string RepairFileName(std::string_view name);

}  // namespace fatsift
