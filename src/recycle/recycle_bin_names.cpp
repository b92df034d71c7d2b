#include "recycle/recycle_bin_names.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"

namespace fatsift {
namespace {

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiUpper(x) == AsciiUpper(y);
           });
}

constexpr std::array<std::string_view, 4> kRecycleFolderNames = {"Recycler", "Recycled",
                                                                 "$Recycle.Bin", "$RECYCLE.BI0"};

// Names the bin uses for its own bookkeeping; none of their pieces is a data file.
constexpr std::string_view kBookkeepingNames = "$RmMetadata$Reparse$Repair";

// The part of the stem before the extension that marks a pair ("$I" + six characters).
constexpr std::size_t kPairStemBytes = 8;

// Files of at least this size are never info files.
constexpr u64 kInfoSizeLimit = 1024;

std::string_view PropertiesName(const CFileNode* node) {
    if (node == nullptr || node->properties == nullptr) {
        return {};
    }
    const char* name = node->properties->GetName();
    return name == nullptr ? std::string_view() : std::string_view(name);
}

bool IsTopLevelRecycleFolder(const CFileNode& node) {
    if (node.properties == nullptr ||
        (node.properties->GetAttributes() & kAttributeDirectory) == 0) {
        return false;
    }
    if (node.parent != nullptr && node.parent->IsFileSystemNode() == 0) {
        return false;
    }
    const std::string_view name = PropertiesName(&node);
    return std::any_of(kRecycleFolderNames.begin(), kRecycleFolderNames.end(),
                       [name](std::string_view known) { return EqualsNoCase(name, known); });
}

const char* PropertiesText(const CFileNode* node) {
    return node == nullptr || node->properties == nullptr ? nullptr : node->properties->GetName();
}

// The shape both halves of a pair share: "$" or "#", then `kind`, and an 8-byte stem
// without '_' before the last '.'. The first two bytes are tested before the name is
// measured: most names fail there.
bool HasPairShape(const char* name, char kind) {
    if (name == nullptr || (name[0] != '$' && name[0] != '#') || name[1] != kind) {
        return false;
    }
    const std::string_view text(name);
    const std::string_view stem = text.substr(0, text.rfind('.'));
    return stem.find('_') == std::string_view::npos && stem.size() == kPairStemBytes;
}

}  // namespace

bool IsRecycleBinName(std::string_view name) {
    return EqualsNoCase(name, kRecycleBinName);
}

bool IsRecycleFolder(const CFileNode* node) {
    std::vector<const CFileNode*> visited;
    for (const CFileNode* at = node; at != nullptr; at = at->parent) {
        if (std::find(visited.begin(), visited.end(), at) != visited.end()) {
            return false;
        }
        visited.push_back(at);
        if (IsTopLevelRecycleFolder(*at)) {
            return true;
        }
    }
    return false;
}

bool IsRecycleInfo(const CFileNode* node) {
    return HasPairShape(PropertiesText(node), 'I') && node->properties->GetSize() < kInfoSizeLimit;
}

bool IsRecycleData(const CFileNode* node) {
    const char* name = PropertiesText(node);
    return HasPairShape(name, 'R') && kBookkeepingNames.find(name) == std::string_view::npos;
}

}  // namespace fatsift
