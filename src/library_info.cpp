#include "fatsift/fatsift.h"

// The library's version, for hosts that want to show it.
extern "C" FATSIFT_API const char* FatsiftVersion() {
    return "0.1.0";
}
