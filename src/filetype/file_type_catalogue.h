// The file-type catalogue: one fixed list of short type names whose positions are the type
// codes that the host's signature index and the content analysers report. The library turns
// directory-entry extensions into codes with it and decides whether a file's extension agrees
// with the type found in a cluster's content.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fatsift/types.h"
#include "filetype/ascii_text.h"

namespace fatsift {

// Slots of the catalogue, indexed by type code; the last slot has an empty name.
inline constexpr std::size_t kFileTypeSlotCount = 169;
// Room for a name in a slot: 8 characters and a NUL.
inline constexpr std::size_t kFileTypeNameSize = 9;

// Codes that the library's own rules name.
enum FileTypeCode : u32 {
    kTypeRaw = 0,
    kTypeExe = 28,
    kTypeJpg = 35,
    kTypeMov = 42,
    kTypeMp4 = 44,
    kTypeOle = 48,
    kTypeRiff = 59,
    kTypeTif = 64,
    kTypeZip = 72,
    kTypeCameraRaw = 86,  // "RAW"
    kTypeUnnamed = 168,   // the empty slot
};

// The catalogue name of `code` as listed (mixed case for code 0); empty for the last slot and
// for codes beyond it.
std::string_view FileTypeName(u32 code);

// Extension (without its '.') to type code, compared without regard to ASCII case. Keys are
// the names of slots 1 to 168, so the empty extension maps to 168 and code 0 is no key.
using ExtensionTypeMap = std::map<std::string, u32, NoCaseAsciiLess>;

// The process-wide map, built on first use.
const ExtensionTypeMap& GetExtensionTypeMap();

// The code whose name is `extension` (ASCII case ignored), or none.
std::optional<u32> ExtensionTypeCode(std::string_view extension);

// Upper-case type names that a search revises files for.
using KnownTypeNames = std::set<std::string, std::less<>>;

// Every name of slots 0 to 167 in upper case (the quick search's set).
KnownTypeNames KnownTypeNamesForQuickSearch();

// The quick search's set without MOF, CUR, DLL, EXE, SHW, VSD and KEY (the complete search's
// set).
KnownTypeNames KnownTypeNamesForCompleteSearch();

// Whether `extension` (any case) names a type in `names`, or begins with "TIFF" or "JPEG"
// once upper-cased. False for the empty extension.
bool IsKnownTypeExtension(const KnownTypeNames& names, std::string_view extension);

// Whether a file with `extension` (without its '.', any ASCII case) may hold content of type
// `code`. False for the empty extension and for codes beyond the catalogue. True when the
// extension contains the type's upper-case name (every extension contains the empty name of
// code 168), when both are TIFF-container extensions of FileFilter.xml, for any extension
// against MOV and MP4, for JPG or JPEG against JPG, and for the container aliases: DOCX,
// XLSX, PPTX against ZIP; ANI, CMX, WAV, AVI, CLK against RIFF; the compound-document
// formats against OLE; AI against PDF. Loads FileFilter.xml on first need.
bool ExtensionMatchesType(std::string_view extension, u32 code);

}  // namespace fatsift
