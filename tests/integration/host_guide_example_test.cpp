// The host guide's example, built against fatsift installed into a fresh prefix (through the
// CMake package and through pkg-config) and run on a volume that mtools made: what it lists
// and the file it writes out must be what is on the volume.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mtools_volume.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::CommandResult;
using testing::FatKind;
using ::testing::HasSubstr;
using testing::MtoolsVolume;
using testing::RunCommand;
using testing::TempDir;
using testing::VolumeEntry;

const std::string kExamples = FATSIFT_SOURCE_DIR "/docs/examples";

// The example is built with the flags the library was built with, so that a sanitized
// library links.
std::string ExtraFlags() {
#if defined(__SANITIZE_ADDRESS__)
    return "-fsanitize=address,undefined";
#else
    return "";
#endif
}

::testing::AssertionResult Ran(const CommandResult& result, const std::string& what) {
    if (result.exitCode == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << what << " failed (" << result.exitCode << "):\n"
                                         << result.out << result.err;
}

class HostGuideExample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!MtoolsVolume::ToolsAvailable() || !testing::ToolAvailable("cmake")) {
            return;
        }
        dir_ = new TempDir;
        // Installed as a host's developer would install it.
        installed_ = Ran(RunCommand({"cmake", "--install", FATSIFT_BINARY_DIR, "--prefix",
                                     dir_->File("prefix"), "--component", "library"}),
                         "cmake --install");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (dir_ == nullptr) {
            GTEST_SKIP() << "cmake, mkfs.fat or mtools is not installed";
        }
        ASSERT_TRUE(installed_);
        ASSERT_TRUE(volume_.Format(FatKind::Fat32, 40000, {"-s", "1"}));
        ASSERT_TRUE(WriteMixedVolume(volume_, false));
    }

    // The example's listing and one live file written out by it.
    void ExpectExampleWorks(const std::string& program) {
        const CommandResult listing = RunCommand({program, volume_.image()});
        ASSERT_TRUE(Ran(listing, "the example"));
        for (const VolumeEntry* file : volume_.LiveFiles()) {
            EXPECT_THAT(listing.out,
                        HasSubstr(file->path + " " + std::to_string(file->bytes.size()) + "\n"));
        }
        for (const VolumeEntry* file : volume_.RecoverableDeletedFiles()) {
            EXPECT_THAT(listing.out,
                        HasSubstr(volume_.ListedPath(*file) + " " +
                                  std::to_string(file->bytes.size()) + " (deleted)\n"));
        }
        const VolumeEntry* big = volume_.Entry("/Documents/Reports/annual.summary.for.board.txt");
        ASSERT_NE(big, nullptr);
        const CommandResult contents = RunCommand({program, volume_.image(), big->path});
        ASSERT_TRUE(Ran(contents, "the example writing a file"));
        EXPECT_TRUE(contents.out == std::string(big->bytes.begin(), big->bytes.end()));
    }

    static TempDir* dir_;
    static ::testing::AssertionResult installed_;
    TempDir volumeDir_;
    MtoolsVolume volume_{volumeDir_.File("volume.img")};
};

TempDir* HostGuideExample::dir_ = nullptr;
::testing::AssertionResult HostGuideExample::installed_ = ::testing::AssertionFailure();

TEST_F(HostGuideExample, BuildsWithTheCMakePackageAndRuns) {
    const std::string build = dir_->File("cmake-build");
    ASSERT_TRUE(Ran(RunCommand({"cmake", "-S", kExamples, "-B", build, "-G", "Ninja",
                                "-DCMAKE_PREFIX_PATH=" + dir_->File("prefix"),
                                "-DCMAKE_CXX_FLAGS=" + ExtraFlags()}),
                    "configuring the example"));
    ASSERT_TRUE(Ran(RunCommand({"cmake", "--build", build}), "building the example"));
    ExpectExampleWorks(build + "/minimal_host");
}

TEST_F(HostGuideExample, BuildsWithPkgConfigAndRuns) {
    FATSIFT_REQUIRE_TOOL("pkg-config");
    const std::string program = dir_->File("pkg-config-minimal_host");
    const std::string prefix = dir_->File("prefix");
    // The command a user would type, with the prefix's pkg-config folder; the .pc file's
    // rpath lets the program find the library without LD_LIBRARY_PATH.
    const std::string command = "PKG_CONFIG_PATH=\"$0/lib/pkgconfig\" c++ -std=c++20 " +
                                ExtraFlags() + " \"$1\" -o \"$2\" " +
                                "$(PKG_CONFIG_PATH=\"$0/lib/pkgconfig\" pkg-config --cflags " +
                                "--libs fatsift)";
    ASSERT_TRUE(Ran(
        RunCommand({"/bin/sh", "-c", command, prefix, kExamples + "/minimal_host.cpp", program}),
        "compiling the example with pkg-config"));
    ExpectExampleWorks(program);
}

}  // namespace
}  // namespace fatsift
