// The TIFF-container extensions listed in the host's FileFilter.xml (module directory).
//
// Expected shape: a root element "xml"; under it "FileCategory" elements (read unless their
// "iconIndex" is a non-zero number); under those "FileType" elements, of which only those
// whose "Description" contains "TIFF" count; under those "Extention" elements whose text is
// a '.' followed by an extension. Only this shape is read; everything else is ignored.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace fatsift {

// Upper-case extensions without their '.'.
using TiffExtensionSet = std::set<std::string, std::less<>>;

// Reads FileFilter.xml from the module directory into the process-wide set, once per process
// (thread-safe). A missing, unreadable or malformed file, or one whose root element is not
// "xml", leaves the set empty, and it is not read again.
void LoadFileFilter();

// The process-wide set; loads FileFilter.xml on first use.
const TiffExtensionSet& GetTiffExtensionSet();

// Whether `extension` is in the set, compared exactly (the set holds upper case); loads
// FileFilter.xml on first use. False for the empty text.
bool IsTiffExtension(std::string_view extension);

// Parses a FileFilter.xml document from `path` and returns its TIFF-container extensions;
// empty when the file cannot be read or does not have the expected shape.
TiffExtensionSet ReadTiffExtensions(const std::string& path);

// Forgets the loaded set so that the next use reads FileFilter.xml again. For tests only;
// must not run while another thread uses the set.
void ResetFileFilterForTesting();

}  // namespace fatsift
