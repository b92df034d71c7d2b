// The quick search over an in-memory device of 4096-byte sectors whose bytes are the input.
#include <cstddef>
#include <cstdint>

#include "quick_search_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fatsift::fuzz::RunQuickSearch(data, size, 4096);
    return 0;
}
