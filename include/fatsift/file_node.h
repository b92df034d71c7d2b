// The tree a search hands to the host: CFileNode for one file or folder, CFileSystemNode for
// the root of one volume. The host uses the same classes as its own tree model, so fields
// are public and every virtual slot is part of the interface.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "fatsift/export.h"
#include "fatsift/file_properties.h"
#include "fatsift/node_archive.h"
#include "fatsift/types.h"

namespace fatsift {

enum class CheckState : u8 {
    Unchecked = 0,
    Partial = 1,
    Checked = 2,
};

// Per-volume selection counters, in their shared order.
struct SelectionStatistics {
    u32 fileCount = 0;
    u32 checkedFileCount = 0;
    u64 totalBytes = 0;
    u64 checkedBytes = 0;
    // Files with attribute 0x800.
    u32 compressedFileCount = 0;
    u32 checkedCompressedFileCount = 0;
    // Files with attribute 0x40.
    u32 attribute40FileCount = 0;
    u32 checkedAttribute40FileCount = 0;

    bool operator==(const SelectionStatistics&) const = default;
};
static_assert(sizeof(SelectionStatistics) == 40, "copied to hosts as 40 bytes");

// Bits of CFileNode::flags. Bits 0, 1, 3 and 7 belong to the host.
inline constexpr u8 kNodeFlagForceDirectory = 0x04;
inline constexpr u8 kNodeFlagHostMark = 0x40;
// Set on the nodes the library's registry of unowned nodes holds (and deletes); never copied
// by Clone and never stored.
inline constexpr u8 kNodeFlagHeldByRegistry = 0x10;

class CFileSystemNode;

class FATSIFT_API CFileNode {
public:
    // The value of subFileSystemIndex that names the owning file-system node itself.
    static constexpr u16 kOwnFileSystem = 0xFFFF;

    CFileNode();
    CFileNode(const CFileNode&) = delete;
    CFileNode& operator=(const CFileNode&) = delete;

    // Slots, in their shared order.

    // A new detached copy sharing the properties (their count is raised). Taken: properties
    // tag, properties, ids, hostValue, flags bits 0-3, 6 and 7, hostData1-3, flags3,
    // subFileSystemIndex, hostIndex, flags2 bit 2, and the source's flags2 bit 0 as bit 1.
    virtual CFileNode* Clone() const;      // 0
    virtual u32 IsFileSystemNode() const;  // 1
    // The owning file-system node's geometry; without one, 0 and 0 with result 0. Null
    // out-pointers are skipped.
    virtual u32 GetClusterGeometry(u64* dataStartSector, u32* sectorsPerCluster) const;  // 2
    // The owning file-system node's type; kNoFileSystem without one.
    virtual u32 GetFileSystemType() const;  // 3
    // Writes the node record. Returns 1, or 0 for a null archive.
    virtual u32 Save(INodeArchive* archive) const;  // 4
    // Reads a node record. Returns 1 when it arrived whole; a record cut short (or a null
    // archive) returns 0 and changes nothing.
    virtual u32 Load(INodeArchive* archive);  // 5
    // Releases the properties and frees the name override; children are not destroyed.
    virtual ~CFileNode();  // 6

    // Links `child` at the head of this node's children (so they list in reverse order of
    // insertion) and gives it this node's id as its parentId. Null does nothing.
    void AddChild(CFileNode* child);
    // A file-system node, a node with forceDirectory, or one whose attributes have 0x10.
    bool IsDirectory() const;
    // Replaces the properties, taking over the caller's reference; the old ones are released.
    void SetProperties(IFileProperties* newProperties);
    // Keeps a copy of `name` (null removes the override).
    void SetNameOverride(const char* name);
    // nameOverride when set, else the properties' name, else "".
    const char* DisplayName() const;
    // The nearest ancestor whose IsFileSystemNode() is non-zero, or null.
    CFileNode* OwningFileSystemNode() const;

    bool HasFlag(u8 bit) const { return (flags & bit) != 0; }
    void SetFlag(u8 bit, bool on) { flags = static_cast<u8>(on ? (flags | bit) : (flags & ~bit)); }

    CFileNode* parent = nullptr;
    CFileNode* firstChild = nullptr;
    CFileNode* nextSibling = nullptr;
    // The sibling link that AddChild found on the child, or the parent's former first child.
    CFileNode* savedNext = nullptr;
    // Shared by reference count (see IFileProperties).
    IFileProperties* properties = nullptr;
    std::unique_ptr<char[]> nameOverride;
    u64 parentId = ~u64{0};
    // The entry's first cluster; 0 for a volume root; chosen by the creator for folders the
    // searches generate.
    u64 id = ~u64{0};
    // For nodes the complete search makes while scanning: the absolute sector of the
    // directory sector holding the entry.
    u64 propertiesTag = 0;
    u32 hostValue = 0;
    // Index into the owning file-system node's subFileSystems; kOwnFileSystem for the node
    // itself.
    u16 subFileSystemIndex = kOwnFileSystem;
    u16 hostIndex = 0xFFFF;
    u16 hostCode = 0;
    CheckState checkState = CheckState::Unchecked;
    u8 hostKind = 0;
    u8 flags = 0;
    // Three host bits.
    u8 flags2 = 0;
    u64 hostData1 = 0;
    u32 hostData2 = 0;
    // The device's base sector, stored by the quick search on the copies it reports.
    u64 deviceBaseSector = 0;
    u64 hostData3 = 0;
    // Two host bits; bit 1 starts set.
    u8 flags3 = 0x02;
};

// The root of one volume: its geometry, type, display name and selection counters.
class FATSIFT_API CFileSystemNode : public CFileNode {
public:
    static constexpr std::size_t kHostBlockBytes = 264;
    static constexpr std::size_t kMaxVolumeNameBytes = 400;

    CFileSystemNode();

    // Slots 0 to 6 override the node's.

    // A new node with fresh properties named after the type (none for a type above 10 or
    // without source properties), the ids, statistics, host block, geometry, type, volume
    // name, host words and values, flags bit 7, clones of the sub-file-system nodes, and
    // `source` pointing here.
    CFileSystemNode* Clone() const override;                                              // 0
    u32 IsFileSystemNode() const override;                                                // 1
    u32 GetClusterGeometry(u64* dataStartSector, u32* sectorsPerCluster) const override;  // 2
    u32 GetFileSystemType() const override;                                               // 3
    // Writes the file-system record (node record first). 0 for a null archive, else 1.
    u32 Save(INodeArchive* archive) const override;  // 4
    // Reads a file-system record and appends its sub-file-system nodes. Returns 1 when the
    // whole record arrived. When it is cut short (or the archive is null) it returns 0: the
    // node fields change only if their part arrived whole, and only sub-file-system nodes
    // that arrived whole are kept.
    u32 Load(INodeArchive* archive) override;                                     // 5
    ~CFileSystemNode() override;                                                  // 6
    virtual void SetClusterGeometry(u64 dataStartSector, u32 sectorsPerCluster);  // 7
    virtual void SetFileSystemType(u32 type);                                     // 8
    // Copies the 264-byte host block out / in; 0 for a null pointer, else 1.
    virtual u32 GetHostBlock(void* out) const;  // 9
    virtual u32 SetHostBlock(const void* in);   // 10
    // Checks `node`'s subtree, or unchecks it when the node is checked, then brings the
    // ancestors' states and the counters of every file-system node on the way up to date.
    // With onlySelf non-zero only the node's own state changes. Acts on `node`, not on this
    // object. 0 for a null node, else 1.
    virtual u32 ToggleCheckState(CFileNode* node, u32 onlySelf);  // 11
    // The properties' slot 18 with `a` (the only argument that slot takes); 0 when the node
    // or its properties are missing.
    virtual u64 ForwardToProperties(CFileNode* node, u32 a, u64 b);  // 12
    // Copies the 40-byte statistics out; 0 for a null pointer, else 1.
    virtual u32 GetSelectionStatistics(void* out40) const;  // 13
    // Counts this node's subtree afresh into statistics, leaving check states alone.
    virtual u32 RecomputeSelectionStatistics();  // 14

    // Keeps a copy of at most the first 400 bytes of `name`, cut so that no UTF-8 character
    // is split; null leaves no name.
    void SetVolumeName(const char* name);

    SelectionStatistics statistics;
    u8 hostBlock[kHostBlockBytes] = {};
    // Absolute sector of cluster 2.
    u64 dataStartSector = 0;
    u32 sectorsPerCluster = 0;
    u32 fileSystemType = kNoFileSystem;
    std::unique_ptr<char[]> volumeName;
    u32 volumeNameLength = 0;
    u32 hostWords[6] = {0, 0, 0, 56, 35, 0};
    u64 hostData4 = 0;
    u64 hostData5 = 0;
    // Owned. Within the library only Load fills it.
    std::vector<std::unique_ptr<CFileSystemNode>> subFileSystems;
    // For the host; the library never locks it.
    std::mutex lock;
    u8 hostByte0 = 0;
    // In a copy made by Clone: the node it was copied from.
    CFileSystemNode* source = nullptr;
    u8 hostByte1 = 0;
    u8 hostByte2 = '*';
};

// The name a copied file-system node's properties get for `type`; null above 10.
FATSIFT_API const char* FileSystemTypeName(u32 type);

}  // namespace fatsift
