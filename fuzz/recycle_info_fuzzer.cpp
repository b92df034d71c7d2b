// Recycle-bin info files: the version test, the validity test, the full parse and the item
// path the recycle-bin mapping takes from them. The input is the info file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "recycle/recycle_bin_info.h"

namespace fatsift::fuzz {
namespace {

void CheckInfo(std::span<const u8> file) {
    (void)HasInfoVersion(file);
    const bool valid = IsValidInfo(file.data(), file.size());

    std::string name = "untouched";
    std::string fullPath = "untouched";
    if (ParseInfo(file.data(), file.size(), name, fullPath)) {
        if (!valid) {
            Fail("an info record that is not valid parsed");
        }
        // The name follows the last '\' of the window, which need not lie in the path: a
        // damaged record may hold more text behind the path's terminator.
        if (name.find('\\') != std::string::npos) {
            Fail("an item name holding a '\\'");
        }
    } else if (name != "untouched" || fullPath != "untouched") {
        Fail("a refused info record changed its outputs");
    }

    const std::span<const u8> window = file.first(std::min(file.size(), kInfoWindowBytes));
    if (const std::optional<InfoItemPath> item = ExtractItemPath(window)) {
        if (item->name.empty()) {
            Fail("an item path with an empty name");
        }
        if (item->path.size() > kInfoWindowUnits) {
            Fail("an item path longer than the window it came from");
        }
    }
}

}  // namespace
}  // namespace fatsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fatsift::fuzz::ResetProcessState();
    fatsift::fuzz::CheckInfo({data, size});
    return 0;
}
