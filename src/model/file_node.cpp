/*
 * Keeps the tree of scanned files: linked nodes that share reference-counted properties, and
 * file-system nodes that add geometry, a volume name, nested file systems and selection counters.
 * Geometry and type questions climb the parent links to the owning file-system node and may be
 * answered by one of its nested entries. Saving writes fields in a fixed order that loading
 * repeats, reading a node's own fields in full before it is touched. Toggling a check state walks
 * the subtree, then corrects states and counters up to the root, so those counters must agree with
 * the states beforehand.
 */
#include "fatsift/file_node.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>

#include "util/archive_stream.h"
#include "util/string_helpers.h"

namespace fatsift {
namespace {

constexpr u16 kDirectoryAttribute = 0x10;
constexpr u16 kCompressedAttribute = 0x800;
constexpr u16 kAttribute40 = 0x40;
// hostKind 2 is stored as 4.
constexpr u8 kHostKindStoredAs4 = 2;
// Sub-file-system nodes nest in real archives only a level or two deep; the limit keeps a
// hostile archive from recursing the stack away.
constexpr int kMaxSubFileSystemDepth = 16;

bool Bit(u8 value, u8 bit) {
    return (value & bit) != 0;
}

u8 WithBit(u8 value, u8 bit, bool on) {
    return static_cast<u8>(on ? (value | bit) : (value & ~bit));
}

// Copies by length, so NUL bytes inside survive, and adds a terminator; length 0 gives an empty
// string, not null.
std::unique_ptr<char[]> CopyText(const char* text, std::size_t length) {
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    return copy;
}

// --- Records ---

// What a node record carries, read in full before anything is applied.
struct NodeRecord {
    u64 id = 0;
    u64 parentId = 0;
    bool flags3Bit0 = false;
    bool flagsBit1 = false;
    bool flagsBit0 = false;
    u32 hostValue = 0;
    u16 hostIndex = 0;
    u16 subFileSystemIndex = 0;
    u16 hostCode = 0;
    u8 hostKind = 0;
    bool flagsBit7 = false;
    bool flags2Bit1 = false;
    bool flags2Bit2 = false;
};

// The order and widths here are the archive format and must stay matched with ReadNodeRecord. Bit
// 7 of flags goes out twice, and both copies have to be written for the later fields to line up.
void WriteNodeRecord(const CFileNode& node, ArchiveWriter& out) {
    out.U64(node.id);
    out.U64(node.parentId);
    out.Flag(Bit(node.flags3, 0x01));
    out.Flag(Bit(node.flags, 0x02));
    out.Flag(Bit(node.flags, 0x01));
    out.U32(node.hostValue);
    out.Flag(Bit(node.flags, 0x80));
    out.U16(node.hostIndex);
    out.U16(node.subFileSystemIndex);
    out.U16(node.hostCode);
    // ReadNodeRecord does not map this back, so a node saved with 2 is loaded with 4.
    out.U8(node.hostKind == kHostKindStoredAs4 ? 4 : node.hostKind);
    out.Flag(Bit(node.flags, 0x80));
    out.Flag(Bit(node.flags2, 0x02));
    out.Flag(Bit(node.flags2, 0x04));
}

// Does not report failure itself; the caller checks the reader's ok() before it applies the
// result.
NodeRecord ReadNodeRecord(ArchiveReader& in) {
    NodeRecord r;
    r.id = in.U64();
    r.parentId = in.U64();
    r.flags3Bit0 = in.Flag();
    r.flagsBit1 = in.Flag();
    r.flagsBit0 = in.Flag();
    r.hostValue = in.U32();
    r.flagsBit7 = in.Flag();
    r.hostIndex = in.U16();
    r.subFileSystemIndex = in.U16();
    r.hostCode = in.U16();
    r.hostKind = in.U8();
    r.flagsBit7 = in.Flag();  // the second copy of bit 7 is the one that counts
    r.flags2Bit1 = in.Flag();
    r.flags2Bit2 = in.Flag();
    return r;
}

// Only the bits a record carries are replaced. With flags 0x43 and a record that has bits 0 and 1
// off and bit 7 on, the result is 0xC0: bit 6 stays.
void ApplyNodeRecord(const NodeRecord& r, CFileNode& node) {
    node.id = r.id;
    node.parentId = r.parentId;
    node.flags3 = WithBit(node.flags3, 0x01, r.flags3Bit0);
    node.flags = WithBit(node.flags, 0x02, r.flagsBit1);
    node.flags = WithBit(node.flags, 0x01, r.flagsBit0);
    node.hostValue = r.hostValue;
    node.hostIndex = r.hostIndex;
    node.subFileSystemIndex = r.subFileSystemIndex;
    node.hostCode = r.hostCode;
    node.hostKind = r.hostKind;
    node.flags = WithBit(node.flags, 0x80, r.flagsBit7);
    node.flags2 = WithBit(node.flags2, 0x02, r.flags2Bit1);
    node.flags2 = WithBit(node.flags2, 0x04, r.flags2Bit2);
}

void WriteStatistics(const SelectionStatistics& s, ArchiveWriter& out) {
    // Checked counters are not kept: a loaded tree starts with nothing checked.
    out.U32(s.fileCount);
    // Zeros hold the places of the checked counters, so the eight values still line up with what
    // ReadStatistics expects.
    out.U32(0);
    out.U64(s.totalBytes);
    out.U64(0);
    out.U32(s.compressedFileCount);
    out.U32(0);
    out.U32(s.attribute40FileCount);
    out.U32(0);
}

SelectionStatistics ReadStatistics(ArchiveReader& in) {
    SelectionStatistics s;
    s.fileCount = in.U32();
    s.checkedFileCount = in.U32();
    s.totalBytes = in.U64();
    s.checkedBytes = in.U64();
    s.compressedFileCount = in.U32();
    s.checkedCompressedFileCount = in.U32();
    s.attribute40FileCount = in.U32();
    s.checkedAttribute40FileCount = in.U32();
    return s;
}

void WriteFileSystemRecord(const CFileSystemNode& node, ArchiveWriter& out) {
    WriteNodeRecord(node, out);
    out.U64(node.id);
    WriteStatistics(node.statistics, out);
    out.U64(node.dataStartSector);
    out.U32(node.sectorsPerCluster);
    out.U32(node.fileSystemType);
    // A missing name counts as length 0, whatever volumeNameLength says, so the length written
    // matches the bytes that follow.
    const u32 nameLength = node.volumeName != nullptr ? node.volumeNameLength : 0;
    out.U32(nameLength);
    // The words go out in the order 0, 2, 1, 3, and the read side has to follow the same order.
    out.U32(node.hostWords[0]);
    out.U32(node.hostWords[2]);
    out.U32(node.hostWords[1]);
    out.U32(node.hostWords[3]);
    out.U64(node.hostData4);
    out.U64(node.hostData5);
    out.U8(node.hostByte1);
    out.U8(node.hostByte2);
    if (nameLength > 0) {
        out.Bytes(node.volumeName.get(), nameLength);
    }
    out.U32(static_cast<u32>(node.subFileSystems.size()));
    for (const auto& sub : node.subFileSystems) {
        WriteFileSystemRecord(*sub, out);
    }
}

// Keeps the first `keep` of `length` bytes and reads past the others in small pieces, so a
// hostile length costs no more memory than the kept part.
std::vector<u8> ReadPrefix(ArchiveReader& in, u64 length, std::size_t keep) {
    std::vector<u8> kept = in.Blob(std::min<u64>(length, keep));
    u8 scratch[4096];
    // For length 10000 and keep 100, the 9900 bytes left over are read in pieces of 4096, 4096 and
    // 1708. They must be consumed, because the next field starts right after them.
    for (u64 left = length - std::min<u64>(length, keep); left > 0 && in.ok();) {
        const auto piece = static_cast<std::size_t>(std::min<u64>(left, sizeof scratch));
        in.Bytes(scratch, piece);
        left -= piece;
    }
    return kept;
}

bool ReadFileSystemRecord(ArchiveReader& in, CFileSystemNode& node, int depth) {
    // The root is depth 0, so sixteen nested levels below it are accepted and a seventeenth fails
    // the whole load.
    if (depth > kMaxSubFileSystemDepth) {
        return false;
    }
    const NodeRecord nodeRecord = ReadNodeRecord(in);
    const u64 idAgain = in.U64();
    const SelectionStatistics statistics = ReadStatistics(in);
    const u64 dataStartSector = in.U64();
    const u32 sectorsPerCluster = in.U32();
    const u32 fileSystemType = in.U32();
    const u32 nameLength = in.U32();
    u32 hostWords[4];
    hostWords[0] = in.U32();
    hostWords[2] = in.U32();
    hostWords[1] = in.U32();
    hostWords[3] = in.U32();
    const u64 hostData4 = in.U64();
    const u64 hostData5 = in.U64();
    const u8 hostByte1 = in.U8();
    const u8 hostByte2 = in.U8();
    const std::vector<u8> name = ReadPrefix(in, nameLength, CFileSystemNode::kMaxVolumeNameBytes);
    // Nothing has been stored in the node yet, so a record cut short before this point leaves it
    // as it was. A failure in a nested record further down comes after the node's own fields were
    // set.
    if (!in.ok()) {
        return false;
    }

    ApplyNodeRecord(nodeRecord, node);
    // The id is stored twice; this second copy replaces the one from the node record.
    node.id = idAgain;
    node.statistics = statistics;
    node.dataStartSector = dataStartSector;
    node.sectorsPerCluster = sectorsPerCluster;
    node.fileSystemType = fileSystemType;
    std::copy(std::begin(hostWords), std::end(hostWords), node.hostWords);
    node.hostData4 = hostData4;
    node.hostData5 = hostData5;
    node.hostByte1 = hostByte1;
    node.hostByte2 = hostByte2;
    if (nameLength == 0) {
        node.volumeName.reset();
        node.volumeNameLength = 0;
    } else {
        // Kept as stored (NULs included), within the longest name a node holds.
        const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
        const std::size_t length = Utf8CutLength(text, CFileSystemNode::kMaxVolumeNameBytes);
        node.volumeName = CopyText(text.data(), length);
        node.volumeNameLength = static_cast<u32>(length);
    }

    // One node at a time: a hostile count costs only what the archive delivers.
    const u32 count = in.U32();
    for (u32 i = 0; i < count && in.ok(); ++i) {
        auto sub = std::make_unique<CFileSystemNode>();
        if (!ReadFileSystemRecord(in, *sub, depth + 1)) {
            return false;
        }
        // A nested node joins the list only once it has been read completely, and is appended to
        // the entries already there.
        node.subFileSystems.push_back(std::move(sub));
    }
    return in.ok();
}

// --- Selection ---

struct SelectionWalk {
    SelectionStatistics counts;
    // Zero makes the walk count only and leave the states alone.
    u32 apply = 0;
    CheckState newState = CheckState::Unchecked;
};

// Breadth-first over `start`'s subtree: counts files (with their state before the walk) and,
// with apply set, gives every node with properties the new state.
void WalkSelection(CFileNode* start, SelectionWalk& walk) {
    // A queue instead of recursion keeps deep trees off the call stack. Only children are queued,
    // so siblings of the start node are not visited.
    std::deque<CFileNode*> queue{start};
    while (!queue.empty()) {
        CFileNode* node = queue.front();
        queue.pop_front();
        if (IFileProperties* p = node->properties) {
            // Has to be read before the new state is stored below, or the checked counters would
            // describe the result and AdjustCheckedCounters would subtract the wrong amounts.
            const bool checked = node->checkState == CheckState::Checked;
            const u16 attributes = p->GetAttributes();
            if ((attributes & kDirectoryAttribute) == 0) {
                // A file-system node without the directory attribute adds its size to the bytes
                // but is not counted as a file.
                const bool isFile = node->IsFileSystemNode() == 0;
                const u64 size = p->GetSize();
                SelectionStatistics& c = walk.counts;
                c.fileCount += isFile ? 1 : 0;
                c.totalBytes += size;
                if (checked) {
                    c.checkedFileCount += isFile ? 1 : 0;
                    c.checkedBytes += size;
                }
                if ((attributes & kCompressedAttribute) != 0) {
                    ++c.compressedFileCount;
                    c.checkedCompressedFileCount += checked ? 1 : 0;
                }
                if ((attributes & kAttribute40) != 0) {
                    ++c.attribute40FileCount;
                    c.checkedAttribute40FileCount += checked ? 1 : 0;
                }
            }
            // Nodes without properties keep their state, though their children are still visited.
            if (walk.apply != 0) {
                node->checkState = walk.newState;
            }
        }
        for (CFileNode* child = node->firstChild; child != nullptr; child = child->nextSibling) {
            queue.push_back(child);
        }
    }
}

// Takes what the walk found checked out of the checked counters and, when the subtree is
// now checked, puts all of it in.
void AdjustCheckedCounters(SelectionStatistics& s, const SelectionWalk& walk) {
    // Example: 25 files are checked, 3 of them in a subtree of 10. Checking the subtree gives 25 -
    // 3 + 10 = 32, and unchecking it gives 22, so files that were already checked are not counted
    // twice.
    const SelectionStatistics& w = walk.counts;
    s.checkedFileCount -= w.checkedFileCount;
    s.checkedBytes -= w.checkedBytes;
    s.checkedCompressedFileCount -= w.checkedCompressedFileCount;
    s.checkedAttribute40FileCount -= w.checkedAttribute40FileCount;
    if (walk.newState == CheckState::Checked) {
        s.checkedFileCount += w.fileCount;
        s.checkedBytes += w.totalBytes;
        s.checkedCompressedFileCount += w.compressedFileCount;
        s.checkedAttribute40FileCount += w.attribute40FileCount;
    }
}

void AdjustIfFileSystemNode(CFileNode* node, const SelectionWalk& walk) {
    if (node->IsFileSystemNode() == 0) {
        return;
    }
    if (auto* fileSystem = dynamic_cast<CFileSystemNode*>(node)) {
        AdjustCheckedCounters(fileSystem->statistics, walk);
    }
}

CheckState StateFromChildren(const CFileNode& node) {
    std::size_t children = 0;
    std::size_t checked = 0;
    std::size_t partial = 0;
    for (const CFileNode* child = node.firstChild; child != nullptr; child = child->nextSibling) {
        ++children;
        checked += child->checkState == CheckState::Checked ? 1 : 0;
        partial += child->checkState == CheckState::Partial ? 1 : 0;
    }
    // Tested first so that a node without children is Unchecked; the comparison below would take 0
    // of 0 as Checked.
    if (checked == 0 && partial == 0) {
        return CheckState::Unchecked;
    }
    // Two checked children out of three give Partial, and so does a single partial child.
    return checked == children ? CheckState::Checked : CheckState::Partial;
}

}  // namespace

// Null for a type above kRefs; CFileSystemNode::Clone then gives its copy no properties.
const char* FileSystemTypeName(u32 type) {
    return type <= kRefs ? FileSystemTypeText(type) : nullptr;
}

// --- CFileNode ---

CFileNode::CFileNode() = default;

// Gives back the node's one reference to its properties. The links are only cleared and children
// are not deleted, so whoever takes a tree apart has to free them.
CFileNode::~CFileNode() {
    if (properties != nullptr) {
        properties->ReleaseReference();
        properties = nullptr;
    }
    nameOverride.reset();
    parent = firstChild = nextSibling = savedNext = nullptr;
}

// The copy shares the properties and holds its own reference to them. It starts outside any tree,
// without the name override and with the default check state, and the caller owns it.
CFileNode* CFileNode::Clone() const {
    auto* copy = new CFileNode;
    copy->propertiesTag = propertiesTag;
    if (properties != nullptr) {
        properties->AddReference();
        copy->properties = properties;
    }
    copy->id = id;
    copy->parentId = parentId;
    copy->hostValue = hostValue;
    copy->flags = flags & 0xCF;  // bits 0-3, 6 and 7
    copy->hostData1 = hostData1;
    copy->hostData2 = hostData2;
    copy->hostData3 = hostData3;
    copy->flags3 = flags3;
    copy->subFileSystemIndex = subFileSystemIndex;
    copy->hostIndex = hostIndex;
    // Bit 2 is kept, and bit 0 of the original becomes bit 1 of the copy: 0x05 turns into 0x06,
    // while 0x02 turns into 0.
    copy->flags2 = static_cast<u8>((flags2 & 0x04) | (Bit(flags2, 0x01) ? 0x02 : 0));
    return copy;
}

u32 CFileNode::IsFileSystemNode() const {
    return 0;
}

namespace {

// The node that answers geometry and type questions for `node`: the sub-file-system entry
// its index names, or the owning file-system node itself; null outside any.
const CFileNode* GeometrySource(const CFileNode& node) {
    const CFileNode* owner = node.OwningFileSystemNode();
    if (owner == nullptr) {
        return nullptr;
    }
    if (const auto* fileSystem = dynamic_cast<const CFileSystemNode*>(owner)) {
        const auto& subs = fileSystem->subFileSystems;
        // An index past the end or an empty slot falls back to the owning node itself.
        if (node.subFileSystemIndex < subs.size() && subs[node.subFileSystemIndex] != nullptr) {
            return subs[node.subFileSystemIndex].get();
        }
    }
    return owner;
}

}  // namespace

u32 CFileNode::GetClusterGeometry(u64* dataStartSector, u32* sectorsPerCluster) const {
    if (const CFileNode* source = GeometrySource(*this)) {
        return source->GetClusterGeometry(dataStartSector, sectorsPerCluster);
    }
    if (dataStartSector != nullptr) {
        *dataStartSector = 0;
    }
    if (sectorsPerCluster != nullptr) {
        *sectorsPerCluster = 0;
    }
    return 0;
}

u32 CFileNode::GetFileSystemType() const {
    const CFileNode* source = GeometrySource(*this);
    return source != nullptr ? source->GetFileSystemType() : kNoFileSystem;
}

u32 CFileNode::Save(INodeArchive* archive) const {
    if (archive == nullptr) {
        return 0;
    }
    ArchiveWriter writer(*archive);
    WriteNodeRecord(*this, writer);
    return 1;
}

u32 CFileNode::Load(INodeArchive* archive) {
    if (archive == nullptr) {
        return 0;
    }
    ArchiveReader reader(*archive);
    const NodeRecord record = ReadNodeRecord(reader);
    // A short read leaves the node untouched.
    if (!reader.ok()) {
        return 0;
    }
    ApplyNodeRecord(record, *this);
    return 1;
}

// Children go in at the front, so adding A and then B gives the order B, A. The child must not
// still be linked under another parent, whose list is not updated here, and this node's id must
// already be set because it is copied to parentId.
void CFileNode::AddChild(CFileNode* child) {
    if (child == nullptr) {
        return;
    }
    // Taken before nextSibling is overwritten: the child's earlier sibling if it had one,
    // otherwise the former first child.
    child->savedNext = child->nextSibling != nullptr ? child->nextSibling : firstChild;
    child->parent = this;
    child->nextSibling = firstChild;
    firstChild = child;
    child->parentId = id;
}

bool CFileNode::IsDirectory() const {
    return IsFileSystemNode() != 0 || HasFlag(kNodeFlagForceDirectory) ||
           (properties != nullptr && (properties->GetAttributes() & kDirectoryAttribute) != 0);
}

// No reference is added, so the node takes over the caller's and releases it on replacement or
// destruction.
void CFileNode::SetProperties(IFileProperties* newProperties) {
    // Without this return, the release below could free the very object that is to be kept.
    if (newProperties == properties) {
        return;
    }
    if (properties != nullptr) {
        properties->ReleaseReference();
    }
    properties = newProperties;
}

void CFileNode::SetNameOverride(const char* name) {
    // The copy is made before the old text is released, so the current override may itself be
    // passed in.
    nameOverride = name != nullptr ? CopyText(name, std::strlen(name)) : nullptr;
}

// Never null. The text is borrowed, and that of an override lasts only until the next
// SetNameOverride or the end of the node.
const char* CFileNode::DisplayName() const {
    if (nameOverride != nullptr) {
        return nameOverride.get();
    }
    const char* name = properties != nullptr ? properties->GetName() : nullptr;
    return name != nullptr ? name : "";
}

CFileNode* CFileNode::OwningFileSystemNode() const {
    // Starts at the parent, so a file-system node gets the one above it, never itself.
    for (CFileNode* node = parent; node != nullptr; node = node->parent) {
        if (node->IsFileSystemNode() != 0) {
            return node;
        }
    }
    return nullptr;
}

// --- CFileSystemNode ---

CFileSystemNode::CFileSystemNode() = default;

CFileSystemNode::~CFileSystemNode() {
    volumeName.reset();
    volumeNameLength = 0;
    statistics = {};
    subFileSystems.clear();
}

// Unlike CFileNode::Clone, this does not share the properties: the copy gets a fresh object named
// after the file-system type and marked as a directory, or none when the type has no name or the
// original has no properties.
CFileSystemNode* CFileSystemNode::Clone() const {
    auto* copy = new CFileSystemNode;
    copy->propertiesTag = propertiesTag;
    const char* typeName = FileSystemTypeName(fileSystemType);
    if (properties != nullptr && typeName != nullptr) {
        IFileProperties* fresh = properties->CreateEmpty(propertiesTag);
        if (fresh != nullptr) {
            fresh->SetName(typeName);
            fresh->SetAttributes(kDirectoryAttribute);
        }
        copy->properties = fresh;
    }
    copy->id = id;
    copy->parentId = parentId;
    copy->statistics = statistics;
    std::memcpy(copy->hostBlock, hostBlock, sizeof hostBlock);
    copy->dataStartSector = dataStartSector;
    copy->sectorsPerCluster = sectorsPerCluster;
    copy->fileSystemType = fileSystemType;
    if (volumeName != nullptr) {
        copy->volumeName = CopyText(volumeName.get(), volumeNameLength);
        copy->volumeNameLength = volumeNameLength;
    }
    // Each node owns its sub-file-system nodes, so a copy holds copies of them.
    for (const auto& sub : subFileSystems) {
        // Null entries are copied as null, so that an index into the list still names the same
        // position.
        copy->subFileSystems.emplace_back(sub != nullptr ? sub->Clone() : nullptr);
    }
    std::copy(std::begin(hostWords), std::end(hostWords), copy->hostWords);
    copy->hostData4 = hostData4;
    copy->hostData5 = hostData5;
    copy->hostByte1 = hostByte1;
    copy->hostByte2 = hostByte2;
    copy->flags = flags & 0x80;
    // A plain back pointer that does not keep the original alive. Nested copies point to their own
    // originals.
    copy->source = const_cast<CFileSystemNode*>(this);
    return copy;
}

u32 CFileSystemNode::IsFileSystemNode() const {
    return 1;
}

// Answers from its own fields, which ends the forwarding that starts in
// CFileNode::GetClusterGeometry.
u32 CFileSystemNode::GetClusterGeometry(u64* dataStart, u32* perCluster) const {
    if (dataStart != nullptr) {
        *dataStart = dataStartSector;
    }
    if (perCluster != nullptr) {
        *perCluster = sectorsPerCluster;
    }
    return 1;
}

u32 CFileSystemNode::GetFileSystemType() const {
    return fileSystemType;
}

u32 CFileSystemNode::Save(INodeArchive* archive) const {
    if (archive == nullptr) {
        return 0;
    }
    ArchiveWriter writer(*archive);
    WriteFileSystemRecord(*this, writer);
    return 1;
}

u32 CFileSystemNode::Load(INodeArchive* archive) {
    if (archive == nullptr) {
        return 0;
    }
    ArchiveReader reader(*archive);
    return ReadFileSystemRecord(reader, *this, 0) ? 1 : 0;
}

void CFileSystemNode::SetClusterGeometry(u64 dataStart, u32 perCluster) {
    dataStartSector = dataStart;
    sectorsPerCluster = perCluster;
}

void CFileSystemNode::SetFileSystemType(u32 type) {
    fileSystemType = type;
}

// No size is passed, so the caller's buffer must have room for the whole of hostBlock.
u32 CFileSystemNode::GetHostBlock(void* out) const {
    if (out == nullptr) {
        return 0;
    }
    std::memcpy(out, hostBlock, sizeof hostBlock);
    return 1;
}

u32 CFileSystemNode::SetHostBlock(const void* in) {
    if (in == nullptr) {
        return 0;
    }
    std::memcpy(hostBlock, in, sizeof hostBlock);
    return 1;
}

u32 CFileSystemNode::ToggleCheckState(CFileNode* node, u32 onlySelf) {
    if (node == nullptr) {
        return 0;
    }
    SelectionWalk walk;
    // A Partial node becomes Checked, like an Unchecked one.
    walk.newState =
        node->checkState == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked;
    // Only this one state changes here; the subtree, the ancestors and all counters stay as they
    // were.
    if (onlySelf != 0) {
        node->checkState = walk.newState;
        return 1;
    }
    walk.apply = 1;
    WalkSelection(node, walk);
    AdjustIfFileSystemNode(node, walk);
    // Goes from the bottom up, because an ancestor's state is derived from the child that was
    // updated just before it.
    for (CFileNode* ancestor = node->parent; ancestor != nullptr; ancestor = ancestor->parent) {
        ancestor->checkState = StateFromChildren(*ancestor);
        AdjustIfFileSystemNode(ancestor, walk);
    }
    return 1;
}

// The result 0 can also mean that there is no node or no properties. The last argument is ignored.
u64 CFileSystemNode::ForwardToProperties(CFileNode* node, u32 a, u64) {
    if (node == nullptr || node->properties == nullptr) {
        return 0;
    }
    return node->properties->Query18(a);
}

u32 CFileSystemNode::GetSelectionStatistics(void* out40) const {
    if (out40 == nullptr) {
        return 0;
    }
    std::memcpy(out40, &statistics, sizeof statistics);
    return 1;
}

u32 CFileSystemNode::RecomputeSelectionStatistics() {
    SelectionWalk walk;
    // With apply left at 0 this only counts, so the check states survive and the old counters are
    // replaced as a whole.
    WalkSelection(this, walk);
    statistics = walk.counts;
    return 1;
}

void CFileSystemNode::SetVolumeName(const char* name) {
    // The old name is released before the argument is read, so name must not point to this node's
    // own volumeName.
    volumeName.reset();
    volumeNameLength = 0;
    if (name == nullptr) {
        return;
    }
    // Reads at most one byte past the limit, which is enough to show that a name is too long
    // without scanning all of it.
    const std::string_view text(name, strnlen(name, kMaxVolumeNameBytes + 1));
    const std::size_t length = Utf8CutLength(text, kMaxVolumeNameBytes);
    volumeName = CopyText(name, length);
    volumeNameLength = static_cast<u32>(length);
}

}  // namespace fatsift
