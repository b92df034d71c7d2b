/*
 * Runs ewfacquire and split on a raw image and finds the numbered files they leave. Run turns a
 * missing tool or a non-zero exit into a failed assertion result with the tool's own output. The
 * segment lists come from probing the disk for consecutive numbers, not from what a tool prints,
 * so files left under the same stem by an earlier run are listed too.
 */
#include "support/evidence_files.h"

#include <cstdio>
#include <filesystem>

#include "support/temp_dir.h"

namespace fatsift::testing {

namespace {

std::string Numbered(const std::string& stem, const char* format, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, format, number);
    return stem + suffix;
}

std::vector<std::string> ExistingNumbered(const std::string& stem, const char* format) {
    std::vector<std::string> paths;
    // Numbers start at 1 and the first gap ends the list, which holds at most 99 paths.
    for (int number = 1; number < 100; ++number) {
        const std::string path = Numbered(stem, format, number);
        if (!std::filesystem::exists(path)) {
            break;
        }
        paths.push_back(path);
    }
    return paths;
}

::testing::AssertionResult Run(const std::vector<std::string>& argv) {
    // `argv` must not be empty, as its first element names the tool.
    if (!ToolAvailable(argv.front())) {
        return ::testing::AssertionFailure()
               << argv.front() << " is not installed (scripts/install-deps installs it)";
    }
    const CommandResult result = RunCommand(argv);
    if (result.exitCode != 0) {
        return ::testing::AssertionFailure() << argv.front() << " failed (" << result.exitCode
                                             << "): " << result.err << result.out;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult AcquireEwf(const std::string& image, const std::string& target,
                                      const EwfAcquisition& acquisition) {
    std::vector<std::string> argv = {"ewfacquire",
                                     "-u",
                                     "-q",
                                     "-t",
                                     target,
                                     "-f",
                                     "encase6",
                                     "-c",
                                     acquisition.compression,
                                     "-P",
                                     std::to_string(acquisition.bytesPerSector)};
    // For 0 the option is left out and ewfacquire's default segment limit applies.
    if (acquisition.segmentBytes != 0) {
        argv.insert(argv.end(), {"-S", std::to_string(acquisition.segmentBytes)});
    }
    argv.push_back(image);
    return Run(argv);
}

std::vector<std::string> EwfSegments(const std::string& target) {
    return ExistingNumbered(target, ".E%02d");
}

::testing::AssertionResult SplitImage(const std::string& image, const std::string& stem,
                                      u64 segmentBytes, std::vector<std::string>& segments) {
    // Three digits counted from 1 match the ".%03d" probed below; a count from 0 would leave the
    // first piece unlisted. An image of 2500 bytes split at 1000 gives .001 and .002 of 1000 bytes
    // and .003 of 500.
    const ::testing::AssertionResult split =
        Run({"split", "-d", "-a", "3", "--numeric-suffixes=1", "-b", std::to_string(segmentBytes),
             image, stem + "."});
    // Replaces what the caller's vector held, even when split failed.
    segments = ExistingNumbered(stem, ".%03d");
    return split;
}

}  // namespace fatsift::testing
