/*
 * Keeps the properties of one file on a FAT volume, with its name and data runs held in small
 * owning buffers: inside the object when short, on the heap when long. A run list that is taken in
 * is encoded to bytes and deleted, and CreateRunList decodes a fresh list from those bytes on
 * request. runsLock_ guards the encoded runs only; the other fields are read and written without
 * it. Save and Load share one field order, so a change to either must be made in both.
 */
#include "fatsift/file_properties.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "model/compact_runs.h"
#include "util/archive_stream.h"
#include "util/byte_order.h"
#include "util/string_helpers.h"

namespace fatsift {

// --- IFileProperties: the answers of the slots that are not pure ---

u32 IFileProperties::Query4() const {
    return 0;
}
void IFileProperties::SetFirstCluster(u32) {}
u32 IFileProperties::GetFirstCluster() const {
    return ~u32{0};
}
void IFileProperties::Query22() {}
void IFileProperties::Query23() {}
u32 IFileProperties::Query24() const {
    return 0;
}
void IFileProperties::ReplaceRunList(IDataRunList*) {}
bool IFileProperties::Query26() const {
    return false;
}
bool IFileProperties::Query27() const {
    return false;
}
bool IFileProperties::Query28() const {
    return false;
}
u64 IFileProperties::Query29() const {
    return ~u64{0};
}
u64 IFileProperties::Query31() const {
    return ~u64{0};
}
void IFileProperties::Query32() {}
IFileProperties::~IFileProperties() = default;

u32 IFileProperties::AddReference() {
    return refCount_.fetch_add(1) + 1;
}

// The new count comes from the atomic's own result, so just one caller sees zero: at a count of 1,
// fetch_sub returns 1, remaining is 0 and the object goes. No member may be touched after the
// delete; remaining is a local and can still be returned.
u32 IFileProperties::ReleaseReference() {
    const u32 remaining = refCount_.fetch_sub(1) - 1;
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

// --- StoredRuns ---

static_assert(sizeof(u8*) + sizeof(u32) <= StoredRuns::kInlineBytes,
              "a heap form's address and length fit in the inline bytes");

// Move assignment clears its target first, so kind_ must already say kNone here, or Clear() would
// free an address read from unset bytes.
StoredRuns::StoredRuns(StoredRuns&& other) noexcept {
    *this = std::move(other);
}

StoredRuns& StoredRuns::operator=(StoredRuns&& other) noexcept {
    if (this != &other) {
        Clear();
        // In the heap form this copies the block's address, not the block. Setting the source to
        // kNone below is what stops both objects from freeing it.
        std::memcpy(storage_, other.storage_, sizeof storage_);
        residentValue_ = other.residentValue_;
        kind_ = std::exchange(other.kind_, Kind::kNone);
        inlineLength_ = std::exchange(other.inlineLength_, 0);
        other.residentValue_ = 0;
    }
    return *this;
}

StoredRuns::~StoredRuns() {
    Clear();
}

u8* StoredRuns::heapBytes() const {
    u8* bytes = nullptr;
    std::memcpy(&bytes, storage_, sizeof bytes);
    return bytes;
}

// The view points into this object or its heap block, so it ends with the next Clear(), Allocate()
// or move. In the heap form the length sits right behind the address: with 8-byte pointers, bytes
// 0 to 7 are the address and 8 to 11 the length.
std::span<const u8> StoredRuns::bytes() const {
    switch (kind_) {
        case Kind::kInline:
            return {storage_, inlineLength_};
        case Kind::kHeap:
            return {heapBytes(), LoadLe32(storage_ + sizeof(u8*))};
        case Kind::kNone:
            break;
    }
    return {};
}

// Drops the old runs and returns room for length bytes, which the caller must fill. For zero, or
// more than a u32 can hold, it returns null and the object stays empty. The old bytes go first, so
// the source must not lie in this object.
u8* StoredRuns::Allocate(u16 residentValue, std::size_t length) {
    Clear();
    if (length == 0 || length > std::numeric_limits<u32>::max()) {
        return nullptr;
    }
    residentValue_ = residentValue;
    if (length <= kInlineBytes) {
        kind_ = Kind::kInline;
        inlineLength_ = static_cast<u8>(length);
        return storage_;
    }
    u8* bytes = new u8[length];
    std::memcpy(storage_, &bytes, sizeof bytes);
    StoreLe32(storage_ + sizeof bytes, static_cast<u32>(length));
    // Set only once the block exists: if new throws, kind_ is still kNone and the destructor has
    // nothing to free.
    kind_ = Kind::kHeap;
    return bytes;
}

void StoredRuns::Clear() {
    if (kind_ == Kind::kHeap) {
        delete[] heapBytes();
    }
    kind_ = Kind::kNone;
    inlineLength_ = 0;
    residentValue_ = 0;
}

// --- StoredName ---

static_assert(sizeof(char*) <= StoredName::kInlineBytes, "a heap text's address fits in place");

StoredName::~StoredName() {
    Clear();
}

void StoredName::Clear() {
    if (kind_ == Kind::kHeap) {
        delete[] heapText();
    }
    kind_ = Kind::kNone;
    length_ = 0;
}

// Null makes the name absent, while a non-null text of length 0 is kept as an empty string. Both
// forms need one byte more than length for the terminator, so a text of exactly kInlineBytes
// already goes to the heap.
void StoredName::Assign(const char* bytes, u16 length) {
    if (bytes == nullptr) {
        Clear();
        return;
    }
    // Copied before the old name goes, so that a name taken from this very object survives.
    if (length < kInlineBytes) {
        char copy[kInlineBytes];
        std::memcpy(copy, bytes, length);
        Clear();
        std::memcpy(storage_, copy, length);
        storage_[length] = '\0';
        kind_ = Kind::kInline;
    } else {
        char* text = new char[std::size_t{length} + 1];
        std::memcpy(text, bytes, length);
        text[length] = '\0';
        Clear();
        std::memcpy(storage_, &text, sizeof text);
        kind_ = Kind::kHeap;
    }
    length_ = length;
}

// --- CFATFileProperties ---

CFATFileProperties::CFATFileProperties() = default;

CFATFileProperties::~CFATFileProperties() = default;

// The length is narrowed to 16 bits, so it must not exceed 65535; Load() meets this by reading a
// 16-bit count.
void CFATFileProperties::ReplaceName(const char* bytes, std::size_t length) {
    name_.Assign(bytes, static_cast<u16>(length));
}

void CFATFileProperties::SetName(const char* name) {
    if (name == nullptr) {
        ReplaceName(nullptr, 0);
        return;
    }
    SetName(std::string_view(name));
}

// The text ends at its first NUL, so AB, NUL, CD is stored as AB. Without a NUL, find returns npos
// and substr keeps the whole text.
void CFATFileProperties::SetName(std::string_view name) {
    const std::string_view text = name.substr(0, name.find('\0'));
    // An empty name is a text of its own, not an absent name.
    ReplaceName(text.empty() ? "" : text.data(), Utf8CutLength(text, kMaxNameBytes));
}

void CFATFileProperties::SetShortName(std::string_view name) {
    const std::string_view text = name.substr(0, name.find('\0'));
    if (text.empty()) {
        shortName_.Assign(nullptr, 0);
        return;
    }
    // 8.3 names are far below the limit: only a longer text is looked at for where to cut.
    const std::size_t length =
        text.size() <= kMaxNameBytes ? text.size() : Utf8CutLength(text, kMaxNameBytes);
    shortName_.Assign(text.data(), static_cast<u16>(length));
}

// Decodes under the lock, since the view of the bytes would dangle if another thread replaced the
// runs meanwhile. The caller owns the new list.
IDataRunList* CFATFileProperties::CreateRunList() const {
    std::lock_guard lock(runsLock_);
    if (storedRuns_.empty()) {
        return nullptr;
    }
    return DecodeRuns(storedRuns_.residentValue(), storedRuns_.bytes()).release();
}

bool CFATFileProperties::HasRuns() const {
    std::lock_guard lock(runsLock_);
    return !storedRuns_.empty();
}

namespace {

StoredRuns Compact(IDataRunList& list) {
    // Only a resident list passes its value on; the FAT lists always encode with 0.
    const u16 residentValue =
        list.GetListKind() == 1 ? static_cast<u16>(list.GetResidentValue()) : 0;
    StoredRuns runs;
    StoreRunList(list, residentValue, runs);
    return runs;
}

}  // namespace

// Takes ownership of any non-null list: it is deleted on return, and only its encoded form is
// kept.
void CFATFileProperties::AttachRunList(IDataRunList* list) {
    if (list == nullptr) {
        return;
    }
    std::unique_ptr<IDataRunList> owned(list);
    StoreRuns(*owned);
}

void CFATFileProperties::StoreRuns(IDataRunList& list) {
    // Encoded before the lock is taken, so other threads wait only for the move.
    StoredRuns runs = Compact(list);
    std::lock_guard lock(runsLock_);
    storedRuns_ = std::move(runs);
}

// Replaces stored runs but does not add the first ones. The test and the store share one lock, so
// the runs cannot vanish in between, and ownership passes only after the test.
void CFATFileProperties::ReplaceRunList(IDataRunList* list) {
    if (list == nullptr) {
        return;
    }
    std::lock_guard lock(runsLock_);
    if (storedRuns_.empty()) {
        return;  // the caller keeps the list
    }
    std::unique_ptr<IDataRunList> owned(list);
    storedRuns_ = Compact(*owned);
}

// Reads through the interface, so another implementation can be the source; the fields set inside
// the cast then keep their old values. The runs are not copied.
void CFATFileProperties::CopyFrom(const IFileProperties* other) {
    if (other == nullptr) {
        return;
    }
    SetName(other->GetName());
    stateFlags_ = other->GetStateFlags();
    attributes_ = other->GetAttributes();
    firstCluster_ = other->GetFirstCluster();
    if (const auto* fat = dynamic_cast<const CFATFileProperties*>(other)) {
        parentCluster_ = fat->parentCluster_;
        shortName_.Assign(fat->shortName_.text(), fat->shortName_.length());
        chainDamage_ = fat->chainDamage_;
        clusterUse_ = fat->clusterUse_;
    }
    creationTime_ = other->GetCreationTime();
    lastWriteTime_ = other->GetLastWriteTime();
    lastAccessTime_ = other->GetLastAccessTime();
    size_ = other->GetSize();
}

IFileProperties* CFATFileProperties::CreateEmpty(u64) const {
    return new CFATFileProperties;
}

// The name and the run bytes each follow their own length, and a 0 or 1 tells whether runs follow.
// The short name, chainDamage_ and clusterUse_ are not part of the record.
u32 CFATFileProperties::Save(INodeArchive* archive) const {
    if (archive == nullptr) {
        return 0;
    }
    ArchiveWriter writer(*archive);
    writer.U16(name_.length());
    if (name_.text() != nullptr) {
        writer.Bytes(name_.text(), name_.length());
    }
    writer.U64(size_);
    writer.U16(attributes_);
    writer.U64(creationTime_);
    writer.U64(lastWriteTime_);
    writer.U64(lastAccessTime_);
    writer.U8(stateFlags_);
    writer.U32(firstCluster_);
    writer.U32(parentCluster_);

    // Held to the end because bytes below is a view into storedRuns_.
    std::lock_guard lock(runsLock_);
    writer.U32(storedRuns_.empty() ? 0 : 1);
    if (!storedRuns_.empty()) {
        const std::span<const u8> bytes = storedRuns_.bytes();
        writer.U32(static_cast<u32>(bytes.size()));
        writer.Bytes(bytes);
        writer.U16(storedRuns_.residentValue());
    }
    return 1;
}

// Reads the whole record into locals and checks the reader before touching any member, so a record
// that cannot be read returns 0 and leaves this object unchanged.
u32 CFATFileProperties::Load(INodeArchive* archive) {
    if (archive == nullptr) {
        return 0;
    }
    ArchiveReader reader(*archive);
    const u16 nameLength = reader.U16();
    const std::vector<u8> name = reader.Blob(nameLength);
    const u64 size = reader.U64();
    const u16 attributes = reader.U16();
    const u64 creationTime = reader.U64();
    const u64 lastWriteTime = reader.U64();
    const u64 lastAccessTime = reader.U64();
    const u8 stateFlags = reader.U8();
    const u32 firstCluster = reader.U32();
    const u32 parentCluster = reader.U32();
    StoredRuns runs;
    if (reader.U32() != 0) {
        // Blob takes only what the archive delivers, whatever the count says.
        const std::vector<u8> bytes = reader.Blob(reader.U32());
        const u16 residentValue = reader.U16();
        // A zero-length string holds no runs.
        if (u8* stored = runs.Allocate(residentValue, bytes.size())) {
            std::memcpy(stored, bytes.data(), bytes.size());
        }
    }
    if (!reader.ok()) {
        return 0;
    }

    // Like every loaded name, an empty one is a text of its own, not an absent name.
    ReplaceName(name.empty() ? "" : reinterpret_cast<const char*>(name.data()), name.size());
    size_ = size;
    attributes_ = attributes;
    creationTime_ = creationTime;
    lastWriteTime_ = lastWriteTime;
    lastAccessTime_ = lastAccessTime;
    stateFlags_ = stateFlags;
    firstCluster_ = firstCluster;
    parentCluster_ = parentCluster;
    std::lock_guard lock(runsLock_);
    storedRuns_ = std::move(runs);
    return 1;
}

}  // namespace fatsift
