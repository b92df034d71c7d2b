#include "rebuild/name_repair.h"

#include <functional>
#include <string_view>

#include "deepscan/content_marks.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "util/string_helpers.h"

namespace fatsift {

namespace {

// How a deleted short entry shows the first byte it lost.
constexpr char kLostFirstCharacter = '#';
// The first cluster of the lost-files folder, which stands for no directory of its own.
constexpr u32 kNoDirectoryCluster = 0xFFFFFFFF;

std::string_view NameOf(const IFileProperties& properties) {
    const char* name = properties.GetName();
    return name != nullptr ? std::string_view(name) : std::string_view();
}

// `name` without its first character (all bytes of it, however many UTF-8 uses).
std::string_view Tail(std::string_view name) {
    if (name.empty()) {
        return name;
    }
    std::size_t first = 1;
    while (first < name.size() && (static_cast<u8>(name[first]) & 0xC0) == 0x80) {
        ++first;
    }
    return name.substr(first);
}

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        c = FoldAscii(c);
    }
    return folded;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Both names have more than their first character and agree after it.
bool TailsAgree(std::string_view a, std::string_view b) {
    const std::string_view tailA = Tail(a);
    const std::string_view tailB = Tail(b);
    return !tailA.empty() && !tailB.empty() && EqualNoCase(tailA, tailB);
}

bool LostFirstCharacter(std::string_view name) {
    return !name.empty() && name.front() == kLostFirstCharacter;
}

// Whether the record's name may stand for `name`: the same name, or one whose first
// character was lost.
bool NameFits(std::string_view name, std::string_view recordName) {
    return TailsAgree(name, recordName) &&
           (LostFirstCharacter(name) || EqualNoCase(name, recordName));
}

bool IsGeneratedDirectoryFolder(const IFileProperties& properties) {
    return (properties.GetStateFlags() & kStateSynthetic) != 0 &&
           properties.GetFirstCluster() != kNoDirectoryCluster;
}

// Names the first ancestor that disagrees with the record's path, once a level agreed.
void RepairAncestors(CFileNode* node, const std::vector<std::string>& parts) {
    u32 confirmed = 0;
    CFileNode* ancestor = node->parent;
    // parts[0] is the drive and parts.back() the item itself.
    for (std::size_t i = parts.size() - 2; i >= 1; --i) {
        if (ancestor == nullptr || ancestor->IsFileSystemNode() != 0 ||
            ancestor->properties == nullptr) {
            return;
        }
        IFileProperties& properties = *ancestor->properties;
        const std::string_view name = NameOf(properties);
        if (EqualNoCase(name, parts[i])) {
            ++confirmed;
            ancestor = ancestor->parent;
            continue;
        }
        const bool renamable = IsGeneratedDirectoryFolder(properties) ||
                               (LostFirstCharacter(name) && TailsAgree(name, parts[i]));
        if (confirmed > 0 && renamable) {
            properties.SetName(parts[i].c_str());
            properties.SetStateFlags(properties.GetStateFlags() | kStateNameRepaired);
        }
        return;
    }
}

// Applies `record` to `node` as RepairFromRecord does, judging the fit by `name`: the node's
// name before any record of this round renamed it, so that each record of the round is
// judged alike and the last one that fits has the last word.
bool ApplyRecord(CFileNode* node, const RecycledItemName& record, std::string_view name) {
    if (!NameFits(name, record.name)) {
        return false;
    }
    IFileProperties& properties = *node->properties;
    const bool renamed = LostFirstCharacter(name) && NameOf(properties) != record.name;
    if (renamed) {
        properties.SetName(record.name.c_str());
        properties.SetStateFlags(properties.GetStateFlags() | kStateNameRepaired);
    }
    const std::vector<std::string> parts = SplitPath(record.path);
    if (parts.size() >= 3) {
        RepairAncestors(node, parts);
    }
    return renamed;
}

}  // namespace

bool RepairFromRecord(CFileNode* node, const RecycledItemName& record) {
    if (node == nullptr || node->properties == nullptr) {
        return false;
    }
    const std::string name(NameOf(*node->properties));
    return ApplyRecord(node, record, name);
}

std::size_t NameRepair::KeyHash::operator()(const Key& key) const {
    return std::hash<std::string>()(key.tail) ^ (std::hash<u64>()(key.size) * 0x9E3779B97F4A7C15u);
}

NameRepair::NameRepair(const ContentMarks* marks) {
    if (marks == nullptr) {
        return;
    }
    for (const auto& [size, record] : marks->InfoCatalogue()) {
        const std::string_view tail = Tail(record.name);
        if (size != 0 && !tail.empty()) {
            index_[Key{size, Folded(tail)}].push_back(&record);
        }
    }
}

bool NameRepair::RepairNames(CFileNode* node) const {
    if (index_.empty() || node == nullptr || node->properties == nullptr) {
        return false;
    }
    const u64 size = node->properties->GetSize();
    const std::string before(NameOf(*node->properties));
    const std::string_view tail = Tail(before);
    if (size == 0 || tail.empty()) {
        return false;
    }
    const auto records = index_.find(Key{size, Folded(tail)});
    if (records == index_.end()) {
        return false;
    }
    for (const RecycledItemName* record : records->second) {
        ApplyRecord(node, *record, before);
    }
    return NameOf(*node->properties) != before;
}

}  // namespace fatsift
