// The shared corpus of FAT images written by other tools (../shared/corpus): its images, a
// test name for each, and their expansion into a temporary folder. Tests skip when it is absent.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fatsift::testing {

inline const std::filesystem::path kCorpusRoot = "/work/shared/corpus";

// The images (gzip files and hex dumps of its fatcat and dosfstools folders) by path relative
// to the corpus, sorted; one empty name when there is no corpus, so that a suite over them
// still has a case to skip.
std::vector<std::string> CorpusImages();

// A test name for an image: its path up to the first dot, with every character that is not a
// letter or digit made '_'; "NoCorpus" for the empty name.
std::string CorpusTestName(const std::string& image);

// Expands `image` into `dir` as "volume.img": gzip files with gzip -dc, hex dumps with xxd -r
// (which leaves the holes sparse). The image's path, or empty with a failure added.
std::string ExpandCorpusImage(const std::string& image, const TempDir& dir);

}  // namespace fatsift::testing
