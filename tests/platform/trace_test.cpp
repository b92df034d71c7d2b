/*
 * Checks how trace lines are formatted and where they go: to an installed sink, or to standard
 * error when FATSIFT_TRACE asks for it. Tests call Record to install a sink that appends to
 * lines_, then trace and compare. That sink captures the fixture, so TearDown removes it before
 * the fixture is destroyed.
 */
#include "platform/trace.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <string>
#include <vector>

#include "platform/test_env.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

class Trace : public ::testing::Test {
protected:
    void TearDown() override { SetTraceSink({}); }

    void Record() {
        SetTraceSink([this](std::string_view line) { lines_.emplace_back(line); });
    }

    std::vector<std::string> lines_;
};

TEST_F(Trace, HandsTheSinkOneFormattedLine) {
    Record();
    ReleaseTrace("Found unproessed buffer, lengh:%d bytes", 96);
    ReleaseTrace(
        "Replace a temp directory %s first clusternum %x with directory %s "
        "firstclusternum %x!",
        "DIR3", 0x1Au, "PHOTOS", 0x2Bu);
    ReleaseTrace("%" PRId64 " sectors", INT64_C(-5000000000));
    ReleaseTrace("%s", std::string(5000, 'x').c_str());  // no length limit
    // A null format produces no line at all, so five calls leave four lines.
    ReleaseTrace(nullptr);
    ASSERT_EQ(lines_.size(), 4u);
    EXPECT_EQ(lines_[0], "Found unproessed buffer, lengh:96 bytes");
    EXPECT_EQ(lines_[1],
              "Replace a temp directory DIR3 first clusternum 1a with directory PHOTOS "
              "firstclusternum 2b!");
    EXPECT_EQ(lines_[2], "-5000000000 sectors");
    EXPECT_EQ(lines_[3].size(), 5000u);
}

TEST_F(Trace, SinkMayTraceAndReplaceItself) {
    // Replaces the sink while it is still running, then traces again. The nested line goes to the
    // sink from Record, so nothing recurses without end.
    SetTraceSink([this](std::string_view line) {
        lines_.emplace_back(line);
        Record();
        ReleaseTrace("from inside");
    });
    ReleaseTrace("outer");
    EXPECT_EQ(lines_, (std::vector<std::string>{"outer", "from inside"}));
}

TEST_F(Trace, DefaultWritesToStandardErrorOnlyWhenAskedTo) {
    {
        testing::ScopedEnv env("FATSIFT_TRACE", nullptr);
        ::testing::internal::CaptureStderr();
        ReleaseTrace("silent %d", 1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    {
        // The variable was unset a moment ago in the same process, so its value must not be cached
        // on first use.
        testing::ScopedEnv env("FATSIFT_TRACE", "1");
        ::testing::internal::CaptureStderr();
        ReleaseTrace("File overflows partition!");
        ReleaseTrace("ends in a newline\n");
        Record();
        ReleaseTrace("to the sink");
        SetTraceSink({});
        ReleaseTrace("default again");
        // A newline is added only where the text lacks one, and "to the sink" is absent because an
        // installed sink takes the line instead of standard error.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "File overflows partition!\nends in a newline\ndefault again\n");
    }
    EXPECT_EQ(lines_, (std::vector<std::string>{"to the sink"}));
}

TEST_F(Trace, ListensWhileASinkIsInstalledOrTheDefaultWrites) {
    {
        testing::ScopedEnv env("FATSIFT_TRACE", nullptr);
        EXPECT_FALSE(TraceListening());
        Record();
        EXPECT_TRUE(TraceListening());
        SetTraceSink({});
        EXPECT_FALSE(TraceListening());
    }
    testing::ScopedEnv env("FATSIFT_TRACE", "1");
    EXPECT_TRUE(TraceListening());
}

}  // namespace
}  // namespace fatsift
