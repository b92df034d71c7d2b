// The debug marker: while qvfatlog.txt in the module directory can be opened for reading,
// the optional debug logs are written.
#pragma once

namespace fatsift {

// Tests the marker now (nothing is cached). A folder of that name is not a marker, and a
// special file there is opened without waiting.
bool IsDebugMarkerPresent();

}  // namespace fatsift
