// `fatsift recover IMAGE OUTDIR`: writes the files of the listing under OUTDIR.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/deep_volumes.h"
#include "cli/terminal_options.h"
#include "cli/volume_targets.h"
#include "host/volume_tree.h"

namespace CLI {
class App;
}

namespace fatsift {

struct RecoverOptions {
    VolumeSelection selection;
    DeepSelection deep;
    TerminalOptions terminal;
    std::string outputFolder;
    bool deletedOnly = false;
    bool liveOnly = false;
    std::vector<std::string> includes;
    // --hash: the digests of each file written ("md5,sha1,sha256" or part of it), listed in
    // `hashList` (by default beside the output folder); none when empty.
    std::string hash;
    std::string hashList;
    // How the command was called, for the hash list's header.
    std::string commandLine;
};

// Adds the `recover` subcommand to `app`, filling `options` when it is parsed.
CLI::App* AddRecoverCommand(CLI::App& app, RecoverOptions& options);

// Whether `entry` is matched by one of `patterns` (every entry when there is none). A pattern
// holding '/' is matched against the path from the volume's root, with or without its leading
// '/' ("/DCIM/*.jpg" or "DCIM/*.jpg"; '*' also spans '/'), any other against the name alone
// ("*.jpg"); letter case is ignored.
bool MatchesIncludes(const TreeEntry& entry, const std::vector<std::string>& patterns);

// Searches the chosen volumes and writes their listed files under the output folder; the
// summary goes to `out`, progress, warnings and errors to `err`. Returns the exit status: 0
// when every file was written whole, 4 when some were partial or failed, 3 when the output
// folder (or the hash list) cannot be made or written into (before any search), 2 for an
// unknown --hash algorithm, 1, 2, 3 and 130 as for `list`.
// With --deep the volumes are those a scan of every sector finds, each rebuilt.
int RunRecover(const RecoverOptions& options, std::ostream& out, std::ostream& err);

}  // namespace fatsift
