/*
 * Lists the corpus images on disk, turns their paths into test names and unpacks one into a raw
 * image. The relative path from the listing is the key the other two functions take. An empty path
 * stands for an absent corpus, so a test must skip on it before it asks for an expansion.
 */
#include "support/corpus_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace fatsift::testing {

std::vector<std::string> CorpusImages() {
    std::vector<std::string> images;
    std::error_code error;
    for (const char* folder : {"fatcat", "dosfstools"}) {
        // With an error_code, a missing folder yields an end iterator instead of an exception, so
        // the loop adds nothing for it.
        for (const auto& file : std::filesystem::directory_iterator(kCorpusRoot / folder, error)) {
            const std::string name = file.path().filename().string();
            if (name.ends_with(".img.gz") || name.ends_with(".xxd")) {
                images.push_back(std::string(folder) + "/" + name);
            }
        }
    }
    std::sort(images.begin(), images.end());
    if (images.empty()) {
        images.emplace_back();
    }
    return images;
}

std::string CorpusTestName(const std::string& image) {
    if (image.empty()) {
        return "NoCorpus";
    }
    // "fatcat/a-b.img.gz" is cut to "fatcat/a-b" and becomes "fatcat_a_b".
    std::string name = image.substr(0, image.find('.'));
    for (char& c : name) {
        // isalnum is undefined for negative values, which a plain char above 0x7F may have.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            c = '_';
        }
    }
    return name;
}

std::string ExpandCorpusImage(const std::string& image, const TempDir& dir) {
    const std::string source = (kCorpusRoot / image).string();
    const std::string target = dir.File("volume.img");
    if (image.ends_with(".gz")) {
        const CommandResult unzipped = RunCommand({"gzip", "-dc", source});
        if (unzipped.exitCode != 0) {
            ADD_FAILURE() << image << ": gzip failed: " << unzipped.err;
            return {};
        }
        std::ofstream(target, std::ios::binary) << unzipped.out;
    } else {
        const CommandResult reverted = RunCommand({"xxd", "-r", source, target});
        if (reverted.exitCode != 0) {
            ADD_FAILURE() << image << ": xxd failed: " << reverted.err;
            return {};
        }
    }
    return target;
}

}  // namespace fatsift::testing
