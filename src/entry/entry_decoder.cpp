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

// Whether a long name is shown rather than the short entry's name.
bool PrefersLongName(std::string_view longName, u8 attributes) {
    return !longName.empty() && !HasForbiddenNameCharacter(longName) &&
           !(attributes == kShortNamePreferredAttributes && ExtensionOf(longName).empty());
}

bool IsDotName(std::string_view name) {
    return name == "." || name == "..";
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

std::string GeneratedName(bool directory) {
    const u32 number = generatedNameCounter.fetch_add(1);
    char text[32];
    std::snprintf(text, sizeof text, directory ? "folder%u" : "file%u", number);
    return text;
}

u64 FileTimeOf(u16 date, u16 time) {
    u64 fileTime = 0;
    return DosDateTimeToFileTime(date, time, &fileTime) ? fileTime : 0;
}

CFATFileProperties* NewProperties(std::span<const u8> entry, std::string_view name) {
    auto* properties = new CFATFileProperties();
    properties->SetName(name);
    properties->SetSize(EntryFileSize(entry));
    properties->SetAttributes(EntryAttributes(entry));
    properties->SetCreationTime(FileTimeOf(EntryCreationDate(entry), EntryCreationTime(entry)));
    properties->SetLastWriteTime(FileTimeOf(EntryWriteDate(entry), EntryWriteTime(entry)));
    properties->SetLastAccessTime(FileTimeOf(EntryAccessDate(entry), 0));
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
    // The long name first; it stays the name unless the short entry's is preferred.
    std::string& name = buffers.name;
    name.clear();
    if (!AppendLongName(entries, slots->slotCount, kDecodedLongNameLimit, name)) {
        return nullptr;
    }
    const auto entry = entries.subspan(slots->shortEntryOffset, kDirEntrySize);
    const u8 attributes = EntryAttributes(entry);
    const bool directory = (attributes & kAttrDirectory) != 0;
    std::string& shortName = buffers.shortName;
    shortName.clear();
    AppendShortName(entry, false, shortName);

    const bool hasLongName = !name.empty();
    const bool fromShortEntry = !PrefersLongName(name, attributes);
    if (fromShortEntry) {
        name.assign(shortName);
    }
    // A preferred long name is valid already.
    if (!fromShortEntry || IsValidFileName(name)) {
        if (IsDotName(name)) {
            return nullptr;
        }
    } else {
        // Only the short entry's name can be invalid here.
        const bool keptShortName = name.find(kNumericTail) != std::string::npos;
        if (!directory && !keptShortName) {
            return nullptr;
        }
        name = RepairFileName(name);
    }
    if (hasLongName && !directory) {
        AddShortExtension(shortName, name);
    }
    if (name.empty()) {
        name = GeneratedName(directory);
    }
    CFATFileProperties* properties = NewProperties(entry, name);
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
