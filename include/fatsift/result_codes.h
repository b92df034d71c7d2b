// Result codes of the quick search's Search, the only operation that returns one.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

// The search ran to its end, was stopped through IsStopRequested, or ran without a callback.
inline constexpr u32 kResultOk = 0;
// No sector device was given; nothing was changed.
inline constexpr u32 kResultNoDevice = 0xA90005;
// Neither sector 0 nor sector 6 holds a usable FAT16/FAT32 boot sector.
inline constexpr u32 kResultNoBootSector = 0xD50015;
// The search ended and the callback's IsRunning answered 0.
inline constexpr u32 kResultNotRunning = 0x15D000D;

}  // namespace fatsift
