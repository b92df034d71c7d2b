/*
 * Answers each setting lookup by reading the file afresh, so an edit is seen by the next call and
 * nothing is kept between calls. LookUp drives the steps: ReadSettingsText brings the bytes into
 * one string without a byte-order mark, FindValue walks its lines and returns a view into it, and
 * Unquote strips quotes before the result is copied out. ReadIniInt takes the same path and then
 * parses the leading digits.
 */
#include "platform/ini_file.h"

#include <fstream>
#include <optional>
#include <span>
#include <string_view>

#include "fatsift/types.h"
#include "platform/unicode.h"

namespace fatsift {
namespace {

// Settings files are a few lines long; anything past this is not read.
constexpr std::streamsize kMaxIniBytes = 1 << 20;

std::optional<std::string> ReadSettingsText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(kMaxIniBytes), '\0');
    in.read(bytes.data(), kMaxIniBytes);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // A file shorter than the buffer sets eofbit and failbit, which is normal here; only badbit
    // means the read itself broke.
    if (in.bad()) {
        return std::nullopt;
    }
    if (bytes.starts_with("\xFF\xFE")) {
        const auto* data = reinterpret_cast<const u8*>(bytes.data());
        return Utf16LeBytesToUtf8(std::span<const u8>(data + 2, bytes.size() - 2));
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.erase(0, 3);
    }
    return bytes;
}

std::string_view Trim(std::string_view text) {
    // '\r' counts as a blank, so lines ending in CRLF lose it here.
    constexpr std::string_view kBlanks = " \t\r\f\v";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

// The raw (trimmed) value of the first `key` in the first `section` of `text`.
std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // The last ']' closes the name, so "[a]b]" names the section "a]b", and text after
            // that bracket is ignored.
            const std::size_t close = line.rfind(']');
            if (close == std::string_view::npos) {
                continue;  // not a section header; the current section goes on
            }
            if (inSection) {
                return std::nullopt;  // only the first matching section counts
            }
            inSection = EqualsNoCase(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) {
            continue;
        }
        const std::size_t equals = line.find('=');
        // Without '=' the whole line is taken as the key, and a match yields an empty value, which
        // ReadIniInt turns into its default.
        if (EqualsNoCase(Trim(line.substr(0, equals)), key)) {
            return equals == std::string_view::npos ? std::string_view{}
                                                    : Trim(line.substr(equals + 1));
        }
    }
    return std::nullopt;
}

// Runs after trimming, so blanks inside the quotes survive. The size check keeps a lone quote,
// which is both front and back, from counting as a pair.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::optional<std::string> LookUp(const std::string& path, const std::string& section,
                                  const std::string& key) {
    const std::optional<std::string> text = ReadSettingsText(path);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<std::string_view> value = FindValue(*text, section, key);
    if (!value) {
        return std::nullopt;
    }
    // Copied into a string here because the view points into text, which dies on return.
    return std::string(Unquote(*value));
}

// Digits gather in a u32, where overflow wraps instead of being undefined: "-12abc" stops at 'a'
// with 12, and 0u - 12 converts to -12; "4294967297" gives 1. Blanks are not skipped, so a value
// quoted as " 5" gives 0.
int ParseLeadingInt(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    u32 magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        magnitude = magnitude * 10u + static_cast<u32>(c - '0');
    }
    return static_cast<int>(negative ? 0u - magnitude : magnitude);
}

}  // namespace

std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& defaultValue) {
    std::optional<std::string> value = LookUp(path, section, key);
    return value ? std::move(*value) : defaultValue;
}

int ReadIniInt(const std::string& path, const std::string& section, const std::string& key,
               int defaultValue) {
    const std::optional<std::string> value = LookUp(path, section, key);
    if (!value || value->empty()) {
        return defaultValue;
    }
    return ParseLeadingInt(*value);
}

}  // namespace fatsift
