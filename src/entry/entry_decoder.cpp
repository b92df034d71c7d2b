#include "entry/entry_decoder.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "entry/file_name.h"
#include "entry/long_name.h"
#include "entry/short_name.h"
#include "fat/directory_entry.h"
#include "platform/dos_time.h"
#include "util/string_helpers.h"

namespace fatsift {
namespace {

// Read-only and archive: with this exact attribute byte a long name without an extension
// gives way to the short name.
constexpr u8 kShortNamePreferredAttributes = kAttrReadOnly | kAttrArchive;
// A repaired short name is kept for a file only when it holds this numeric tail.
constexpr std::string_view kNumericTail = "~1";

std::atomic<u32> generatedNameCounter{0};

// The text after the last '.', empty when there is none.
std::string_view ExtensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool IsDotName(std::string_view name) {
    return name == "." || name == "..";
}

// Whether a long name is shown rather than the short entry's name.
bool PrefersLongName(std::string_view longName, u8 attributes) {
    return !longName.empty() && !HasForbiddenNameCharacter(longName) && !IsDotName(longName) &&
           !(attributes == kShortNamePreferredAttributes && ExtensionOf(longName).empty());
}

void AppendLowerAscii(std::string_view text, std::string& out) {
    for (const char c : text) {
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

// A long name that lost its extension gets the short entry's, in lower case. An extension
// with a forbidden character (a damaged short entry) would spoil the valid long name, so it is
// not added.
void AddShortExtension(std::string_view shortName, std::string& name) {
    const std::string_view shortExtension = ExtensionOf(shortName);
    if (IsValidFileName(shortExtension) && !FindNoCase(ExtensionOf(name), shortExtension)) {
        name += '.';
        AppendLowerAscii(shortExtension, name);
    }
}

// The short entry's name, where the long name is not shown: as it stands when it is valid;
// repaired for a folder and for a name with the numeric tail; else empty, for a generated name.
void TakeShortName(std::string_view shortName, bool directory, std::string& name) {
    if (IsValidFileName(shortName)) {
        name.assign(IsDotName(shortName) ? std::string_view() : shortName);
        return;
    }
    const bool repairable = directory || shortName.find(kNumericTail) != std::string_view::npos;
    name = repairable ? RepairFileName(shortName) : std::string();
    if (IsDotName(name)) {
        name.clear();
    }
}

std::string GeneratedName(bool directory) {
    const u32 number = generatedNameCounter.fetch_add(1);
    char text[32];
    std::snprintf(text, sizeof text, directory ? "folder%u" : "file%u", number);
    return text;
}

u64 FileTimeOf(u16 date, u16 time, DosStampMemo& memo) {
    const u32 stamp = u32{date} << 16 | time;
    if (stamp != memo.stamp) {
        u64 fileTime = 0;
        memo.fileTime = DosDateTimeToFileTime(date, time, &fileTime) ? fileTime : 0;
        memo.stamp = stamp;
    }
    return memo.fileTime;
}

CFATFileProperties* NewProperties(std::span<const u8> entry, std::string_view name,
                                  EntryNameBuffers& buffers) {
    auto* properties = new CFATFileProperties();
    properties->SetName(name);
    properties->SetSize(EntryFileSize(entry));
    properties->SetAttributes(EntryAttributes(entry));
    properties->SetCreationTime(
        FileTimeOf(EntryCreationDate(entry), EntryCreationTime(entry), buffers.creation));
    properties->SetLastWriteTime(
        FileTimeOf(EntryWriteDate(entry), EntryWriteTime(entry), buffers.write));
    properties->SetLastAccessTime(FileTimeOf(EntryAccessDate(entry), 0, buffers.access));
    if (IsDeletedEntry(entry)) {
        properties->SetStateFlags(kStateDeleted);
    }
    return properties;
}

}  // namespace

CFATFileProperties* DecodeEntry(std::span<const u8> entries) {
    thread_local EntryNameBuffers buffers;
    return DecodeEntry(entries, buffers);
}

CFATFileProperties* DecodeEntry(std::span<const u8> entries, EntryNameBuffers& buffers) {
    const auto slots = FindShortEntry(entries);
    if (!slots) {
        return nullptr;
    }
    // The long name first; it stays the name unless it cannot be shown or the short entry's
    // is preferred.
    std::string& name = buffers.name;
    name.clear();
    const bool longNameFits = AppendLongName(entries, slots->slotCount, kLongNameUnitLimit, name);
    const auto entry = entries.subspan(slots->shortEntryOffset, kDirEntrySize);
    const u8 attributes = EntryAttributes(entry);
    const bool directory = (attributes & kAttrDirectory) != 0;
    std::string& shortName = buffers.shortName;
    shortName.clear();
    AppendShortName(entry, false, shortName);

    if (longNameFits && PrefersLongName(name, attributes)) {
        if (!directory) {
            AddShortExtension(shortName, name);
        }
    } else if (ClassifyDotEntry(entry) != DotEntryKind::kNone) {
        return nullptr;  // a folder's link to itself or its parent names no file
    } else {
        TakeShortName(shortName, directory, name);
    }
    if (name.empty()) {
        name = GeneratedName(directory);
    }
    CFATFileProperties* properties = NewProperties(entry, name, buffers);
    properties->SetShortName(shortName);
    return properties;
}

u32 NextGeneratedNameNumber() {
    return generatedNameCounter.load();
}

void ResetGeneratedNameCounter() {
    generatedNameCounter.store(0);
}

}  // namespace fatsift
