// The fatsift command: finds, lists and recovers files on FAT16 and FAT32 volumes.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/heap_reserve.h"
#include "cli/info_command.h"
#include "cli/list_command.h"
#include "cli/listing_stream.h"
#include "cli/partitions_command.h"
#include "cli/recover_command.h"
#include "cli/scan_command.h"

namespace {

// Parses the command line, runs the chosen subcommand and returns its exit status. The option
// structs are locals here because the parser fills them by reference during parse() and the
// command functions read them afterwards.
int Run(int argc, char** argv) {
    CLI::App app(
        "fatsift finds, lists and recovers live and deleted files on FAT16 and FAT32 volumes.\n"
        "It only reads: images and devices are opened read-only.",
        "fatsift");
    app.require_subcommand(1);
    app.set_version_flag("--version", "fatsift " FATSIFT_VERSION, "Show the version and exit");
    app.footer(
        "Exit status: 0 success, 1 no FAT volume found, 2 usage error, 3 device or output\n"
        "folder error, 4 recovery finished with failures, 130 interrupted by Ctrl-C.\n"
        "\n"
        "Examples:\n"
        "  fatsift info disk.img\n"
        "  fatsift partitions disk.img\n"
        "  fatsift list --deleted disk.img\n"
        "  fatsift recover --deleted disk.img recovered/\n"
        "  fatsift scan damaged.img\n"
        "Run 'fatsift COMMAND --help' for the options of a command.");

    fatsift::InfoOptions info;
    CLI::App* infoCommand = fatsift::AddInfoCommand(app, info);
    fatsift::PartitionsOptions partitions;
    CLI::App* partitionsCommand = fatsift::AddPartitionsCommand(app, partitions);
    fatsift::ListOptions list;
    CLI::App* listCommand = fatsift::AddListCommand(app, list);
    fatsift::RecoverOptions recover;
    CLI::App* recoverCommand = fatsift::AddRecoverCommand(app, recover);
    fatsift::ScanOptions scan;
    CLI::App* scanCommand = fatsift::AddScanCommand(app, scan);

    // CLI11 reports help and version requests as exceptions derived from ParseError, so they are
    // caught ahead of it; otherwise `--help` would end as a usage error. Real parse errors all
    // give the same status instead of the library's own codes.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        std::cerr << "fatsift: " << e.what() << " (see 'fatsift --help')\n";
        return fatsift::kExitUsage;
    }
    if (infoCommand->parsed()) {
        return fatsift::RunInfo(info, std::cout, std::cerr);
    }
    if (partitionsCommand->parsed()) {
        return fatsift::RunPartitions(partitions, std::cout, std::cerr);
    }
    const std::string commandLine = fatsift::CommandLineText(argc, argv);
    if (listCommand->parsed()) {
        list.commandLine = commandLine;
        fatsift::ReserveHugePageHeap(fatsift::kTreeHeapReserveBytes);
        // Possible because the process ends soon after RunList returns, so nothing needs the
        // tree's memory again.
        list.leaveLastTreeToExit = true;
        // Must stay alive until RunList has returned: its destructor flushes the listing and puts
        // standard output back. Errors go to std::cerr and are not affected.
        fatsift::ListingStream listing(list.terminal.debug);
        return fatsift::RunList(list, listing.out(), std::cerr);
    }
    if (recoverCommand->parsed()) {
        recover.commandLine = commandLine;
        fatsift::ListingStream listing(recover.terminal.debug);
        return fatsift::RunRecover(recover, listing.out(), std::cerr);
    }
    if (scanCommand->parsed()) {
        fatsift::ListingStream listing(scan.terminal.debug);
        return fatsift::RunScan(scan, listing.out(), std::cerr);
    }
    // require_subcommand(1) already makes a missing subcommand a parse error, so this return only
    // completes the function.
    return fatsift::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // An exception that leaves Run has already destroyed any ListingStream on its way, so the
    // listing so far is flushed and standard output restored before the message is printed.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "fatsift: " << e.what() << '\n';
        return fatsift::kExitDeviceError;
    }
}
