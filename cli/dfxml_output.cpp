/*
 * Streams a listing as one XML document through a single XmlWriter. Begin opens the root element
 * and writes the details of the run and the image, each WriteVolume call adds one volume element,
 * and End closes the root, so nothing may be written after it. WriteVolume and End both call
 * Begin, and begun_ makes the repeats harmless. A FileObjects is made anew for each volume and
 * walks its tree, but it borrows nextId_, so ids keep counting from one volume to the next. The
 * stream is flushed after the head and after each volume, so finished volumes can be read while
 * later ones are searched.
 */
#include "cli/dfxml_output.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <ostream>
#include <vector>

#include "fatsift/file_properties.h"
#include "host/file_time_format.h"

#ifndef FATSIFT_VERSION
#define FATSIFT_VERSION "unknown"
#endif

namespace fatsift {

namespace {

constexpr std::string_view kDfxmlNamespace =
    "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
constexpr std::string_view kDublinCoreNamespace = "http://purl.org/dc/elements/1.1/";
// FAT keeps modification times to two seconds and access times to the day.
constexpr u64 kModifiedPrecision = 2;
constexpr u64 kAccessedPrecision = 86400;

// A four-digit year gives 20 characters, well within the buffer. gmtime_r fills the local struct,
// not one shared with other callers.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Changes ASCII letters only, whatever the locale; bytes of 0x80 and above pass through.
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower;
}

void WriteExecutionEnvironment(XmlWriter& xml, const std::string& commandLine) {
    xml.Start("execution_environment");
    utsname system{};
    // When uname fails, its five elements are left out and the rest of the environment is still
    // written.
    if (uname(&system) == 0) {
        xml.TextElement("os_sysname", system.sysname);
        xml.TextElement("os_release", system.release);
        xml.TextElement("os_version", system.version);
        xml.TextElement("host", system.nodename);
        xml.TextElement("arch", system.machine);
    }
    xml.TextElement("command_line", commandLine);
    xml.NumberElement("uid", getuid());
    xml.TextElement("start_time", UtcNow());
    xml.End();
}

// The file's runs: those the tree holds, else decoded from its node's properties.
std::vector<DataRun> RunsOf(const TreeEntry& file) {
    // An entry that has no stored runs and no properties to decode gives its empty list, which
    // callers take as no known content.
    if (!file.runs.empty() || file.node == nullptr || file.node->properties == nullptr) {
        return file.runs;
    }
    // The list belongs to this function and is freed on return; the runs go back by value and
    // outlive it.
    const std::unique_ptr<IDataRunList> list(file.node->properties->CreateRunList());
    return list != nullptr ? list->Runs() : std::vector<DataRun>{};
}

}  // namespace

// Writes the file objects of one volume, depth first in listing order.
class DfxmlListing::FileObjects {
public:
    FileObjects(XmlWriter& xml, const ListedVolume& volume, const VolumeTree& tree,
                const ListingOptions& options, ContentDigester* digester, u64& nextId)
        : xml_(xml),
          volume_(volume),
          tree_(tree),
          options_(options),
          digester_(digester),
          nextId_(nextId) {}

    void WriteAll() {
        struct Level {
            const TreeEntry* folder;
            std::size_t next;        // index of the next child to visit
            std::size_t pathLength;  // where the folder's path ends in path_
        };
        // An explicit stack in place of recursion, so deeply nested folders do not use up the call
        // stack. The root goes in with path length 0 and gets no file object itself.
        std::vector<Level> stack{{&tree_.root(), 0, 0}};
        while (!stack.empty()) {
            // This reference points into the stack's storage and may dangle once a child is
            // pushed, so the loop does not use it after push_back.
            Level& level = stack.back();
            if (level.next == level.folder->children.size()) {
                stack.pop_back();
                continue;
            }
            const TreeEntry* entry = level.folder->children[level.next++];
            // Skipping a folder skips all that lies in it, since its children are reached only by
            // pushing it.
            if (!IsListed(*entry, options_.filter)) {
                continue;
            }
            // Cuts off the previous sibling's name. With path_ at "A/B/X.TXT" and a level whose
            // folder is "A" (length 1), path_ becomes "A", and a child "C" then makes it "A/C".
            // Below the root the length is 0, so no slash leads the path.
            path_.resize(level.pathLength);
            if (!path_.empty()) {
                path_ += '/';
            }
            path_.append(entry->name);
            Write(*entry);
            if (!entry->children.empty()) {
                stack.push_back({entry, 0, path_.size()});
            }
        }
    }

private:
    void Write(const TreeEntry& entry) {
        xml_.Start("fileobject");
        xml_.TextElement("filename", path_);
        // A volume with no partition number, or one of 0 or less, gets no partition element; the
        // test also makes the cast to unsigned lossless.
        if (volume_.partitionNumber && *volume_.partitionNumber > 0) {
            xml_.NumberElement("partition", static_cast<u64>(*volume_.partitionNumber));
        }
        xml_.NumberElement("id", nextId_++);
        xml_.TextElement("name_type", entry.directory ? "d" : "r");
        xml_.NumberElement("filesize", entry.size);
        // The element's name carries the state; its value is 1 either way.
        xml_.NumberElement(entry.inDeleted ? "unalloc" : "alloc", 1);
        WriteTime("mtime", entry.modified, kModifiedPrecision);
        WriteTime("atime", entry.accessed, kAccessedPrecision);
        // Precision 0 leaves out the prec attribute.
        WriteTime("crtime", entry.created, 0);
        if (!entry.directory) {
            // Decoded once and used for both the byte runs and the digests, so the two describe
            // the same sectors.
            const std::vector<DataRun> runs = RunsOf(entry);
            WriteByteRuns(runs, entry.size);
            if (digester_ != nullptr) {
                WriteDigests(digester_->Digest(runs, entry.size).hex);
            }
        }
        xml_.End();
    }

    void WriteTime(std::string_view name, u64 fileTime, u64 precision) {
        char text[kFileTimeTextCapacity];
        const std::size_t length = PutFileTimeIsoText(fileTime, text);
        // A time without a text form gets no element at all, not an empty one.
        if (length == 0) {
            return;
        }
        xml_.Start(name);
        if (precision > 0) {
            xml_.Attribute("prec", precision);
        }
        xml_.Text(std::string_view(text, length));
        xml_.End();
    }

    // Where the file's bytes lie, run by run, up to its size.
    void WriteByteRuns(const std::vector<DataRun>& runs, u64 size) {
        const u64 sectorSize = volume_.bytesPerSector;
        const u64 perCluster = tree_.sectorsPerCluster();
        const u64 clusterBytes = perCluster * sectorSize;
        // Keeps the division below from dividing by zero, and leaves no empty byte_runs element
        // for a file without content or known runs.
        if (clusterBytes == 0 || size == 0 || runs.empty()) {
            return;
        }
        xml_.Start("byte_runs");
        u64 fileOffset = 0;
        for (const DataRun& run : runs) {
            if (fileOffset >= size) {
                break;
            }
            const u64 remaining = size - fileOffset;
            // Dividing before comparing keeps the product from overflowing: it is computed only
            // when it is at most `remaining`. With 4096-byte clusters and 10000 bytes left, 10000
            // / 4096 is 2, so a run of 3 clusters is cut to 10000 bytes, while a run of 2 gives
            // 8192 and leaves 1808 for the next.
            const u64 bytes =
                run.length > remaining / clusterBytes ? remaining : run.length * clusterBytes;
            xml_.Start("byte_run");
            xml_.Attribute("file_offset", fileOffset);
            // A sparse run has no place on the volume and is marked as zero fill. A start that is
            // negative in another way gets neither fill nor offsets, but its length still counts,
            // so the file offsets of later runs stay right.
            if (run.start == kSparseStart) {
                xml_.Attribute("fill", "0");
            } else if (run.start >= 0) {
                // Runs count clusters from 0 at the start of the data area. With data from sector
                // 600 and 8 sectors of 512 bytes per cluster, run start 10 is volume sector 680,
                // so fs_offset is 348160; on a volume that begins at sector 2048, img_offset is
                // 2728 * 512 = 1396736.
                const u64 volumeSector =
                    tree_.dataStartSector() + static_cast<u64>(run.start) * perCluster;
                xml_.Attribute("fs_offset", volumeSector * sectorSize);
                xml_.Attribute("img_offset", (volume_.firstSector + volumeSector) * sectorSize);
            }
            xml_.Attribute("len", bytes);
            xml_.End();
            fileOffset += bytes;
        }
        xml_.End();
    }

    void WriteDigests(const std::vector<std::string>& digests) {
        const std::vector<HashAlgorithm>& algorithms = digester_->algorithms();
        // Digests and algorithms are paired by position, so their order must match. An empty
        // digest list writes nothing.
        for (std::size_t i = 0; i < digests.size() && i < algorithms.size(); ++i) {
            xml_.Start("hashdigest");
            xml_.Attribute("type", HashAlgorithmName(algorithms[i]));
            xml_.Text(digests[i]);
            xml_.End();
        }
    }

    XmlWriter& xml_;
    const ListedVolume& volume_;
    const VolumeTree& tree_;
    const ListingOptions& options_;
    ContentDigester* digester_;
    u64& nextId_;
    std::string path_;
};

DfxmlListing::DfxmlListing(std::ostream& out, std::string image, std::string commandLine)
    : out_(out), image_(std::move(image)), commandLine_(std::move(commandLine)), xml_(out) {}

DfxmlListing::~DfxmlListing() = default;

void DfxmlListing::Begin() {
    if (begun_) {
        return;
    }
    begun_ = true;
    xml_.Declaration();
    xml_.Start("dfxml");
    xml_.Attribute("version", "1.1.0");
    xml_.Attribute("xmlns", kDfxmlNamespace);
    xml_.Attribute("xmlns:dc", kDublinCoreNamespace);
    xml_.Start("metadata");
    xml_.TextElement("dc:type", "Disk Image");
    xml_.End();
    xml_.Start("creator");
    xml_.TextElement("program", "fatsift");
    xml_.TextElement("version", FATSIFT_VERSION);
    WriteExecutionEnvironment(xml_, commandLine_);
    xml_.End();
    xml_.Start("source");
    xml_.TextElement("image_filename", image_);
    xml_.End();
    // The writer is flushed before the stream, so that what it still holds goes out too.
    xml_.Flush();
    out_.flush();
}

void DfxmlListing::WriteVolume(const ListedVolume& volume, const VolumeTree& tree,
                               const ListingOptions& options, ContentDigester* digester) {
    Begin();
    const u64 sectorSize = volume.bytesPerSector;
    const u64 offset = volume.firstSector * sectorSize;
    // A volume listed without boot sector geometry takes its type from the tree, and has no
    // block_count below.
    const u32 type = volume.geometry ? volume.geometry->fatType : tree.fileSystemType();
    xml_.Start("volume");
    xml_.Attribute("offset", offset);
    if (offset > 0) {
        xml_.NumberElement("partition_offset", offset);
    }
    xml_.NumberElement("sector_size", sectorSize);
    if (tree.sectorsPerCluster() > 0) {
        xml_.NumberElement("block_size", tree.sectorsPerCluster() * sectorSize);
    }
    xml_.TextElement("ftype_str", LowerCase(FileSystemTypeText(type)));
    if (volume.geometry && volume.geometry->ClusterCount() > 0) {
        xml_.NumberElement("block_count", volume.geometry->ClusterCount());
    }
    xml_.NumberElement("first_block", 0);
    if (options.filter == EntryFilter::kLive) {
        xml_.NumberElement("allocated_only", 1);
    }
    // The volume element is still open here, so the file objects become its children.
    FileObjects(xml_, volume, tree, options, digester, nextId_).WriteAll();
    xml_.End();
    xml_.Flush();
    out_.flush();
}

void DfxmlListing::End(bool complete) {
    Begin();
    // Written before the root is closed, so the comment lies inside the dfxml element.
    if (!complete) {
        xml_.Comment("interrupted: the listing holds what was found until then");
    }
    xml_.End();
    xml_.Flush();
    out_ << '\n';
    out_.flush();
}

}  // namespace fatsift
