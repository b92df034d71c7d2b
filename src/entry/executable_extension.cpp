/*
 * Looks an extension up in semicolon-separated lists keyed by header kind, walking one kind's list
 * or each list in turn and comparing the bytes as they stand, without folding case.
 */
#include "entry/executable_extension.h"

#include <map>
#include <string>

namespace fatsift {
namespace {

constexpr char kListSeparator = ';';

// Header kind -> extensions, each followed by ';'.
const std::map<int, std::string>& ExecutableExtensionMap() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::map<int, std::string> map = {{0, "exe;dll;ocx;sys;com;"}};
    return map;
}

bool ListHolds(std::string_view list, std::string_view extension) {
    while (!list.empty()) {
        const std::size_t end = list.find(kListSeparator);
        if (list.substr(0, end) == extension) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        // Drops the item with its separator: "exe;dll;" becomes "dll;", and a final ';' leaves an
        // empty list, which ends the loop.
        list.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

bool IsExecutableExtension(std::string_view extension, int kind) {
    if (extension.empty()) {
        return false;
    }
    const auto& map = ExecutableExtensionMap();
    if (kind == kAnyHeaderKind) {
        for (const auto& [listKind, list] : map) {
            if (ListHolds(list, extension)) {
                return true;
            }
        }
        return false;
    }
    const auto it = map.find(kind);
    return it != map.end() && ListHolds(it->second, extension);
}

}  // namespace fatsift
