// `fatsift list --format dfxml`: the listing as Digital Forensics XML, written as it is made.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/tree_output.h"
#include "host/content_digest.h"
#include "host/volume_tree.h"
#include "host/xml_writer.h"

namespace fatsift {

// One DFXML document: the root element `dfxml` with its metadata, `creator` (program,
// version, execution environment with the command line and start time) and `source` (the
// image), then one `volume` per volume searched, each holding a `fileobject` per listed
// entry below its root.
class DfxmlListing {
public:
    DfxmlListing(std::ostream& out, std::string image, std::string commandLine);
    ~DfxmlListing();
    DfxmlListing(const DfxmlListing&) = delete;
    DfxmlListing& operator=(const DfxmlListing&) = delete;

    // The document's start, up to its source; written once, before the first volume.
    void Begin();
    // A volume and its file objects: filename (the path from the volume's root), partition,
    // id (counting through the document), name_type ("r" or "d"), filesize, alloc or unalloc
    // (deleted, or in a deleted folder), mtime, atime and crtime as the volume stores them
    // (local time, no zone), byte_runs (where the file's bytes lie: offsets in the file, on
    // the volume and on the image, the last run cut to the file's size), and with `digester`
    // a hashdigest per algorithm of each file's content.
    void WriteVolume(const ListedVolume& volume, const VolumeTree& tree,
                     const ListingOptions& options, ContentDigester* digester);
    // Ends the document (begun first when no volume was written); `complete` false adds a
    // comment that the listing was stopped.
    void End(bool complete);

private:
    class FileObjects;

    std::ostream& out_;
    std::string image_;
    std::string commandLine_;
    XmlWriter xml_;
    bool begun_ = false;
    u64 nextId_ = 1;
};

}  // namespace fatsift
