/*
 * Passes the host's switch on as a bool, so any non-zero value mutes the default diagnostics.
 */
#include "fatsift/fatsift.h"
#include "platform/diagnostic_sink.h"

extern "C" FATSIFT_API void FatsiftDiscardDiagnostics(int discard) {
    fatsift::MuteDefaultDiagnostics(discard != 0);
}
