// `fatsift list IMAGE`: the tree of files and folders, live and deleted, of each FAT volume.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/deep_volumes.h"
#include "cli/terminal_options.h"
#include "cli/volume_targets.h"

namespace CLI {
class App;
}

namespace fatsift {

struct ListOptions {
    VolumeSelection selection;
    DeepSelection deep;
    TerminalOptions terminal;
    bool deletedOnly = false;
    bool liveOnly = false;
    std::string format = "tree";  // "tree", "json", "bodyfile" or "dfxml"
    bool runs = false;
    // Digests of each file's content (with bodyfile and dfxml): "md5,sha1,sha256" or part of
    // it; none when empty.
    std::string hash;
    // How the command was called, for the DFXML document's creator.
    std::string commandLine;
    // The process ends after the listing: the tree of the last volume is left for the system
    // to reclaim instead of being freed entry by entry (it stays reachable until the end).
    bool leaveLastTreeToExit = false;
};

// Adds the `list` subcommand to `app`, filling `options` when it is parsed.
CLI::App* AddListCommand(CLI::App& app, ListOptions& options);

// Searches the chosen volumes and prints their listing to `out`; progress, warnings and
// errors go to `err`. Returns the exit status: 0, 1 when no FAT volume was found, 2 for a --hash
// the format cannot give, 3 when the
// image cannot be read, 130 when Ctrl-C stopped the search (what was found is printed). With
// --deep the volumes are those a scan of every sector finds, each rebuilt (2 also for a
// --volume the scan did not report).
int RunList(const ListOptions& options, std::ostream& out, std::ostream& err);

}  // namespace fatsift
