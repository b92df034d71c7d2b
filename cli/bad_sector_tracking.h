// The bad sectors of the image a command reads: --bad-sectors writes their map, --skip-map
// reads one and never reads what it marks as unreadable.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "fatsift/types.h"
#include "host/bad_sector_map.h"
#include "host/byte_source.h"

namespace CLI {
class App;
}

namespace fatsift {

struct BadSectorOptions {
    std::string mapFile = {};  // --bad-sectors FILE: where the map of this run goes
    std::string skipMap = {};  // --skip-map MAPFILE: ranges never to read
};

// Adds --bad-sectors and --skip-map to `command`.
void AddBadSectorOptions(CLI::App& command, BadSectorOptions& options);

// The map every image a command opens reads around: one for the process, which runs one
// command at a time.
const std::shared_ptr<BadSectorMap>& ImageBadSectors();

// The extent of the image opened, for the map: OpenImage tells it of each device it opens.
void NoteImageExtent(u64 bytes, u32 sectorSize);

using ByteSourceWrapper = std::function<std::shared_ptr<ByteSource>(std::shared_ptr<ByteSource>)>;
// Puts a source between each image file opened from now on and the rest (tests make the
// medium fail with it); an empty function for none.
void SetImageFileWrapper(ByteSourceWrapper wrapper);
const ByteSourceWrapper& ImageFileWrapper();

// Runs `command`, one command's reading of `image`, with the map cleared and holding the
// ranges --skip-map marks as unreadable. After it, whatever it returns, the unreadable
// sectors found are reported to `err` and, with --bad-sectors, their map is written. Exit
// status 2 when the skip map cannot be read or is none, 3 when the map file cannot be created
// (both before `command` runs) or written; else `command`'s own.
int RunWithBadSectorMap(const BadSectorOptions& options, const std::string& image,
                        std::ostream& err, const std::function<int()>& command);

}  // namespace fatsift
