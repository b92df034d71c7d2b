#include "host/volume_tree.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "fatsift/file_properties.h"

namespace fatsift {

namespace {

std::vector<DataRun> RunsOf(const IFileProperties& properties) {
    const std::unique_ptr<IDataRunList> list(properties.CreateRunList());
    return list != nullptr ? list->Runs() : std::vector<DataRun>{};
}

// The searches make exactly this class: comparing the type first spares most entries the
// cost of a dynamic_cast.
[[gnu::always_inline]] inline const CFATFileProperties* FatPropertiesOf(
    const IFileProperties& properties) {
    return typeid(properties) == typeid(CFATFileProperties)
               ? static_cast<const CFATFileProperties*>(&properties)
               : dynamic_cast<const CFATFileProperties*>(&properties);
}

// Fills `entry`, new, with what `node` reports: built in place, an entry is not moved.
void Describe(const CFileNode& node, TreeContents contents, TreeEntry& entry) {
    entry.node = &node;
    entry.name = node.DisplayName();
    entry.directory = node.IsDirectory();
    if (const IFileProperties* properties = node.properties) {
        entry.size = properties->GetSize();
        entry.attributes = properties->GetAttributes();
        entry.stateFlags = properties->GetStateFlags();
        entry.firstCluster = properties->GetFirstCluster();
        entry.created = properties->GetCreationTime();
        entry.modified = properties->GetLastWriteTime();
        entry.accessed = properties->GetLastAccessTime();
        entry.deleted = (entry.stateFlags & kStateDeleted) != 0;
        entry.generated = (entry.stateFlags & kStateSynthetic) != 0;
        entry.nameRepaired = (entry.stateFlags & kStateNameRepaired) != 0;
        entry.clusterRevised = (entry.stateFlags & kStateClusterRevised) != 0;
        if (const CFATFileProperties* fat = FatPropertiesOf(*properties)) {
            entry.damage = fat->GetChainDamage();
            entry.clusterUse = fat->GetClusterUse();
        }
        if (contents.runs && !entry.directory) {
            entry.runs = RunsOf(*properties);
        }
    }
}

// The most nodes a tree reserves room for before it has seen them: a count given by the caller
// is a hint, and beyond this the storage grows as the nodes come.
constexpr std::size_t kMostNodesReserved = std::size_t{1} << 20;

bool IsPlaced(const TreeEntry& entry) {
    return entry.root || entry.depth > 0;
}

// What goes before '/' and a child's name in the child's path: "" below the root.
std::string_view ChildPathPrefix(const TreeEntry& folder) {
    return folder.root ? std::string_view() : std::string_view(folder.folderPath);
}

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares the names with ASCII letters folded to lower case: <0, 0 or >0.
int CompareFolded(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (true) {
        // Equal bytes fold alike: only where the bytes differ is folding needed.
        i = static_cast<std::size_t>(
            std::mismatch(a.begin() + i, a.begin() + common, b.begin() + i).first - a.begin());
        if (i == common) {
            break;
        }
        const char x = FoldAscii(a[i]);
        const char y = FoldAscii(b[i]);
        if (x != y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        }
        ++i;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// `prefix`, '/' and `name`, in one allocation.
std::string Joined(std::string_view prefix, std::string_view name) {
    std::string joined;
    joined.reserve(prefix.size() + 1 + name.size());
    joined.append(prefix).append(1, '/').append(name);
    return joined;
}

// Folders first, then names without regard to ASCII case, then bytes, then live first.
bool ListsBefore(const TreeEntry* a, const TreeEntry* b) {
    if (a->unplaced != b->unplaced) {
        return b->unplaced;
    }
    if (a->directory != b->directory) {
        return a->directory;
    }
    if (const int folded = CompareFolded(a->name, b->name); folded != 0) {
        return folded < 0;
    }
    if (const int bytes = a->name.compare(b->name); bytes != 0) {
        return bytes < 0;
    }
    return !a->deleted && b->deleted;
}

// A child with what ListsBefore looks at first packed in two numbers, so that most
// comparisons need not reach the entry: its group (folders, files, the unplaced folder) in the
// top byte, then the first fifteen bytes of its name with ASCII letters folded, padded with
// zeros (names hold no NUL). Keys compare as the groups and then the folded names do, as far
// as they reach; fifteen bytes tell apart most names of a folder that share a long prefix.
struct SortedChild {
    u64 key = 0;
    u64 more = 0;
    TreeEntry* entry = nullptr;
};

// Up to eight bytes of `name` from `at` on, folded, in order from the top byte down.
u64 FoldedBytes(std::string_view name, std::size_t at, std::size_t count, u64 start) {
    u64 key = start;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = i < name.size() ? FoldAscii(name[i]) : '\0';
        key = key << 8 | static_cast<unsigned char>(c);
    }
    return key;
}

SortedChild SortKeyOf(TreeEntry* entry) {
    const u64 group = entry->unplaced ? 2 : (entry->directory ? 0 : 1);
    return {FoldedBytes(entry->name, 0, 7, group), FoldedBytes(entry->name, 7, 8, 0), entry};
}

// The order of ListsBefore.
bool SortsBefore(const SortedChild& a, const SortedChild& b) {
    if (a.key != b.key) {
        return a.key < b.key;
    }
    if (a.more != b.more) {
        return a.more < b.more;
    }
    return ListsBefore(a.entry, b.entry);
}

// Sorts `children` by ListsBefore, keeping the order of equals.
void SortChildren(std::vector<TreeEntry*>& children, std::vector<SortedChild>& scratch) {
    if (children.size() < 2) {
        return;
    }
    scratch.clear();
    std::transform(children.begin(), children.end(), std::back_inserter(scratch), SortKeyOf);
    std::stable_sort(scratch.begin(), scratch.end(), SortsBefore);
    std::transform(scratch.begin(), scratch.end(), children.begin(),
                   [](const SortedChild& key) { return key.entry; });
}

}  // namespace

std::string TreeEntry::Path() const {
    if (directory || parent == nullptr) {
        return folderPath;
    }
    return Joined(ChildPathPrefix(*parent), name);
}

bool TreeEntry::HasPath(std::string_view path) const {
    if (directory || parent == nullptr) {
        return folderPath == path;
    }
    const std::string_view prefix = ChildPathPrefix(*parent);
    return path.size() == prefix.size() + 1 + name.size() && path.starts_with(prefix) &&
           path[prefix.size()] == '/' && path.ends_with(name);
}

std::string_view TreeEntry::ShortName() const {
    const IFileProperties* properties = node != nullptr ? node->properties : nullptr;
    if (properties == nullptr) {
        return {};
    }
    const CFATFileProperties* fat = FatPropertiesOf(*properties);
    return fat != nullptr ? fat->GetShortName() : std::string_view();
}

VolumeTree::VolumeTree() : VolumeTree(nullptr, {}) {}

VolumeTree::VolumeTree(std::unique_ptr<CFileSystemNode> root,
                       std::vector<std::unique_ptr<CFileNode>> nodes, TreeContents contents)
    : VolumeTree(std::move(root), contents, nodes.size()) {
    for (std::unique_ptr<CFileNode>& node : nodes) {
        if (node != nullptr) {
            const u64 parentId = node->parentId;
            AddNode(std::move(node), parentId, contents);
        }
    }
    Finish();
}

VolumeTree::VolumeTree(std::unique_ptr<CFileSystemNode> root, TreeContents contents,
                       std::size_t expectedNodes)
    : rootNode_(std::move(root)) {
    // The root, every node and the unplaced folder.
    entries_.reserve(expectedNodes + 2);
    ownedNodes_.reserve(expectedNodes);
    parentIds_.reserve(expectedNodes);
    if (rootNode_ != nullptr) {
        Describe(*rootNode_, contents, entries_.emplace_back());
        rootNode_->GetClusterGeometry(&dataStartSector_, &sectorsPerCluster_);
        fileSystemType_ = rootNode_->GetFileSystemType();
        if (rootNode_->volumeName != nullptr) {
            label_.assign(rootNode_->volumeName.get(), rootNode_->volumeNameLength);
        }
    } else {
        entries_.emplace_back();
    }
    TreeEntry& rootEntry = mutableRoot();
    rootEntry.root = true;
    rootEntry.directory = true;
    rootEntry.folderPath = "/";
}

VolumeTree VolumeTree::FromLinkedRoot(std::unique_ptr<CFileSystemNode> root, TreeContents contents,
                                      std::size_t expectedNodes) {
    VolumeTree tree(std::move(root), contents, std::min(expectedNodes, kMostNodesReserved));
    if (tree.rootNode_ != nullptr) {
        tree.DetachAndAddBelowRoot(contents);
    }
    tree.Finish();
    return tree;
}

inline void VolumeTree::AddNode(std::unique_ptr<CFileNode> node, u64 parentId,
                                TreeContents contents) {
    ownedNodes_.push_back(std::move(node));
    Describe(*ownedNodes_.back(), contents, entries_.emplace_back());
    parentIds_.push_back(parentId);
}

void VolumeTree::DetachAndAddBelowRoot(TreeContents contents) {
    CFileSystemNode& root = *rootNode_;
    // A node reached is marked in hostData3, a host word the library leaves alone, with a
    // value of this walk alone: the root's address.
    const u64 mark = reinterpret_cast<std::uintptr_t>(&root);
    root.hostData3 = mark;
    root.id = 0;
    // The folders still to walk, in the order reached.
    std::vector<CFileNode*> folders{&root};
    u64 nextFolderId = 1;
    for (std::size_t next = 0; next < folders.size(); ++next) {
        CFileNode* folder = folders[next];
        CFileNode* child = folder->firstChild;
        folder->firstChild = nullptr;
        while (child != nullptr) {
            CFileNode* following = child->nextSibling;
            if (child->hostData3 != mark) {
                child->hostData3 = mark;
                child->parent = nullptr;
                child->nextSibling = nullptr;
                child->savedNext = nullptr;
                child->parentId = folder->id;
                // A file with nodes below it is walked too, so that each is owned once; the
                // tree shows them as unplaced.
                if (child->IsDirectory() || child->firstChild != nullptr) {
                    child->id = nextFolderId++;
                    folders.push_back(child);
                } else {
                    child->id = ~u64{0};
                }
                AddNode(std::unique_ptr<CFileNode>(child), folder->id, contents);
            }
            child = following;
        }
    }
}

void VolumeTree::Finish() {
    // Entries point at each other from here on: the unplaced folder must fit without moving.
    if (entries_.capacity() < entries_.size() + 1) {
        entries_.reserve(entries_.size() + 1);
    }
    GatherNames();
    Link(parentIds_);
    AssignPathsAndSort();
    parentIds_ = {};
}

VolumeTree::VolumeTree(VolumeTree&&) noexcept = default;
VolumeTree& VolumeTree::operator=(VolumeTree&&) noexcept = default;
VolumeTree::~VolumeTree() = default;

void VolumeTree::GatherNames() {
    std::size_t total = 0;
    for (const TreeEntry& entry : entries_) {
        total += entry.name.size();
    }
    names_.resize(total);
    char* next = names_.data();
    for (TreeEntry& entry : entries_) {
        const std::size_t length = entry.name.size();
        std::copy_n(entry.name.data(), length, next);
        entry.name = std::string_view(next, length);
        next += length;
    }
}

void VolumeTree::Link(std::span<const u64> parentIds) {
    const std::span<TreeEntry> reported = std::span(entries_).subspan(1);
    std::unordered_map<u64, TreeEntry*> folders;
    if (rootNode_ != nullptr) {
        folders[0] = &mutableRoot();
    }
    for (TreeEntry& entry : reported) {
        if (entry.directory) {
            folders.emplace(entry.node->id, &entry);
        }
    }
    for (std::size_t i = 0; i < reported.size(); ++i) {
        TreeEntry& entry = reported[i];
        const auto folder = folders.find(parentIds[i]);
        if (folder != folders.end() && folder->second != &entry) {
            entry.parent = folder->second;
            folder->second->children.push_back(&entry);
        }
    }
}

void VolumeTree::AssignPathsAndSort() {
    // Breadth first from the root: what is reached is placed; the rest is unplaced.
    order_.reserve(entries_.capacity());
    PlaceBelow(mutableRoot());

    std::vector<TreeEntry*> unplaced;
    for (TreeEntry& entry : std::span(entries_).subspan(1)) {
        if (!IsPlaced(entry)) {
            unplaced.push_back(&entry);
        }
    }
    unplacedCount_ = unplaced.size();
    if (!unplaced.empty()) {
        // Within the capacity reserved: no entry moves.
        TreeEntry& folder = entries_.emplace_back();
        folder.name = kUnplacedFolderName;
        folder.folderPath = Joined(ChildPathPrefix(mutableRoot()), folder.name);
        folder.directory = true;
        folder.unplaced = true;
        folder.parent = &mutableRoot();
        folder.depth = 1;
        mutableRoot().children.push_back(&folder);
        order_.push_back(&folder);
        // Entries whose folder is missing head the unplaced folder with their subtrees. What
        // remains hangs in a loop of folders or too deep: the first of it reported is cut from
        // its folder, again and again.
        for (const bool cut : {false, true}) {
            for (TreeEntry* entry : unplaced) {
                if (IsPlaced(*entry) || (!cut && entry->parent != nullptr)) {
                    continue;
                }
                entry->inDeleted = entry->deleted;
                if (TreeEntry* old = entry->parent; old != nullptr) {
                    entry->inDeleted = entry->inDeleted || old->inDeleted;
                    std::erase(old->children, entry);
                }
                entry->parent = &folder;
                folder.children.push_back(entry);
                if (entry->directory) {
                    entry->folderPath = Joined(folder.folderPath, entry->name);
                }
                entry->depth = folder.depth + 1;
                PlaceBelow(*entry);
            }
        }
    }

    std::vector<SortedChild> scratch;
    for (TreeEntry& entry : entries_) {
        SortChildren(entry.children, scratch);
    }
    MarkFoldersLeadingToDeleted();
}

void VolumeTree::PlaceBelow(TreeEntry& top) {
    // order_ from `top` on is the queue: each entry placed joins it after its folder.
    std::size_t next = order_.size();
    order_.push_back(&top);
    while (next < order_.size()) {
        TreeEntry* folder = order_[next++];
        if (folder->children.empty() || folder->depth >= kMaxTreeDepth) {
            continue;
        }
        for (TreeEntry* child : folder->children) {
            if (!IsPlaced(*child)) {
                if (child->directory) {
                    child->folderPath = Joined(ChildPathPrefix(*folder), child->name);
                }
                child->depth = folder->depth + 1;
                child->inDeleted = child->deleted || folder->inDeleted;
                order_.push_back(child);
            }
        }
    }
}

void VolumeTree::MarkFoldersLeadingToDeleted() {
    // Children come after their parents in order_, so one pass from the end suffices.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
        const TreeEntry* entry = *it;
        if ((entry->inDeleted || entry->leadsToDeleted) && entry->parent != nullptr) {
            entry->parent->leadsToDeleted = true;
        }
    }
}

const TreeEntry* VolumeTree::Find(std::string_view path) const {
    for (const TreeEntry& entry : entries_) {
        if (entry.HasPath(path)) {
            return &entry;
        }
    }
    return nullptr;
}

bool IsListed(const TreeEntry& entry, EntryFilter filter) {
    if (entry.root) {
        return true;
    }
    switch (filter) {
        case EntryFilter::kAll:
            return true;
        case EntryFilter::kDeleted:
            return entry.inDeleted || entry.leadsToDeleted;
        case EntryFilter::kLive:
            return !entry.inDeleted;
    }
    return true;
}

std::vector<std::string> FolderNames(const TreeEntry& entry) {
    std::vector<std::string> names;
    for (const TreeEntry* folder = entry.parent; folder != nullptr && !folder->root;
         folder = folder->parent) {
        names.emplace_back(folder->name);
    }
    std::reverse(names.begin(), names.end());
    return names;
}

}  // namespace fatsift
