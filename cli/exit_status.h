// Exit statuses of the fatsift command.
#pragma once

namespace fatsift {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitNoFatVolume = 1,
    kExitUsage = 2,
    kExitDeviceError = 3,
    kExitRecoveryFailures = 4,  // some files could not be recovered whole
    kExitInterrupted = 130,     // Ctrl-C: 128 + SIGINT, as shells report it
};

}  // namespace fatsift
