#include "rebuild/short_name.h"

#include <algorithm>
#include <array>

#include "fat/directory_entry.h"
#include "platform/code_page.h"
#include "util/string_helpers.h"

namespace fatsift {
namespace {

constexpr char kDeletedNameMark = '#';
constexpr u8 kRealE5 = 0xE5;

// The bytes up to the first NUL, without trailing spaces.
template <std::size_t N>
std::string NamePart(const std::array<u8, N>& bytes) {
    std::string part(bytes.begin(), std::find(bytes.begin(), bytes.end(), u8{0}));
    part.resize(part.find_last_not_of(' ') + 1);
    return part;
}

// Restores the first byte that deletion or the 0xE5 escape changed.
void MarkFirstByte(std::string& base) {
    if (base.empty()) {
        return;
    }
    const u8 first = static_cast<u8>(base[0]);
    if (first == kEntryDeletedMark) {
        base[0] = kDeletedNameMark;
    } else if (first == kEntryE5Escape) {
        base[0] = static_cast<char>(kRealE5);
    }
}

void ToUpperAscii(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
}

void ToLowerAscii(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

void ApplyCaseByte(u8 caseByte, std::string& base, std::string& extension) {
    switch (caseByte) {
        case 0:
            ToUpperAscii(base);
            ToUpperAscii(extension);
            break;
        case kCaseLowerBase:
            ToLowerAscii(base);
            ToUpperAscii(extension);
            break;
        case kCaseLowerExtension:
            ToUpperAscii(base);
            ToLowerAscii(extension);
            break;
        case kCaseLowerBase | kCaseLowerExtension:
            ToLowerAscii(base);
            ToLowerAscii(extension);
            break;
        default:
            break;
    }
}

std::string ComposeStoredName(std::span<const u8> entry, bool raw) {
    if (raw) {
        std::string label = NamePart(EntryNameBytes(entry));
        MarkFirstByte(label);
        return label;
    }
    std::string base = NamePart(EntryBaseName(entry));
    std::string extension = NamePart(EntryExtension(entry));
    MarkFirstByte(base);
    ApplyCaseByte(EntryCaseFlags(entry), base, extension);
    if (!extension.empty()) {
        base += '.';
        base += extension;
    }
    return base;
}

}  // namespace

std::string FormatShortName(std::span<const u8> entry, bool raw) {
    std::string text = CodePageToUtf8(ComposeStoredName(entry, raw));
    text.resize(Utf8CutLength(text, kShortNameTextLimit));
    return text;
}

}  // namespace fatsift
