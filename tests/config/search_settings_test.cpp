/*
 * Checks what ReadSearchSettings takes from the [register] section of the configuration file and
 * which defaults stand in. Each row of the table writes that file, or leaves it out, in the
 * fixture's temporary module directory, then reads the settings for one FAT type. FAT32 starts
 * from bRevise 1 and bLostFat32 0, while the FAT16 row gets 0 for both even with both keys set to
 * 1.
 */
#include "config/search_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/module_files.h"
#include "config/module_home.h"

namespace fatsift {
namespace {

class SearchSettingsTest : public testing::ModuleHomeTest {};

TEST_F(SearchSettingsTest, ReadsConfigDatForFat32Only) {
    struct Case {
        const char* name;
        const char* configDat;  // null: no file
        FileSystemType type;
        u32 bRevise;
        u32 bLostFat32;
    };
    const Case cases[] = {
        {"no file: defaults", nullptr, kFat32, 1, 0},
        {"both keys set", "[register]\r\nbRevise=0\r\nbLostFat32=1\r\n", kFat32, 0, 1},
        {"names in another case", "[REGISTER]\r\nBREVISE=0\r\nblostfat32=7\r\n", kFat32, 0, 7},
        {"keys in another section", "[other]\r\nbRevise=0\r\nbLostFat32=1\r\n", kFat32, 1, 0},
        {"empty values keep the defaults", "[register]\r\nbRevise=\r\nbLostFat32=\r\n", kFat32, 1,
         0},
        {"text that is no number", "[register]\r\nbRevise=off\r\n", kFat32, 0, 0},
        {"FAT16 is never revised", "[register]\r\nbRevise=1\r\nbLostFat32=1\r\n", kFat16, 0, 0},
        {"FAT16 without a file", nullptr, kFat16, 0, 0},
        {"FAT12", nullptr, kFat12, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row's file would otherwise still be there for a row that is meant to have
        // none.
        std::filesystem::remove(Path(kConfigFileName));
        if (c.configDat != nullptr) {
            Put(kConfigFileName, c.configDat);
        }
        const SearchSettings settings = ReadSearchSettings(c.type);
        EXPECT_EQ(settings.bRevise, c.bRevise);
        EXPECT_EQ(settings.bLostFat32, c.bLostFat32);
    }
}

}  // namespace
}  // namespace fatsift
