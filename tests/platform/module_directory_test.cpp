/*
 * Checks how the module directory is found: FATSIFT_HOME when it is set and not empty, otherwise
 * the folder of the running executable, with a trailing slash either way.
 */
#include "platform/module_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/test_env.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::ScopedEnv;

TEST(ModuleDirectory, IsTheExecutablesFolderByDefault) {
    ScopedEnv home("FATSIFT_HOME", nullptr);
    // Symbolic links in the build path are resolved so that it compares equal to the executable's
    // real location.
    const std::string expected =
        std::filesystem::canonical(FATSIFT_BINARY_DIR "/bin").string() + "/";
    EXPECT_EQ(ModuleDirectory(), expected);
    ScopedEnv empty("FATSIFT_HOME", "");
    EXPECT_EQ(ModuleDirectory(), expected);
}

TEST(ModuleDirectory, EnvironmentOverridesOnEveryCall) {
    struct Case {
        const char* home;
        const char* expected;
    };
    // A slash is added only where none ends the value, and a relative path stays relative.
    const Case cases[] = {
        {"/opt/fatsift", "/opt/fatsift/"},
        {"/opt/fatsift/", "/opt/fatsift/"},
        {"/", "/"},
        {"relative", "relative/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        ScopedEnv home("FATSIFT_HOME", c.home);
        // All rows run in one process, so a result cached from the first would fail at "/".
        EXPECT_EQ(ModuleDirectory(), c.expected);
    }
}

}  // namespace
}  // namespace fatsift
