// Conversions between UTF-16 and UTF-8. Unpaired surrogates and malformed UTF-8 become
// U+FFFD; no input makes them fail.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fatsift/types.h"

namespace fatsift {

std::string Utf16ToUtf8(std::u16string_view text);

// Converts UTF-16 units handed over one at a time, appending the UTF-8 to a string, so that
// units gathered from several places convert as Utf16ToUtf8 converts them joined. A high
// surrogate waits for the next unit; Finish() settles one left at the end.
class Utf16ToUtf8Appender {
public:
    explicit Utf16ToUtf8Appender(std::string& out) : out_(out) {}

    void Add(char16_t unit) {
        if (unit < 0x80 && pendingHigh_ == 0) {
            out_ += static_cast<char>(unit);  // the common case: ASCII
        } else {
            AddSlow(unit);
        }
    }
    // The units in order; runs of ASCII are appended whole.
    void Add(std::u16string_view units);
    // Call after the last unit.
    void Finish();

private:
    void AddSlow(char16_t unit);
    // Appends the ASCII units at the front of `units`, at least one and at most a buffer's
    // worth; returns how many.
    std::size_t AppendAscii(std::u16string_view units);

    std::string& out_;
    char16_t pendingHigh_ = 0;  // 0: none
};

// `bytes` as little-endian UTF-16 code units (the on-disk form of long names); an odd
// trailing byte is ignored. Every unit is converted, NULs included.
std::string Utf16LeBytesToUtf8(std::span<const u8> bytes);

// Each maximal ill-formed subsequence of the input becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

}  // namespace fatsift
