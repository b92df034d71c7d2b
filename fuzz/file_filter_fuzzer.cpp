// FileFilter.xml: the input is the file, read both by path and as the module directory's
// filter, which must agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "filetype/file_filter.h"
#include "fuzz_support.h"

namespace fatsift::fuzz {
namespace {

constexpr std::size_t kMaxFileBytes = 256 * 1024;

// An empty input still creates the file, with zero length; the size test comes first so that
// fwrite is not handed a data pointer that may be null.
void WriteFile(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        Fail("cannot write the filter file");
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Closing comes first in the condition so the file is closed even after a short write, and
    // because buffered bytes may fail to reach the disk only at fclose.
    if (std::fclose(file) != 0 || !written) {
        Fail("cannot write the filter file");
    }
}

void CheckFilter(const uint8_t* data, std::size_t size) {
    // The name is appended with no separator, so the returned directory has to end in one.
    const std::string path = PrepareProcess() + "FileFilter.xml";
    WriteFile(path, data, size);
    const TiffExtensionSet extensions = ReadTiffExtensions(path);
    for (const std::string& extension : extensions) {
        if (extension.empty()) {
            Fail("an empty extension in the set");
        }
        for (char c : extension) {
            // Only ASCII a to z is refused: "TIF" passes, "TiF" fails at its 'i', and digits or
            // bytes above 127 pass.
            if (c >= 'a' && c <= 'z') {
                Fail("an extension that is not upper case");
            }
        }
    }
    if (GetTiffExtensionSet() != extensions) {
        Fail("the module directory's filter differs from the same file read by path");
    }
    for (const std::string& extension : extensions) {
        if (!IsTiffExtension(extension)) {
            Fail("an extension of the set is not found in it");
        }
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace fatsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An input of exactly 262144 bytes still runs.
    if (size > fatsift::fuzz::kMaxFileBytes) {
        return 0;
    }
    fatsift::fuzz::ResetProcessState();
    fatsift::fuzz::CheckFilter(data, size);
    return 0;
}
