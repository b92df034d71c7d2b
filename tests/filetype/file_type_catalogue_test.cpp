/*
 * Pins down the table that ties type codes to names, the name sets derived from it for the quick
 * and the complete search, and the rule that decides whether an extension fits a detected type.
 * Codes are mostly written out as literals, so renumbering a type shows up here. Lookup by code
 * and lookup by extension are not exact inverses: "Raw" and "RAW" differ only in case, and an
 * extension in any case leads to 86. The match rule is tested apart from the name sets, since it
 * also accepts extensions that are no catalogue name, such as DOCX against DOC.
 */
#include "filetype/file_type_catalogue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "file_filter_home.h"

namespace fatsift {
namespace {

TEST(FileTypeCatalogue, NamesSitAtTheirCodes) {
    struct Case {
        u32 code;
        const char* name;
    };
    // Code 168 is the unnamed type and 169 lies beyond the table, yet both give "". An empty name
    // therefore cannot tell the unnamed type from an invalid code.
    const Case cases[] = {
        {0, "Raw"},        {1, "3DS"},      {28, "EXE"}, {35, "JPG"}, {42, "MOV"},      {44, "MP4"},
        {48, "OLE"},       {59, "RIFF"},    {64, "TIF"}, {72, "ZIP"}, {77, "NEF"},      {86, "RAW"},
        {115, "FCPEVENT"}, {167, "VCPROJ"}, {168, ""},   {169, ""},   {0xFFFFFFFF, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTypeName(c.code), c.name) << c.code;
    }
}

TEST(ExtensionTypeMap, MapsExtensionsToCodesIgnoringCase) {
    struct Case {
        std::string_view extension;
        std::optional<u32> code;
    };
    using namespace std::string_view_literals;
    // The sv suffix matters for the rows with a NUL: a string_view built from a plain literal
    // stops at the first NUL, so "AI\0" would be looked up as "AI".
    const Case cases[] = {
        {"JPG", 35},
        {"jpg", 35},
        {"Mp4", 44},
        {"raw", 86},  // "Raw" of code 0 is no key
        {"VCPROJ", 167},
        {"", 168},
        {"fcpEvent", 115},
        {"FCPEVENTS", std::nullopt},
        {"TXT", std::nullopt},
        {"JPEG", std::nullopt},
        // A NUL byte is a byte of the extension, not its end.
        {"AI\0"sv, std::nullopt},
        {"\0"sv, std::nullopt},
        {"J\xC3G"sv, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtensionTypeCode(c.extension), c.code) << c.extension;
    }
    // Codes 0 to 168 make 169 entries. Code 0 gives no key, while the empty name of 168 does,
    // which leaves 168.
    EXPECT_EQ(GetExtensionTypeMap().size(), 168u);
    // Every key, in lower case too, finds its own code.
    for (const auto& [name, code] : GetExtensionTypeMap()) {
        std::string lower = name;
        for (char& ch : lower) {
            // Folds ASCII letters by hand, so the result does not depend on the locale; digits and
            // other bytes stay as they are.
            ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
        }
        EXPECT_EQ(ExtensionTypeCode(name), code) << name;
        EXPECT_EQ(ExtensionTypeCode(lower), code) << name;
    }
}

TEST(KnownTypeNames, CompleteSearchLeavesOutItsExclusions) {
    const KnownTypeNames quick = KnownTypeNamesForQuickSearch();
    const KnownTypeNames complete = KnownTypeNamesForCompleteSearch();
    // 168 names, of which "Raw" and "RAW" coincide in upper case.
    EXPECT_EQ(quick.size(), 167u);
    EXPECT_TRUE(quick.contains("RAW"));
    // The set itself is case-sensitive and holds upper-case names, so a caller with an extension
    // in another case has to go through IsKnownTypeExtension.
    EXPECT_FALSE(quick.contains("Raw"));
    EXPECT_FALSE(quick.contains(""));
    for (const char* excluded : {"MOF", "CUR", "DLL", "EXE", "SHW", "VSD", "KEY"}) {
        EXPECT_TRUE(quick.contains(excluded)) << excluded;
        EXPECT_FALSE(complete.contains(excluded)) << excluded;
    }
    // The loop proves that the seven names are gone; the size catches an eighth one dropped by
    // mistake.
    EXPECT_EQ(complete.size(), quick.size() - 7);
}

TEST(KnownTypeNames, IsKnownTypeExtension) {
    const KnownTypeNames quick = KnownTypeNamesForQuickSearch();
    const KnownTypeNames complete = KnownTypeNamesForCompleteSearch();
    struct Case {
        const char* extension;
        bool quick;
        bool complete;
    };
    // Longer extensions that begin with TIF or JPEG are known too, so "tiffx" and "JPEG2" pass
    // while "JPE" does not. "key" shows that the exclusions of the complete search also ignore
    // case.
    const Case cases[] = {
        {"", false, false},   {"JPG", true, true},   {"jpg", true, true},   {"EXE", true, false},
        {"key", true, false}, {"TXT", false, false}, {"TIFF", true, true},  {"tiffx", true, true},
        {"TIF", true, true},  {"JPEG", true, true},  {"JPE", false, false}, {"JPEG2", true, true},
        {"raw", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsKnownTypeExtension(quick, c.extension), c.quick) << c.extension;
        EXPECT_EQ(IsKnownTypeExtension(complete, c.extension), c.complete) << c.extension;
    }
}

using ExtensionMatchesTypeTest = testing::FileFilterHome;  // no FileFilter.xml

TEST_F(ExtensionMatchesTypeTest, Rules) {
    struct Case {
        const char* extension;
        u32 code;
        bool matches;
    };
    // Containment is tested in one direction: "DOCX" contains "DOC" and matches code 23, but "EX"
    // does not contain "EXE". The container rows keep the two Office generations apart, so "DOC"
    // fits OLE and not ZIP, while "DOCX" fits ZIP.
    const Case cases[] = {
        // The type's name inside the extension.
        {"DOC", 23, true},
        {"DOCX", 23, true},
        {"docx", 23, true},
        {"EXE", kTypeExe, true},
        {"EX", kTypeExe, false},
        {"TXT", kTypeExe, false},
        // The unnamed type matches every extension; codes beyond the catalogue nothing.
        {"ABC", kTypeUnnamed, true},
        {"ABC", 169, false},
        {"", kTypeUnnamed, false},
        {"", kTypeJpg, false},
        // Any extension against MOV and MP4.
        {"ABC", kTypeMov, true},
        {"ABC", kTypeMp4, true},
        // JPG also takes JPEG.
        {"JPEG", kTypeJpg, true},
        {"jpeg", kTypeJpg, true},
        {"JPE", kTypeJpg, false},
        {"PNG", kTypeJpg, false},
        // Containers.
        {"DOCX", kTypeZip, true},
        {"XLSX", kTypeZip, true},
        {"PPTX", kTypeZip, true},
        {"DOC", kTypeZip, false},
        {"WAV", kTypeRiff, true},
        {"AVI", kTypeRiff, true},
        {"ANI", kTypeRiff, true},
        {"CLK", kTypeRiff, true},
        {"MP3", kTypeRiff, false},
        {"XLS", kTypeOle, true},
        {"DOC", kTypeOle, true},
        {"MSG", kTypeOle, false},
        {"TXT", kTypeOle, false},
        {"AI", 50, true},  // PDF
        {"EPS", 50, false},
        // Aliases go one way only.
        {"ZIP", 73, false},  // DOCX
        {"OLE", 23, false},  // DOC
        // Without FileFilter.xml TIFF-based formats do not match each other.
        {"CR2", 77, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtensionMatchesType(c.extension, c.code), c.matches)
            << c.extension << " against " << c.code;
    }
}

}  // namespace
}  // namespace fatsift
