// Temporary directories and external commands (mkfs.fat, mtools, the fatsift binary) for tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fatsift::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the directory (nothing is created).
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    // The exit status, or -1 when the command did not exit normally or could not start.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Whether `tool` is an executable path or is found on $PATH (plus /sbin and /usr/sbin, where
// mkfs.fat lives).
bool ToolAvailable(const std::string& tool);

// Runs argv[0] with the arguments given, without a shell, and waits for it. Standard input is
// /dev/null; standard output and error are captured.
CommandResult RunCommand(const std::vector<std::string>& argv);

// The contents of a file, or empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace fatsift::testing

// Skips the current test when `tool` is not installed.
#define FATSIFT_REQUIRE_TOOL(tool)                         \
    do {                                                   \
        if (!::fatsift::testing::ToolAvailable(tool)) {    \
            GTEST_SKIP() << (tool) << " is not installed"; \
        }                                                  \
    } while (false)

// Runs a command that must succeed; skips the test when the tool is missing.
#define FATSIFT_RUN_TOOL(...)                                           \
    do {                                                                \
        const std::vector<std::string> fatsiftArgv{__VA_ARGS__};        \
        FATSIFT_REQUIRE_TOOL(fatsiftArgv.front());                      \
        const ::fatsift::testing::CommandResult fatsiftResult =         \
            ::fatsift::testing::RunCommand(fatsiftArgv);                \
        ASSERT_EQ(fatsiftResult.exitCode, 0)                            \
            << fatsiftArgv.front() << " failed: " << fatsiftResult.err; \
    } while (false)
