/*
 * Matches the info and data halves of recycle-bin items by entry name and carries the recorded
 * item name over to the data half. Entries arrive one at a time: the half met first waits in the
 * caller's list and its partner later takes it out again, so the list holds what is still
 * unpaired. Once a pair is known, the head of the info file is read and parsed for the new name.
 * The list holds plain pointers, and nothing here frees a node.
 */
#include "recycle/recycle_bin_pairing.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "recycle/recycle_bin_file_head.h"
#include "recycle/recycle_bin_info.h"
#include "recycle/recycle_bin_names.h"

namespace fatsift {
namespace {

// Entry names at least this long are never compared.
constexpr std::size_t kMaxPairedNameBytes = 261;

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiUpper(x) == AsciiUpper(y);
           });
}

std::string_view NameOf(const CFileNode* node) {
    if (node == nullptr || node->properties == nullptr || node->properties->GetName() == nullptr) {
        return {};
    }
    return node->properties->GetName();
}

bool StartsWithPairMark(std::string_view name) {
    return !name.empty() && (name[0] == '#' || name[0] == '$');
}

}  // namespace

CFileNode* TakeRecyclePartner(RecycleEntryList& list, const CFileNode* node) {
    const std::string_view name = NameOf(node);
    if (name.size() < 2) {
        return nullptr;
    }
    // The entry's second byte is replaced by the kind of `node`: when "$IABCDEF.txt" arrives, a
    // waiting "$RABCDEF.txt" is compared as "$IABCDEF.txt" and matches. The first byte stays as it
    // is, so a "#R" entry does not pair with a "$I" one.
    const char kind = IsRecycleInfo(node) ? 'I' : 'R';
    const auto partner = std::find_if(list.begin(), list.end(), [&](const CFileNode* entry) {
        if (entry == node) {
            return false;
        }
        const std::string_view entryName = NameOf(entry);
        if (entryName.size() < 2 || entryName.size() >= kMaxPairedNameBytes) {
            return false;
        }
        std::string counterpart(entryName);
        counterpart[1] = kind;
        return EqualsNoCase(counterpart, name);
    });
    if (partner == list.end()) {
        return nullptr;
    }
    // The pointer is copied out first because erasing invalidates the iterator.
    CFileNode* found = *partner;
    list.erase(partner);
    return found;
}

CFileNode* PairRecycleFiles(RecycleEntryList& list, CFileNode* node) {
    if (list.empty() || node == nullptr) {
        if (node != nullptr) {
            list.push_back(node);
        }
        return nullptr;
    }
    if (CFileNode* partner = TakeRecyclePartner(list, node)) {
        return partner;
    }
    if (StartsWithPairMark(NameOf(node))) {
        list.push_back(node);
    }
    return nullptr;
}

bool ApplyInfoName(ISectorReader* reader, CFileNode* dataNode, const CFileNode* infoNode) {
    if (dataNode == nullptr || dataNode->properties == nullptr) {
        return false;
    }
    std::array<u8, kFileHeadBytes> head{};
    const std::size_t length = ReadFileHead(reader, infoNode, head);
    // Parsing stops at the bytes really read, so the zero filling behind them is not taken for
    // content.
    const auto item = ExtractItemPath(std::span<const u8>(head.data(), length));
    if (!item) {
        return false;
    }
    dataNode->properties->SetName(item->name.c_str());
    dataNode->properties->SetStateFlags(dataNode->properties->GetStateFlags() | kStateNameRepaired);
    return true;
}

}  // namespace fatsift
