/*
 * Turns the 11 name bytes of a directory entry into UTF-8 text. ComposeStoredName first builds the
 * name in the stored code page, restoring the first byte, applying the case flags and setting the
 * dot; AppendShortName then converts the result and limits its length. Case is changed before
 * conversion, while one byte is still one element of the text.
 */
#include "rebuild/short_name.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "fat/directory_entry.h"
#include "platform/code_page.h"
#include "util/byte_order.h"
#include "util/string_helpers.h"

namespace fatsift {
namespace {

constexpr char kDeletedNameMark = '#';
constexpr u8 kRealE5 = 0xE5;

// The name bytes of an entry, missing ones as zeros.
std::array<u8, kEntryNameLength> NameBytesOf(std::span<const u8> entry) {
    std::array<u8, kEntryNameLength> bytes{};
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (entry.empty()) {
        return bytes;
    }
    std::memcpy(bytes.data(), entry.data(), std::min(entry.size(), bytes.size()));
    return bytes;
}

// The stored name as it goes to the code page: base, '.', extension.
class ComposedName {
public:
    // Appends `bytes` up to the first NUL, without trailing spaces; returns where they start.
    std::size_t AppendPart(const u8* bytes, std::size_t size) {
        const u8* end = std::find(bytes, bytes + size, u8{0});
        while (end != bytes && end[-1] == ' ') {
            --end;
        }
        const std::size_t begin = length_;
        for (const u8* byte = bytes; byte != end; ++byte) {
            text_[length_++] = static_cast<char>(*byte);
        }
        return begin;
    }
    void Append(char c) { text_[length_++] = c; }
    void Truncate(std::size_t length) { length_ = length; }

    std::size_t length() const { return length_; }
    char& operator[](std::size_t i) { return text_[i]; }
    std::string_view view() const { return {text_.data(), length_}; }

private:
    // Holds the longest result exactly: 8 base bytes, the dot and 3 extension bytes.
    std::array<char, kEntryNameLength + 1> text_{};
    std::size_t length_ = 0;
};

// Restores the first byte that deletion or the 0xE5 escape changed.
void MarkFirstByte(ComposedName& name) {
    if (name.length() == 0) {
        return;
    }
    const u8 first = static_cast<u8>(name[0]);
    if (first == kEntryDeletedMark) {
        name[0] = kDeletedNameMark;
    } else if (first == kEntryE5Escape) {
        name[0] = static_cast<char>(kRealE5);
    }
}

void SetAsciiCase(ComposedName& name, std::size_t begin, std::size_t end, bool lower) {
    for (std::size_t i = begin; i < end; ++i) {
        char& c = name[i];
        if (lower && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!lower && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
}

// Zero passes too, so a name without case flags is put in upper case. Other bits mean the byte is
// no case flag, and the letters stay as stored.
bool IsKnownCaseByte(u8 caseByte) {
    return (caseByte & ~(kCaseLowerBase | kCaseLowerExtension)) == 0;
}

ComposedName ComposeStoredName(std::span<const u8> entry, bool raw) {
    const auto bytes = NameBytesOf(entry);
    ComposedName name;
    // The raw form takes the field as one text, with no dot and no change of case.
    if (raw) {
        name.AppendPart(bytes.data(), kEntryNameLength);
        MarkFirstByte(name);
        return name;
    }
    name.AppendPart(bytes.data(), kEntryBaseNameLength);
    const std::size_t baseEnd = name.length();
    MarkFirstByte(name);
    const u8 caseByte = LoadU8At(entry, kEntryCaseFlagsOffset);
    if (IsKnownCaseByte(caseByte)) {
        SetAsciiCase(name, 0, baseEnd, (caseByte & kCaseLowerBase) != 0);
    }
    name.Append('.');
    name.AppendPart(bytes.data() + kEntryExtensionOffset, kEntryExtensionLength);
    // Only the dot was added: for README baseEnd is 6 and the length 7, so it is cut back to 6.
    // For FOO with TXT, the extension covers positions 4 to 6 and its flag yields FOO.txt.
    if (name.length() == baseEnd + 1) {
        name.Truncate(baseEnd);  // no extension, no dot
    } else if (IsKnownCaseByte(caseByte)) {
        SetAsciiCase(name, baseEnd + 1, name.length(), (caseByte & kCaseLowerExtension) != 0);
    }
    return name;
}

}  // namespace

void AppendShortName(std::span<const u8> entry, bool raw, std::string& out) {
    const std::size_t start = out.size();
    AppendCodePageToUtf8(ComposeStoredName(entry, raw).view(), out);
    // Taken after the append, which may move the buffer of out. The limit counts only the new
    // text, and what out held before stays.
    const std::string_view text(out.data() + start, out.size() - start);
    out.resize(start + Utf8CutLength(text, kShortNameTextLimit));
}

std::string FormatShortName(std::span<const u8> entry, bool raw) {
    std::string text;
    AppendShortName(entry, raw, text);
    return text;
}

}  // namespace fatsift
