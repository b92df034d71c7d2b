/*
 * Checks loading a shared library by bare file name from the module directory and looking up its
 * exports. FATSIFT_HOME steers that directory to the built plugin or to a temporary folder. A
 * loaded library stays cached under its name, so a later load does not depend on the directory.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include "platform/test_env.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kPlugin = "libfatsift_test_plugin.so";

TEST(DynamicLibrary, LoadsFromTheModuleDirectoryOnce) {
    ScopedEnv home("FATSIFT_HOME", FATSIFT_TEST_PLUGIN_DIR);
    void* handle = LoadModuleLibrary(kPlugin);
    ASSERT_NE(handle, nullptr);
    // The cast must match the plugin's real signature, as nothing checks it at run time.
    auto* answer = reinterpret_cast<int (*)()>(FindExport(handle, "FatsiftTestPluginAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(FindExport(handle, "NoSuchExport"), nullptr);
    EXPECT_EQ(FindExport(handle, nullptr), nullptr);

    // Cached by name: found again although the module directory no longer holds it.
    TempDir elsewhere;
    // The new folder is empty, so only the cache can supply the same handle.
    ScopedEnv moved("FATSIFT_HOME", elsewhere.path().string().c_str());
    EXPECT_EQ(LoadModuleLibrary(kPlugin), handle);
}

TEST(DynamicLibrary, MissingOrUnsafeNamesGiveNull) {
    TempDir dir;
    testing::WriteFile(dir.File("broken.so"), "not a shared library");
    ScopedEnv home("FATSIFT_HOME", dir.path().string().c_str());
    struct Case {
        const char* name;
        std::string fileName;
    };
    // The row with a path names the real plugin, which could load if the name went to the system
    // loader unchanged.
    const Case cases[] = {
        {"missing", "libnothing.so"},
        {"not a library", "broken.so"},
        {"empty", ""},
        {"a path", std::string(FATSIFT_TEST_PLUGIN_DIR) + "/" + kPlugin},
        {"climbing out", std::string("../") + kPlugin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadModuleLibrary(c.fileName), nullptr);
    }
    EXPECT_EQ(FindExport(nullptr, "FatsiftTestPluginAnswer"), nullptr);
}

}  // namespace
}  // namespace fatsift
