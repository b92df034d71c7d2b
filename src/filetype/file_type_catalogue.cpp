/*
 * Maps between type codes and names, and judges whether an extension fits a type found in content.
 * The name table is the single source: the ordered map is built from it on first use, and the
 * packed index is built from that map. Extension lookups go through the index when the text fits
 * in one word and through the map otherwise. The matching rules work on upper-cased text and try
 * the plain name before the TIFF set and the container aliases.
 */
#include "filetype/file_type_catalogue.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "filetype/file_filter.h"

namespace fatsift {
namespace {

// Indexed by type code.
// clang-format off
constexpr char kFileTypeCatalogue[kFileTypeSlotCount][kFileTypeNameSize] = {
    "Raw", "3DS", "3GP", "ADP", "ANI", "AI", "ASF", "WMA", "WMV", "AU", // 0
    "AVI", "BMP", "CAB", "CDR", "CHM", "CLK", "CMX", "CPT", "CRW", "CSL", // 10
    "CUR", "DBX", "DLL", "DOC", "DWG", "DXF", "EMF", "EPS", "EXE", "FH11", // 20
    "GIF", "GZ", "HLP", "HTML", "ICO", "JPG", "LZH", "MAX", "MID", "MDB", // 30
    "MNY", "MOF", "MOV", "MP3", "MP4", "M4A", "M4V", "MPP", "OLE", "ONE", // 40
    "PDF", "PNG", "PPT", "PUB", "PSD", "PSP", "PST", "QPW", "RAR", "RIFF", // 50
    "RTF", "SHW", "SWF", "TAR", "TIF", "TTF", "VSD", "WAV", "WPD", "WPG", // 60
    "WMF", "XLS", "ZIP", "DOCX", "XLSX", "PPTX", "ACCDB", "NEF", "NRW", "AAC", // 70
    "AIFF", "APE", "OGG", "CR2", "SR2", "ARW", "RAW", "RW2", "DNG", "RAF", // 80
    "FLV", "SVG", "SIT", "SITX", "RM", "RMVB", "MKV", "DCR", "KDC", "3FR", // 90
    "ERF", "MEF", "MRW", "MDC", "PEF", "PTX", "SRW", "ORF", "X3F", "MPG", // 100
    "PAGES", "KEY", "NUMBERS", "DMG", "EPUB", "FCPEVENT", "M2TS", "MUSE", "MTS", "CR3", // 110
    "MXF", "HWP", "HWPX", "M2T", "HEIC", "HEIF", "WEBP", "M1V", "JP2", "JPF", // 120
    "JPM", "STL", "RVT", "MOBI", "XMIND", "MMAP", "VCF", "M4P", "WEBM", "POS", // 130
    "EDDX", "WFP", "VPJ", "OSP", "HFP", "DRP", "HIK", "ODP", "ODS", "ODT", // 140
    "7Z", "GPX", "INSV", "INSP", "GPR", "CRM", "AEP", "FFF", "DPX", "MUSX", // 150
    "XIB", "BRAW", "NEV", "R3D", "PIX", "MAT", "SLN", "VCPROJ", "",  // 160
};
// clang-format on

// Names a complete search does not revise files for.
constexpr std::array<std::string_view, 7> kCompleteSearchExclusions = {"MOF", "CUR", "DLL", "EXE",
                                                                       "SHW", "VSD", "KEY"};

bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view prefix : prefixes) {
        if (text.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Container formats whose content is recognised under another type's name. `name` is the
// type's upper-case name and `extension` is upper case; prefixes are compared exactly.
bool TypeAliasMatch(std::string_view name, std::string_view extension) {
    // Each family returns its own verdict, so an extension missing from its list is refused here.
    // Prefixes let longer forms through: PPTX passes against OLE because it begins with PPT.
    if (name.starts_with("ZIP")) {
        return StartsWithAny(extension, {"DOCX", "XLSX", "PPTX"});
    }
    if (name.starts_with("RIFF")) {
        return StartsWithAny(extension, {"ANI", "CMX", "WAV", "AVI", "CLK"});
    }
    if (name.starts_with("OLE")) {
        return StartsWithAny(extension, {"DOC", "PPT", "XLS", "MAX", "VSD", "WPD", "SHW", "WPG",
                                         "PUB", "QPW", "CLK", "MPP", "ADP", "MOF", "RVT"});
    }
    if (name.starts_with("PDF")) {
        return extension.starts_with("AI");
    }
    return false;
}

ExtensionTypeMap BuildExtensionTypeMap() {
    ExtensionTypeMap map;
    // Starting at 1 matters because keys ignore case and emplace keeps the first entry: slot 0,
    // "Raw", would otherwise take the key of "RAW" and give 0 instead of 86.
    for (u32 code = 1; code < kFileTypeSlotCount; ++code) {
        map.emplace(std::string(FileTypeName(code)), code);
    }
    return map;
}

// Names of up to eight bytes, upper-cased and packed into a word, first byte lowest: every
// name of the catalogue is that short, so a lookup compares words instead of strings.
constexpr std::size_t kPackedNameBytes = 8;

// The text must not exceed kPackedNameBytes, since a ninth byte would shift by 64 bits, which is
// undefined. For example "ai" becomes 0x41 for A plus 0x49 shifted by 8 for I, giving 0x4941.
u64 PackUpperAscii(std::string_view text) {
    u64 packed = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        packed |= u64{static_cast<unsigned char>(upper)} << (8 * i);
    }
    return packed;
}

// The map's keys packed, sorted, each with its code; names too long to pack stay in the map.
using PackedTypeIndex = std::vector<std::pair<u64, u32>>;

PackedTypeIndex BuildPackedTypeIndex() {
    PackedTypeIndex index;
    for (const auto& [name, code] : GetExtensionTypeMap()) {
        if (name.size() <= kPackedNameBytes) {
            index.emplace_back(PackUpperAscii(name), code);
        }
    }
    // The map's order cannot be reused: the last character of a name lands in the highest occupied
    // byte, so packed words sort differently from the text. The binary search in ExtensionTypeCode
    // relies on this sort.
    std::sort(index.begin(), index.end());
    return index;
}

}  // namespace

std::string_view FileTypeName(u32 code) {
    // The view ends at the slot's first NUL and points into static storage, so it stays valid
    // after the call.
    return code < kFileTypeSlotCount ? std::string_view(kFileTypeCatalogue[code])
                                     : std::string_view();
}

const ExtensionTypeMap& GetExtensionTypeMap() {
    static const ExtensionTypeMap map = BuildExtensionTypeMap();
    return map;
}

// For "jpg" the key is 0x47504A, the index yields code 35, and the length of "JPG" agrees. The
// empty extension packs to 0 and finds the unnamed slot, 168.
std::optional<u32> ExtensionTypeCode(std::string_view extension) {
    if (extension.size() <= kPackedNameBytes) {
        static const PackedTypeIndex index = BuildPackedTypeIndex();
        const u64 key = PackUpperAscii(extension);
        // Pairs compare by word and then by code, so pairing the key with code 0 lands on the
        // first entry that has this word.
        const auto found =
            std::lower_bound(index.begin(), index.end(), std::make_pair(key, u32{0}));
        // Trailing NUL bytes pack as nothing: the lengths must agree too.
        if (found != index.end() && found->first == key &&
            FileTypeName(found->second).size() == extension.size()) {
            return found->second;
        }
        // A name longer than a word cannot be what a short extension names.
        return std::nullopt;
    }
    const ExtensionTypeMap& map = GetExtensionTypeMap();
    const auto found = map.find(extension);
    if (found == map.end()) {
        return std::nullopt;
    }
    return found->second;
}

KnownTypeNames KnownTypeNamesForQuickSearch() {
    KnownTypeNames names;
    // Stopping before kTypeUnnamed keeps the empty name out of the set. "Raw" and "RAW" become the
    // same element once upper-cased.
    for (u32 code = 0; code < kTypeUnnamed; ++code) {
        names.insert(ToUpperAscii(FileTypeName(code)));
    }
    return names;
}

KnownTypeNames KnownTypeNamesForCompleteSearch() {
    KnownTypeNames names = KnownTypeNamesForQuickSearch();
    for (std::string_view excluded : kCompleteSearchExclusions) {
        names.erase(std::string(excluded));
    }
    return names;
}

bool IsKnownTypeExtension(const KnownTypeNames& names, std::string_view extension) {
    if (extension.empty()) {
        return false;
    }
    const std::string upper = ToUpperAscii(extension);
    // The set lookup needs the whole name, while the two prefixes are accepted whatever `names`
    // holds. That is how "jpeg" and "tiff" pass although the catalogue spells them JPG and TIF.
    return names.contains(upper) || StartsWithAny(upper, {"TIFF", "JPEG"});
}

// The rules run in order and the first that applies decides. "docx" against code 72 does not
// contain ZIP, and unless the TIFF set lists both names it falls through to the alias list, which
// accepts it.
bool ExtensionMatchesType(std::string_view extension, u32 code) {
    if (extension.empty() || code >= kFileTypeSlotCount) {
        return false;
    }
    const std::string upperExtension = ToUpperAscii(extension);
    const std::string name = ToUpperAscii(FileTypeName(code));
    // This is a substring test, so "docx" already matches DOC here. It comes before the TIFF test,
    // whose first call may have to read FileFilter.xml.
    if (upperExtension.find(name) != std::string::npos) {
        return true;
    }
    // IsTiffExtension compares exactly against upper-case entries, so both arguments have to be
    // upper-cased by now.
    if (IsTiffExtension(name) && IsTiffExtension(upperExtension)) {
        return true;
    }
    if (StartsWithAny(name, {"MOV", "MP4"})) {
        return true;
    }
    // An extension containing JPG has matched by name already, so what this branch adds is the
    // JPEG spelling.
    if (name.starts_with("JPG")) {
        return StartsWithAny(upperExtension, {"JPG", "JPEG"});
    }
    return TypeAliasMatch(name, upperExtension);
}

}  // namespace fatsift
