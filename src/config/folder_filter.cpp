/*
 * Answers whether a folder name is listed in a text read from an ini file. The text is loaded on
 * first use under a mutex and kept per search kind, so an edited file is seen only after
 * ResetFolderFilters.
 */
#include "config/folder_filter.h"

#include <mutex>
#include <optional>

#include "config/module_files.h"
#include "platform/ini_file.h"
#include "util/string_helpers.h"

namespace fatsift {
namespace {

constexpr std::size_t kMinNameLength = 3;
constexpr std::size_t kMaxNameLength = 50;

struct FilterCache {
    std::mutex mutex;
    std::optional<std::string> text[2];
};

FilterCache& Cache() {
    static auto* const cache = new FilterCache;  // never destroyed: searches may end late
    return *cache;
}

std::string LoadFilterText() {
    std::string text =
        ReadIniString(ModuleFilePath(kFolderFilterFileName), "Filter", "FATFilterName", "");
    if (text.size() > kMaxFolderFilterLength) {
        text.resize(kMaxFolderFilterLength);
    }
    return text;
}

// Characters of a UTF-8 name: every byte that does not continue a sequence.
std::size_t CharacterCount(std::string_view name) {
    std::size_t count = 0;
    for (const char c : name) {
        // In "é" (C3 A9) the byte C3 counts and the continuation byte A9 does not, giving one
        // character.
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

}  // namespace

std::string FolderFilterText(SearchKind kind) {
    FilterCache& cache = Cache();
    std::lock_guard lock(cache.mutex);
    std::optional<std::string>& text = cache.text[static_cast<std::size_t>(kind) & 1];
    // An empty text still fills the optional, so a missing file is not looked for again.
    if (!text) {
        text = LoadFilterText();
    }
    return *text;
}

bool IsFilteredFolder(SearchKind kind, std::string_view displayName) {
    const std::size_t length = CharacterCount(displayName);
    if (length < kMinNameLength || length > kMaxNameLength) {
        return false;
    }
    // The enclosing semicolons force whole-name matches: ";Win;" does not occur in ";Windows;".
    std::string pattern;
    pattern.reserve(displayName.size() + 2);
    pattern += ';';
    pattern += displayName;
    pattern += ';';
    return FindNoCase(FolderFilterText(kind), pattern).has_value();
}

void ResetFolderFilters() {
    FilterCache& cache = Cache();
    std::lock_guard lock(cache.mutex);
    cache.text[0].reset();
    cache.text[1].reset();
}

}  // namespace fatsift
