/*
 * Drives a recovery from parsed options to exit status: files are chosen from each volume's tree,
 * handed one by one to a RecoveryWriter, and their outcomes tallied. RunRecoverReading first
 * settles the algorithms, the target, the output folder and the hash list, then starts the
 * ordinary or the deep search. Both searches call the same onVolume callback, which gets the files
 * from ChosenFiles, turns each into a RecoveryItem and passes its outcome to Note and to the hash
 * list. One Summary is shared by the volumes, so its totals and problem lines span the whole run
 * and are printed once at the end.
 */
#include "cli/recover_command.h"

#include <fnmatch.h>
#include <CLI/CLI.hpp>

#include <ostream>

#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/progress_bar.h"
#include "cli/recovery_hashes.h"
#include "cli/tree_output.h"
#include "cli/volume_scan.h"
#include "host/file_time.h"
#include "host/recovery_writer.h"

namespace fatsift {

namespace {

EntryFilter FilterOf(const RecoverOptions& options) {
    if (options.deletedOnly) {
        return EntryFilter::kDeleted;
    }
    return options.liveOnly ? EntryFilter::kLive : EntryFilter::kAll;
}

// The files to write, in listing order.
std::vector<const TreeEntry*> ChosenFiles(const VolumeTree& tree, const RecoverOptions& options) {
    // Walks the tree depth first with an explicit stack, so deep nesting costs heap and not call
    // stack. The pointers returned point into `tree`, which has to outlive them.
    const EntryFilter filter = FilterOf(options);
    std::vector<const TreeEntry*> files;
    std::vector<const TreeEntry*> stack{&tree.root()};
    while (!stack.empty()) {
        const TreeEntry* entry = stack.back();
        stack.pop_back();
        // Includes are tested on files alone: a folder that matches no pattern is still entered,
        // since files below it may match.
        if (!entry->directory && IsListed(*entry, filter) &&
            MatchesIncludes(*entry, options.includes)) {
            files.push_back(entry);
        }
        // Pushed in reverse because the stack hands back the last one first: children a, b, c are
        // pushed c, b, a and visited a, b, c, each with its subtree before the next. A child the
        // filter rejects is not pushed, so nothing below it is reached either.
        for (auto it = entry->children.rbegin(); it != entry->children.rend(); ++it) {
            if (IsListed(**it, filter)) {
                stack.push_back(*it);
            }
        }
    }
    return files;
}

// The volume's folder goes in first, so that it encloses the entry's own folders. When it is empty
// the files go straight under the output folder.
RecoveryItem ItemOf(const TreeEntry& entry, const std::string& volumeFolder) {
    RecoveryItem item;
    if (!volumeFolder.empty()) {
        item.folders.push_back(volumeFolder);
    }
    for (std::string& folder : FolderNames(entry)) {
        item.folders.push_back(std::move(folder));
    }
    item.name = entry.name;
    item.size = entry.size;
    item.runs = entry.runs;
    item.modified = LocalFileTimeToTimespec(entry.modified);
    item.accessed = LocalFileTimeToTimespec(entry.accessed);
    return item;
}

// Tally of one run over its volumes. Each attempted file counts in exactly one of complete,
// partial and failed; renamed and reused overlap with these.
struct Summary {
    u64 complete = 0;
    u64 partial = 0;
    u64 failed = 0;
    u64 renamed = 0;  // written under a numbered name because theirs was taken
    u64 reused = 0;   // deleted files some of whose clusters the table gives to other files now
    u64 bytes = 0;
    std::vector<std::string> problems;  // one line each, for the summary
};

// What the listing knows against the file's data, or "" when nothing: a damaged chain, and a
// deleted file's clusters that other files hold now.
std::string Doubts(const TreeEntry& entry) {
    std::string text;
    const auto add = [&text](const std::string& doubt) {
        text += text.empty() ? doubt : "; " + doubt;
    };
    switch (entry.damage) {
        case ChainDamage::kLoops:
            add("its cluster chain loops");
            break;
        case ChainDamage::kBeyondVolume:
            add("its clusters reach past the end of the volume");
            break;
        case ChainDamage::kNone:
            break;
    }
    const ClusterUse use = entry.clusterUse;
    switch (ReuseOf(use)) {
        case ClusterReuse::kSome:
            add(std::to_string(use.inUse) + " of its " + std::to_string(use.checked) +
                " clusters now belong to other files");
            break;
        case ClusterReuse::kAll:
            add(use.checked == 1 ? std::string("its cluster now belongs to another file")
                                 : "all " + std::to_string(use.checked) +
                                       " of its clusters now belong to other files");
            break;
        case ClusterReuse::kUnknown:
        case ClusterReuse::kNone:
            break;
    }
    return text;
}

// "bytes 1024-1535, 8192-9215 lost (written as zeros)": the first few ranges, inclusive.
std::string LostRangesText(const std::vector<ByteRange>& lost) {
    constexpr std::size_t kShown = 8;
    std::string text = lost.size() == 1 && lost.front().Size() == 1 ? "byte " : "bytes ";
    for (std::size_t i = 0; i < lost.size() && i < kShown; ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(lost[i].begin);
        if (lost[i].Size() > 1) {
            // The range's end is exclusive and the text inclusive: begin 1024 and end 1536 print
            // as "1024-1535".
            text += "-" + std::to_string(lost[i].end - 1);
        }
    }
    // With 11 ranges the first 8 are printed and " and 3 more ranges" stands for the rest, which
    // bounds the length of the line.
    if (lost.size() > kShown) {
        text += " and " + std::to_string(lost.size() - kShown) + " more ranges";
    }
    return text + " lost (written as zeros)";
}

// Each cause adds its own clause, so one file can show several. A 2048-byte file with one bad
// sector gives "1536 of 2048 bytes recovered; 1 sector unreadable, bytes 512-1023 lost (written as
// zeros)".
std::string PartialText(const RecoveryOutcome& outcome, u64 size) {
    std::string text =
        std::to_string(outcome.bytesRecovered) + " of " + std::to_string(size) + " bytes recovered";
    if (outcome.unreadableSectors > 0) {
        text += "; " + std::to_string(outcome.unreadableSectors) +
                (outcome.unreadableSectors == 1 ? " sector" : " sectors") + " unreadable, " +
                LostRangesText(outcome.lostRanges);
    }
    if (outcome.outsideDevice) {
        text += "; its clusters lie partly outside the volume";
    }
    if (outcome.runsTooShort) {
        text += "; its clusters end before its size";
    }
    return text;
}

// Adds one outcome to the summary. Bytes and renames count whatever the status. A doubt about a
// fully read file adds a problem line but leaves the file complete, so doubts alone do not change
// the exit status.
void Note(const RecoveryOutcome& outcome, const TreeEntry& entry, Summary& summary) {
    summary.bytes += outcome.bytesRecovered;
    summary.renamed += outcome.renamed ? 1 : 0;
    const std::string doubts = Doubts(entry);
    if (outcome.status != RecoveryOutcome::Status::kFailed) {
        const ClusterReuse reuse = ReuseOf(entry.clusterUse);
        summary.reused += reuse == ClusterReuse::kSome || reuse == ClusterReuse::kAll ? 1 : 0;
    }
    switch (outcome.status) {
        case RecoveryOutcome::Status::kComplete:
            ++summary.complete;
            if (!doubts.empty()) {
                summary.problems.push_back("doubtful: " + EscapeText(outcome.path) +
                                           " (recovered, but " + doubts + ")");
            }
            return;
        case RecoveryOutcome::Status::kPartial:
            ++summary.partial;
            summary.problems.push_back("partial: " + EscapeText(outcome.path) + " (" +
                                       PartialText(outcome, entry.size) +
                                       (doubts.empty() ? "" : "; " + doubts) + ")");
            return;
        case RecoveryOutcome::Status::kFailed:
            ++summary.failed;
            // A failure can come without an output path; the entry's path on the volume then names
            // the file.
            summary.problems.push_back(
                "failed:  " + EscapeText(outcome.path.empty() ? entry.Path() : outcome.path) +
                ": " + outcome.problem);
            return;
    }
}

void PrintSummary(const RecoverOptions& options, const Summary& summary, bool interrupted,
                  std::ostream& out) {
    for (const std::string& line : summary.problems) {
        out << line << '\n';
    }
    const u64 files = summary.complete + summary.partial + summary.failed;
    out << files << (files == 1 ? " file" : " files") << " into "
        << EscapeText(options.outputFolder) << ": " << summary.complete << " complete, "
        << summary.partial << " partial, " << summary.failed << " failed; " << summary.bytes
        << " bytes written";
    if (summary.renamed > 0) {
        out << "; " << summary.renamed << " written as \"name (n).ext\" because the name was taken";
    }
    if (summary.reused > 0) {
        out << "; " << summary.reused << (summary.reused == 1 ? " holds" : " hold")
            << " clusters that now belong to other files";
    }
    out << (interrupted ? " (interrupted)" : "") << '\n';
}

// Without FNM_PATHNAME '*' and '?' match '/' too, and without FNM_PERIOD they match a leading dot.
// A backslash in the pattern quotes the next character, as FNM_NOESCAPE is not given.
bool Matches(const std::string& pattern, const char* subject) {
    return fnmatch(pattern.c_str(), subject, FNM_CASEFOLD) == 0;
}

// A path pattern is matched from the volume's root: "DCIM/*", as people type it, is "/DCIM/*".
bool MatchesPath(const std::string& pattern, const std::string& path) {
    return Matches(pattern, path.c_str()) ||
           (pattern.front() != '/' && path.starts_with('/') && Matches(pattern, path.c_str() + 1));
}

}  // namespace

bool MatchesIncludes(const TreeEntry& entry, const std::vector<std::string>& patterns) {
    if (patterns.empty()) {
        return true;
    }
    for (const std::string& pattern : patterns) {
        const bool byPath = pattern.find('/') != std::string::npos;
        if (byPath ? MatchesPath(pattern, entry.Path())
                   : Matches(pattern, std::string(entry.name).c_str())) {
            return true;
        }
    }
    return false;
}

// CLI11 keeps references to the fields of `options` and fills them while parsing, so `options` has
// to live at least that long. `commandLine` is not bound here; the caller sets it.
CLI::App* AddRecoverCommand(CLI::App& app, RecoverOptions& options) {
    CLI::App* command = app.add_subcommand(
        "recover", "Write the files of FAT16/FAT32 volumes, live and deleted, into a folder");
    AddVolumeSelectionOptions(*command, options.selection);
    AddDeepOptions(*command, options.deep);
    command
        ->add_option("OUTDIR", options.outputFolder,
                     "Folder to write into (created when missing); choose one on another disk")
        ->required();
    CLI::Option* deleted = command->add_flag(
        "--deleted", options.deletedOnly, "Only deleted files (and the files in deleted folders)");
    command->add_flag("--live", options.liveOnly, "Only files that are not deleted")
        ->excludes(deleted);
    // A vector option in CLI11 takes several values after one flag by default. Without
    // allow_extra_args(false), "--include '*.jpg' sdcard.img photos/" would swallow the image and
    // the folder as patterns.
    command
        ->add_option("--include", options.includes,
                     "Only files matching GLOB (repeatable): against the name, or against the "
                     "path from the volume's root (the leading '/' may be left out) when GLOB "
                     "holds '/'; case is ignored")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    CLI::Option* hash =
        command
            ->add_option("--hash", options.hash,
                         "Digest each file as it is written (md5, sha1, sha256, comma-separated) "
                         "and list them for 'hashdeep -a -k LIST -r OUTDIR'")
            ->type_name("ALGORITHMS");
    command
        ->add_option("--hash-list", options.hashList,
                     "Where the hash list goes (a new file); by default OUTDIR.hashes.txt "
                     "beside OUTDIR")
        ->type_name("FILE")
        ->needs(hash);
    AddTerminalOptions(*command, options.terminal);
    command->footer(
        "Writes each listed file under OUTDIR in its folders, reading its data through its\n"
        "clusters and cutting it to its size, and sets its modification time. Names from the\n"
        "disk are made safe, nothing is written outside OUTDIR and nothing there is\n"
        "overwritten (a free name \"name (1).ext\" is chosen, and counted in the summary).\n"
        "Files that could not be read whole are listed in the summary (unreadable sectors\n"
        "are written as zeros and the bytes lost named), and so are files\n"
        "whose data are in doubt: a damaged cluster chain, or a deleted file whose clusters\n"
        "now belong to other files. With several volumes each goes into its own folder\n"
        "(partition-N, or volume-S, S its first sector, for a volume found by probing where\n"
        "volumes usually start on a device whose partition table is gone, as 'fatsift list'\n"
        "does). An OUTDIR that cannot be made or written into ends the command before\n"
        "the search (status 3). Ctrl-C stops after the current file.\n"
        "With --deep the image is scanned as 'fatsift scan' does and the files of each volume\n"
        "found (or of the one --volume names) are written from a tree rebuilt out of what the\n"
        "scan recorded, each volume into volume-N when there are several. Ctrl-C during a\n"
        "rebuild writes what was rebuilt until then.\n"
        "Examples:\n"
        "  fatsift recover sdcard.img recovered/\n"
        "  fatsift recover --deleted sdcard.img recovered/\n"
        "  fatsift recover --include '*.jpg' --include 'DCIM/*' sdcard.img photos/\n"
        "  fatsift recover --partition 1 /dev/sdb /mnt/backup/sdb1\n"
        "  fatsift recover --hash md5,sha256 sdcard.img case1/ && "
        "hashdeep -a -k case1.hashes.txt -r case1\n"
        "  fatsift recover --deep --volume 1 damaged.img recovered/");
    return command;
}

namespace {

// The order of the steps matters. A bad --hash is refused before LocateTargets runs, and a missing
// volume ends an ordinary run before the output folder is opened. The folder comes before the hash
// list, because the list's default place derives from the folder's real path, which must exist.
int RunRecoverReading(const RecoverOptions& options, std::ostream& out, std::ostream& err) {
    if (const int status = ApplyTerminalOptions(options.terminal, err); status != 0) {
        return status;
    }
    RecoveryHashes hashes;
    if (std::string problem; !hashes.Choose(options.hash, problem)) {
        err << "fatsift: --hash: " << problem << '\n';
        return kExitUsage;
    }
    LocatedTargets located;
    if (!options.deep.enabled) {
        located = LocateTargets(options.selection, err);
        if (located.device == nullptr) {
            if (located.exitStatus == kExitNoFatVolume) {
                SuggestDeep(options.selection.path, err);
            }
            return located.exitStatus;
        }
    }
    RecoveryWriterOpenResult opened = RecoveryWriter::Open(options.outputFolder);
    if (opened.writer == nullptr) {
        err << "fatsift: " << options.outputFolder << ": " << opened.error << '\n';
        return kExitDeviceError;
    }
    if (std::string problem; !hashes.CreateList(options.outputFolder, options.hashList,
                                                options.commandLine, problem, err)) {
        err << "fatsift: " << problem << '\n';
        return kExitDeviceError;
    }
    RecoveryWriter& writer = *opened.writer;
    InstallInterruptHandler();
    Summary summary;
    bool stoppedWriting = false;
    ProgressBar bar(WantsProgressBar(options.terminal));
    // Ctrl-C during a rebuild keeps the tree built so far: its files are still written.
    const auto onVolume = [&](ScannedVolume& scanned) {
        // An interrupt from before this volume's files, say while the previous volume was being
        // written, skips the volume. One that stopped this volume's own search is dealt with
        // below.
        if (InterruptRequested() && !scanned.result.stopped) {
            stoppedWriting = true;
            return;
        }
        // The interrupt request can still be set after cutting a rebuild short, and without this
        // flag the loop below would then stop before its first file. A volume that was stopped but
        // not rebuilt gets no such exemption.
        const bool keepWriting = scanned.result.stopped && scanned.listed.rebuilt;
        const VolumeTree& tree = scanned.result.tree;
        const std::vector<const TreeEntry*> files = ChosenFiles(tree, options);
        u64 totalBytes = 0;
        for (const TreeEntry* file : files) {
            totalBytes += file->size;
        }
        // "/partition-2" or "/volume-1" when several volumes are written.
        const std::string& prefix = scanned.listed.pathPrefix;
        // Drops the leading '/': "/partition-2" becomes "partition-2". The empty case is kept
        // apart because substr(1) on an empty string throws.
        const std::string volumeFolder = prefix.empty() ? "" : prefix.substr(1);
        const ClusterLayout layout{.firstDataSector = tree.dataStartSector(),
                                   .sectorsPerCluster = tree.sectorsPerCluster()};
        const std::string label = "Recovering " + scanned.target->heading;
        u64 doneBytes = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Tested between files, so a file once begun is written to its end.
            if (InterruptRequested() && !keepWriting) {
                stoppedWriting = true;
                break;
            }
            // Shown before the write, so it tells what is finished: with files of 100 and 300
            // bytes the second starts at 100/400, 25%, and "1/2 files". If the files are all empty
            // the total is 0, and the fraction is set to 0 to avoid dividing by it.
            bar.Update(label,
                       totalBytes > 0
                           ? static_cast<double>(doneBytes) / static_cast<double>(totalBytes)
                           : 0,
                       std::to_string(i) + "/" + std::to_string(files.size()) + " files");
            const RecoveryOutcome written = writer.Write(ItemOf(*files[i], volumeFolder),
                                                         *scanned.device, layout, hashes.hasher());
            Note(written, *files[i], summary);
            hashes.Note(written);
            // Adds the listed size, not the bytes recovered, so that partial and failed files move
            // the bar as well.
            doneBytes += files[i]->size;
        }
        bar.Clear();
    };
    ScanOutcome outcome;
    if (options.deep.enabled) {
        const DeepOutcome deep =
            RunDeepVolumes(DeepScanOptionsOf(options.selection, options.deep, options.terminal),
                           options.deep, err, onVolume);
        // The deep run ended with a status of its own: the hash list created earlier is removed
        // and no summary is printed.
        if (deep.exitStatus) {
            hashes.Abandon();
            return *deep.exitStatus;
        }
        outcome = deep.volumes;
    } else {
        outcome = ScanVolumes(located, options.selection.path, options.terminal, err, onVolume);
    }
    const bool interrupted = outcome.interrupted || stoppedWriting;
    // No volume was searched, so the list made beforehand is removed. The hint at --deep is given
    // just for an ordinary search that was not interrupted.
    if (outcome.searched == 0) {
        hashes.Abandon();
        if (!interrupted && !options.deep.enabled) {
            SuggestDeep(options.selection.path, err);
        }
        return interrupted ? kExitInterrupted : kExitNoFatVolume;
    }
    // The summary goes out before Finish adds its line on the hash list. Finish also runs after an
    // interrupt, so the list is closed with the files written until then. The flush puts both
    // ahead of the notice on `err`.
    PrintSummary(options, summary, interrupted, out);
    const bool listed = hashes.Finish(out, err);
    out.flush();
    if (interrupted) {
        err << "fatsift: interrupted: the summary shows what was written until then\n";
        return kExitInterrupted;
    }
    // A hash list that lacks a written file or could not be closed counts as a failure, even if
    // each file was recovered whole. An interrupt has returned above and so outranks partial and
    // failed files.
    return summary.partial + summary.failed > 0 || !listed ? kExitRecoveryFailures : kExitSuccess;
}

}  // namespace

int RunRecover(const RecoverOptions& options, std::ostream& out, std::ostream& err) {
    return RunWithBadSectorMap(options.selection.medium, options.selection.path, err,
                               [&] { return RunRecoverReading(options, out, err); });
}

}  // namespace fatsift
