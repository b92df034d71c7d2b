// `fatsift partitions IMAGE`: the partitions of a disk and the FAT volumes on them.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/bad_sector_tracking.h"
#include "fatsift/types.h"

namespace CLI {
class App;
}

namespace fatsift {

struct PartitionsOptions {
    std::string path;
    u32 sectorSize = 512;
    bool sectorSizeGiven = false;
    bool json = false;
    BadSectorOptions medium;
};

// Adds the `partitions` subcommand to `app`, filling `options` when it is parsed.
CLI::App* AddPartitionsCommand(CLI::App& app, PartitionsOptions& options);

// Prints the listing to `out`, errors and warnings (one line each, "fatsift: PATH: ...") to
// `err`, and returns the exit status: success when at least one FAT volume was found.
int RunPartitions(const PartitionsOptions& options, std::ostream& out, std::ostream& err);

}  // namespace fatsift
