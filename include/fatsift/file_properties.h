// What a node shows and needs for recovery: name, size, attributes, times, state, first
// cluster and data runs. CFATFileProperties is the FAT implementation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "fatsift/byte_lock.h"
#include "fatsift/data_run_list.h"
#include "fatsift/export.h"
#include "fatsift/node_archive.h"
#include "fatsift/types.h"

namespace fatsift {

// Shared by the host's other file-system modules, hence the many slots with fixed answers
// in the FAT class. Slots are called by position: keep the declaration order (the
// destructor is slot 33).
//
// An object is shared by reference count between a node and its clones: it starts at 1,
// AddReference raises it and ReleaseReference lowers it and destroys the object at 0. The
// count lies first after the table pointer, where the FAT class keeps it.
class FATSIFT_API IFileProperties {
public:
    IFileProperties() = default;
    IFileProperties(const IFileProperties&) = delete;
    IFileProperties& operator=(const IFileProperties&) = delete;

    virtual u16 GetNameLength() const = 0;           // 0
    virtual void SetName(const char* name) = 0;      // 1
    virtual const char* GetName() const = 0;         // 2
    virtual u64 GetSize() const = 0;                 // 3
    virtual u32 Query4() const;                      // 4
    virtual void SetFirstCluster(u32 cluster);       // 5
    virtual u32 GetFirstCluster() const;             // 6
    virtual u16 GetAttributes() const = 0;           // 7
    virtual void SetAttributes(u16 attributes) = 0;  // 8
    virtual std::string GetExtraText() const = 0;    // 9
    virtual u64 GetCreationTime() const = 0;         // 10
    virtual u64 GetLastWriteTime() const = 0;        // 11
    virtual u64 GetLastAccessTime() const = 0;       // 12
    virtual u8 GetStateFlags() const = 0;            // 13
    virtual void SetStateFlags(u8 flags) = 0;        // 14
    // A new list decoded from the stored runs, owned by the caller; null when there are none.
    virtual IDataRunList* CreateRunList() const = 0;    // 15
    virtual u32 Query16() const = 0;                    // 16
    virtual u32 Query17() const = 0;                    // 17
    virtual u32 Query18(u32 argument) = 0;              // 18
    virtual u32 Save(INodeArchive* archive) const = 0;  // 19
    virtual u32 Query20() const = 0;                    // 20
    virtual u32 Load(INodeArchive* archive) = 0;        // 21
    virtual void Query22();                             // 22
    virtual void Query23();                             // 23
    virtual u32 Query24() const;                        // 24
    // Replaces the stored runs with `list`. Takes the list over only when it does replace
    // them; otherwise the caller keeps it. The base never replaces.
    virtual void ReplaceRunList(IDataRunList* list);  // 25
    virtual bool Query26() const;                     // 26
    virtual bool Query27() const;                     // 27
    virtual bool Query28() const;                     // 28
    virtual u64 Query29() const;                      // 29
    // A new default object of the same kind; the caller owns it.
    virtual IFileProperties* CreateEmpty(u64 tag) const = 0;  // 30
    virtual u64 Query31() const;                              // 31
    virtual void Query32();                                   // 32
    virtual ~IFileProperties();                               // 33

    // Atomic; returns the new count.
    u32 AddReference();
    // Atomic; destroys the object when the count reaches 0. Returns the new count.
    u32 ReleaseReference();
    u32 ReferenceCount() const { return refCount_.load(); }

private:
    std::atomic<u32> refCount_{1};
};

// The compact form of a properties object's runs (see model/compact_runs.h) with its
// resident value. A short form, as most files have, lies in the object itself; a longer one
// in one allocation of its own.
class FATSIFT_API StoredRuns {
public:
    static constexpr std::size_t kInlineBytes = 12;

    StoredRuns() = default;
    StoredRuns(const StoredRuns&) = delete;
    StoredRuns& operator=(const StoredRuns&) = delete;
    StoredRuns(StoredRuns&& other) noexcept;
    StoredRuns& operator=(StoredRuns&& other) noexcept;
    ~StoredRuns();

    bool empty() const { return kind_ == Kind::kNone; }
    u16 residentValue() const { return residentValue_; }
    // The form's bytes; empty when there are none.
    std::span<const u8> bytes() const;
    // Drops the form held and makes room for one of `length` bytes, returned for the caller to
    // fill. Null, holding nothing, for a length of 0 or above 32 bits.
    u8* Allocate(u16 residentValue, std::size_t length);
    void Clear();

private:
    enum class Kind : u8 { kNone, kInline, kHeap };

    u8* heapBytes() const;

    // Inline bytes, or a heap form's address and u32 length; aligned as a pointer, so that
    // leak checkers scanning memory see the address.
    alignas(u8*) u8 storage_[kInlineBytes] = {};
    u16 residentValue_ = 0;
    Kind kind_ = Kind::kNone;
    u8 inlineLength_ = 0;
};

// A properties object's name, NUL-terminated. A short one, as 8.3 names are, lies in the
// object itself; a longer one in one allocation of its own.
class FATSIFT_API StoredName {
public:
    // Bytes held in place, the terminating NUL included.
    static constexpr std::size_t kInlineBytes = 13;

    StoredName() = default;
    StoredName(const StoredName&) = delete;
    StoredName& operator=(const StoredName&) = delete;
    ~StoredName();

    // Null when no name is held.
    const char* text() const {
        return kind_ == Kind::kInline ? storage_ : kind_ == Kind::kHeap ? heapText() : nullptr;
    }
    u16 length() const { return length_; }
    // Holds a copy of the `length` bytes at `bytes`, which may lie in this very name; a null
    // `bytes` holds no name.
    void Assign(const char* bytes, u16 length);

private:
    enum class Kind : u8 { kNone, kInline, kHeap };

    // Inline, like text(): hosts that call only the inline accessors then need no symbol of
    // the library for the name.
    char* heapText() const {
        char* text = nullptr;
        std::memcpy(&text, storage_, sizeof text);
        return text;
    }
    void Clear();

    // Inline text, or a heap text's address: aligned as a pointer, so that leak checkers
    // scanning memory see the address.
    alignas(char*) char storage_[kInlineBytes] = {};
    Kind kind_ = Kind::kNone;
    u16 length_ = 0;
};

// FAT attribute bits.
inline constexpr u16 kAttributeReadOnly = 0x01;
inline constexpr u16 kAttributeHidden = 0x02;
inline constexpr u16 kAttributeSystem = 0x04;
inline constexpr u16 kAttributeVolumeLabel = 0x08;
inline constexpr u16 kAttributeDirectory = 0x10;
inline constexpr u16 kAttributeArchive = 0x20;

// stateFlags bits: a deleted entry, and a folder the searches generated themselves.
inline constexpr u8 kStateDeleted = 0x01;
inline constexpr u8 kStateSynthetic = 0x08;
// What a tree rebuild made of an entry beyond what its directory entry says: a name given back
// (from a recycle-bin record, or from the path such a record holds), and a first cluster
// chosen by the data found there instead of the one the entry stores.
inline constexpr u8 kStateNameRepaired = 0x10;
inline constexpr u8 kStateClusterRevised = 0x20;

// What the walk of a live file's chain found wrong with it.
enum class ChainDamage : u8 {
    kNone,
    // The chain comes back to a cluster it passed: the runs end there, or go on contiguously
    // as for a chain that stops short when the volume holds the size.
    kLoops,
    // The runs would reach past the end of the volume (a size larger than the volume, or a
    // link out of it): they are cut at the volume's end.
    kBeyondVolume,
};

// What the table says now of a deleted file's clusters: of the `checked` clusters of its runs
// that the table covers, `inUse` are allocated (to another file, since this one is deleted).
// Nothing checked: not known (no table, no runs, or not a deleted entry).
struct ClusterUse {
    u32 checked = 0;
    u32 inUse = 0;

    bool operator==(const ClusterUse&) const = default;
};

class FATSIFT_API CFATFileProperties : public IFileProperties {
public:
    // Longest name kept, the range of the 16-bit name length. Longer names are cut at a
    // UTF-8 character boundary at or below it.
    static constexpr std::size_t kMaxNameBytes = 0xFFFF;

    CFATFileProperties();

    u16 GetNameLength() const override { return name_.length(); }
    // Keeps a copy of `name` (null: no name), cut to kMaxNameBytes.
    void SetName(const char* name) override;
    const char* GetName() const override { return name_.text(); }
    // The same for a name given with its length: the bytes up to the first NUL are kept.
    void SetName(std::string_view name);
    u64 GetSize() const override { return size_; }
    void SetFirstCluster(u32 cluster) override { firstCluster_ = cluster; }
    u32 GetFirstCluster() const override { return firstCluster_; }
    u16 GetAttributes() const override { return attributes_; }
    void SetAttributes(u16 attributes) override { attributes_ = attributes; }
    std::string GetExtraText() const override { return {}; }
    u64 GetCreationTime() const override { return creationTime_; }
    u64 GetLastWriteTime() const override { return lastWriteTime_; }
    u64 GetLastAccessTime() const override { return lastAccessTime_; }
    u8 GetStateFlags() const override { return stateFlags_; }
    void SetStateFlags(u8 flags) override { stateFlags_ = flags; }
    IDataRunList* CreateRunList() const override;
    u32 Query16() const override { return 255; }
    u32 Query17() const override { return 0; }
    u32 Query18(u32) override { return 1; }
    // Writes the properties record; returns 1 (0 for a null archive).
    u32 Save(INodeArchive* archive) const override;
    u32 Query20() const override { return 1; }
    // Reads a properties record. Returns 1 when the whole record arrived; a record cut short
    // (or a null archive) returns 0 and leaves the object as it was.
    u32 Load(INodeArchive* archive) override;
    // Attaches `list` when it is set and runs are held already; else changes nothing.
    void ReplaceRunList(IDataRunList* list) override;
    IFileProperties* CreateEmpty(u64 tag) const override;
    ~CFATFileProperties() override;

    // Encodes `list` as the stored runs (none when it has no runs) and destroys it: the
    // properties take the list over in every case. A null list changes nothing.
    void AttachRunList(IDataRunList* list);
    // The same for a list the caller keeps (its cursor is left past the end).
    void StoreRuns(IDataRunList& list);
    // Takes name, state flags, attributes, first and parent cluster, the times and the size
    // from `other`; runs are not copied. A null `other` changes nothing. The parent cluster,
    // the 8.3 name, the chain damage and the cluster use come only from another
    // CFATFileProperties.
    void CopyFrom(const IFileProperties* other);
    bool HasRuns() const;

    void SetSize(u64 size) { size_ = size; }
    void SetCreationTime(u64 time) { creationTime_ = time; }
    void SetLastWriteTime(u64 time) { lastWriteTime_ = time; }
    void SetLastAccessTime(u64 time) { lastAccessTime_ = time; }
    u32 GetParentCluster() const { return parentCluster_; }
    void SetParentCluster(u32 cluster) { parentCluster_ = cluster; }
    // Whether the entry's first byte was 0xE5 (quick search). Not persisted.
    u8 GetDeletedEntry() const { return deletedEntry_; }
    void SetDeletedEntry(u8 value) { deletedEntry_ = value; }
    // The directory entry's 8.3 name as stored (a deleted entry's first byte shows as '#'),
    // beside the name shown; empty when the object has none (volume roots, generated
    // folders). Not a slot and not persisted; CopyFrom takes it along. Inline, like the
    // name's accessors.
    std::string_view GetShortName() const {
        const char* text = shortName_.text();
        return text != nullptr ? std::string_view(text, shortName_.length()) : std::string_view();
    }
    // Keeps a copy of `name` up to its first NUL, cut like SetName; an empty name holds none.
    void SetShortName(std::string_view name);
    // What the walk of a live file's chain found wrong (kNone for deleted files). Not a slot
    // and not persisted; CopyFrom takes it along.
    ChainDamage GetChainDamage() const { return chainDamage_; }
    void SetChainDamage(ChainDamage damage) { chainDamage_ = damage; }
    // What the table says of a deleted file's clusters. Not a slot and not persisted;
    // CopyFrom takes it along.
    ClusterUse GetClusterUse() const { return clusterUse_; }
    void SetClusterUse(ClusterUse use) { clusterUse_ = use; }

private:
    void ReplaceName(const char* bytes, std::size_t length);

    // Fields in their shared order (the reference count lives in the base). They are laid
    // out naturally, not byte-packed: hosts reach them only through the slots.
    StoredName name_;
    u64 size_ = 0;
    u16 attributes_ = 0;
    u64 creationTime_ = 0;
    u64 lastWriteTime_ = 0;
    u64 lastAccessTime_ = 0;
    u8 stateFlags_ = 0;
    u32 firstCluster_ = 0;
    u32 parentCluster_ = 0;
    StoredRuns storedRuns_;
    u8 deletedEntry_ = 0;
    // Guards storedRuns_.
    mutable ByteLock runsLock_;

    // Kept beyond the shared fields.
    StoredName shortName_;
    ClusterUse clusterUse_;
    ChainDamage chainDamage_ = ChainDamage::kNone;
};

}  // namespace fatsift
