/*
 * Tests names for forbidden characters and rewrites names that hold them; the repair also replaces
 * 0x01, CR and LF, which the validity test lets through.
 */
#include "entry/file_name.h"

#include <algorithm>
#include <array>

namespace fatsift {
namespace {

constexpr std::string_view kRepairedBytes = "\x01\\/:?\"<>|*\r\n";

}  // namespace

bool HasForbiddenNameCharacter(std::string_view text) {
    static constexpr auto kForbidden = [] {
        std::array<bool, 256> table{};
        for (const char c : kForbiddenNameCharacters) {
            table[static_cast<unsigned char>(c)] = true;
        }
        return table;
    }();
    // char may be signed: without the cast a byte of 0x80 or more could become a negative index.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return kForbidden[static_cast<unsigned char>(c)]; });
}

bool IsValidFileName(const char* text) {
    return text != nullptr && IsValidFileName(std::string_view(text));
}

bool IsValidFileName(std::string_view text) {
    return !text.empty() && !HasForbiddenNameCharacter(text);
}

std::string RepairFileName(std::string_view name) {
    // For a name of spaces alone the search gives npos, and npos + 1 is 0, so the result is empty.
    std::string repaired(name.substr(0, name.find_last_not_of(' ') + 1));
    for (char& c : repaired) {
        if (kRepairedBytes.find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    return repaired.size() < kRepairedNameLimit ? repaired : std::string(name);
}

}  // namespace fatsift
