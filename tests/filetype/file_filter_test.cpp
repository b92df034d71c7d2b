/*
 * Checks how FileFilter.xml becomes a set of upper-case extensions for TIFF-based files, and how
 * that set widens the matching of extensions to type codes. The tests write XML into the fixture's
 * private folder and then query the reader. The first query loads the file and the outcome is kept
 * for the process, so a file has to be written before anything asks for the set. The fixture drops
 * that shared state around each test.
 */
#include "filetype/file_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "file_filter_home.h"
#include "filetype/file_type_catalogue.h"

namespace fatsift {
namespace {

using FileFilter = testing::FileFilterHome;

// Every rule of the reader in one file: categories with iconIndex 0, absent or non-zero;
// siblings of any element name after the first match; Description matched case-sensitively;
// Extention names matched without regard to case; text without a leading '.'.
constexpr const char* kCameraFilter = R"xml(<?xml version="1.0" encoding="utf-8"?>
<xml>
  <FileCategory name="Photo" iconIndex="0">
    <FileType Description="Canon RAW (TIFF based)">
      <Extention>.cr2</Extention>
      <extention>.Nef</extention>
      <Other>.skip</Other>
      <Extention><Inner>.deep</Inner></Extention>
    </FileType>
    <FileType Description="JPEG image">
      <Extention>.jpg</Extention>
    </FileType>
    <FileType Description="lower-case tiff">
      <Extention>.xyz</Extention>
    </FileType>
    <Kind Description="TIFF in a differently named sibling">
      <Extention>.arw</Extention>
    </Kind>
  </FileCategory>
  <FileCategory iconIndex="3">
    <FileType Description="TIFF">
      <Extention>.dng</Extention>
    </FileType>
  </FileCategory>
  <Group>
    <FileType Description="TIFF">
      <Extention>orf</Extention>
    </FileType>
  </Group>
</xml>
)xml";

TEST_F(FileFilter, ReadsTiffExtensionsOfTheExpectedShape) {
    WriteFileFilter(kCameraFilter);
    // DNG is absent because its category has iconIndex 3, while ORF comes from a group with no
    // iconIndex and has no leading dot in the file.
    EXPECT_EQ(GetTiffExtensionSet(), (TiffExtensionSet{"ARW", "CR2", "NEF", "ORF"}));
    EXPECT_TRUE(IsTiffExtension("CR2"));
    EXPECT_FALSE(IsTiffExtension("cr2"));  // the set holds upper case
    EXPECT_FALSE(IsTiffExtension("DNG"));
    EXPECT_FALSE(IsTiffExtension(""));
}

TEST_F(FileFilter, TiffContainerExtensionsMatchEachOther) {
    WriteFileFilter(kCameraFilter);
    EXPECT_TRUE(ExtensionMatchesType("CR2", 77));  // NEF
    // Lower-case "nef" matches here although IsTiffExtension is case-sensitive.
    EXPECT_TRUE(ExtensionMatchesType("nef", 83));  // CR2
    // Membership of the set does not make an extension match plain TIFF.
    EXPECT_FALSE(ExtensionMatchesType("CR2", kTypeTif));
    EXPECT_FALSE(ExtensionMatchesType("DNG", 77));
}

TEST_F(FileFilter, UnusableFilesLeaveTheSetEmpty) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // none: no file at all
    };
    // The missing case must come first: the folder lasts for the whole test, so later cases would
    // leave a file behind.
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"malformed", "<xml><FileCategory><FileType Description=\"TIFF\">"},
        {"wrong root",
         "<root><FileCategory><FileType Description=\"TIFF\">"
         "<Extention>.cr2</Extention></FileType></FileCategory></root>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp resets only once per test; without this, every case after the first would see the
        // first one's remembered result.
        ResetFileFilterForTesting();
        if (c.contents) {
            WriteFileFilter(*c.contents);
        }
        EXPECT_TRUE(GetTiffExtensionSet().empty());
        EXPECT_FALSE(ExtensionMatchesType("CR2", 77));
    }
}

TEST_F(FileFilter, RootNameIgnoresCase) {
    WriteFileFilter(R"(<XML><FileCategory><FileType Description="TIFF">
        <Extention>.cr2</Extention></FileType></FileCategory></XML>)");
    EXPECT_EQ(GetTiffExtensionSet(), TiffExtensionSet{"CR2"});
}

TEST_F(FileFilter, IsReadOncePerProcess) {
    WriteFileFilter(kCameraFilter);
    LoadFileFilter();
    WriteFileFilter(R"(<xml><FileCategory><FileType Description="TIFF">
        <Extention>.pef</Extention></FileType></FileCategory></xml>)");
    // The second load keeps the first result, so the replaced file's PEF never appears.
    LoadFileFilter();
    EXPECT_TRUE(IsTiffExtension("CR2"));
    EXPECT_FALSE(IsTiffExtension("PEF"));
}

TEST_F(FileFilter, AMissingFileIsNotLookedForAgain) {
    EXPECT_TRUE(GetTiffExtensionSet().empty());
    WriteFileFilter(kCameraFilter);
    // The failed first lookup counts as the one load, so the file written since is ignored.
    EXPECT_TRUE(GetTiffExtensionSet().empty());
}

}  // namespace
}  // namespace fatsift
