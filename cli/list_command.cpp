/*
 * Searches the volumes of an image and writes their listing as a tree, JSON, a body file or DFXML.
 * RunListReading checks the terminal and hash options first, then takes one of two ways to the
 * volumes: locating and scanning them, or the deep scan with its rebuild. Both hand each volume to
 * the same onVolume callback. It writes the volume at once, except for JSON, whose head says
 * whether the search was complete and so has to wait for its end. The outcome then decides the
 * closing messages and the exit status.
 */
#include "cli/list_command.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "cli/bad_sector_tracking.h"
#include "cli/dfxml_output.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/tree_output.h"
#include "cli/volume_scan.h"

namespace fatsift {

namespace {

// The options exclude each other on the command line; if a caller sets both, deleted wins.
EntryFilter FilterOf(const ListOptions& options) {
    if (options.deletedOnly) {
        return EntryFilter::kDeleted;
    }
    return options.liveOnly ? EntryFilter::kLive : EntryFilter::kAll;
}

// Keeps `tree` until the process ends; freeing a large tree costs as much as a tenth of the
// listing, and the system reclaims it at once.
void LeaveToExit(VolumeTree tree) {
    // The vector sits behind a pointer that is not deleted, so no destructor runs for it at exit.
    // A plain static vector would free the trees then and lose the time saved.
    static auto* const kept = new std::vector<VolumeTree>();
    kept->push_back(std::move(tree));
}

// A volume searched, kept for the JSON document.
struct HeldVolume {
    ListedVolume listed;
    VolumeTree tree;
};

// The JSON document of the volumes: its "complete" comes before the volumes and says whether
// every one was searched, so it is written once the searches are over.
void WriteListingJson(const std::string& image, u32 sectorSize, bool complete,
                      const std::vector<HeldVolume>& volumes, const ListingOptions& listing,
                      std::ostream& out) {
    {
        // The writer's scope ends before the newline below, so anything it still does on
        // destruction comes first.
        JsonWriter json(out);
        json.BeginObject();
        json.Key("image");
        json.String(image);
        json.Key("sector_size");
        json.Unsigned(sectorSize);
        json.Key("complete");
        json.Bool(complete);
        json.Key("volumes");
        json.BeginArray();
        for (const HeldVolume& volume : volumes) {
            WriteVolumeJson(json, volume.listed, volume.tree, listing);
        }
        json.EndArray();
        json.EndObject();
    }
    out << '\n';
    out.flush();
}

// The quick search reads a deleted folder's first cluster only: its chain is gone.
void ReportFoldersCutShort(const std::string& image, u64 count, std::ostream& err) {
    // A count of 1 gives "1 deleted folder continues past its first cluster", a count of 3 "3
    // deleted folders continue past their first cluster".
    const bool one = count == 1;
    err << "fatsift: " << image << ": " << count
        << (one ? " deleted folder continues past its" : " deleted folders continue past their")
        << " first cluster; the rest of " << (one ? "its" : "their")
        << " entries needs a scan of the volume, which this search does not make\n";
}

// The hasher --hash asks for, or null with `problem` set when the format cannot give it.
std::unique_ptr<FileHasher> ListingHasher(const ListOptions& options, std::string& problem) {
    std::optional<std::vector<HashAlgorithm>> algorithms =
        ParseHashAlgorithms(options.hash, problem);
    if (!algorithms) {
        return nullptr;
    }
    // The format has a single digest column, so "sha1" is refused, and so is "md5,sha1".
    if (options.format == "bodyfile" &&
        (algorithms->size() != 1 || algorithms->front() != HashAlgorithm::kMd5)) {
        problem = "the body file holds an MD5 digest only (--hash md5)";
        return nullptr;
    }
    // Of the four formats this leaves tree and json, which have no place for a digest. Refusing
    // here spares the user a long read whose result would not be shown.
    if (options.format != "bodyfile" && options.format != "dfxml") {
        problem = "digests are listed with --format bodyfile or --format dfxml";
        return nullptr;
    }
    // The algorithms are moved out here, so checks on them belong above. Building the hasher can
    // fail as well, and it is returned only once ok() holds.
    auto hasher = std::make_unique<FileHasher>(std::move(*algorithms));
    if (!hasher->ok()) {
        problem = hasher->error();
        return nullptr;
    }
    return hasher;
}

}  // namespace

CLI::App* AddListCommand(CLI::App& app, ListOptions& options) {
    CLI::App* command = app.add_subcommand(
        "list", "List the files and folders, live and deleted, of FAT16/FAT32 volumes");
    AddVolumeSelectionOptions(*command, options.selection);
    AddDeepOptions(*command, options.deep);
    // The option is kept so that --live can exclude it.
    CLI::Option* deleted = command->add_flag(
        "--deleted", options.deletedOnly,
        "Only deleted entries (and what lies in deleted folders), with the folders leading "
        "to them");
    command->add_flag("--live", options.liveOnly, "Only entries that are not deleted")
        ->excludes(deleted);
    // The value is checked while parsing, which is why the code that runs the command can compare
    // strings and treat what is left as the tree.
    command
        ->add_option("--format", options.format,
                     "tree (default), json (one document), bodyfile (for mactime and "
                     "timeline tools), or dfxml (Digital Forensics XML)")
        ->check(CLI::IsMember({"tree", "json", "bodyfile", "dfxml"}));
    command
        ->add_option("--hash", options.hash,
                     "Digests of each file's content, read once from the image: md5 for the "
                     "body file's MD5 column; md5, sha1 and sha256 (comma-separated) for dfxml")
        ->type_name("ALGORITHMS");
    command->add_flag("--runs", options.runs,
                      "Show each file's data runs as sector ranges of the image");
    AddTerminalOptions(*command, options.terminal);
    command->footer(
        "Searches each FAT16/FAT32 volume of the image (every partition holding one, or the one\n"
        "chosen by --partition or --offset; on a device without a partition table, or whose\n"
        "table names no FAT volume, each volume found by probing where volumes usually start)\n"
        "and prints its tree: folders first, sizes and modification times, deleted entries\n"
        "marked \"(deleted)\", files on sectors known to be unreadable \"(bad sectors)\". FAT\n"
        "stores local time: it is shown as stored, and the body file gives it as Unix seconds\n"
        "taken as UTC.\n"
        "Ctrl-C stops the search and prints what was found so far.\n"
        "With --deep the image is scanned as 'fatsift scan' does and each volume found (or the\n"
        "one --volume names) is listed from a tree rebuilt out of the directories the scan\n"
        "recorded, also where the boot sector is lost. What the rebuild made up is marked:\n"
        "folders \"(generated)\" (DIRn, \"File Path Lost\"), \"(name restored)\" and\n"
        "\"(first cluster by content)\". Ctrl-C during a rebuild prints what was rebuilt.\n"
        "Examples:\n"
        "  fatsift list sdcard.img\n"
        "  fatsift list --deleted --runs sdcard.img\n"
        "  fatsift list --partition 2 --format json disk.img > listing.json\n"
        "  fatsift list --format bodyfile disk.img > body.txt && mactime -z UTC -b body.txt\n"
        "  fatsift list --format bodyfile --hash md5 disk.img > body.txt\n"
        "  fatsift list --format dfxml --hash md5,sha256 disk.img > listing.xml\n"
        "  fatsift list --offset 2048 --codepage CP850 /dev/sdb\n"
        "  fatsift list --deep --volume 1 damaged.img");
    return command;
}

namespace {

int RunListReading(const ListOptions& options, std::ostream& out, std::ostream& err) {
    // Comes before any work on the image, so a bad terminal option ends the command early with its
    // own status.
    if (const int status = ApplyTerminalOptions(options.terminal, err); status != 0) {
        return status;
    }
    // Declared outside the callback because the digester of each volume borrows it; it has to
    // outlive them.
    std::unique_ptr<FileHasher> hasher;
    if (!options.hash.empty()) {
        std::string problem;
        hasher = ListingHasher(options, problem);
        if (hasher == nullptr) {
            err << "fatsift: --hash: " << problem << '\n';
            return kExitUsage;
        }
    }
    const bool dfxml = options.format == "dfxml";
    std::optional<DfxmlListing> document;
    // Constructing the listing writes nothing. The document starts with the first volume or at
    // End, so an early error return leaves the output empty.
    if (dfxml) {
        document.emplace(out, options.selection.path, options.commandLine);
    }
    LocatedTargets located;
    // With --deep, `located` stays empty and is not used further down; the deep scan opens the
    // image itself.
    if (!options.deep.enabled) {
        located = LocateTargets(options.selection, err);
        if (located.device == nullptr) {
            // Finding no FAT volume is an answer and not a failure, so JSON and DFXML still give a
            // complete, empty document. Other statuses, such as a device error, give none. The
            // sector size comes from the options, because there is no device left to ask.
            if (options.format == "json" && located.exitStatus == kExitNoFatVolume) {
                WriteListingJson(options.selection.path, options.selection.sectorSize, true, {}, {},
                                 out);
            }
            if (dfxml && located.exitStatus == kExitNoFatVolume) {
                document->End(true);
            }
            if (located.exitStatus == kExitNoFatVolume) {
                SuggestDeep(options.selection.path, err);
            }
            return located.exitStatus;
        }
        // Set only once there are volumes to search; an interrupt before this point is not turned
        // into a request by this function.
        InstallInterruptHandler();
    }
    const ListingOptions listing{
        .filter = FilterOf(options), .runs = options.runs, .badSectors = ImageBadSectors().get()};
    // The tree shows runs with --runs only; JSON decodes each file's runs as it writes them.
    const TreeContents contents{.runs = options.runs && options.format == "tree"};
    const std::string& image = options.selection.path;
    // JSON holds each volume's tree until the document is written; the other formats write
    // each volume as its search ends and free its tree before the next search.
    std::vector<HeldVolume> held;
    bool first = true;
    u64 foldersCutShort = 0;
    // Called for each volume by whichever search runs below. It captures locals by reference, so
    // it must not be kept beyond this function.
    const auto onVolume = [&](ScannedVolume& scanned) {
        // Read before the JSON branch moves `listed` away.
        foldersCutShort += scanned.listed.deletedFoldersCutShort;
        if (options.format == "json") {
            // The listing and the tree are moved out, so the return matters: the code below would
            // find them emptied. JSON leaves its last tree to the exit after the document is
            // written.
            held.push_back({std::move(scanned.listed), std::move(scanned.result.tree)});
            return;
        }
        const VolumeTree& tree = scanned.result.tree;
        std::optional<ContentDigester> digester;
        if (hasher != nullptr) {
            // Made per volume, because the start of the data area and the cluster size differ
            // between volumes.
            digester.emplace(*scanned.device,
                             ClusterLayout{.firstDataSector = tree.dataStartSector(),
                                           .sectorsPerCluster = tree.sectorsPerCluster()},
                             *hasher);
            // Hashing a large file can take long, so the digester asks for the flag too and does
            // not hold up Ctrl-C.
            digester->StopWhen([] { return InterruptRequested(); });
        }
        // Null tells the writers to leave digests out.
        ContentDigester* digests = digester ? &*digester : nullptr;
        if (options.format == "bodyfile") {
            WriteBodyfile(scanned.listed, tree, listing, out, digests);
            out.flush();
        } else if (dfxml) {
            document->WriteVolume(scanned.listed, tree, listing, digests);
        } else {
            // Puts a blank line between trees, but none before the first or after the last.
            if (!first) {
                out << '\n';
            }
            WriteTreeListing(image, scanned.listed, scanned.result.tree, listing, out);
            first = false;
            out.flush();
        }
        // Only the last: each tree before it is freed before the next search, as ever.
        if (options.leaveLastTreeToExit && scanned.last) {
            // `tree` above refers to the object moved here, so this has to stay after the writing.
            LeaveToExit(std::move(scanned.result.tree));
        }
    };
    ScanOutcome outcome;
    u32 sectorSize = 0;
    if (options.deep.enabled) {
        // With an exit status set, the deep scan ended without a listing to finish, and that
        // status is returned as it is. Otherwise its volumes have already passed through onVolume.
        const DeepOutcome deep =
            RunDeepVolumes(DeepScanOptionsOf(options.selection, options.deep, options.terminal),
                           options.deep, err, onVolume, contents);
        if (deep.exitStatus) {
            // A scan that found nothing, or that Ctrl-C stopped before any rebuild, still
            // gives its document.
            const bool documentDue =
                *deep.exitStatus == kExitNoFatVolume || *deep.exitStatus == kExitInterrupted;
            if (options.format == "json" && documentDue) {
                // "complete" is false only for the interrupted case; a scan that ran to its end
                // and found nothing counts as complete.
                WriteListingJson(image, deep.bytesPerSector, *deep.exitStatus != kExitInterrupted,
                                 {}, {}, out);
            }
            if (dfxml && documentDue) {
                document->End(*deep.exitStatus != kExitInterrupted);
            }
            return *deep.exitStatus;
        }
        outcome = deep.volumes;
        sectorSize = deep.bytesPerSector;
    } else {
        outcome = ScanVolumes(located, image, options.terminal, err, onVolume, contents);
        sectorSize = located.device->GetBytesPerSector();
    }
    if (dfxml) {
        // Closes the document also after an interrupt, so that what was written stays well-formed
        // XML.
        document->End(!outcome.interrupted);
    }
    if (options.format == "json") {
        // Must come before the move below, which empties the last held tree. The trees before it
        // are freed when `held` goes out of scope.
        WriteListingJson(image, sectorSize, !outcome.interrupted, held, listing, out);
        if (options.leaveLastTreeToExit && !held.empty()) {
            LeaveToExit(std::move(held.back().tree));
        }
    }
    // A listing of live entries shows no deleted folders, so the note would have nothing to refer
    // to.
    if (foldersCutShort > 0 && listing.filter != EntryFilter::kLive) {
        ReportFoldersCutShort(image, foldersCutShort, err);
    }
    // Tested before the count of volumes, so Ctrl-C during the first search gives 130 and not the
    // status for no FAT volume.
    if (outcome.interrupted) {
        err << "fatsift: interrupted: the listing holds what was found until then\n";
        return kExitInterrupted;
    }
    // Offered only when the quick search was used; after a deep scan there is nothing further to
    // suggest.
    if (outcome.searched == 0 && !options.deep.enabled) {
        SuggestDeep(image, err);
    }
    return outcome.searched > 0 ? kExitSuccess : kExitNoFatVolume;
}

}  // namespace

// The listing runs inside the bad sector map's handling, so the map covers locating, searching and
// hashing alike. The lambda borrows the arguments, which outlive the call.
int RunList(const ListOptions& options, std::ostream& out, std::ostream& err) {
    return RunWithBadSectorMap(options.selection.medium, options.selection.path, err,
                               [&] { return RunListReading(options, out, err); });
}

}  // namespace fatsift
