// The tree of one volume as a host shows it, rebuilt from the detached copies a quick search
// reports: each node hangs under the folder whose id is its parentId.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/types.h"

namespace fatsift {

// The name of the folder that collects entries whose folder was not reported (or that hang
// in a loop of folders never reaching the root). It is no node of the volume.
inline constexpr std::string_view kUnplacedFolderName = "(unplaced)";

// Entries deeper than this many folders below the root are unplaced too (each cut-off subtree
// starts again under the unplaced folder), which bounds the length of every path.
inline constexpr unsigned kMaxTreeDepth = 128;

struct TreeEntry {
    // What sorting and listing read of every entry comes first, together.

    // Folders first, then by name without regard to ASCII case (then byte order, live before
    // deleted, then the order reported).
    std::vector<TreeEntry*> children;
    // The display name as reported, unchanged. It lies in the tree's own store of names (the
    // unplaced folder's is a constant), so it lasts as long as the tree.
    std::string_view name;
    unsigned depth = 0;  // 0 for the root (and, while the tree is built, for what is not placed)
    bool root = false;
    bool directory = false;
    bool unplaced = false;        // the unplaced folder itself
    bool deleted = false;         // the entry's own state: stateFlags bit 0
    bool inDeleted = false;       // deleted, or below a deleted folder: gone from the live tree
    bool generated = false;       // stateFlags bit 3: a folder the search made up
    bool nameRepaired = false;    // kStateNameRepaired: the name was given back by a rebuild
    bool clusterRevised = false;  // kStateClusterRevised: the first cluster was found by content
    bool leadsToDeleted = false;  // a folder with an entry gone from the live tree below it
    u8 stateFlags = 0;
    // What the walk of a live file's chain found wrong with it.
    ChainDamage damage = ChainDamage::kNone;
    u16 attributes = 0;
    u32 firstCluster = 0;
    u64 size = 0;
    // What the table says now of a deleted file's clusters (nothing checked: not known).
    ClusterUse clusterUse;
    // FILETIME values as the volume stores them (local wall-clock time); 0 when not stored.
    u64 created = 0;
    u64 modified = 0;
    u64 accessed = 0;

    // The reported node; null for the root of an empty tree and for the unplaced folder.
    const CFileNode* node = nullptr;
    TreeEntry* parent = nullptr;
    // A folder's path ("/" for the root, "/Documents" below it); empty for files, whose path
    // Path() builds when asked.
    std::string folderPath;
    // Runs of clusters counted from the data area (start 0 is cluster 2), in file order;
    // none for folders.
    std::vector<DataRun> runs;

    // "/" for the root, "/Documents/notes.txt" below it; unplaced entries lie under
    // "/(unplaced)". Built from the names as they are: a name may hold any byte, '/' too. A
    // file's path is its folder's path, '/' and its name ("" for a file in no folder).
    std::string Path() const;
    // Whether Path() would be `path`, without building it.
    bool HasPath(std::string_view path) const;
    // The 8.3 name of the entry's directory entry, read from its node's properties: "" for
    // entries without one (the root, folders the search made up, the unplaced folder). It
    // lasts as long as the tree.
    std::string_view ShortName() const;
};

// What the table says now of a deleted file's clusters, in short.
enum class ClusterReuse {
    kUnknown,  // nothing checked
    kNone,     // all free
    kSome,     // some of them allocated again
    kAll,      // every one allocated again
};

inline ClusterReuse ReuseOf(const ClusterUse& use) {
    if (use.checked == 0) {
        return ClusterReuse::kUnknown;
    }
    if (use.inUse == 0) {
        return ClusterReuse::kNone;
    }
    return use.inUse < use.checked ? ClusterReuse::kSome : ClusterReuse::kAll;
}

// What the listing shows.
enum class EntryFilter {
    kAll,
    kDeleted,  // entries gone from the live tree, and the folders that lead to them
    kLive,     // entries still in the live tree
};

// What a tree holds of each file beside its place and its properties.
struct TreeContents {
    // Each file's runs in TreeEntry::runs; without them the runs stay empty (decoding them
    // costs a listing that does not show them a good part of its time).
    bool runs = true;
};

// Built once from what a search reported, and owning it.
class VolumeTree {
public:
    VolumeTree();
    // Takes over `root` (null: an empty root named "" stands in, and every node is unplaced)
    // and `nodes`. Folders are found by id: the root has id 0 and wins over any other node
    // claiming 0; otherwise the first folder reported with an id wins.
    VolumeTree(std::unique_ptr<CFileSystemNode> root, std::vector<std::unique_ptr<CFileNode>> nodes,
               TreeContents contents = {});
    // Takes over `root` with every node linked below it by firstChild and nextSibling, and
    // detaches them in the same walk that reads them, breadth first: each node is kept once,
    // where it was first reached (a loop of links is cut there), and is given the folder it
    // hangs in as parentId (the root has id 0, each folder the next number, files ~0). The
    // links between the nodes are cut. `expectedNodes` (how many nodes lie below the root, as
    // far as known) only saves growing the tree's storage.
    static VolumeTree FromLinkedRoot(std::unique_ptr<CFileSystemNode> root,
                                     TreeContents contents = {}, std::size_t expectedNodes = 0);
    VolumeTree(VolumeTree&&) noexcept;
    VolumeTree& operator=(VolumeTree&&) noexcept;
    ~VolumeTree();

    const TreeEntry& root() const { return entries_.front(); }
    // Null when no search root was reported.
    const CFileSystemNode* rootNode() const { return rootNode_.get(); }
    // Every entry but the root, in the order reported (the unplaced folder last).
    std::span<const TreeEntry> entries() const { return std::span(entries_).subspan(1); }
    std::size_t UnplacedCount() const { return unplacedCount_; }
    // Reported nodes other than the root.
    std::size_t NodeCount() const { return ownedNodes_.size(); }

    // The root's geometry: the volume's sector of cluster 2, sectors per cluster (0 and 0
    // without a reported root), its type and its label ("" when it has none).
    u64 dataStartSector() const { return dataStartSector_; }
    u32 sectorsPerCluster() const { return sectorsPerCluster_; }
    u32 fileSystemType() const { return fileSystemType_; }
    const std::string& label() const { return label_; }

    // The first entry at `path`, or null.
    const TreeEntry* Find(std::string_view path) const;

private:
    // The tree of `root` alone, its entry described; nodes are added with AddNode.
    VolumeTree(std::unique_ptr<CFileSystemNode> root, TreeContents contents,
               std::size_t expectedNodes);
    // Takes over `node`, which hangs in the folder with id `parentId`, and describes it.
    void AddNode(std::unique_ptr<CFileNode> node, u64 parentId, TreeContents contents);
    // Links, places and sorts the entries once every node is added.
    void Finish();
    // Detaches every node below the root, breadth first, adding each as it is reached.
    void DetachAndAddBelowRoot(TreeContents contents);
    TreeEntry& mutableRoot() { return entries_.front(); }
    // Hangs each reported entry under its folder; `parentIds` holds their nodes' parentIds.
    void Link(std::span<const u64> parentIds);
    void AssignPathsAndSort();
    // Places `top`'s subtree, breadth first, skipping what is placed already: depths, folder
    // paths and what lies in deleted folders.
    void PlaceBelow(TreeEntry& top);
    void MarkFoldersLeadingToDeleted();
    // Copies the names into names_, in the order reported, and points the entries at them.
    void GatherNames();

    std::unique_ptr<CFileSystemNode> rootNode_;
    std::vector<std::unique_ptr<CFileNode>> ownedNodes_;
    // The root first, then the entries of the nodes, then the unplaced folder when there is
    // one. Reserved for all of them at once: entries point at each other, so it never grows.
    std::vector<TreeEntry> entries_;
    // Every entry's name, one after the other: the names of a folder's entries lie together
    // instead of among the nodes, which makes sorting and listing them cheaper. Sized once, it
    // never grows (and a vector keeps its bytes in place when the tree moves).
    std::vector<char> names_;
    // Every entry, parents before their children.
    std::vector<TreeEntry*> order_;
    // The parentId of each added node, in the order added (Finish frees it).
    std::vector<u64> parentIds_;
    std::size_t unplacedCount_ = 0;
    u64 dataStartSector_ = 0;
    u32 sectorsPerCluster_ = 0;
    u32 fileSystemType_ = kNoFileSystem;
    std::string label_;
};

// Whether `entry` belongs to a listing with `filter`: the root always; for kDeleted an entry
// gone from the live tree or a folder with such an entry below it; for kLive an entry still
// in the live tree.
bool IsListed(const TreeEntry& entry, EntryFilter filter);

// The names of the folders from the root down to `entry`'s parent (the root excluded; the
// unplaced folder included).
std::vector<std::string> FolderNames(const TreeEntry& entry);

}  // namespace fatsift
