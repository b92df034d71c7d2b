/*
 * Stateless helpers for splitting, searching, comparing and cutting text, plus two small ones for
 * bytes and numbers. The text functions work on single bytes and leave those above 0x7F unfolded,
 * so UTF-8 passes through without being decoded.
 */
#include "util/string_helpers.h"

#include <algorithm>

namespace fatsift {
namespace {

// Uses fixed ranges instead of std::toupper, so the result does not depend on the locale.
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A UTF-8 character carries at most three continuation bytes.
constexpr std::size_t kMaxContinuationBytes = 3;

}  // namespace

std::string GetExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // After the last piece `end` is path.size(), so `start` becomes one more and the loop stops: a
    // path of 3 characters ends with start at 4.
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            pieces.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

std::optional<std::size_t> FindNoCase(std::string_view haystack, std::string_view needle) {
    if (haystack.empty() || needle.size() > haystack.size()) {
        return std::nullopt;
    }
    const auto sameLetter = [](char a, char b) { return AsciiUpper(a) == AsciiUpper(b); };
    const auto it =
        std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), sameLetter);
    if (it == haystack.end() && !needle.empty()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - haystack.begin());
}

bool IsZeroRange(const void* buffer, std::size_t size, std::size_t count) {
    if (buffer == nullptr || count > size) {
        return true;
    }
    const auto* bytes = static_cast<const u8*>(buffer);
    return std::all_of(bytes, bytes + count, [](u8 b) { return b == 0; });
}

u64 PowerOfTwo(int n) {
    // Shifting a 64-bit value by 64 or more, or by a negative count, is undefined, hence the range
    // test.
    return n >= 0 && n < 64 ? u64{1} << n : 0;
}

std::size_t Utf8CutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t cut = limit;
    // text[cut] is the first byte left out; if it is a continuation byte, the cut would split a
    // character. For the bytes 61 C3 A9 and limit 2, A9 moves the cut back to 1, where C3 begins
    // the character, and only 61 is kept.
    while (cut > 0 && limit - cut < kMaxContinuationBytes && IsContinuationByte(text[cut])) {
        --cut;
    }
    // Bytes that are not UTF-8 at all are cut where the limit falls.
    return IsContinuationByte(text[cut]) ? limit : cut;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // The lengths are equal here, so one index serves both texts.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace fatsift
