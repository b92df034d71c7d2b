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

struct NodeShape {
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
    std::string shortName = {};  // none when empty
};

inline std::unique_ptr<CFileNode> MakeNode(const NodeShape& shape) {
    auto node = std::make_unique<CFileNode>();
    auto* properties = new CFATFileProperties;
    properties->SetName(shape.name.c_str());
    properties->SetSize(shape.size);
    properties->SetAttributes(static_cast<u16>(
        (shape.folder ? kAttributeDirectory : kAttributeArchive) | shape.extraAttributes));
    properties->SetStateFlags(
        static_cast<u8>((shape.deleted ? kStateDeleted : 0) | shape.extraState));
    properties->SetFirstCluster(static_cast<u32>(shape.id));
    properties->SetCreationTime(shape.created);
    properties->SetLastWriteTime(shape.modified);
    properties->SetLastAccessTime(shape.accessed);
    properties->SetShortName(shape.shortName);
    if (!shape.runs.empty()) {
        auto* list = new CFATDataRunList;
        for (const DataRun& run : shape.runs) {
            list->AddRun(run);
        }
        properties->AttachRunList(list);
    }
    node->SetProperties(properties);
    node->id = shape.id;
    node->parentId = shape.parentId;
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

inline std::vector<std::unique_ptr<CFileNode>> MakeNodes(std::initializer_list<NodeShape> shapes) {
    std::vector<std::unique_ptr<CFileNode>> nodes;
    for (const NodeShape& shape : shapes) {
        nodes.push_back(MakeNode(shape));
    }
    return nodes;
}

}  // namespace fatsift::testing
