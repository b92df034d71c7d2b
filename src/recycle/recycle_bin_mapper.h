// Collects the recycle-bin entries a search meets and, when the walk is over, shows each
// recycled item under the name and folder path its info file recorded.
//
// Both searches offer every entry node to the mapper while they decode directories. The
// mapper keeps the "$I" info files and "$R" data files for itself (the caller does not link
// them) and remembers the "$RECYCLE.BIN" folder. `Finish` then pairs them: a data file takes
// the item name of its info file and is placed under the folder the recorded path names, an
// existing folder of the volume when the whole path is there, else a chain of generated
// deleted folders. A data file without an info file goes back where its entry was listed.
//
// The complete search (no sink) links everything into its volume tree. The quick search
// passes its IRecycleBinNode2UI: nodes are then only given their parent ids, never linked,
// and handed over one by one; the mapper puts each handed-over node into CNodeRegistry.
//
// Paths recorded in info files are data: they only ever become node names.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fatsift/types.h"
#include "recycle/recycle_bin_pairing.h"

namespace fatsift {

class CFileNode;
class CFileSystemNode;
class IRecycleBinNode2UI;
class ISectorReader;

class RecycleBinMapper {
public:
    // Directory nodes by first cluster (the tree builder's map, or the quick search's map of
    // reported folders).
    using DirectoryMap = std::map<u32, CFileNode*>;

    // The parent id a data file of the complete search carries until it has found its place.
    static constexpr u64 kUnplacedParentId = 0xFFFFFFFFFFFFFFFD;

    RecycleBinMapper() = default;
    RecycleBinMapper(const RecycleBinMapper&) = delete;
    RecycleBinMapper& operator=(const RecycleBinMapper&) = delete;

    // Forgets every node and the volume it was bound to.
    void Reset();
    // Forgets every node and binds the mapper to a volume: the device that info files are read
    // from, the root being built (may be null) and the cluster geometry.
    void Reset(ISectorReader* reader, CFileSystemNode* volumeRoot, u64 dataStartSector,
               u32 sectorsPerCluster);

    // Offers an entry node listed by the directory with id `parentId`. An info or data file is
    // kept (true: the caller must not link it); a node named "$RECYCLE.BIN" in any case
    // becomes the recycle-bin folder and, like anything else, is left to the caller (false).
    bool Offer(u64 parentId, CFileNode* node);
    // The same for a node whose IsRecycleInfo and IsRecycleData the caller has found already.
    bool Offer(u64 parentId, CFileNode* node, bool isInfo, bool isData);
    // Takes a node out of the kept data files, or else out of the kept info files.
    void Remove(CFileNode* node);
    // The name a kept data file takes from its info file: pairs it with one of the kept info
    // files, renames its properties to the recorded item name and answers its display name.
    // Empty when there is no partner (or no node).
    std::string NameOf(CFileNode* node);

    // Pairs and places every kept data file, then deals with the info files left over, and
    // resets the mapper. `dirNodes` are the directories of the volume by first cluster; `sink`
    // is the quick search's hand-over, null for the complete search. Nodes already in
    // CNodeRegistry are passed over.
    void Finish(const DirectoryMap& dirNodes, IRecycleBinNode2UI* sink);

    bool HoldsData(const CFileNode* node) const;
    bool HoldsInfo(const CFileNode* node) const;
    const std::set<CFileNode*>& DataNodes() const { return dataNodes_; }
    const std::set<CFileNode*>& InfoNodes() const { return infoNodes_; }
    // The "$RECYCLE.BIN" node offered last, or null. The quick search swaps in the copy it
    // reported for it.
    CFileNode* RecycleRoot() const { return recycleRoot_; }
    void SetRecycleRoot(CFileNode* node) { recycleRoot_ = node; }

    // The process-wide counter behind the ids of generated path folders: 0 when the library
    // is loaded, raised once per folder part and never reset by a search.
    static u64 PathFolderCounter();
    // Sets the counter back to 0; for tests.
    static void ResetPathFolderCounter();

private:
    void PlaceDataNode(CFileNode* data, RecycleEntryList& infos);
    void RestoreFromInfo(CFileNode* data, const CFileNode* info, bool link);
    std::optional<std::u16string> ReadInfoPath(CFileNode* data, const CFileNode* info);
    void RestoreHashFolder(const std::u16string& path);
    CFileNode* FolderChain(const std::u16string& dir, bool link);
    CFileNode* FindLivePath(const std::vector<std::string>& parts);
    // The latest generated folder made at most 100 counter steps before `id` that is shown as
    // `name` and has `parentId`, so that items of neighbouring paths share their folders.
    CFileNode* ReusableFolder(u64 id, const std::string& name, u64 parentId) const;
    bool LinkToRecordedParent(CFileNode* data);
    // Puts `child` under `parent`: linked in the complete search, by parent id in the quick one.
    bool Place(CFileNode* parent, CFileNode* child);
    void HandOverAll();
    bool QuickSearch() const { return sink_ != nullptr; }

    ISectorReader* reader_ = nullptr;
    CFileSystemNode* volumeRoot_ = nullptr;
    u64 dataStartSector_ = 0;
    u32 sectorsPerCluster_ = 0;
    // Leaf folder made or found for each directory path (null when none could be).
    std::map<std::u16string, CFileNode*> foldersByPath_;
    // Generated path folders by id; the keys are also the ids open to reuse.
    std::map<u64, CFileNode*> foldersById_;
    // Live folders that matched a whole directory path, by id.
    std::map<u64, CFileNode*> existingFolders_;
    std::set<CFileNode*> dataNodes_;
    std::set<CFileNode*> infoNodes_;
    CFileNode* recycleRoot_ = nullptr;
    // The parent id each kept node was offered with.
    std::map<const CFileNode*, u64> recordedParent_;
    // Directories whose display name begins with "#", by that name (filled by Finish).
    std::map<std::string, CFileNode*> hashNamedDirs_;
    // Set while Finish runs.
    const DirectoryMap* dirNodes_ = nullptr;
    IRecycleBinNode2UI* sink_ = nullptr;
};

}  // namespace fatsift
