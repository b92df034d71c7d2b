// The geometry log: every line to the diagnostic sink, and to the log file only while the
// debug marker exists.
#include "deepscan/geometry_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/mirrored_log.h"
#include "config/module_files.h"
#include "platform/diagnostic_sink.h"
#include "platform/test_env.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

class GeometryLogTest : public ::testing::Test {
protected:
    GeometryLogTest() : home_("FATSIFT_HOME", dir_.path().string().c_str()) {
        SetDiagnosticSink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    ~GeometryLogTest() override {
        SetDiagnosticSink({});
        MuteDefaultDiagnostics(false);
    }

    std::string LogFile() const { return dir_.File(std::string(kGeometryLogFileName)); }

    testing::TempDir dir_;
    testing::ScopedEnv home_;
    std::vector<std::string> lines_;
};

TEST_F(GeometryLogTest, LinesGoToTheSinkAndToTheFileOnlyWithTheMarker) {
    LogGeometry("DataStart:%d spc:%u", 2048, 8u);
    EXPECT_EQ(lines_, std::vector<std::string>{"DataStart:2048 spc:8\r\n"});
    EXPECT_FALSE(std::filesystem::exists(LogFile()));

    testing::WriteFile(dir_.File(std::string(kDebugMarkerFileName)), "");
    LogGeometry("first");
    LogGeometry("second %s", "line");
    EXPECT_EQ(lines_.size(), 3u);
    EXPECT_EQ(testing::ReadFileBytes(LogFile()), "first\nsecond line\n");
}

// A host that drops the lines (FatsiftDiscardDiagnostics) makes the writers format none; the
// debug marker still gets its file.
TEST_F(GeometryLogTest, ListensWhileTheSinkOrTheMarkerDoes) {
    EXPECT_TRUE(GeometryLogListening());
    SetDiagnosticSink({});
    MuteDefaultDiagnostics(true);
    EXPECT_FALSE(GeometryLogListening());
    LogGeometry("dropped");
    EXPECT_FALSE(std::filesystem::exists(LogFile()));

    testing::WriteFile(dir_.File(std::string(kDebugMarkerFileName)), "");
    EXPECT_TRUE(GeometryLogListening());
    LogGeometry("kept %d", 1);
    EXPECT_EQ(testing::ReadFileBytes(LogFile()), "kept 1\n");
    EXPECT_TRUE(lines_.empty());
}

// Inside a scope the marker is looked for once, when the scope begins.
TEST_F(GeometryLogTest, AScopeLooksForTheMarkerOnce) {
    {
        const MarkerCheckScope checked;
        testing::WriteFile(dir_.File(std::string(kDebugMarkerFileName)), "");
        LogGeometry("during");
        EXPECT_FALSE(std::filesystem::exists(LogFile()));
    }
    LogGeometry("after");
    EXPECT_EQ(testing::ReadFileBytes(LogFile()), "after\n");
    {
        const MarkerCheckScope checked;
        std::filesystem::remove(dir_.File(std::string(kDebugMarkerFileName)));
        LogGeometry("still");
    }
    EXPECT_EQ(testing::ReadFileBytes(LogFile()), "after\nstill\n");
}

}  // namespace
}  // namespace fatsift
