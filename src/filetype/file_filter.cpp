#include "filetype/file_filter.h"

#include <tinyxml2.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "filetype/ascii_text.h"
#include "platform/module_directory.h"

namespace fatsift {
namespace {

struct FileFilterState {
    std::once_flag loaded;
    TiffExtensionSet extensions;
};

// Kept in an optional so that tests can replace the one-time flag with a fresh one.
std::optional<FileFilterState>& StateSlot() {
    static std::optional<FileFilterState> state{std::in_place};
    return state;
}

// A category is read unless its "iconIndex" is present and reads as a non-zero number
// (text that is no number reads as 0).
bool IsCategoryRead(const tinyxml2::XMLElement& category) {
    const char* iconIndex = category.Attribute("iconIndex");
    return iconIndex == nullptr || std::strtol(iconIndex, nullptr, 10) == 0;
}

bool IsTiffFileType(const tinyxml2::XMLElement& fileType) {
    const char* description = fileType.Attribute("Description");
    return description != nullptr &&
           std::string_view(description).find("TIFF") != std::string_view::npos;
}

// The extension of an "Extention" element's text: without its leading '.', upper case.
// Empty when the element's first child is no text.
std::string ExtensionOf(const tinyxml2::XMLElement& element) {
    const tinyxml2::XMLNode* child = element.FirstChild();
    const tinyxml2::XMLText* text = child != nullptr ? child->ToText() : nullptr;
    if (text == nullptr || text->Value() == nullptr) {
        return {};
    }
    std::string_view value = text->Value();
    if (!value.empty() && value.front() == '.') {
        value.remove_prefix(1);
    }
    return ToUpperAscii(value);
}

void AddExtensions(const tinyxml2::XMLElement& fileType, TiffExtensionSet& out) {
    for (const tinyxml2::XMLElement* element = fileType.FirstChildElement("Extention");
         element != nullptr; element = element->NextSiblingElement()) {
        if (!EqualsNoCaseAscii(element->Name(), "Extention")) {
            continue;
        }
        if (std::string extension = ExtensionOf(*element); !extension.empty()) {
            out.insert(std::move(extension));
        }
    }
}

void AddFileTypes(const tinyxml2::XMLElement& category, TiffExtensionSet& out) {
    for (const tinyxml2::XMLElement* fileType = category.FirstChildElement("FileType");
         fileType != nullptr; fileType = fileType->NextSiblingElement()) {
        if (IsTiffFileType(*fileType)) {
            AddExtensions(*fileType, out);
        }
    }
}

}  // namespace

TiffExtensionSet ReadTiffExtensions(const std::string& path) {
    TiffExtensionSet extensions;
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS || document.Error()) {
        return extensions;
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr || !EqualsNoCaseAscii(root->Name(), "xml")) {
        return extensions;
    }
    for (const tinyxml2::XMLElement* category = root->FirstChildElement("FileCategory");
         category != nullptr; category = category->NextSiblingElement()) {
        if (IsCategoryRead(*category)) {
            AddFileTypes(*category, extensions);
        }
    }
    return extensions;
}

void LoadFileFilter() {
    FileFilterState& state = *StateSlot();
    std::call_once(state.loaded, [&state] {
        // Without a known module directory there is no installation to read from; a
        // relative path would pick up whatever the working directory holds.
        const std::string directory = ModuleDirectory();
        if (state.extensions.empty() && !directory.empty()) {
            state.extensions = ReadTiffExtensions(directory + "FileFilter.xml");
        }
    });
}

const TiffExtensionSet& GetTiffExtensionSet() {
    LoadFileFilter();
    return StateSlot()->extensions;
}

bool IsTiffExtension(std::string_view extension) {
    if (extension.empty()) {
        return false;
    }
    const TiffExtensionSet& extensions = GetTiffExtensionSet();
    return extensions.find(extension) != extensions.end();
}

void ResetFileFilterForTesting() {
    StateSlot().emplace();
}

}  // namespace fatsift
