// Nodes built by hand as a quick search reports them (detached copies with ids and parent
// ids), for tests of what hosts make of them. Header only: the node classes come from
// whichever copy of the library the test links.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/types.h"

namespace fatsift::testing {

struct NodeSpec {
    std::string name;
    u64 id = 0;
    u64 parentId = 0;
    bool folder = false;
    bool deleted = false;
    u64 size = 0;
    std::vector<DataRun> runs = {};
    u16 extraAttributes = 0;
    u64 created = 0;
    u64 modified = 0;
    u64 accessed = 0;
    u8 extraState = 0;
};

inline std::unique_ptr<CFileNode> MakeNode(const NodeSpec& spec) {
    auto node = std::make_unique<CFileNode>();
    auto* properties = new CFATFileProperties;
    properties->SetName(spec.name.c_str());
    properties->SetSize(spec.size);
    properties->SetAttributes(static_cast<u16>(
        (spec.folder ? kAttributeDirectory : kAttributeArchive) | spec.extraAttributes));
    properties->SetStateFlags(
        static_cast<u8>((spec.deleted ? kStateDeleted : 0) | spec.extraState));
    properties->SetFirstCluster(static_cast<u32>(spec.id));
    properties->SetCreationTime(spec.created);
    properties->SetLastWriteTime(spec.modified);
    properties->SetLastAccessTime(spec.accessed);
    if (!spec.runs.empty()) {
        auto* list = new CFATDataRunList;
        for (const DataRun& run : spec.runs) {
            list->AddRun(run);
        }
        properties->AttachRunList(list);
    }
    node->SetProperties(properties);
    node->id = spec.id;
    node->parentId = spec.parentId;
    return node;
}

// A FAT32 root with id 0, its label, and cluster 2 at `dataStartSector`.
inline std::unique_ptr<CFileSystemNode> MakeRoot(const std::string& label, u64 dataStartSector,
                                                 u32 sectorsPerCluster, u32 type = kFat32) {
    auto root = std::make_unique<CFileSystemNode>();
    auto* properties = new CFATFileProperties;
    properties->SetName(type == kFat32 ? "FAT32" : "FAT16");
    properties->SetAttributes(kAttributeDirectory);
    root->SetProperties(properties);
    root->SetClusterGeometry(dataStartSector, sectorsPerCluster);
    root->SetFileSystemType(type);
    root->SetVolumeName(label.c_str());
    root->id = 0;
    return root;
}

inline std::vector<std::unique_ptr<CFileNode>> MakeNodes(std::initializer_list<NodeSpec> specs) {
    std::vector<std::unique_ptr<CFileNode>> nodes;
    for (const NodeSpec& spec : specs) {
        nodes.push_back(MakeNode(spec));
    }
    return nodes;
}

}  // namespace fatsift::testing
