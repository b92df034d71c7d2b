// Exit statuses of the fatsift command.
#pragma once

namespace fatsift {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitNoFatVolume = 1,
    kExitUsage = 2,
    kExitDeviceError = 3,
};

}  // namespace fatsift
