// Tests that write an mtools volume, search it through the shared library as a host does,
// and look at what the host received: the fixture's members and its Search.
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fatsift/result_codes.h"
#include "support/collected_tree.h"
#include "support/image_file_device.h"
#include "support/library_session.h"
#include "support/mtools_volume.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace fatsift::testing {

inline const std::string kBuiltLibrary = FATSIFT_BINARY_DIR "/bin/libfatsift.so";
inline const std::string kBuiltAnalyserPlugin = FATSIFT_BINARY_DIR "/bin/Orvex.so";

// The first bytes of a JFIF picture: SOI, APP0 "JFIF", a quantisation table and a baseline
// frame header, enough for the analyser plug-in to recognise a JPEG.
inline std::vector<u8> JpegHead() {
    std::vector<u8> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',
                             'F',  0x00, 0x01, 0x01, 0x00, 0x00, 0x48, 0x00, 0x48,
                             0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    for (u8 q = 1; q <= 64; ++q) {
        bytes.push_back(q);
    }
    const u8 frame[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x40, 0x00, 0x40, 0x03,
                        0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    bytes.insert(bytes.end(), std::begin(frame), std::end(frame));
    return bytes;
}

class VolumeSearchTest : public ::testing::Test {
protected:
    // Opens the written volume's image; call at the end of SetUp.
    void OpenImage() {
        device_ = ImageFileDevice::Open(volume_.image());
        ASSERT_NE(device_, nullptr);
    }

    // Searches the image with a fresh quick searcher and keeps the host's tree.
    void Search() {
        std::unique_ptr<IQuickFileSystemSearchController> searcher = session_.CreateQuickSearcher();
        ASSERT_NE(searcher, nullptr);
        ASSERT_EQ(host_.Search(*searcher, *device_), kResultOk);
        searcher.reset();
        tree_ = host_.TakeTree();
    }

    TempDir dir_;
    LibrarySession session_{kBuiltLibrary};
    MtoolsVolume volume_{dir_.File("volume.img")};
    std::unique_ptr<ImageFileDevice> device_;
    TestHost host_;
    CollectedTree tree_;
};

}  // namespace fatsift::testing
