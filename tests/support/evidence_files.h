// Evidence files and split images of a raw image, made by the tools an examiner uses:
// ewfacquire (EWF) and split.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fatsift/types.h"

namespace fatsift::testing {

struct EwfAcquisition {
    // ewfacquire's -S: the largest segment file; at least 1 MiB. 0: one segment.
    u64 segmentBytes = 0;
    // ewfacquire's -c: none, empty-block, fast or best.
    std::string compression = "none";
    // ewfacquire's -P: the sector size recorded for the medium.
    u32 bytesPerSector = 512;
};

// Acquires `image` into TARGET.E01 (TARGET.E02, ... when it takes several segments) with
// `ewfacquire -u`. Fails, naming the cause, when ewfacquire is missing (scripts/install-deps
// installs it) or fails.
::testing::AssertionResult AcquireEwf(const std::string& image, const std::string& target,
                                      const EwfAcquisition& acquisition = {});

// The segment files of the evidence file TARGET, in order: TARGET.E01, TARGET.E02, ...
std::vector<std::string> EwfSegments(const std::string& target);

// Splits `image` into STEM.001, STEM.002, ... of `segmentBytes` each with split(1), and answers
// the segments in order.
::testing::AssertionResult SplitImage(const std::string& image, const std::string& stem,
                                      u64 segmentBytes, std::vector<std::string>& segments);

}  // namespace fatsift::testing
