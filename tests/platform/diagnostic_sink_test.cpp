/*
 * Checks where diagnostic text goes: to standard output by default, to a callback while one is
 * installed, and nowhere when the default is muted. Sink and muting outlast a single call, so each
 * test undoes what it changed.
 */
#include "platform/diagnostic_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace fatsift {
namespace {

TEST(DiagnosticSink, DefaultsToStandardOutputAndCanBeRedirected) {
    ::testing::internal::CaptureStdout();
    WriteDiagnostic("line one\r\n");
    std::string redirected;
    SetDiagnosticSink([&](std::string_view line) { redirected += line; });
    WriteDiagnostic("line two\r\n");
    // An empty function brings standard output back. It also drops the lambda, which refers to a
    // local string that dies with the test.
    SetDiagnosticSink({});
    WriteDiagnostic("no line end");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "line one\r\nno line end");
    EXPECT_EQ(redirected, "line two\r\n");
}

TEST(DiagnosticSink, MutedDefaultDropsLinesButAnInstalledSinkStillListens) {
    EXPECT_TRUE(DiagnosticListening());
    MuteDefaultDiagnostics(true);
    EXPECT_FALSE(DiagnosticListening());
    ::testing::internal::CaptureStdout();
    WriteDiagnostic("dropped\r\n");
    std::string redirected;
    // Muting covers only the default output, so installing a sink makes DiagnosticListening true
    // again.
    SetDiagnosticSink([&](std::string_view line) { redirected += line; });
    EXPECT_TRUE(DiagnosticListening());
    WriteDiagnostic("kept\r\n");
    SetDiagnosticSink({});
    MuteDefaultDiagnostics(false);
    EXPECT_TRUE(DiagnosticListening());
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(redirected, "kept\r\n");
}

}  // namespace
}  // namespace fatsift
