#include "rebuild/entry_decoder.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "fat/directory_entry.h"
#include "platform/dos_time.h"
#include "rebuild/file_name.h"
#include "rebuild/long_name.h"
#include "rebuild/short_name.h"
#include "util/string_helpers.h"

namespace fatsift {
namespace {

// Read-only and archive: with this exact attribute byte a long name without an extension
// gives way to the short name.
constexpr u8 kShortNamePreferredAttributes = kAttrReadOnly | kAttrArchive;
// A repaired short name is kept for a file only when it holds this numeric tail.
constexpr std::string_view kNumericTail = "~1";

std::atomic<u32> generatedNameCounter{0};

struct ChosenName {
    std::string text;
    bool fromShortEntry = false;
};

ChosenName ChooseName(const std::string& longName, std::string shortName, u8 attributes) {
    if (longName.empty() || HasForbiddenNameCharacter(longName) ||
        (attributes == kShortNamePreferredAttributes && GetExtension(longName).empty())) {
        return {std::move(shortName), true};
    }
    return {longName, false};
}

bool IsDotName(const std::string& name) {
    return name == "." || name == "..";
}

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A long name that lost its extension gets the short entry's, in lower case. An extension
// with a forbidden character (a damaged short entry) would spoil the valid long name, so it is
// not added.
void AddShortExtension(const std::string& shortName, std::string& name) {
    const std::string shortExtension = GetExtension(shortName);
    if (IsValidFileName(shortExtension) && !FindNoCase(GetExtension(name), shortExtension)) {
        name += '.';
        name += LowerAscii(shortExtension);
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

CFATFileProperties* NewProperties(std::span<const u8> entry, const std::string& name) {
    auto* properties = new CFATFileProperties();
    properties->SetName(name.c_str());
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
    const auto run = CollectLongName(entries, kDecodedLongNameLimit);
    if (!run) {
        return nullptr;
    }
    const auto entry = entries.subspan(run->shortEntryOffset, kDirEntrySize);
    const u8 attributes = EntryAttributes(entry);
    const bool directory = (attributes & kAttrDirectory) != 0;
    const std::string shortName = FormatShortName(entry);

    ChosenName chosen = ChooseName(run->name, shortName, attributes);
    std::string& name = chosen.text;
    if (IsValidFileName(name)) {
        if (IsDotName(name)) {
            return nullptr;
        }
    } else {
        const bool keptShortName =
            chosen.fromShortEntry && name.find(kNumericTail) != std::string::npos;
        if (!directory && !keptShortName) {
            return nullptr;
        }
        name = RepairFileName(name);
    }
    if (!run->name.empty() && !directory) {
        AddShortExtension(shortName, name);
    }
    if (name.empty()) {
        name = GeneratedName(directory);
    }
    return NewProperties(entry, name);
}

u32 NextGeneratedNameNumber() {
    return generatedNameCounter.load();
}

void ResetGeneratedNameCounter() {
    generatedNameCounter.store(0);
}

}  // namespace fatsift
