// A temporary module directory for one test: FATSIFT_HOME points at a fresh folder, and the
// loaded folder filters are forgotten before and after.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/folder_filter.h"
#include "platform/test_env.h"
#include "support/temp_dir.h"

namespace fatsift::testing {

class ModuleHomeTest : public ::testing::Test {
protected:
    ModuleHomeTest() : home_("FATSIFT_HOME", dir_.path().string().c_str()) { ResetFolderFilters(); }
    ~ModuleHomeTest() override { ResetFolderFilters(); }

    // Writes `content` to `fileName` in the module directory and returns the full path.
    std::string Put(std::string_view fileName, std::string_view content) {
        return WriteFile(dir_.File(std::string(fileName)), content);
    }
    std::string Path(std::string_view fileName) const { return dir_.File(std::string(fileName)); }

    TempDir dir_;
    ScopedEnv home_;
};

}  // namespace fatsift::testing
