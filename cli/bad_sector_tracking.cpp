/*
 * Wraps one command's run in the bookkeeping of unreadable ranges. Ranges from a skip map are
 * marked before the command starts; whatever is bad in the map when it returns is summed up as a
 * warning and, if asked for, written out as a rescue map. The map, the image extent and the file
 * wrapper are process-wide, so runs must follow one another and not overlap. Each run resets the
 * first two but leaves the wrapper as it was set.
 */
#include "cli/bad_sector_tracking.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

#include "cli/exit_status.h"
#include "host/rescue_map.h"

namespace fatsift {

namespace {

// The default sector size keeps the division in ReportBadSectors valid when a command ends without
// noting an image.
struct ImageExtent {
    u64 bytes = 0;
    u32 sectorSize = 512;
};

ImageExtent& Extent() {
    static ImageExtent extent;
    return extent;
}

ByteSourceWrapper& Wrapper() {
    static ByteSourceWrapper wrapper;
    return wrapper;
}

// Describes the current errno, so call it before anything else can change that value.
std::string SystemError() {
    return std::strerror(errno);
}

// Loads --skip-map into the map; false (reported) when it cannot be read or is no map.
bool LoadSkipMap(const std::string& path, std::ostream& err) {
    std::ifstream in(path);
    if (!in) {
        err << "fatsift: " << path << ": cannot open the skip map: " << SystemError() << '\n';
        return false;
    }
    const RescueMapReadResult read = ReadRescueMap(in);
    if (!read.ok) {
        err << "fatsift: " << path << ": " << read.error << '\n';
        return false;
    }
    for (const ByteRange& range : read.unreadable) {
        ImageBadSectors()->MarkSkipped(range.begin, range.end);
    }
    return true;
}

void ReportBadSectors(const BadSectorOptions& options, const std::string& image,
                      std::ostream& err) {
    const u64 bad = ImageBadSectors()->BadBytes();
    if (bad == 0) {
        return;
    }
    // A partly bad sector counts as a whole one: 1000 bad bytes at 512 bytes a sector give 1511 /
    // 512 = 2.
    const u64 sectors = (bad + Extent().sectorSize - 1) / Extent().sectorSize;
    err << "fatsift: " << image << ": warning: " << sectors
        << (sectors == 1 ? " sector" : " sectors") << " could not be read"
        << (options.mapFile.empty() ? "; --bad-sectors FILE maps the unreadable ranges"
                                    : "; mapped in " + options.mapFile)
        << '\n';
}

}  // namespace

// The parser keeps references to the strings in the options and fills them when it parses, so they
// must outlive the command.
void AddBadSectorOptions(CLI::App& command, BadSectorOptions& options) {
    command
        .add_option("--bad-sectors", options.mapFile,
                    "Write the ranges that could not be read to FILE, as a GNU ddrescue map")
        ->type_name("FILE");
    command
        .add_option("--skip-map", options.skipMap,
                    "Never read the ranges a GNU ddrescue map (or an earlier --bad-sectors) "
                    "marks as failed ('-', '*' and '/')")
        ->type_name("MAPFILE");
}

const std::shared_ptr<BadSectorMap>& ImageBadSectors() {
    static const auto map = std::make_shared<BadSectorMap>();
    return map;
}

// The largest size noted in a run wins, while the sector size is that of the latest device: 4000
// bytes and then 1000 leave 4000.
void NoteImageExtent(u64 bytes, u32 sectorSize) {
    Extent().bytes = std::max(Extent().bytes, bytes);
    Extent().sectorSize = sectorSize;
}

void SetImageFileWrapper(ByteSourceWrapper wrapper) {
    Wrapper() = std::move(wrapper);
}

const ByteSourceWrapper& ImageFileWrapper() {
    return Wrapper();
}

int RunWithBadSectorMap(const BadSectorOptions& options, const std::string& image,
                        std::ostream& err, const std::function<int()>& command) {
    // The shared map is emptied, not replaced, because holders of the pointer must go on seeing
    // the same map.
    ImageBadSectors()->Clear();
    Extent() = {};
    // The skip map is read to its end before the output is truncated, so both options may name the
    // same file. A skip map that fails to load leaves an existing output file untouched.
    if (!options.skipMap.empty() && !LoadSkipMap(options.skipMap, err)) {
        return kExitUsage;
    }
    // Created first, so that a long search does not end in a map that cannot be written.
    std::ofstream map;
    if (!options.mapFile.empty()) {
        map.open(options.mapFile, std::ios::out | std::ios::trunc);
        if (!map) {
            err << "fatsift: " << options.mapFile << ": cannot create the map: " << SystemError()
                << '\n';
            return kExitDeviceError;
        }
    }
    const int status = command();
    ReportBadSectors(options, image, err);
    // Not open here means that no map was asked for, since a failed open has already returned.
    if (!map.is_open()) {
        return status;
    }
    WriteRescueMap(map, image, *ImageBadSectors(), Extent().bytes);
    // Closing flushes the buffered text, so the test after it also catches errors that appear only
    // then.
    map.close();
    if (!map) {
        err << "fatsift: " << options.mapFile << ": cannot write the map: " << SystemError()
            << '\n';
        // A failure of the command itself takes precedence over the failed map.
        return status == kExitSuccess ? kExitDeviceError : status;
    }
    return status;
}

}  // namespace fatsift
