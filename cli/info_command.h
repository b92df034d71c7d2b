// `fatsift info IMAGE`: what the boot sector of a volume says.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/bad_sector_tracking.h"
#include "fatsift/types.h"

namespace CLI {
class App;
}

namespace fatsift {

struct InfoOptions {
    std::string path;
    u32 sectorSize = 512;
    bool sectorSizeGiven = false;
    u64 offsetSectors = 0;
    std::optional<int> partition;
    bool json = false;
    BadSectorOptions medium;
};

// Adds the `info` subcommand to `app`, filling `options` when it is parsed.
CLI::App* AddInfoCommand(CLI::App& app, InfoOptions& options);

// Prints the report to `out`, errors and warnings (one line each, "fatsift: PATH: ...") to
// `err`, and returns the exit status.
int RunInfo(const InfoOptions& options, std::ostream& out, std::ostream& err);

}  // namespace fatsift
