// The files that the library reads and writes in the module directory.
#pragma once

#include <string>
#include <string_view>

namespace fatsift {

inline constexpr std::string_view kConfigFileName = "Config.dat";
inline constexpr std::string_view kFolderFilterFileName = "config/FilterFolder.ini";
inline constexpr std::string_view kFileFilterFileName = "FileFilter.xml";
inline constexpr std::string_view kDebugMarkerFileName = "qvfatlog.txt";
inline constexpr std::string_view kDelFatLogFileName = "DelFat.log";
inline constexpr std::string_view kGeometryLogFileName = "CalcFat32Log.log";
inline constexpr std::string_view kFatTableLogFileName = "Fat32FatTabelLog.log";

// `fileName` (a path relative to the module directory) in the module directory.
std::string ModuleFilePath(std::string_view fileName);

}  // namespace fatsift
