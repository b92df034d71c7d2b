#include "entry/short_name.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "fat/directory_entry.h"
#include "platform/code_page.h"
#include "util/byte_order.h"
#include "util/string_helpers.h"

namespace fatsift {
namespace {

constexpr char kDeletedNameMark = '#';
constexpr u8 kRealE5 = 0xE5;

// Bytes 0-10 of an entry, read in place; a span too short for them is read from a copy
// padded with zeros.
class NameBytes {
public:
    explicit NameBytes(std::span<const u8> entry) : data_(entry.data()) {
        if (entry.size() < kEntryNameLength) {
            padded_.fill(0);
            std::copy(entry.begin(), entry.end(), padded_.begin());
            data_ = padded_.data();
        }
    }
    const u8* data() const { return data_; }

private:
    std::array<u8, kEntryNameLength> padded_;  // filled only for a short span
    const u8* data_;
};

// A byte-to-byte mapping that changes the letter case of ASCII letters or keeps every byte.
using CaseTable = std::array<char, 256>;

enum class LetterCase { kAsStored, kLower, kUpper };

constexpr CaseTable MakeCaseTable(LetterCase letterCase) {
    CaseTable table{};
    for (int byte = 0; byte < 256; ++byte) {
        char c = static_cast<char>(byte);
        if (letterCase == LetterCase::kLower && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (letterCase == LetterCase::kUpper && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        table[static_cast<std::size_t>(byte)] = c;
    }
    return table;
}

constexpr CaseTable kAsStored = MakeCaseTable(LetterCase::kAsStored);
constexpr CaseTable kLowerCase = MakeCaseTable(LetterCase::kLower);
constexpr CaseTable kUpperCase = MakeCaseTable(LetterCase::kUpper);

// The tables for the base name and the extension that the case byte chooses: 0 both upper,
// 0x08 base lower, 0x10 extension lower, 0x18 both lower, any other value as stored.
struct NameCase {
    const CaseTable* base;
    const CaseTable* extension;
};

NameCase CaseOf(u8 caseByte) {
    if ((caseByte & ~(kCaseLowerBase | kCaseLowerExtension)) != 0) {
        return {&kAsStored, &kAsStored};
    }
    return {(caseByte & kCaseLowerBase) != 0 ? &kLowerCase : &kUpperCase,
            (caseByte & kCaseLowerExtension) != 0 ? &kLowerCase : &kUpperCase};
}

// The stored name as it goes to the code page: base, '.', extension.
class ComposedName {
public:
    // Appends `bytes` up to the first NUL, without trailing spaces, mapped through `table`.
    void AppendPart(const u8* bytes, std::size_t size, const CaseTable& table) {
        const u8* end = std::find(bytes, bytes + size, u8{0});
        while (end != bytes && end[-1] == ' ') {
            --end;
        }
        for (const u8* byte = bytes; byte != end; ++byte) {
            text_[length_++] = table[*byte];
        }
    }
    void Append(char c) { text_[length_++] = c; }
    void Truncate(std::size_t length) { length_ = length; }

    std::size_t length() const { return length_; }
    char& operator[](std::size_t i) { return text_[i]; }
    std::string_view view() const { return {text_.data(), length_}; }

private:
    std::array<char, kEntryNameLength + 1> text_;  // the first length_ bytes are set
    std::size_t length_ = 0;
};

// Restores the first byte that deletion or the 0xE5 escape changed. Neither byte is a letter,
// so it does not matter whether the case was applied before.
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

ComposedName ComposeStoredName(std::span<const u8> entry, bool raw) {
    const NameBytes bytes(entry);
    ComposedName name;
    if (raw) {
        name.AppendPart(bytes.data(), kEntryNameLength, kAsStored);
        MarkFirstByte(name);
        return name;
    }
    const NameCase nameCase = CaseOf(LoadU8At(entry, kEntryCaseFlagsOffset));
    name.AppendPart(bytes.data(), kEntryBaseNameLength, *nameCase.base);
    MarkFirstByte(name);
    const std::size_t baseEnd = name.length();
    name.Append('.');
    name.AppendPart(bytes.data() + kEntryExtensionOffset, kEntryExtensionLength,
                    *nameCase.extension);
    if (name.length() == baseEnd + 1) {
        name.Truncate(baseEnd);  // no extension, no dot
    }
    return name;
}

}  // namespace

void AppendShortName(std::span<const u8> entry, bool raw, std::string& out) {
    const std::size_t start = out.size();
    AppendCodePageToUtf8(ComposeStoredName(entry, raw).view(), out);
    if (out.size() - start > kShortNameTextLimit) {
        const std::string_view text(out.data() + start, out.size() - start);
        out.resize(start + Utf8CutLength(text, kShortNameTextLimit));
    }
}

std::string FormatShortName(std::span<const u8> entry, bool raw) {
    std::string text;
    AppendShortName(entry, raw, text);
    return text;
}

}  // namespace fatsift
