// Ctrl-C as a request to stop: the first SIGINT sets a flag that the running search or
// recovery polls; a second one ends the process as usual.
#pragma once

namespace fatsift {

// Installs the SIGINT handler (once; later calls do nothing).
void InstallInterruptHandler();

// Whether SIGINT arrived since the handler was installed (or the flag was cleared).
bool InterruptRequested();

// Sets the flag as the handler does; for tests and for callers that stop for other reasons.
void RequestInterrupt();

// Clears the flag, for tests.
void ClearInterruptRequest();

}  // namespace fatsift
