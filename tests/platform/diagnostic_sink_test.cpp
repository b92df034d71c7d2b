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
    SetDiagnosticSink({});
    WriteDiagnostic("no line end");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "line one\r\nno line end");
    EXPECT_EQ(redirected, "line two\r\n");
}

}  // namespace
}  // namespace fatsift
