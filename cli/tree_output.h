// The listings of `fatsift list`: an indented tree, JSON, and the body format of timeline
// tools.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/boot_sector.h"
#include "fatsift/types.h"
#include "host/bad_sector_map.h"
#include "host/content_digest.h"
#include "host/json_writer.h"
#include "host/volume_search.h"
#include "host/volume_tree.h"

namespace fatsift {

// Where a listed volume lies and how its search went.
struct ListedVolume {
    // "whole device", "partition 2" or "offset 2048": the volume's heading.
    std::string heading;
    // The partition's number in its table; nothing for a device that is one volume.
    std::optional<int> partitionNumber;
    std::string partitionKind;  // "primary", "logical", ...; empty without a table
    // The volume's first sector on the image (the offset and the partition's start included),
    // and its size in sectors.
    u64 firstSector = 0;
    u64 sectorCount = 0;
    u32 bytesPerSector = 512;
    // What the volume's boot sector says, when it could be read again for the listing.
    std::optional<VolumeGeometry> geometry;
    // Sector 0 is no boot sector: the volume was read through its FAT32 backup.
    bool backupBootSector = false;
    // The search ran to its end (it was not stopped).
    bool complete = true;
    // Reads of the image that failed during the search.
    u64 readErrors = 0;
    // Deleted folders whose entries go on past their first cluster, beyond the quick search.
    u64 deletedFoldersCutShort = 0;
    // Put before every path of the body format and of recovered files: "" for a single
    // volume, "/partition-2" when several volumes are listed.
    std::string pathPrefix;
    // A volume found by a scan of every sector, whose tree was rebuilt from what the scan
    // recorded: its number in the scan's report and what the scan saw of it.
    struct Rebuilt {
        std::size_t number = 0;
        u64 score = 0;
        std::string evidence;     // as `fatsift scan` words it
        u64 dataStartSector = 0;  // of the image
        u32 sectorsPerCluster = 0;
        u64 directoriesRecorded = 0;
        // Neither a boot sector nor FATs where the volume's FATs must lie confirm the cluster
        // size: it was chosen from the directories alone, and files may be read wrongly.
        bool clusterSizeGuessed = false;
    };
    std::optional<Rebuilt> rebuilt;
};

// Said of a rebuilt volume whose cluster size only its directories suggest.
inline constexpr const char* kClusterSizeGuessWarning =
    "the cluster size is a guess: no boot sector or FAT confirms it, so files may hold wrong "
    "data";

struct ListingOptions {
    EntryFilter filter = EntryFilter::kAll;
    bool runs = false;  // each file's runs as sector ranges
    // The image's unreadable ranges (in bytes of the image): files whose data lie there are
    // marked. Null: none known.
    const BadSectorMap* badSectors = nullptr;
};

// Names from the disk made safe to print: control characters (U+0000-U+001F, U+007F,
// U+0080-U+009F), bytes that are not valid UTF-8 and the ASCII characters of `alsoEscape`
// become "\xHH" per byte, and a backslash becomes "\\". Other text is kept.
std::string EscapeText(std::string_view text, std::string_view alsoEscape = {});
// EscapeText's result appended to `out`.
void AppendEscapedText(std::string& out, std::string_view text, std::string_view alsoEscape = {});

// "FAT32 volume "LABEL"" and the like.
std::string VolumeTitle(const ListedVolume& volume, const VolumeTree& tree);

// The bytes of `entry`'s data (up to its size) that lie in unreadable ranges of `map`, in
// file order.
std::vector<ByteRange> UnreadableBytesOf(const ListedVolume& volume, const VolumeTree& tree,
                                         const TreeEntry& entry, const BadSectorMap& map);

// The heading line, the tree (folders first, sizes, modification times, deleted entries
// marked, files on unreadable sectors marked "(bad sectors)", with `options.runs` each file's runs
// as sectors of the image) and a count line. Names are escaped as EscapeText does, '/' included.
void WriteTreeListing(const std::string& image, const ListedVolume& volume, const VolumeTree& tree,
                      const ListingOptions& options, std::ostream& out);

// One volume as a JSON object: type, label, geometry, partition, and its nodes nested from
// the root, each with its name and 8.3 name, path, size, attributes, times, state and runs,
// and for files the byte ranges of their data on unreadable sectors ("bad_sectors").
void WriteVolumeJson(JsonWriter& json, const ListedVolume& volume, const VolumeTree& tree,
                     const ListingOptions& options);

// One line per listed entry below the root:
// MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime, with MD5 "0" (with `md5`, whose
// algorithms must be MD5 alone, each file's MD5 of its content), the path (prefixed
// with `volume.pathPrefix`, each name escaped with '/' and '|' as "\x2f" and "\x7c",
// " (deleted)" added for deleted entries), the first cluster as
// inode, the mode as "r/rrwxrwxrwx" or "d/drwxrwxrwx" (write bits cleared for read-only
// entries), UID and GID 0, and the times as Unix seconds of the stored local time taken as
// UTC (ctime is not stored by FAT and is 0).
void WriteBodyfile(const ListedVolume& volume, const VolumeTree& tree,
                   const ListingOptions& options, std::ostream& out,
                   ContentDigester* md5 = nullptr);

// Counts of the entries a listing shows.
struct ListingCounts {
    u64 folders = 0;
    u64 files = 0;
    u64 deletedFiles = 0;
    u64 deletedFolders = 0;
    u64 bytes = 0;  // of the files
};
ListingCounts CountListed(const VolumeTree& tree, EntryFilter filter);

}  // namespace fatsift
