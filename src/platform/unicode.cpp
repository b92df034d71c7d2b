/*
 * Converts between UTF-8 and UTF-16, turning malformed input into U+FFFD rather than failing.
 * Toward UTF-8, the conversions here run through Utf16ToUtf8Appender: it keeps a high surrogate in
 * pendingHigh_ until the next unit shows whether it has a partner, so a pair may be split over two
 * Add calls, and Finish must come last to report one left over. Toward UTF-16, Utf8ToUtf16 lets
 * DecodeUtf8 take one sequence at a time and AppendUtf16 write it.
 */
#include "platform/unicode.h"

#include <algorithm>
#include <utility>

namespace fatsift {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(char32_t cp, std::u16string& out) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give 0xD83D and its low ten bits
        // 0x200 give 0xDE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (cp >> 10));
        out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    }
}

// Converts UTF-16 units fetched by unit(i), i < count.
template <typename UnitAt>
std::string ConvertUtf16(std::size_t count, UnitAt unit) {
    std::string out;
    out.reserve(count);
    Utf16ToUtf8Appender appender(out);
    for (std::size_t i = 0; i < count; ++i) {
        appender.Add(unit(i));
    }
    appender.Finish();
    return out;
}

struct Utf8Step {
    char32_t codePoint;
    std::size_t length;  // bytes consumed
};

// Decodes the sequence at the start of `bytes` (not empty). A malformed sequence yields
// U+FFFD and consumes its longest valid prefix, at least one byte.
Utf8Step DecodeUtf8(std::string_view bytes) {
    // char may be signed, so without the cast bytes from 0x80 up could compare as negative.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t needed = 0;
    char32_t cp = 0;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        cp = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        cp = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong forms
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return {kReplacement, 1};
    }
    // E2 82 AC starts with cp 2, which becomes 0x82 and then 0x20AC. In E2 82 41 the third byte
    // does not fit, so two bytes are consumed for one U+FFFD and 41 is decoded next as 'A'.
    std::size_t length = 1;
    for (; length <= needed; ++length) {
        if (length >= bytes.size()) {
            return {kReplacement, length};
        }
        const auto next = static_cast<unsigned char>(bytes[length]);
        if (next < low || next > high) {
            return {kReplacement, length};
        }
        // Only the second byte has a narrowed range.
        low = 0x80;
        high = 0xBF;
        cp = (cp << 6) | (next & 0x3F);
    }
    return {cp, length};
}

}  // namespace

void Utf16ToUtf8Appender::AddSlow(char16_t unit) {
    if (pendingHigh_ != 0) {
        const char32_t high = std::exchange(pendingHigh_, 0);
        if (IsLowSurrogate(unit)) {
            AppendUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), out_);
            return;
        }
        // The held high surrogate had no partner; the current unit is still handled below, where
        // it may become the new pending one.
        AppendUtf8(kReplacement, out_);
    }
    if (IsHighSurrogate(unit)) {
        pendingHigh_ = unit;
    } else if (IsLowSurrogate(unit)) {
        AppendUtf8(kReplacement, out_);
    } else {
        AppendUtf8(unit, out_);
    }
}

void Utf16ToUtf8Appender::Add(std::u16string_view units) {
    while (!units.empty()) {
        // A pending surrogate forces the slow path even for ASCII, so its U+FFFD comes out before
        // that character.
        if (pendingHigh_ != 0 || units[0] >= 0x80) {
            AddSlow(units[0]);
            units.remove_prefix(1);
            continue;
        }
        units.remove_prefix(AppendAscii(units));
    }
}

// Add comes here with an ASCII unit in front, so the count is at least 1 and its loop moves on;
// longer runs take several batches of up to 32.
std::size_t Utf16ToUtf8Appender::AppendAscii(std::u16string_view units) {
    char ascii[32];
    const std::size_t limit = std::min(units.size(), sizeof ascii);
    std::size_t count = 0;
    for (; count < limit && units[count] < 0x80; ++count) {
        ascii[count] = static_cast<char>(units[count]);
    }
    out_.append(ascii, count);
    return count;
}

void Utf16ToUtf8Appender::Finish() {
    if (pendingHigh_ != 0) {
        pendingHigh_ = 0;
        AppendUtf8(kReplacement, out_);
    }
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    Utf16ToUtf8Appender appender(out);
    appender.Add(text);
    appender.Finish();
    return out;
}

std::string Utf16LeBytesToUtf8(std::span<const u8> bytes) {
    // An odd last byte is dropped: 5 bytes make 2 units.
    return ConvertUtf16(bytes.size() / 2, [&](std::size_t i) {
        return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    });
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: a four-byte sequence makes two units, and everything else makes one
    // unit from one to three bytes.
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Utf8Step step = DecodeUtf8(utf8);
        AppendUtf16(step.codePoint, out);
        utf8.remove_prefix(step.length);
    }
    return out;
}

}  // namespace fatsift
