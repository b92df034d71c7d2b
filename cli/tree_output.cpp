#include "cli/tree_output.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ostream>
#include <vector>

#include "fatsift/file_properties.h"
#include "host/file_time_format.h"
#include "host/safe_name.h"

namespace fatsift {

namespace {

using Json = nlohmann::ordered_json;

void AppendHexEscape(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const char text[4] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
    out.append(text, sizeof text);
}

// Length of the run of printable ASCII other than the backslash at the start of `text`: bytes
// that are kept as they are, whatever else is escaped.
std::size_t CleanPrefixLength(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            break;
        }
        ++i;
    }
    return i;
}

std::string Number(u64 value) {
    return std::to_string(value);
}

// The sectors of the image that a run covers, or nothing for a sparse run.
struct SectorRange {
    u64 first = 0;
    u64 count = 0;
};

std::optional<SectorRange> RunSectors(const ListedVolume& volume, const VolumeTree& tree,
                                      const DataRun& run) {
    if (run.start < 0) {
        return std::nullopt;
    }
    const u64 perCluster = tree.sectorsPerCluster();
    return SectorRange{
        volume.firstSector + tree.dataStartSector() + static_cast<u64>(run.start) * perCluster,
        run.length * perCluster};
}

std::string RunsText(const ListedVolume& volume, const VolumeTree& tree, const TreeEntry& entry) {
    const std::vector<DataRun>& runs = entry.runs;
    if (runs.empty()) {
        return "runs: none";
    }
    std::string text = "runs: ";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        const DataRun& run = runs[i];
        if (const std::optional<SectorRange> sectors = RunSectors(volume, tree, run)) {
            text += "sectors " + Number(sectors->first);
            if (sectors->count > 1) {
                text += "-" + Number(sectors->first + sectors->count - 1);
            }
        } else {
            text += "sparse, " + Number(run.length) + (run.length == 1 ? " cluster" : " clusters");
        }
    }
    return text;
}

std::string Marks(const TreeEntry& entry) {
    std::string marks;
    if (entry.deleted) {
        marks += " (deleted)";
    }
    if (entry.generated) {
        marks += " (generated)";
    }
    return marks;
}

// The listed children of `folder`, in listing order.
std::vector<const TreeEntry*> ListedChildren(const TreeEntry& folder, EntryFilter filter) {
    std::vector<const TreeEntry*> children;
    for (const TreeEntry* child : folder.children) {
        if (IsListed(*child, filter)) {
            children.push_back(child);
        }
    }
    return children;
}

struct TreeLine {
    std::string size;
    std::string modified;
    std::string name;  // with the tree's connectors before it
    std::string runs;  // with the continuation of the tree before it; empty for none
};

void CollectLines(const ListedVolume& volume, const VolumeTree& tree, const TreeEntry& entry,
                  const ListingOptions& options, const std::string& connector,
                  const std::string& continuation, std::vector<TreeLine>& lines) {
    TreeLine line;
    if (!entry.directory) {
        line.size = Number(entry.size);
    }
    line.modified = FileTimeToDisplayText(entry.modified);
    line.name = connector + (entry.root ? "/" : EscapeText(entry.name, "/")) +
                (entry.directory && !entry.root ? "/" : "") + Marks(entry);
    if (options.runs && !entry.directory) {
        line.runs = continuation + "    " + RunsText(volume, tree, entry);
    }
    lines.push_back(std::move(line));
    const std::vector<const TreeEntry*> children = ListedChildren(entry, options.filter);
    for (std::size_t i = 0; i < children.size(); ++i) {
        const bool last = i + 1 == children.size();
        // The tree is at most kMaxTreeDepth deep, so this recursion is bounded.
        CollectLines(volume, tree, *children[i], options, continuation + (last ? "└── " : "├── "),
                     continuation + (last ? "    " : "│   "), lines);
    }
}

Json OptionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json AttributeNames(u16 attributes) {
    static constexpr std::pair<u16, const char*> kNames[] = {
        {kAttributeReadOnly, "read_only"},  {kAttributeHidden, "hidden"},
        {kAttributeSystem, "system"},       {kAttributeVolumeLabel, "volume_label"},
        {kAttributeDirectory, "directory"}, {kAttributeArchive, "archive"},
    };
    Json names = Json::array();
    for (const auto& [bit, name] : kNames) {
        if ((attributes & bit) != 0) {
            names.push_back(name);
        }
    }
    return names;
}

Json RunsJson(const ListedVolume& volume, const VolumeTree& tree, const TreeEntry& entry) {
    Json runs = Json::array();
    for (const DataRun& run : entry.runs) {
        const std::optional<SectorRange> sectors = RunSectors(volume, tree, run);
        runs.push_back({
            {"first_cluster", sectors ? Json(static_cast<u64>(run.start) + 2) : Json(nullptr)},
            {"clusters", run.length},
            {"first_sector", sectors ? Json(sectors->first) : Json(nullptr)},
            {"sectors", sectors ? Json(sectors->count) : Json(nullptr)},
            {"sparse", !sectors.has_value()},
        });
    }
    return runs;
}

Json NodeJson(const ListedVolume& volume, const VolumeTree& tree, const TreeEntry& entry,
              const ListingOptions& options) {
    Json json = {
        {"name", entry.root ? Json("") : Json(entry.name)},
        {"path", entry.Path()},
        {"type", entry.directory ? "folder" : "file"},
        {"size", entry.size},
        {"attributes", entry.attributes},
        {"attribute_names", AttributeNames(entry.attributes)},
        {"created", OptionalText(FileTimeToIsoText(entry.created))},
        {"modified", OptionalText(FileTimeToIsoText(entry.modified))},
        {"accessed", OptionalText(FileTimeToIsoText(entry.accessed))},
        {"deleted", entry.deleted},
        {"in_deleted_folder", entry.inDeleted && !entry.deleted},
        {"generated", entry.generated},
        {"unplaced", entry.unplaced},
        {"first_cluster", entry.firstCluster},
    };
    if (entry.directory) {
        Json children = Json::array();
        for (const TreeEntry* child : ListedChildren(entry, options.filter)) {
            children.push_back(NodeJson(volume, tree, *child, options));
        }
        json["children"] = std::move(children);
    } else {
        json["runs"] = RunsJson(volume, tree, entry);
    }
    return json;
}

const char* BodyfileMode(const TreeEntry& entry) {
    const bool readOnly = (entry.attributes & kAttributeReadOnly) != 0;
    if (entry.directory) {
        return readOnly ? "d/dr-xr-xr-x" : "d/drwxrwxrwx";
    }
    return readOnly ? "r/rr-xr-xr-x" : "r/rrwxrwxrwx";
}

char* PutText(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

template <typename Number>
char* PutNumber(char* out, Number value) {
    // 20 characters hold any u64 and any i64.
    return std::to_chars(out, out + 20, value).ptr;
}

// A time column of the body format: Unix seconds as text, kept from the line before when the
// time is the same (entries written together share their times, and FAT stores access dates
// without a time of day).
class BodyTimeColumn {
public:
    char* Put(char* out, u64 fileTime) {
        if (!filled_ || fileTime != fileTime_) {
            fileTime_ = fileTime;
            length_ =
                static_cast<std::size_t>(PutNumber(text_, FileTimeToUnixSeconds(fileTime)) - text_);
            filled_ = true;
        }
        return PutText(out, std::string_view(text_, length_));
    }

private:
    bool filled_ = false;
    u64 fileTime_ = 0;
    char text_[20] = {};
    std::size_t length_ = 0;
};

struct BodyTimeColumns {
    BodyTimeColumn accessed;
    BodyTimeColumn modified;
    BodyTimeColumn created;
};

// Appends what follows the path on an entry's line, built in one piece.
void AppendBodyTail(const TreeEntry& entry, BodyTimeColumns& times, std::string& line) {
    char tail[160];  // at most 125 characters
    char* p = tail;
    if (entry.deleted) {
        p = PutText(p, " (deleted)");
    }
    *p++ = '|';
    p = PutNumber(p, entry.firstCluster);
    *p++ = '|';
    p = PutText(p, BodyfileMode(entry));
    p = PutText(p, "|0|0|");
    p = PutNumber(p, entry.size);
    *p++ = '|';
    p = times.accessed.Put(p, entry.accessed);
    *p++ = '|';
    p = times.modified.Put(p, entry.modified);
    p = PutText(p, "|0|");
    p = times.created.Put(p, entry.created);
    *p++ = '\n';
    line.append(tail, p);
}

}  // namespace

std::string EscapeText(std::string_view text, std::string_view alsoEscape) {
    std::string out;
    out.reserve(text.size());
    AppendEscapedText(out, text, alsoEscape);
    return out;
}

void AppendEscapedText(std::string& out, std::string_view text, std::string_view alsoEscape) {
    // Most names are printable ASCII with none of `alsoEscape`: they are appended whole.
    std::size_t clean = CleanPrefixLength(text);
    for (const char c : alsoEscape) {
        clean = std::min(clean, std::min(text.find(c), text.size()));
    }
    out.append(text.substr(0, clean));
    for (std::size_t i = clean; i < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text, i, codePoint);
        if (length == 0) {
            AppendHexEscape(out, static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
            // U+0080 to U+009F are two bytes in UTF-8: both are escaped.
            for (std::size_t k = 0; k < length; ++k) {
                AppendHexEscape(out, static_cast<unsigned char>(text[i + k]));
            }
        } else if (codePoint == '\\') {
            out += "\\\\";
        } else if (codePoint < 0x80 &&
                   alsoEscape.find(static_cast<char>(codePoint)) != std::string_view::npos) {
            AppendHexEscape(out, static_cast<unsigned char>(codePoint));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
}

std::string VolumeTitle(const ListedVolume& volume, const VolumeTree& tree) {
    const u32 type = volume.geometry ? volume.geometry->fatType : tree.fileSystemType();
    std::string title = std::string(FileSystemTypeText(type)) + " volume";
    if (!tree.label().empty()) {
        title += " \"" + EscapeText(tree.label()) + "\"";
    }
    return title;
}

ListingCounts CountListed(const VolumeTree& tree, EntryFilter filter) {
    ListingCounts counts;
    for (const TreeEntry& entry : tree.entries()) {
        if (entry.unplaced || !IsListed(entry, filter)) {
            continue;
        }
        if (entry.directory) {
            ++counts.folders;
            counts.deletedFolders += entry.inDeleted ? 1 : 0;
        } else {
            ++counts.files;
            counts.deletedFiles += entry.inDeleted ? 1 : 0;
            counts.bytes += entry.size;
        }
    }
    return counts;
}

void WriteTreeListing(const std::string& image, const ListedVolume& volume, const VolumeTree& tree,
                      const ListingOptions& options, std::ostream& out) {
    out << EscapeText(image) << ", " << volume.heading << ": " << VolumeTitle(volume, tree)
        << ", sectors " << volume.firstSector << "-"
        << volume.firstSector + (volume.sectorCount > 0 ? volume.sectorCount - 1 : 0) << " of "
        << volume.bytesPerSector << " bytes\n";
    std::vector<TreeLine> lines;
    CollectLines(volume, tree, tree.root(), options, "", "", lines);
    std::size_t sizeWidth = 4;
    for (const TreeLine& line : lines) {
        sizeWidth = std::max(sizeWidth, line.size.size());
    }
    const auto pad = [](const std::string& text, std::size_t width) {
        return std::string(width > text.size() ? width - text.size() : 0, ' ');
    };
    constexpr std::size_t kTimeWidth = 19;
    out << pad("SIZE", sizeWidth) << "SIZE  MODIFIED" << pad("MODIFIED", kTimeWidth) << "  NAME\n";
    for (const TreeLine& line : lines) {
        out << pad(line.size, sizeWidth) << line.size << "  " << line.modified
            << pad(line.modified, kTimeWidth) << "  " << line.name << '\n';
        if (!line.runs.empty()) {
            out << std::string(sizeWidth + 2 + kTimeWidth + 2, ' ') << line.runs << '\n';
        }
    }
    const ListingCounts counts = CountListed(tree, options.filter);
    const auto deleted = [](u64 count) {
        return count > 0 ? " (" + Number(count) + " deleted)" : std::string();
    };
    out << counts.folders << (counts.folders == 1 ? " folder" : " folders")
        << deleted(counts.deletedFolders) << ", " << counts.files
        << (counts.files == 1 ? " file" : " files") << deleted(counts.deletedFiles);
    out << ", " << counts.bytes << " bytes in files\n";
    if (tree.UnplacedCount() > 0) {
        out << tree.UnplacedCount()
            << " entries whose folder was not found (or that lie too deep) are listed under "
            << kUnplacedFolderName << "\n";
    }
}

Json VolumeJson(const ListedVolume& volume, const VolumeTree& tree, const ListingOptions& options) {
    Json partition = nullptr;
    if (volume.partitionNumber) {
        partition = {{"number", *volume.partitionNumber}, {"kind", volume.partitionKind}};
    }
    Json geometry = nullptr;
    if (const std::optional<VolumeGeometry>& g = volume.geometry) {
        geometry = {
            {"bytes_per_sector", g->bytesPerSector},
            {"sectors_per_cluster", g->sectorsPerCluster},
            {"reserved_sectors", g->reservedSectors},
            {"number_of_fats", g->numberOfFats},
            {"sectors_per_fat", g->sectorsPerFat},
            {"first_fat_sector", g->firstFatSector},
            {"root_dir_sector", g->rootDirSector},
            {"root_dir_sectors", g->rootDirSectors},
            {"root_cluster", g->fatType == kFat32 ? Json(g->rootCluster) : Json(nullptr)},
            {"first_data_sector", g->firstDataSector},
            {"cluster_bytes", g->ClusterBytes()},
            {"cluster_count", g->ClusterCount()},
            {"total_sectors", g->totalSectors},
        };
    }
    const u32 type = volume.geometry ? volume.geometry->fatType : tree.fileSystemType();
    const ListingCounts counts = CountListed(tree, options.filter);
    return {
        {"heading", volume.heading},
        {"partition", partition},
        {"first_sector", volume.firstSector},
        {"sectors", volume.sectorCount},
        {"type", FileSystemTypeText(type)},
        {"label", tree.label()},
        {"geometry", geometry},
        {"complete", volume.complete},
        {"read_errors", volume.readErrors},
        {"counts",
         {{"folders", counts.folders},
          {"files", counts.files},
          {"deleted_folders", counts.deletedFolders},
          {"deleted_files", counts.deletedFiles},
          {"bytes", counts.bytes}}},
        {"root", NodeJson(volume, tree, tree.root(), options)},
    };
}

void WriteBodyfile(const ListedVolume& volume, const VolumeTree& tree,
                   const ListingOptions& options, std::ostream& out) {
    // Depth first in listing order, with an explicit stack and one line buffer whose path
    // grows and shrinks with it: "0|", the path, then the rest of the line. Each name is
    // escaped on its own, '/' included, so that a path names the folders it went through.
    struct Level {
        const TreeEntry* folder;
        std::size_t next;        // index of the next child to visit
        std::size_t pathLength;  // where the folder's path ends in `line`
    };
    std::string line = "0|";
    AppendEscapedText(line, volume.pathPrefix, "|");
    std::vector<Level> stack{{&tree.root(), 0, line.size()}};
    BodyTimeColumns times;
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.folder->children.size()) {
            stack.pop_back();
            continue;
        }
        const TreeEntry* entry = level.folder->children[level.next++];
        if (!IsListed(*entry, options.filter)) {
            continue;
        }
        line.resize(level.pathLength);
        line += '/';
        AppendEscapedText(line, entry->name, "|/");
        const std::size_t pathLength = line.size();
        AppendBodyTail(*entry, times, line);
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        if (!entry->children.empty()) {
            stack.push_back({entry, 0, pathLength});
        }
    }
}

}  // namespace fatsift
