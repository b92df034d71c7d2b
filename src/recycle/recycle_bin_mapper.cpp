/*
 * Puts deleted recycle-bin items back where they came from. Reset supplies the reader, volume root
 * and geometry, Offer collects info and data nodes with their parent ids, and Finish pairs the two
 * kinds, reads the path recorded in a paired info file and finds or makes its folders. When
 * QuickSearch() holds, placement only writes parent ids and the nodes go to the sink; otherwise
 * they are linked into the tree, and a node that finds no place goes to the registry. Finish ends
 * by clearing the state, so Reset with a reader must precede the next volume.
 */
#include "recycle/recycle_bin_mapper.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "model/node_registry.h"
#include "platform/unicode.h"
#include "recycle/recycle_bin_file_head.h"
#include "recycle/recycle_bin_info.h"
#include "recycle/recycle_bin_names.h"
#include "recycle/recycle_bin_node_2ui.h"
#include "util/string_helpers.h"

namespace fatsift {
namespace {

// Shared by the whole process and left alone by Reset, so the count carries on from one volume to
// the next until ResetPathFolderCounter.
u64 pathFolderCounter = 0;

// A generated folder may stand in for one made at most this many counter steps before it.
constexpr u64 kFolderReuseWindow = 100;

// A generated id holds the depth within the path above the counter: counter 5 at depth 2 gives
// 0x200000005. Folders of different depths thus lie far apart in foldersById_.
constexpr int kComponentShift = 32;

// Nodes nobody else owns live in the process-wide registry until the searcher is destroyed.
bool OwnedByRegistry(const CFileNode* node) {
    return CNodeRegistry::Instance().Contains(node);
}

void GiveToRegistry(CFileNode* node) {
    CNodeRegistry::Instance().Add(node);
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Only ASCII letters are folded; the bytes of other UTF-8 characters must match exactly.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiUpper(x) == AsciiUpper(y);
           });
}

// A folder name stands for a path part when the two are equal, or when the folder was
// deleted and shows "#" for its lost first byte and the rest agrees.
bool StandsForPart(std::string_view name, std::string_view part) {
    if (name == part) {
        return true;
    }
    return !name.empty() && name[0] == '#' && !part.empty() && name.substr(1) == part.substr(1);
}

// Whether linking `child` under `parent` keeps the tree a tree.
bool CanAdopt(const CFileNode* parent, const CFileNode* child) {
    // The visited set ends the walk even if the parent links already form a loop.
    std::set<const CFileNode*> seen;
    for (const CFileNode* at = parent; at != nullptr && seen.insert(at).second; at = at->parent) {
        if (at == child) {
            return false;
        }
    }
    return true;
}

// The folder part of an item path: everything up to its last '\' (for a path that ends in
// '\', up to the '\' before that one), with '/' read as '\'. Short paths and paths without
// '\' are taken whole.
std::u16string DirectoryOf(std::u16string path) {
    std::replace(path.begin(), path.end(), u'/', u'\\');
    if (path.size() < 4) {
        return path;
    }
    std::size_t cut = path.rfind(u'\\');
    // "C:\a\b.txt" is cut at index 4 and gives "C:\a\". "C:\a\b\" ends in its last '\' at index 6,
    // so the cut moves back to index 4 and the result is the same.
    if (cut == path.size() - 1 && cut > 0) {
        const std::size_t before = path.rfind(u'\\', cut - 1);
        if (before != std::u16string::npos) {
            cut = before;
        }
    }
    return cut == std::u16string::npos ? path : path.substr(0, cut + 1);
}

// The caller gets a raw allocation, and foldersById_ merely points at it. It has to end up as a
// node's child or in the registry; Finish and HandOverAll see to the folders that have no parent.
CFileNode* MakePathFolder(const std::string& name, u64 id, u64 parentId) {
    auto* properties = new CFATFileProperties();
    properties->SetAttributes(kAttributeDirectory);
    properties->SetName(name.c_str());
    properties->SetSize(0);
    properties->SetStateFlags(kStateDeleted);
    auto* folder = new CFileNode();
    folder->SetProperties(properties);
    folder->id = id;
    folder->parentId = parentId;
    return folder;
}

}  // namespace

u64 RecycleBinMapper::PathFolderCounter() {
    return pathFolderCounter;
}

void RecycleBinMapper::ResetPathFolderCounter() {
    pathFolderCounter = 0;
}

void RecycleBinMapper::Reset() {
    Reset(nullptr, nullptr, 0, 0);
}

// Drops the pointers without deleting any node: the sets and maps own nothing. With a null reader
// no info file can be read afterwards, so paths and names are no longer restored.
void RecycleBinMapper::Reset(ISectorReader* reader, CFileSystemNode* volumeRoot,
                             u64 dataStartSector, u32 sectorsPerCluster) {
    reader_ = reader;
    volumeRoot_ = volumeRoot;
    dataStartSector_ = dataStartSector;
    sectorsPerCluster_ = sectorsPerCluster;
    foldersByPath_.clear();
    foldersById_.clear();
    existingFolders_.clear();
    dataNodes_.clear();
    infoNodes_.clear();
    recycleRoot_ = nullptr;
    recordedParent_.clear();
    hashNamedDirs_.clear();
    dirNodes_ = nullptr;
    sink_ = nullptr;
}

bool RecycleBinMapper::Offer(u64 parentId, CFileNode* node) {
    if (node == nullptr) {
        return false;
    }
    // Info is tested first, so a node is never offered as both kinds.
    const bool isInfo = IsRecycleInfo(node);
    return Offer(parentId, node, isInfo, !isInfo && IsRecycleData(node));
}

bool RecycleBinMapper::Offer(u64 parentId, CFileNode* node, bool isInfo, bool isData) {
    if (node == nullptr) {
        return false;
    }
    if (IsRecycleBinName(node->DisplayName())) {
        // The bin's own folder is remembered as the fallback parent but not taken: false tells the
        // caller that the node is not held here. If several are offered, the last one counts.
        recycleRoot_ = node;
        return false;
    }
    if (isInfo) {
        infoNodes_.insert(node);
    } else if (isData) {
        dataNodes_.insert(node);
    } else {
        return false;
    }
    recordedParent_[node] = parentId;
    return true;
}

void RecycleBinMapper::Remove(CFileNode* node) {
    // The entry in recordedParent_ stays until Reset; it is looked up only for nodes still in
    // dataNodes_.
    if (dataNodes_.erase(node) == 0) {
        infoNodes_.erase(node);
    }
}

bool RecycleBinMapper::HoldsData(const CFileNode* node) const {
    return dataNodes_.count(const_cast<CFileNode*>(node)) != 0;
}

bool RecycleBinMapper::HoldsInfo(const CFileNode* node) const {
    return infoNodes_.count(const_cast<CFileNode*>(node)) != 0;
}

std::string RecycleBinMapper::NameOf(CFileNode* node) {
    if (node == nullptr || infoNodes_.empty()) {
        return {};
    }
    // Pairing works on a copy, so infoNodes_ stays complete for Finish.
    RecycleEntryList infos(infoNodes_.begin(), infoNodes_.end());
    const CFileNode* info = PairRecycleFiles(infos, node);
    if (info == nullptr) {
        return {};
    }
    // Renames the node as a side effect, which is why its display name is the answer. If the info
    // file yields no path, the name it already had is returned.
    ReadInfoPath(node, info);
    return node->DisplayName();
}

void RecycleBinMapper::Finish(const DirectoryMap& dirNodes, IRecycleBinNode2UI* sink) {
    dirNodes_ = &dirNodes;
    sink_ = sink;
    // Directories that show '#' for a lost first byte are indexed by that name, for
    // RestoreHashFolder.
    for (const auto& [cluster, dir] : dirNodes) {
        if (dir != nullptr && dir->DisplayName()[0] == '#') {
            hashNamedDirs_.emplace(dir->DisplayName(), dir);
        }
    }

    // PlaceDataNode takes a matched info file out of this list, so one info file serves one data
    // file, and whatever is left at the end found no partner.
    RecycleEntryList infos(infoNodes_.begin(), infoNodes_.end());
    for (CFileNode* data : dataNodes_) {
        if (data != nullptr && !OwnedByRegistry(data)) {
            PlaceDataNode(data, infos);
        }
    }
    // An info file that found its data file is spent: the data file shows what it recorded.
    for (CFileNode* info : infoNodes_) {
        if (std::find(infos.begin(), infos.end(), info) == infos.end()) {
            GiveToRegistry(info);
        }
    }
    infoNodes_ = std::set<CFileNode*>(infos.begin(), infos.end());

    if (QuickSearch()) {
        HandOverAll();
    } else {
        CFileNode* home = recycleRoot_ != nullptr ? recycleRoot_ : volumeRoot_;
        for (CFileNode* info : infoNodes_) {
            if (!OwnedByRegistry(info) && !Place(home, info)) {
                GiveToRegistry(info);
            }
        }
        // A folder without a parent, such as the top of a chain made without a volume root, has no
        // tree to hold it. Folders further down already hang below another one.
        for (const auto& [id, folder] : foldersById_) {
            if (folder->parent == nullptr) {
                GiveToRegistry(folder);
            }
        }
    }
    // Also lets go of the directory map and the sink, which belong to the caller.
    Reset();
}

// Tries the places from best to worst: the folder of the recorded path, the directory the data
// file was found in, then the recycle bin or the volume root, and last the registry. With
// QuickSearch() the parent id is the whole result, so the work ends before any linking.
void RecycleBinMapper::PlaceDataNode(CFileNode* data, RecycleEntryList& infos) {
    if (!QuickSearch()) {
        // A marker that RestoreFromInfo overwrites once it has a folder; the comparison further
        // down relies on it to tell whether the path led anywhere.
        data->parentId = kUnplacedParentId;
    } else if (recycleRoot_ != nullptr) {
        data->parentId = recycleRoot_->id;
    }
    // Only info files are looked up here: a data file never joins the list.
    const CFileNode* info = infos.empty() ? nullptr : TakeRecyclePartner(infos, data);
    if (info != nullptr) {
        RestoreFromInfo(data, info, !QuickSearch());
    } else if (LinkToRecordedParent(data)) {
        return;
    }
    if (QuickSearch()) {
        return;
    }
    if (data->parentId != kUnplacedParentId) {
        if (const auto made = foldersById_.find(data->parentId);
            made != foldersById_.end() && Place(made->second, data)) {
            return;
        }
        // The whole recorded path is still on the volume: the item goes back into it.
        if (const auto live = existingFolders_.find(data->parentId);
            live != existingFolders_.end() && Place(live->second, data)) {
            return;
        }
    }
    // Reached with an info file whose path gave no usable folder. Without an info file this link
    // was already tried above.
    if (info != nullptr && LinkToRecordedParent(data)) {
        return;
    }
    if (!Place(recycleRoot_ != nullptr ? recycleRoot_ : volumeRoot_, data)) {
        GiveToRegistry(data);
    }
}

// Returns false for a null node or when the link would close a cycle, which lets callers go on to
// their next choice.
bool RecycleBinMapper::Place(CFileNode* parent, CFileNode* child) {
    if (parent == nullptr || child == nullptr || !CanAdopt(parent, child)) {
        return false;
    }
    if (QuickSearch()) {
        // The parent is the host's copy here: its child list is not ours to change.
        child->parentId = parent->id;
    } else {
        parent->AddChild(child);
    }
    return true;
}

bool RecycleBinMapper::LinkToRecordedParent(CFileNode* data) {
    if (dirNodes_ == nullptr || dirNodes_->empty()) {
        return false;
    }
    const auto recorded = recordedParent_.find(data);
    if (recorded == recordedParent_.end()) {
        return false;
    }
    // The map is keyed by cluster, and only the low 32 bits of the recorded id are used as the
    // key. Place turns down a null directory.
    const auto dir = dirNodes_->find(static_cast<u32>(recorded->second));
    return dir != dirNodes_->end() && Place(dir->second, data);
}

void RecycleBinMapper::RestoreFromInfo(CFileNode* data, const CFileNode* info, bool link) {
    const std::optional<std::u16string> path = ReadInfoPath(data, info);
    // The data file has already been renamed at this point, so it keeps its recorded name even if
    // the path is too short to give a folder.
    if (!path || path->size() < 3) {
        return;
    }
    RestoreHashFolder(*path);
    const std::u16string dir = DirectoryOf(*path);
    if (dir.size() < 3) {
        return;
    }
    // One FolderChain call per directory: further items from it reuse the result, including a null
    // one, and do not advance the counter again.
    auto [entry, made] = foldersByPath_.try_emplace(dir, nullptr);
    if (made) {
        entry->second = FolderChain(dir, link);
    }
    if (entry->second != nullptr) {
        data->parentId = entry->second->id;
    }
}

std::optional<std::u16string> RecycleBinMapper::ReadInfoPath(CFileNode* data,
                                                             const CFileNode* info) {
    std::array<u8, kFileHeadBytes> head{};
    const std::size_t length =
        ReadFileHead(reader_, info, ClusterGeometry{dataStartSector_, sectorsPerCluster_}, head);
    // Only the bytes that arrived are parsed, not the zeros behind them.
    std::optional<InfoItemPath> item = ExtractItemPath(std::span<const u8>(head.data(), length));
    if (!item) {
        return std::nullopt;
    }
    if (data != nullptr && data->properties != nullptr) {
        data->properties->SetName(item->name.c_str());
        data->properties->SetStateFlags(data->properties->GetStateFlags() | kStateNameRepaired);
    }
    return std::move(item->path);
}

// Repairs a deleted directory that is itself the recycled item. For a path ending in "Work\Docs"
// it looks up "#ocs" and renames that directory to "Docs" if its parent shows "Work", in whatever
// ASCII case. A last part with an extension or of a single byte is passed over.
void RecycleBinMapper::RestoreHashFolder(const std::u16string& path) {
    if (hashNamedDirs_.empty()) {
        return;
    }
    const std::vector<std::string> parts = SplitPath(Utf16ToUtf8(path));
    if (parts.size() < 2) {
        return;
    }
    const std::string& last = parts.back();
    const std::string& previous = parts[parts.size() - 2];
    if (last.size() < 2 || !GetExtension(last).empty()) {
        return;
    }
    const auto found = hashNamedDirs_.find("#" + last.substr(1));
    if (found == hashNamedDirs_.end()) {
        return;
    }
    CFileNode* folder = found->second;
    if (folder->parent != nullptr && EqualsNoCase(folder->parent->DisplayName(), previous)) {
        folder->SetNameOverride(last.c_str());
        if (folder->properties != nullptr) {
            folder->properties->SetName(last.c_str());
            folder->properties->SetStateFlags(folder->properties->GetStateFlags() |
                                              kStateNameRepaired);
        }
    }
}

// Returns the deepest folder of `dir`. Without linking and from counter 0, parts a and b below the
// drive get ids 0x100000001 and 0x200000002. For a and c next, the counter reaches 3,
// ReusableFolder returns the first a, and c is made as 0x200000004 below it.
CFileNode* RecycleBinMapper::FolderChain(const std::u16string& dir, bool link) {
    const std::vector<std::string> parts = SplitPath(Utf16ToUtf8(dir));
    if (parts.size() < 2) {
        return nullptr;
    }
    // One missing part is enough to fail this, and the path is then built from the volume root
    // down.
    if (CFileNode* leaf = FindLivePath(parts)) {
        existingFolders_[leaf->id] = leaf;
        return leaf;
    }
    CFileNode* parent = volumeRoot_;
    u64 previousId = 0;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // Advances for a reused folder too, so the reuse window measures path parts handled, not
        // folders made.
        ++pathFolderCounter;
        const u64 id = pathFolderCounter + (static_cast<u64>(i) << kComponentShift);
        // The parent id a folder made here would get, so that a reused one sits in the same
        // place.
        const u64 parentId = link && parent != nullptr ? parent->id : previousId;
        CFileNode* folder = ReusableFolder(id, parts[i], parentId);
        if (folder == nullptr) {
            folder = MakePathFolder(parts[i], id, previousId);
            foldersById_[id] = folder;
            if (link && parent != nullptr) {
                parent->AddChild(folder);
            }
        }
        parent = folder;
        previousId = folder->id;
    }
    return parent;
}

// Follows the child lists from the volume root, which stands for parts[0], and takes the first
// matching directory at each level without backtracking. A name repaired on the way stays repaired
// even if a later part is not found.
CFileNode* RecycleBinMapper::FindLivePath(const std::vector<std::string>& parts) {
    if (volumeRoot_ == nullptr) {
        return nullptr;
    }
    CFileNode* dir = volumeRoot_;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        CFileNode* match = dir->firstChild;
        while (match != nullptr &&
               !(match->IsDirectory() && StandsForPart(match->DisplayName(), parts[i]))) {
            match = match->nextSibling;
        }
        if (match == nullptr) {
            return nullptr;
        }
        // Gives a deleted folder its lost first character back.
        if (match->properties != nullptr && parts[i] != match->DisplayName()) {
            match->properties->SetName(parts[i].c_str());
            match->properties->SetStateFlags(match->properties->GetStateFlags() |
                                             kStateNameRepaired);
        }
        dir = match;
    }
    return dir;
}

CFileNode* RecycleBinMapper::ReusableFolder(u64 id, const std::string& name, u64 parentId) const {
    // Looks back from the newest id: at counter 150 it considers counters 149 down to 50 of the
    // same depth. The depth is at least 1, so ids exceed 32 bits and the subtraction cannot wrap.
    const auto begin = foldersById_.lower_bound(id - kFolderReuseWindow);
    for (auto at = foldersById_.lower_bound(id); at != begin;) {
        --at;
        const CFileNode* folder = at->second;
        if (folder->DisplayName() == name && folder->parentId == parentId) {
            return at->second;
        }
    }
    return nullptr;
}

void RecycleBinMapper::HandOverAll() {
    const auto handOver = [this](CFileNode* node) {
        // Registry membership doubles as the mark for nodes already dealt with, so none of them
        // reaches the sink twice.
        if (node != nullptr && !OwnedByRegistry(node)) {
            sink_->HandOverNode(node);
            GiveToRegistry(node);
        }
    };
    for (CFileNode* data : dataNodes_) {
        handOver(data);
    }
    for (CFileNode* info : infoNodes_) {
        handOver(info);
    }
    for (const auto& [id, folder] : foldersById_) {
        handOver(folder);
    }
    dataNodes_.clear();
    infoNodes_.clear();
}

}  // namespace fatsift
