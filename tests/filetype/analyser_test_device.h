// A sparse sector device and a module directory holding the stand-in analyser plug-ins, for
// the tests of the analyser loader and the first-cluster probes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "fatsift/sector_reader.h"
#include "filetype/file_filter.h"
#include "platform/test_env.h"

namespace fatsift::testing {

// Reports `sectorCount` sectors but holds only those written; the others read as zeros.
// Every call to ReadSectors is recorded.
class SparseDevice : public ISectorReader {
public:
    explicit SparseDevice(u64 sectorCount, u32 sectorSize = 512)
        : sectorCount_(sectorCount), sectorSize_(sectorSize) {}

    u32 ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 /*flag*/) override {
        reads_.push_back(firstSector);
        if (count != 1 || firstSector >= sectorCount_ || failing_.contains(firstSector)) {
            return 0;
        }
        if (throwing_.contains(firstSector)) {
            throw std::runtime_error("device failed");
        }
        std::memset(buffer, 0, sectorSize_);
        if (const auto held = sectors_.find(firstSector); held != sectors_.end()) {
            std::memcpy(buffer, held->second.data(), held->second.size());
        }
        return 1;
    }
    u64 GetSectorCount() override { return sectorCount_; }
    u32 GetBytesPerSector() override { return sectorSize_; }

    // Puts `bytes` (at most one sector) at the start of `sector`.
    void Write(u64 sector, std::string_view bytes) {
        std::vector<u8>& held = sectors_[sector];
        held.assign(bytes.begin(),
                    bytes.begin() + std::min<std::size_t>(bytes.size(), sectorSize_));
    }
    void Write(u64 sector, const std::vector<u8>& bytes) {
        Write(sector, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    void FailReadsAt(u64 sector) { failing_.insert(sector); }
    void ThrowOnReadAt(u64 sector) { throwing_.insert(sector); }

    const std::vector<u64>& reads() const { return reads_; }
    void ForgetReads() { reads_.clear(); }

private:
    u64 sectorCount_;
    u32 sectorSize_;
    std::map<u64, std::vector<u8>> sectors_;
    std::set<u64> failing_;
    std::set<u64> throwing_;
    std::vector<u64> reads_;
};

// Points the module directory at the stand-in plug-ins (which hold no FileFilter.xml) for one
// test.
class FakeAnalyserHome : public ::testing::Test {
protected:
    void SetUp() override { ResetFileFilterForTesting(); }
    void TearDown() override { ResetFileFilterForTesting(); }

private:
    ScopedEnv home_{"FATSIFT_HOME", FATSIFT_FAKE_ANALYSER_DIR};
};

}  // namespace fatsift::testing
