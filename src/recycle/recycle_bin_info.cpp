/*
 * Checks and decodes recycle-bin info records held in memory. UnitWindow gives both parsers the
 * same view of UTF-16 units, cut to the window size, with text ending at a zero. ParseInfo takes
 * the path from the offset that the version fixes, while ExtractItemPath searches for ":\" and so
 * does not depend on that offset.
 */
#include "recycle/recycle_bin_info.h"

#include <algorithm>

#include "platform/unicode.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

// Covers the highest byte that IsValidInfo probes, 32, and the second byte of that unit.
constexpr std::size_t kMinValidInfoBytes = 34;

// A window of little-endian UTF-16 units, cut to the part an info file may use.
class UnitWindow {
public:
    explicit UnitWindow(std::span<const u8> bytes)
        : bytes_(bytes.first(std::min(bytes.size(), kInfoWindowBytes))) {}

    std::size_t size() const { return bytes_.size() / 2; }
    char16_t operator[](std::size_t index) const {
        return static_cast<char16_t>(LoadLe16At(bytes_, index * 2));
    }

    // Index of the last '\' among the first 512 units, or none.
    std::optional<std::size_t> LastBackslash() const {
        // Testing before the decrement lets the unsigned index reach 0 without wrapping.
        for (std::size_t i = std::min(size(), kInfoWindowUnits); i-- > 0;) {
            if ((*this)[i] == u'\\') {
                return i;
            }
        }
        return std::nullopt;
    }

    // The units from `start` up to the first zero or the end of the window.
    std::u16string TextFrom(std::size_t start) const {
        std::u16string text;
        for (std::size_t i = start; i < size() && (*this)[i] != 0; ++i) {
            text.push_back((*this)[i]);
        }
        return text;
    }

private:
    std::span<const u8> bytes_;
};

u32 InfoVersion(std::span<const u8> window) {
    return LoadLe32At(window, 0);
}

}  // namespace

bool HasInfoVersion(std::span<const u8> window) {
    const u32 version = InfoVersion(window);
    return window.size() >= 4 && (version == 1 || version == 2);
}

bool IsValidInfo(const u8* buffer, std::size_t length) {
    if (buffer == nullptr || length < kMinValidInfoBytes) {
        return false;
    }
    return HasInfoVersion({buffer, length}) && (buffer[26] == ':' || buffer[30] == ':') &&
           (buffer[28] == '\\' || buffer[32] == '\\');
}

bool ParseInfo(const u8* buffer, std::size_t length, std::string& name, std::string& fullPath) {
    if (!IsValidInfo(buffer, length) || length > kInfoWindowBytes) {
        return false;
    }
    const std::span<const u8> bytes(buffer, length);
    const UnitWindow window(bytes);
    const std::size_t pathOffset = InfoVersion(bytes) == 1 ? kInfoPathOffsetV1 : kInfoPathOffsetV2;
    fullPath = Utf16ToUtf8(window.TextFrom(pathOffset / 2));
    name.clear();

    const std::optional<std::size_t> last = window.LastBackslash();
    if (!last) {
        return true;
    }
    // In a version 2 record of "C:\a.txt" the last '\' is unit 16 and unit 15 is ':', so the name
    // stays empty. In "C:\d\a.txt" the walk from unit 18 meets the '\' in unit 16 first, and the
    // name becomes "a.txt".
    for (std::size_t i = *last; i-- > 0;) {
        if (window[i] == u':') {
            return true;
        }
        if (window[i] == u'\\') {
            break;
        }
    }
    name = Utf16ToUtf8(window.TextFrom(*last + 1));
    return true;
}

std::optional<InfoItemPath> ExtractItemPath(std::span<const u8> bytes) {
    if (!HasInfoVersion(bytes)) {
        return std::nullopt;
    }
    const UnitWindow window(bytes);
    const std::optional<std::size_t> last = window.LastBackslash();
    if (!last) {
        return std::nullopt;
    }
    std::optional<std::size_t> colon;
    for (std::size_t i = 0; i < *last; ++i) {
        // The pair may end on the last '\' itself, so "C:\a.txt" gets a name here, unlike in
        // ParseInfo. Stopping before `*last` keeps i + 1 inside the window.
        if (window[i] == u':' && window[i + 1] == u'\\') {
            colon = i;
            break;
        }
    }
    if (!colon) {
        return std::nullopt;
    }
    InfoItemPath item;
    item.name = Utf16ToUtf8(window.TextFrom(*last + 1));
    if (item.name.empty()) {
        return std::nullopt;
    }
    // Starts one unit early to include the drive letter; the test for 0 keeps the index from
    // wrapping.
    item.path = window.TextFrom(*colon == 0 ? 0 : *colon - 1);
    return item;
}

}  // namespace fatsift
