/*
 * Writes a volume's tree of entries as an indented listing for people, as nested JSON, or as body
 * lines with one line per entry. The three writers start at the tree's root, go depth first
 * through the children and do not enter a folder that the filter rejects; the listing and the body
 * lines use an explicit stack, the JSON recurses. Runs are turned into image sectors in one place,
 * which the run output and the search for bad sectors share. Names are escaped here for the two
 * line-based formats, while the JSON writer receives them as they are.
 */
#include "cli/tree_output.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "fatsift/file_properties.h"
#include "host/file_time_format.h"
#include "host/safe_name.h"

namespace fatsift {

namespace {

// Writes exactly four characters, so 0x1B becomes \x1b. The array has no terminating zero, which
// is why its whole size can be appended.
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
        // As unsigned values, bytes from 0x80 up end the run too: they belong to UTF-8 sequences
        // that the caller has to decode, and a signed char would make them negative.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            break;
        }
        ++i;
    }
    return i;
}

// The sectors of the image that a run covers, or nothing for a sparse run.
struct SectorRange {
    // Counted from the start of the image, not of the volume.
    u64 first = 0;
    u64 count = 0;
};

// A negative start marks a sparse run. Other starts count clusters from 0 at the beginning of the
// data area. With a volume at sector 2048, data at 1000 within it and 8 sectors per cluster, a run
// of 3 clusters from 5 begins at 2048 + 1000 + 40 = 3088 and covers 24 sectors.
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

void AppendNumber(std::string& out, u64 value) {
    // The largest u64 has 20 digits, so the conversion cannot run out of room and its error code
    // needs no check.
    char text[20];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void AppendRunsText(const ListedVolume& volume, const VolumeTree& tree, const TreeEntry& entry,
                    std::string& out) {
    // Takes the runs that the tree holds and does not decode them from the node as RunsOf does; an
    // entry without held runs prints "runs: none".
    const std::vector<DataRun>& runs = entry.runs;
    if (runs.empty()) {
        out += "runs: none";
        return;
    }
    out += "runs: ";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        const DataRun& run = runs[i];
        if (const std::optional<SectorRange> sectors = RunSectors(volume, tree, run)) {
            out += "sectors ";
            AppendNumber(out, sectors->first);
            // The range is inclusive: 24 sectors from 3088 print as "sectors 3088-3111", a single
            // sector as one number. A sparse run has no sectors to name, so its length is given in
            // clusters.
            if (sectors->count > 1) {
                out += '-';
                AppendNumber(out, sectors->first + sectors->count - 1);
            }
        } else {
            out += "sparse, ";
            AppendNumber(out, run.length);
            out += run.length == 1 ? " cluster" : " clusters";
        }
    }
}

// The entry's runs: those the tree holds, else decoded from its node's properties.
std::vector<DataRun> RunsOf(const TreeEntry& entry) {
    if (!entry.runs.empty()) {
        return entry.runs;
    }
    std::vector<DataRun> runs;
    const IFileProperties* properties = entry.node != nullptr ? entry.node->properties : nullptr;
    // The list belongs to this function and is gone when it returns, so the runs are copied out of
    // it. Without a node, properties or list the result is empty.
    const std::unique_ptr<IDataRunList> list(properties != nullptr ? properties->CreateRunList()
                                                                   : nullptr);
    for (const DataRun* run = list != nullptr ? list->FirstRun() : nullptr; run != nullptr;
         run = list->NextRun()) {
        runs.push_back(*run);
    }
    return runs;
}

// Whether any map is worth asking: an empty one marks nothing.
const BadSectorMap* MarkingMap(const ListingOptions& options) {
    // Folding the empty map into null leaves callers one test, and spares them the walk over every
    // file's runs when nothing could be marked.
    return options.badSectors != nullptr && !options.badSectors->Empty() ? options.badSectors
                                                                         : nullptr;
}

void AppendMarks(const TreeEntry& entry, std::string& out) {
    // The tests are independent, so one entry can carry several marks, for example " (deleted)
    // (clusters reused)", in this order.
    if (entry.deleted) {
        out += " (deleted)";
    }
    if (entry.generated) {
        out += " (generated)";
    }
    if (entry.nameRepaired) {
        out += " (name restored)";
    }
    if (entry.clusterRevised) {
        out += " (first cluster by content)";
    }
    if (entry.damage != ChainDamage::kNone) {
        out += " (damaged)";
    }
    switch (ReuseOf(entry.clusterUse)) {
        case ClusterReuse::kSome:
            out += " (clusters partly reused)";
            break;
        case ClusterReuse::kAll:
            out += " (clusters reused)";
            break;
        // Unknown and unused look the same in the listing; the JSON tells them apart as null and
        // "free".
        case ClusterReuse::kUnknown:
        case ClusterReuse::kNone:
            break;
    }
}

const char* DamageName(ChainDamage damage) {
    switch (damage) {
        case ChainDamage::kLoops:
            return "chain_loops";
        case ChainDamage::kBeyondVolume:
            return "beyond_volume";
        case ChainDamage::kNone:
            break;
    }
    // Null means that there is no damage to name and ends up as a JSON null.
    return nullptr;
}

const char* ReuseName(ClusterReuse reuse) {
    switch (reuse) {
        case ClusterReuse::kNone:
            return "free";
        case ClusterReuse::kSome:
            return "partly_in_use";
        case ClusterReuse::kAll:
            return "in_use";
        case ClusterReuse::kUnknown:
            break;
    }
    // Null is kept for the unknown state. Clusters found unused do have a name, "free", so the two
    // must not be merged.
    return nullptr;
}

// The index of the first child of `folder` from `from` on that the listing shows; the count
// of children when there is none.
std::size_t NextListed(const TreeEntry& folder, std::size_t from, EntryFilter filter) {
    const std::vector<TreeEntry*>& children = folder.children;
    // The bound is tested before the child is read. Callers compare the result with the number of
    // children to detect the end.
    while (from < children.size() && !IsListed(*children[from], filter)) {
        ++from;
    }
    return from;
}

// The text of a time column, kept from the entry before when the time is the same (entries
// written together share their times, and FAT stores access dates without a time of day).
class TimeText {
public:
    using Formatter = std::size_t (*)(u64 fileTime, char* out);
    explicit TimeText(Formatter format) : format_(format) {}

    std::string_view Of(u64 fileTime) {
        // filled_ is needed because 0 can be a real argument: it equals the initial fileTime_, and
        // without the flag a first call with 0 would return empty text without asking the
        // formatter.
        if (!filled_ || fileTime != fileTime_) {
            fileTime_ = fileTime;
            length_ = format_(fileTime, text_);
            filled_ = true;
        }
        // The view points into this object and changes with the next different time. It has to be
        // used before then, and columns that are alive together need objects of their own.
        return {text_, length_};
    }

private:
    Formatter format_;
    bool filled_ = false;
    u64 fileTime_ = 0;
    char text_[kFileTimeTextCapacity] = {};
    std::size_t length_ = 0;
};

std::size_t DecimalDigits(u64 value) {
    // Starts at 1 so that 0 counts as one digit; 1234 is divided three times and gives 4.
    std::size_t digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

// The width of the size column: the longest size of a listed file, at least that of "SIZE".
std::size_t SizeColumnWidth(const VolumeTree& tree, EntryFilter filter) {
    u64 largest = 0;
    for (const TreeEntry& entry : tree.entries()) {
        // Folders are left out because their size column stays blank. A largest size of 12345
        // gives a width of 5; a listing without files falls back to 4.
        if (!entry.directory && IsListed(entry, filter)) {
            largest = std::max(largest, entry.size);
        }
    }
    return std::max<std::size_t>(4, DecimalDigits(largest));
}

constexpr std::size_t kTimeWidth = 19;
// The four connectors are four columns wide on screen but differ in bytes, since a line-drawing
// character takes three bytes in UTF-8. Lengths of the continuation are therefore remembered in
// bytes and never computed from the depth.
constexpr std::string_view kBranch = "├── ";
constexpr std::string_view kLastBranch = "└── ";
constexpr std::string_view kContinuation = "│   ";
constexpr std::string_view kLastContinuation = "    ";

// Writes the lines of the tree, one entry after the other, depth first in listing order:
// size, modification time, the tree's connectors and the name; with runs a second line.
class TreeLines {
public:
    // Keeps references to the volume, tree, options and stream, so they must outlive the object.
    // The bad-sector map is reduced to null here when it marks nothing.
    TreeLines(const ListedVolume& volume, const VolumeTree& tree, const ListingOptions& options,
              std::size_t sizeWidth, std::ostream& out)
        : volume_(volume),
          tree_(tree),
          options_(options),
          badSectors_(MarkingMap(options)),
          sizeWidth_(sizeWidth),
          out_(out) {}

    void WriteAll() {
        // Each level keeps where its continuation ends in continuation_, which grows and
        // shrinks with the walk.
        struct Level {
            const TreeEntry* folder;
            std::size_t next;  // the next listed child
            std::size_t continuationLength;
        };
        const TreeEntry& root = tree_.root();
        WriteLine(root, {});
        // The root has no connector and adds no continuation, so its children start at length 0.
        std::vector<Level> stack{{&root, NextListed(root, 0, options_.filter), 0}};
        while (!stack.empty()) {
            // This reference points into the stack, and push_back below may move the elements.
            // Everything that reads or changes the level has to stay ahead of that call.
            Level& level = stack.back();
            const std::vector<TreeEntry*>& children = level.folder->children;
            if (level.next == children.size()) {
                stack.pop_back();
                continue;
            }
            const TreeEntry& entry = *children[level.next];
            // The next listed child is looked up before this one is written, because the connector
            // depends on it. If A, B and C are children and the filter rejects C, the step after B
            // reaches 3, the number of children, and B gets the closing connector.
            level.next = NextListed(*level.folder, level.next + 1, options_.filter);
            const bool last = level.next == children.size();
            // Cuts off what the previous sibling and its subtree left behind, so that the line
            // starts with the continuation of this folder.
            continuation_.resize(level.continuationLength);
            WriteLine(entry, last ? kLastBranch : kBranch);
            // WriteLine has just added the entry's own continuation, so the present length is the
            // one its children need. A folder whose children are all filtered out is pushed too
            // and popped on the next turn.
            if (!entry.children.empty()) {
                stack.push_back(
                    {&entry, NextListed(entry, 0, options_.filter), continuation_.size()});
            }
        }
    }

private:
    // The entry's line after continuation_ and `branch`; continuation_ then holds the
    // entry's own continuation.
    void WriteLine(const TreeEntry& entry, std::string_view branch) {
        line_.clear();
        if (entry.directory) {
            line_.append(sizeWidth_, ' ');
        } else {
            char size[20];
            const char* end = std::to_chars(size, size + sizeof size, entry.size).ptr;
            const auto digits = static_cast<std::size_t>(end - size);
            // The comparison guards the unsigned subtraction: a size wider than the column is
            // written without padding instead of asking for a huge number of spaces. A size of 512
            // in a column of 6 gets 3 spaces.
            line_.append(sizeWidth_ > digits ? sizeWidth_ - digits : 0, ' ').append(size, digits);
        }
        line_ += "  ";
        const std::string_view modified = modified_.Of(entry.modified);
        line_.append(modified).append(
            kTimeWidth > modified.size() ? kTimeWidth - modified.size() : 0, ' ');
        line_ += "  ";
        line_.append(continuation_).append(branch);
        if (entry.root) {
            line_ += '/';
        } else {
            // A slash inside a name is escaped, so an unescaped one at the end of the name marks a
            // folder.
            AppendEscapedText(line_, entry.name, "/");
            if (entry.directory) {
                line_ += '/';
            }
        }
        AppendMarks(entry, line_);
        // The map is asked last, since that walks the file's runs; folders and listings without a
        // marking map skip it.
        if (badSectors_ != nullptr && !entry.directory &&
            !UnreadableBytesOf(volume_, tree_, entry, *badSectors_).empty()) {
            line_ += " (bad sectors)";
        }
        line_ += '\n';
        // This has to follow the entry's own line, which still needs the parent's continuation,
        // and precede the runs line, which already needs the entry's. The root's branch is empty
        // and adds nothing.
        if (!branch.empty()) {
            continuation_ += branch == kLastBranch ? kLastContinuation : kContinuation;
        }
        if (options_.runs && !entry.directory) {
            // Blank space as wide as the size and time columns with their gaps puts the runs under
            // the tree: for a size column of 4 that is 4 + 2 + 19 + 2 = 27 spaces.
            line_.append(sizeWidth_ + 2 + kTimeWidth + 2, ' ').append(continuation_).append("    ");
            AppendRunsText(volume_, tree_, entry, line_);
            line_ += '\n';
        }
        out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    }

    const ListedVolume& volume_;
    const VolumeTree& tree_;
    const ListingOptions& options_;
    const BadSectorMap* badSectors_;
    std::size_t sizeWidth_;
    std::ostream& out_;
    std::string line_;
    std::string continuation_;
    TimeText modified_{PutFileTimeDisplayText};
};

void WriteAttributeNames(JsonWriter& json, u16 attributes) {
    static constexpr std::pair<u16, const char*> kNames[] = {
        {kAttributeReadOnly, "read_only"},  {kAttributeHidden, "hidden"},
        {kAttributeSystem, "system"},       {kAttributeVolumeLabel, "volume_label"},
        {kAttributeDirectory, "directory"}, {kAttributeArchive, "archive"},
    };
    json.BeginArray();
    for (const auto& [bit, name] : kNames) {
        // Bits without a name in the table are skipped here; the number under "attributes" still
        // contains them. Names come in table order, so read-only plus archive gives read_only,
        // archive.
        if ((attributes & bit) != 0) {
            json.String(name);
        }
    }
    json.EndArray();
}

// Writes the nodes of a volume, each with its listed children nested in it.
class NodeJsonWriter {
public:
    NodeJsonWriter(JsonWriter& json, const ListedVolume& volume, const VolumeTree& tree,
                   const ListingOptions& options)
        : json_(json),
          volume_(volume),
          tree_(tree),
          options_(options),
          badSectors_(MarkingMap(options)) {}

    // Writes one complete object, so the writer must be at a place where a value may stand. The
    // keys up to "first_cluster" are common to both types; after them a folder has "children", and
    // a file has "damage", "cluster_use", "runs" and "bad_sectors".
    void Write(const TreeEntry& entry) {
        json_.BeginObject();
        json_.Key("name");
        // The root gets an empty string, not null, whatever name its entry holds.
        json_.String(entry.root ? std::string_view() : entry.name);
        json_.Key("short_name");
        OptionalString(entry.ShortName());
        json_.Key("path");
        // The path may lie in a buffer that the next file overwrites, so it is handed over at once
        // and not kept across the recursion below.
        json_.String(PathOf(entry));
        json_.Key("type");
        json_.String(entry.directory ? "folder" : "file");
        json_.Key("size");
        json_.Unsigned(entry.size);
        json_.Key("attributes");
        json_.Unsigned(entry.attributes);
        json_.Key("attribute_names");
        WriteAttributeNames(json_, entry.attributes);
        json_.Key("created");
        OptionalString(created_.Of(entry.created));
        json_.Key("modified");
        OptionalString(modified_.Of(entry.modified));
        json_.Key("accessed");
        OptionalString(accessed_.Of(entry.accessed));
        json_.Key("deleted");
        json_.Bool(entry.deleted);
        json_.Key("in_deleted_folder");
        // False for an entry that is itself deleted, even inside a deleted folder: this key
        // singles out entries that count as deleted because of a folder above them.
        json_.Bool(entry.inDeleted && !entry.deleted);
        json_.Key("generated");
        json_.Bool(entry.generated);
        json_.Key("name_restored");
        json_.Bool(entry.nameRepaired);
        json_.Key("first_cluster_by_content");
        json_.Bool(entry.clusterRevised);
        json_.Key("unplaced");
        json_.Bool(entry.unplaced);
        json_.Key("first_cluster");
        json_.Unsigned(entry.firstCluster);
        if (entry.directory) {
            TouchChildrenProperties(entry);
            json_.Key("children");
            json_.BeginArray();
            for (const TreeEntry* child : entry.children) {
                // The tree is at most kMaxTreeDepth deep, so this recursion is bounded.
                if (IsListed(*child, options_.filter)) {
                    Write(*child);
                }
            }
            json_.EndArray();
        } else {
            json_.Key("damage");
            OptionalString(DamageName(entry.damage));
            json_.Key("cluster_use");
            WriteClusterUse(entry.clusterUse);
            json_.Key("runs");
            WriteRuns(entry);
            json_.Key("bad_sectors");
            WriteUnreadable(entry);
        }
        json_.EndObject();
    }

private:
    // The children's properties lie apart from the tree, each in memory of its own. Reading
    // each one first, in one tight loop, lets the reads overlap instead of each child waiting
    // for its own as it is written (prefetch hints alone gained nothing here).
    static void TouchChildrenProperties(const TreeEntry& folder) {
        u32 sum = 0;
        for (const TreeEntry* child : folder.children) {
            if (child->node != nullptr && child->node->properties != nullptr) {
                // The sum means nothing and may wrap; the call is made for the memory it reads.
                sum += child->node->properties->ReferenceCount();
            }
        }
        // Kept, so that the reads are not left out.
        [[maybe_unused]] static volatile u32 touched;
        touched = sum;
    }

    void WriteClusterUse(const ClusterUse& use) {
        const char* state = ReuseName(ReuseOf(use));
        // An unknown state makes the whole value null, so no cluster numbers appear that could be
        // taken for a result.
        if (state == nullptr) {
            json_.Null();
            return;
        }
        json_.BeginObject();
        json_.Key("state");
        json_.String(state);
        json_.Key("checked");
        json_.Unsigned(use.checked);
        json_.Key("in_use");
        json_.Unsigned(use.inUse);
        json_.EndObject();
    }

    void OptionalString(const char* text) {
        // A string_view must not be built from a null pointer, so null becomes an empty view,
        // which the other overload writes as a JSON null.
        OptionalString(text != nullptr ? std::string_view(text) : std::string_view());
    }

    // The text, or null when it is empty.
    void OptionalString(std::string_view text) {
        if (text.empty()) {
            json_.Null();
        } else {
            json_.String(text);
        }
    }

    // TreeEntry::Path, built in a buffer that every file reuses.
    std::string_view PathOf(const TreeEntry& entry) {
        // Folders carry their full path already; for a file it is put together from the parent's.
        // A.TXT under a parent path of /DOCS gives /DOCS/A.TXT, and directly under the root
        // /A.TXT, as the root's own path is left out. The result refers to the entry or to path_,
        // and in the second case lasts until the next file's call.
        if (entry.directory || entry.parent == nullptr) {
            return entry.folderPath;
        }
        path_.clear();
        if (!entry.parent->root) {
            path_ += entry.parent->folderPath;
        }
        path_.append(1, '/').append(entry.name);
        return path_;
    }

    // Decoded here from the node's properties, one file at a time, whether or not the tree
    // holds them: a listing of every file's runs would double the memory of the tree.
    void WriteRuns(const TreeEntry& entry) {
        const IFileProperties* properties =
            entry.node != nullptr ? entry.node->properties : nullptr;
        // The list is owned here and released after the loop. Without properties or a list the
        // loop does not start, and the array stays empty.
        const std::unique_ptr<IDataRunList> list(properties != nullptr ? properties->CreateRunList()
                                                                       : nullptr);
        json_.BeginArray();
        for (const DataRun* run = list != nullptr ? list->FirstRun() : nullptr; run != nullptr;
             run = list->NextRun()) {
            WriteRun(*run);
        }
        json_.EndArray();
    }

    // The file's bytes on unreadable sectors, each range as its offset and length.
    void WriteUnreadable(const TreeEntry& entry) {
        // The array is empty both when no map marks anything and when the file has no unreadable
        // bytes, so the key is present in either case.
        json_.BeginArray();
        if (badSectors_ != nullptr) {
            for (const ByteRange& range : UnreadableBytesOf(volume_, tree_, entry, *badSectors_)) {
                json_.BeginObject();
                json_.Key("offset");
                json_.Unsigned(range.begin);
                json_.Key("bytes");
                json_.Unsigned(range.Size());
                json_.EndObject();
            }
        }
        json_.EndArray();
    }

    void WriteRun(const DataRun& run) {
        const std::optional<SectorRange> sectors = RunSectors(volume_, tree_, run);
        json_.BeginObject();
        json_.Key("first_cluster");
        // FAT numbers its data clusters from 2 while runs count from 0, so a start of 5 is cluster
        // 7. For a sparse run the negative start wraps in the cast, but the value is then dropped
        // in favour of null.
        UnsignedOrNull(sectors.has_value(), static_cast<u64>(run.start) + 2);
        json_.Key("clusters");
        json_.Unsigned(run.length);
        json_.Key("first_sector");
        // Arguments are evaluated before the call, so the optional has to be tested here as well;
        // the 0 is never written.
        UnsignedOrNull(sectors.has_value(), sectors ? sectors->first : 0);
        json_.Key("sectors");
        UnsignedOrNull(sectors.has_value(), sectors ? sectors->count : 0);
        json_.Key("sparse");
        json_.Bool(!sectors.has_value());
        json_.EndObject();
    }

    void UnsignedOrNull(bool present, u64 value) {
        if (present) {
            json_.Unsigned(value);
        } else {
            json_.Null();
        }
    }

    JsonWriter& json_;
    const ListedVolume& volume_;
    const VolumeTree& tree_;
    const ListingOptions& options_;
    const BadSectorMap* badSectors_;
    std::string path_;
    TimeText created_{PutFileTimeIsoText};
    TimeText modified_{PutFileTimeIsoText};
    TimeText accessed_{PutFileTimeIsoText};
};

const char* BodyfileMode(const TreeEntry& entry) {
    // The read-only attribute takes away the three write permissions and changes nothing else.
    // Deletion does not show in the mode but as a mark after the path.
    const bool readOnly = (entry.attributes & kAttributeReadOnly) != 0;
    if (entry.directory) {
        return readOnly ? "d/dr-xr-xr-x" : "d/drwxrwxrwx";
    }
    return readOnly ? "r/rr-xr-xr-x" : "r/rrwxrwxrwx";
}

char* PutText(char* out, std::string_view text) {
    // Neither checks for room nor adds a terminating zero: the caller provides the space and
    // continues at the returned position.
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Tells to_chars that 20 characters are free at `out`, whatever the buffer really has left, so the
// caller must guarantee them.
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
        // As in TimeText, the flag keeps a first time of 0 from matching the initial value and
        // yielding an empty column.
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

// One cache per column: entries often differ between their three times, and a shared cache would
// be overwritten within every such line. The object has to live for the whole walk to be of use.
struct BodyTimeColumns {
    BodyTimeColumn accessed;
    BodyTimeColumn modified;
    BodyTimeColumn created;
};

// Appends what follows the path on an entry's line, built in one piece.
void AppendBodyTail(const TreeEntry& entry, BodyTimeColumns& times, std::string& line) {
    // The bound is made up of 10 characters for the mark, 10 for the cluster, 12 for the mode, 20
    // each for the size and the three times, and 13 for the separators, the fixed zeros and the
    // line end. A new field has to fit into what remains of the 160.
    char tail[160];  // at most 125 characters
    char* p = tail;
    if (entry.deleted) {
        p = PutText(p, " (deleted)");
    }
    *p++ = '|';
    // In the body format the first cluster takes the place of the inode number. Owner, group and
    // the change time, for which FAT has no field, are written as 0.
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

std::vector<ByteRange> UnreadableBytesOf(const ListedVolume& volume, const VolumeTree& tree,
                                         const TreeEntry& entry, const BadSectorMap& map) {
    // Collects half-open ranges in bytes of the file, while the map is asked in bytes of the
    // image. Both positions are carried along: fileOffset for the file, `at` for the image.
    std::vector<ByteRange> lost;
    // The lower bounds of 1 keep the divisions below defined for a volume or tree that reports 0.
    const u64 sectorBytes = std::max<u32>(volume.bytesPerSector, 1);
    const u64 clusterBytes = std::max<u64>(tree.sectorsPerCluster(), 1) * sectorBytes;
    u64 fileOffset = 0;
    for (const DataRun& run : RunsOf(entry)) {
        // Runs past the end of the file are not looked at, and an empty file has no lost bytes at
        // all.
        if (fileOffset >= entry.size) {
            break;
        }
        const std::optional<SectorRange> sectors = RunSectors(volume, tree, run);
        // A hostile run may be longer than any image: only the file's size of it counts.
        const u64 wanted = entry.size - fileOffset;
        // The last cluster counts just up to the file's end. With clusters of 2048 bytes and 5000
        // bytes wanted, the quotient is 2: a run of 3 clusters is cut to 5000 bytes, a run of 2
        // gives 4096. Dividing first means that the product is formed only when it cannot exceed
        // `wanted`.
        const u64 runBytes =
            run.length > wanted / clusterBytes ? wanted : run.length * clusterBytes;
        // Sparse runs have nothing on the image to be unreadable. The two limits keep the byte
        // positions computed below within 64 bits; a run beyond them adds no range.
        if (sectors && sectors->first <= ~u64{0} / sectorBytes - 1 &&
            runBytes <= ~u64{0} - sectors->first * sectorBytes) {
            const u64 begin = sectors->first * sectorBytes;
            const u64 end = begin + runBytes;
            for (u64 at = begin; at < end;) {
                const std::optional<ByteRange> bad = map.FirstUnreadable(at, end);
                if (!bad) {
                    break;
                }
                // A bad range may begin before the run or reach past it, so it is clipped to the
                // part searched. If the run starts at image byte 8192, file offset 4096, a bad
                // range from 8704 to 9216 becomes 4608 to 5120 in the file.
                const u64 from = std::max(bad->begin, at);
                const u64 to = std::min(bad->end, end);
                const u64 offset = fileOffset + (from - begin);
                // Ranges that touch in the file are joined, even when they come from runs far
                // apart on the image. A range ending at 2048 and one starting there become a
                // single entry.
                if (!lost.empty() && lost.back().end == offset) {
                    lost.back().end += to - from;
                } else {
                    lost.push_back({offset, offset + (to - from)});
                }
                at = to;
            }
        }
        // Runs that were skipped, sparse ones included, still take up their part of the file;
        // without this the offsets of later runs would be too low.
        fileOffset += runBytes;
    }
    return lost;
}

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
        // find returns npos for a character that does not occur, and the inner minimum turns that
        // into the text's length. The prefix thus ends at the first character that needs any
        // treatment.
        clean = std::min(clean, std::min(text.find(c), text.size()));
    }
    out.append(text.substr(0, clean));
    for (std::size_t i = clean; i < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text, i, codePoint);
        // Length 0 means that no valid sequence starts here. One byte is escaped and decoding
        // resumes at the next, so a broken sequence does not swallow the characters after it.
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
            // Doubling the backslash keeps the output unambiguous: a name that really contains
            // \x41 is written \\x41 and cannot be confused with an escaped byte.
            out += "\\\\";
        } else if (codePoint < 0x80 &&
                   alsoEscape.find(static_cast<char>(codePoint)) != std::string_view::npos) {
            // The limit of 0x80 is tested before the cast to char, which would cut a larger code
            // point down: U+012F would turn into 0x2F, the slash.
            AppendHexEscape(out, static_cast<unsigned char>(codePoint));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
}

std::string VolumeTitle(const ListedVolume& volume, const VolumeTree& tree) {
    // The boot sector's geometry decides the type when there is one, otherwise the tree does.
    // WriteVolumeJson makes the same choice, and the two must stay in step.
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
        // Entries flagged as unplaced are left out of every count; the text listing gives
        // tree.UnplacedCount() on a line of its own.
        if (entry.unplaced || !IsListed(entry, filter)) {
            continue;
        }
        if (entry.directory) {
            ++counts.folders;
            // The deleted counts are subsets of the totals, not additions to them, and include
            // entries that merely lie in a deleted folder. `bytes` likewise contains the sizes of
            // deleted files.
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
    // The sector range is inclusive: 1000 sectors from 2048 print as 2048-3047. With a count of 0
    // the first sector is repeated, as subtracting 1 would wrap.
    out << EscapeText(image) << ", " << volume.heading << ": " << VolumeTitle(volume, tree)
        << ", sectors " << volume.firstSector << "-"
        << volume.firstSector + (volume.sectorCount > 0 ? volume.sectorCount - 1 : 0) << " of "
        << volume.bytesPerSector << " bytes"
        << (volume.backupBootSector ? ", read through its backup boot sector (sector 6)" : "")
        << '\n';
    if (volume.rebuilt) {
        out << "rebuilt from a scan: data at sector " << volume.rebuilt->dataStartSector << ", "
            << volume.rebuilt->sectorsPerCluster
            << (volume.rebuilt->sectorsPerCluster == 1 ? " sector" : " sectors")
            << " a cluster, score " << volume.rebuilt->score << " (" << volume.rebuilt->evidence
            << "); entries marked (generated), (name restored) or (first cluster by content) "
               "are the rebuild's\n";
        if (volume.rebuilt->clusterSizeGuessed) {
            out << kClusterSizeGuessWarning << '\n';
        }
    }
    // Measured over the whole tree before anything is printed, since the heading and the entry
    // lines must use the same width.
    const std::size_t sizeWidth = SizeColumnWidth(tree, options.filter);
    // Returns just the missing spaces, not the text: a size column of 7 puts 3 of them before
    // "SIZE".
    const auto pad = [](std::string_view text, std::size_t width) {
        return std::string(width > text.size() ? width - text.size() : 0, ' ');
    };
    out << pad("SIZE", sizeWidth) << "SIZE  MODIFIED" << pad("MODIFIED", kTimeWidth) << "  NAME\n";
    TreeLines(volume, tree, options, sizeWidth, out).WriteAll();
    const ListingCounts counts = CountListed(tree, options.filter);
    const auto deleted = [](u64 count) {
        return count > 0 ? " (" + std::to_string(count) + " deleted)" : std::string();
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

namespace {

// Widens numbers of different types to u64, so that one loop can write them in the order of the
// table.
struct NumberField {
    JsonKey key;
    u64 value;
};

void WritePartitionJson(JsonWriter& json, const ListedVolume& volume) {
    // The caller has already written the key, so a value must follow in any case; null says that
    // the volume has no partition number.
    if (!volume.partitionNumber) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key("number");
    json.Signed(*volume.partitionNumber);
    json.Key("kind");
    json.String(volume.partitionKind);
    json.EndObject();
}

void WriteGeometryJson(JsonWriter& json, const std::optional<VolumeGeometry>& geometry) {
    if (!geometry) {
        json.Null();
        return;
    }
    const VolumeGeometry& g = *geometry;
    const NumberField fields[] = {
        {"bytes_per_sector", g.bytesPerSector},  {"sectors_per_cluster", g.sectorsPerCluster},
        {"reserved_sectors", g.reservedSectors}, {"number_of_fats", g.numberOfFats},
        {"sectors_per_fat", g.sectorsPerFat},    {"first_fat_sector", g.firstFatSector},
        {"root_dir_sector", g.rootDirSector},    {"root_dir_sectors", g.rootDirSectors},
    };
    json.BeginObject();
    for (const auto& [key, value] : fields) {
        json.Key(key);
        json.Unsigned(value);
    }
    json.Key("root_cluster");
    // Only FAT32 keeps its root directory in a cluster chain. The key stays for the other types
    // with null, and sits between the two tables to hold its place in the order.
    if (g.fatType == kFat32) {
        json.Unsigned(g.rootCluster);
    } else {
        json.Null();
    }
    const NumberField rest[] = {
        {"first_data_sector", g.firstDataSector},
        {"cluster_bytes", g.ClusterBytes()},
        {"cluster_count", g.ClusterCount()},
        {"total_sectors", g.totalSectors},
    };
    for (const auto& [key, value] : rest) {
        json.Key(key);
        json.Unsigned(value);
    }
    json.EndObject();
}

// What the scan saw of a rebuilt volume, under "rebuilt".
void WriteRebuiltJson(JsonWriter& json, const ListedVolume::Rebuilt& rebuilt) {
    // Writes its own key, unlike the helpers for partition, geometry and counts, so that the
    // caller can leave out key and value together.
    json.Key("rebuilt");
    json.BeginObject();
    json.Key("volume");
    json.Unsigned(rebuilt.number);
    json.Key("score");
    json.Unsigned(rebuilt.score);
    json.Key("evidence");
    json.String(rebuilt.evidence);
    json.Key("data_start");
    json.Unsigned(rebuilt.dataStartSector);
    json.Key("sectors_per_cluster");
    json.Unsigned(rebuilt.sectorsPerCluster);
    json.Key("directories_recorded");
    json.Unsigned(rebuilt.directoriesRecorded);
    json.Key("cluster_size_guessed");
    json.Bool(rebuilt.clusterSizeGuessed);
    json.EndObject();
}

void WriteCountsJson(JsonWriter& json, const ListingCounts& counts) {
    const NumberField fields[] = {
        {"folders", counts.folders},
        {"files", counts.files},
        {"deleted_folders", counts.deletedFolders},
        {"deleted_files", counts.deletedFiles},
        {"bytes", counts.bytes},
    };
    json.BeginObject();
    for (const auto& [key, value] : fields) {
        json.Key(key);
        json.Unsigned(value);
    }
    json.EndObject();
}

}  // namespace

void WriteVolumeJson(JsonWriter& json, const ListedVolume& volume, const VolumeTree& tree,
                     const ListingOptions& options) {
    const u32 type = volume.geometry ? volume.geometry->fatType : tree.fileSystemType();
    json.BeginObject();
    json.Key("heading");
    json.String(volume.heading);
    json.Key("partition");
    WritePartitionJson(json, volume);
    json.Key("first_sector");
    json.Unsigned(volume.firstSector);
    json.Key("sectors");
    json.Unsigned(volume.sectorCount);
    json.Key("type");
    json.String(FileSystemTypeText(type));
    json.Key("label");
    json.String(tree.label());
    json.Key("geometry");
    WriteGeometryJson(json, volume.geometry);
    json.Key("complete");
    json.Bool(volume.complete);
    json.Key("read_errors");
    json.Unsigned(volume.readErrors);
    json.Key("deleted_folders_past_first_cluster");
    json.Unsigned(volume.deletedFoldersCutShort);
    // "rebuilt" is absent for a volume that was not rebuilt, whereas "partition" and "geometry"
    // are always present and may be null.
    if (volume.rebuilt) {
        WriteRebuiltJson(json, *volume.rebuilt);
    }
    json.Key("counts");
    WriteCountsJson(json, CountListed(tree, options.filter));
    json.Key("root");
    NodeJsonWriter(json, volume, tree, options).Write(tree.root());
    json.EndObject();
}

// A threshold, not a limit: the chunk goes out once a line has brought it to 65536 bytes or more.
// The extra 4096 reserved below take up that last line; a longer one just makes the string grow.
constexpr std::size_t kBodyChunkBytes = 64 * 1024;

void WriteBodyfile(const ListedVolume& volume, const VolumeTree& tree,
                   const ListingOptions& options, std::ostream& out, ContentDigester* md5) {
    // Depth first in listing order, with an explicit stack and one line buffer whose path
    // grows and shrinks with it: "0|", the path, then the rest of the line. Each name is
    // escaped on its own, '/' included, so that a path names the folders it went through.
    struct Level {
        const TreeEntry* folder;
        std::size_t next;        // index of the next child to visit
        std::size_t pathLength;  // where the folder's path ends in `line`
    };
    std::string line = "0|";
    // The slashes of the prefix stay as separators and just the field separator is escaped; in
    // entry names the slash is escaped as well.
    AppendEscapedText(line, volume.pathPrefix, "|");
    // The root gets no line of its own: the walk begins with its children, whose paths continue
    // right after the prefix.
    std::vector<Level> stack{{&tree.root(), 0, line.size()}};
    BodyTimeColumns times;
    // Lines go out in chunks: one write per line costs more than the line.
    std::string chunk;
    chunk.reserve(kBodyChunkBytes + 4096);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.folder->children.size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before anything else, so a rejected child is not met again and
        // `level` is no longer needed when push_back may move it.
        const TreeEntry* entry = level.folder->children[level.next++];
        if (!IsListed(*entry, options.filter)) {
            continue;
        }
        // Removes the name and tail of the line before. After /DOCS/A.TXT and its fields, the line
        // is cut back to /DOCS and the next name follows.
        line.resize(level.pathLength);
        line += '/';
        AppendEscapedText(line, entry->name, "|/");
        // Taken before the tail is added, so the paths of a folder's children contain neither its
        // fields nor its deleted mark.
        const std::size_t pathLength = line.size();
        AppendBodyTail(*entry, times, line);
        std::vector<std::string> digest;
        if (md5 != nullptr && !entry->directory) {
            digest = std::move(md5->Digest(*entry).hex);
        }
        // Exactly one digest string replaces the leading 0. With none, as for folders or without a
        // digester, or with several, the 0 stays.
        if (digest.size() == 1) {
            // The line starts with "0|": the digest takes the place of the 0.
            chunk += digest.front();
            // Appends the line from index 1 on, so a digest abc turns "0|/A.TXT" into
            // "abc|/A.TXT".
            chunk.append(line, 1);
        } else {
            chunk += line;
        }
        if (chunk.size() >= kBodyChunkBytes) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            chunk.clear();
        }
        if (!entry->children.empty()) {
            stack.push_back({entry, 0, pathLength});
        }
    }
    // Writes the lines gathered since the last full chunk; without this a short listing would
    // produce no output.
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

}  // namespace fatsift
