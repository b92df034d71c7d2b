/*
 * Checks the debug marker and the two kinds of log that are written to the module directory. The
 * marker is a file whose presence is tested on each call, and the mirrored logs reach their files
 * only while it exists. The deletion log is written without it. The fixture collects diagnostic
 * lines, so a test can compare what went to the sink with what went to the file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/debug_marker.h"
#include "config/del_fat_log.h"
#include "config/mirrored_log.h"
#include "config/module_files.h"
#include "config/module_home.h"
#include "platform/diagnostic_sink.h"

namespace fatsift {
namespace {

using testing::ReadFileBytes;

class DebugLogTest : public testing::ModuleHomeTest {
protected:
    DebugLogTest() {
        // The sink holds a pointer to this fixture, so the destructor must replace it before the
        // next test runs.
        SetDiagnosticSink([this](std::string_view line) { diagnostics_ += line; });
    }
    ~DebugLogTest() override { SetDiagnosticSink({}); }

    std::string diagnostics_;
};

TEST_F(DebugLogTest, MarkerIsAReadableFileInTheModuleDirectory) {
    EXPECT_FALSE(IsDebugMarkerPresent());

    Put(kDebugMarkerFileName, "");
    EXPECT_TRUE(IsDebugMarkerPresent());

    std::filesystem::remove(Path(kDebugMarkerFileName));
    EXPECT_FALSE(IsDebugMarkerPresent());  // tested anew on every call

    std::filesystem::create_directory(Path(kDebugMarkerFileName));
    EXPECT_FALSE(IsDebugMarkerPresent());  // a folder of that name is no marker
    std::filesystem::remove(Path(kDebugMarkerFileName));

    // A FIFO with no writer: answered at once instead of waiting for one.
    ASSERT_EQ(mkfifo(Path(kDebugMarkerFileName).c_str(), 0600), 0);
    EXPECT_TRUE(IsDebugMarkerPresent());
}

TEST_F(DebugLogTest, DelFatAppendsFormattedLinesAsTheyAre) {
    // The result is the number of bytes formatted: 14 characters and the line end make 16.
    EXPECT_EQ(LogDelFat("**%d  area:%lld\r\n", 3, 2048LL), 16);
    EXPECT_EQ(LogDelFat("Name=\xA1\xBE%s\xA1\xBF\r\n", "A"), 12);
    EXPECT_EQ(ReadFileBytes(Path(kDelFatLogFileName)),
              "**3  area:2048\r\nName=\xA1\xBE"
              "A\xA1\xBF\r\n");
}

TEST_F(DebugLogTest, DelFatCutsLongLinesAt1999Characters) {
    const std::string longName(2500, 'n');
    // The line end is cut off with the rest, since 2502 bytes were asked for and 1999 are kept.
    EXPECT_EQ(LogDelFat("%s\r\n", longName.c_str()), 1999);
    EXPECT_EQ(ReadFileBytes(Path(kDelFatLogFileName)), std::string(1999, 'n'));
}

TEST_F(DebugLogTest, DelFatIgnoresAFolderItCannotWrite) {
    testing::ScopedEnv home("FATSIFT_HOME", Path("missing").c_str());
    // Still returns the 8 bytes of the formatted line although nothing is written, so the result
    // does not tell whether the log was stored.
    EXPECT_EQ(LogDelFat("line %d\r\n", 1), 8);
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

TEST_F(DebugLogTest, MirroredLogGoesToTheFileOnlyWithTheMarker) {
    WriteMirroredLog(kGeometryLogFileName, "without marker");
    EXPECT_FALSE(std::filesystem::exists(Path(kGeometryLogFileName)));

    Put(kDebugMarkerFileName, "");
    WriteMirroredLog(kGeometryLogFileName, "first");
    WriteMirroredLog(kGeometryLogFileName, "second");
    WriteMirroredLog(kFatTableLogFileName, "table");

    // Every line reaches the sink, with or without the marker, and ends in CR LF there; the files
    // end their lines in LF alone.
    EXPECT_EQ(diagnostics_, "without marker\r\nfirst\r\nsecond\r\ntable\r\n");
    EXPECT_EQ(ReadFileBytes(Path(kGeometryLogFileName)), "first\nsecond\n");
    EXPECT_EQ(ReadFileBytes(Path(kFatTableLogFileName)), "table\n");
}

}  // namespace
}  // namespace fatsift
