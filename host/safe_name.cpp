/*
 * Turns arbitrary name bytes into one file name by decoding them as UTF-8 and swapping what may
 * not stay for an underscore. SafeName makes that pass with DecodeUtf8 and hands an overlong
 * result to Compose, which shortens the stem and spares a short extension. NumberedName goes
 * straight to Compose without looking at the characters again, so its input must already have been
 * through SafeName.
 */
#include "host/safe_name.h"

namespace fatsift {

namespace {

constexpr char kReplacement = '_';

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The longest prefix of valid UTF-8 `text` that holds at most `limit` bytes.
std::string_view CutAtCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    // A continuation byte at the cut means a character straddles it, so the cut moves back to that
    // character's lead byte: "aé" (61 C3 A9) with limit 2 gives "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// Where a kept extension starts: at the last '.', unless that is the first character, there
// is none, or the extension is long.
std::size_t ExtensionStart(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxKeptExtensionBytes) {
        return name.size();
    }
    return dot;
}

// `stem` cut so that stem + suffix + the extension fit in kMaxNameBytes.
std::string Compose(std::string_view name, std::string_view suffix) {
    const std::size_t extensionStart = ExtensionStart(name);
    const std::string_view extension = name.substr(extensionStart);
    // Cannot wrap below zero: the longest suffix, for a ten-digit number, takes 13 bytes and an
    // extension at most 16, which leaves 226.
    const std::size_t room = kMaxNameBytes - suffix.size() - extension.size();
    std::string result(CutAtCharacter(name.substr(0, extensionStart), room));
    result += suffix;
    result += extension;
    return result;
}

}  // namespace

// `i` must be inside `text`, since the lead byte is read before any length check. `codePoint` may
// hold a partial value when 0 is returned.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& codePoint) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(k) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // The minimum rejects overlong forms: E0 80 AF decodes to 0x2F, a '/', which is below 0x800.
    return codePoint < minimum || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

std::string SafeName(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(name, i, codePoint);
        if (length == 0) {
            safe += kReplacement;
            // Only one byte is skipped, so a valid character right after a broken sequence
            // survives: E2 41 becomes "_A".
            ++i;
            continue;
        }
        if (IsControl(codePoint) || codePoint == '/' || codePoint == '\\') {
            safe += kReplacement;
        } else {
            safe.append(name.substr(i, length));
        }
        i += length;
    }
    if (safe.empty() || safe == ".") {
        return "_";
    }
    if (safe == "..") {
        return "__";
    }
    return safe.size() > kMaxNameBytes ? Compose(safe, "") : safe;
}

std::string NumberedName(std::string_view safeName, unsigned number) {
    return Compose(safeName, " (" + std::to_string(number) + ")");
}

}  // namespace fatsift
