/*
 * Turns Config.dat into a SearchSettings value; nothing is cached, so each FAT32 call reads the
 * file again, and other types get a default-made SearchSettings.
 */
#include "config/search_settings.h"

#include "config/module_files.h"
#include "platform/ini_file.h"

namespace fatsift {

SearchSettings ReadSearchSettings(FileSystemType type) {
    if (type != kFat32) {
        return {};
    }
    const std::string path = ModuleFilePath(kConfigFileName);
    SearchSettings settings;
    settings.bRevise = static_cast<u32>(ReadIniInt(path, "register", "bRevise", 1));
    settings.bLostFat32 = static_cast<u32>(ReadIniInt(path, "register", "bLostFat32", 0));
    return settings;
}

}  // namespace fatsift
