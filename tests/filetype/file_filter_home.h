// A private module directory for tests of the FileFilter.xml reader and of what depends on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "filetype/file_filter.h"
#include "support/temp_dir.h"

namespace fatsift::testing {

// Points FATSIFT_HOME at a fresh empty folder and forgets any loaded FileFilter.xml; both
// are put back at the end, so that no test sees another's file.
class FileFilterHome : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* previous = std::getenv("FATSIFT_HOME")) {
            previousHome_ = previous;
        }
        setenv("FATSIFT_HOME", home_.path().c_str(), 1);
        ResetFileFilterForTesting();
    }

    void TearDown() override {
        ResetFileFilterForTesting();
        if (previousHome_) {
            setenv("FATSIFT_HOME", previousHome_->c_str(), 1);
        } else {
            unsetenv("FATSIFT_HOME");
        }
    }

    void WriteFileFilter(const std::string& contents) const {
        std::ofstream(home_.File("FileFilter.xml"), std::ios::binary) << contents;
    }

private:
    TempDir home_;
    std::optional<std::string> previousHome_;
};

}  // namespace fatsift::testing
