// Small hand-built volumes for the recycle-bin tests: nodes with FAT properties, files placed
// cluster by cluster on an in-memory device, and info records written byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/boot_sector.h"
#include "fatsift/data_run_list.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "model/node_registry.h"
#include "recycle/recycle_bin_mapper.h"
#include "support/memory_device.h"
#include "util/byte_order.h"

namespace fatsift::testing {

// An info record as Windows writes it: version 1 pads the path field to 260 characters,
// version 2 stores the length (terminator included) before the path. Without `terminate` the
// path ends the record with no zero after it.
inline std::vector<u8> InfoRecord(u32 version, u64 itemSize, std::u16string_view path,
                                  bool terminate = true) {
    std::vector<u8> bytes(24, 0);
    StoreLe64(bytes.data(), version);
    StoreLe64(bytes.data() + 8, itemSize);
    StoreLe64(bytes.data() + 16, 0x01D9'0000'0000'0000);
    std::u16string units(path);
    if (terminate) {
        units.push_back(0);
    }
    if (version == 2) {
        bytes.resize(28);
        StoreLe32(bytes.data() + 24, static_cast<u32>(units.size()));
    }
    for (char16_t unit : units) {
        bytes.push_back(static_cast<u8>(unit));
        bytes.push_back(static_cast<u8>(unit >> 8));
    }
    if (version == 1 && bytes.size() < 24 + 520) {
        bytes.resize(24 + 520, 0);
    }
    return bytes;
}

// A volume of 512-byte sectors, data area at sector 8, one sector per cluster, with a root
// node carrying that geometry. Every node made here, every node reachable from the root and
// the registry's nodes are released at the end of the test.
class RecycleVolume : public ::testing::Test {
protected:
    static constexpr u64 kDataStart = 8;
    static constexpr u32 kSectorsPerCluster = 1;
    static constexpr u32 kSectorBytes = 512;

    RecycleVolume() : device_(std::vector<u8>(96 * kSectorBytes, 0), kSectorBytes) {
        CNodeRegistry::Instance().DeleteAll();
        RecycleBinMapper::ResetPathFolderCounter();
        root_ = new CFileSystemNode();
        auto* properties = new CFATFileProperties();
        properties->SetName("FAT32");
        properties->SetAttributes(kAttributeDirectory);
        root_->SetProperties(properties);
        root_->id = 0;
        root_->SetClusterGeometry(kDataStart, kSectorsPerCluster);
        root_->SetFileSystemType(2);
        made_.push_back(root_);
    }

    ~RecycleVolume() override {
        std::set<CFileNode*> all(made_.begin(), made_.end());
        Collect(root_, all);
        for (CFileNode* node : all) {
            if (!CNodeRegistry::Instance().Contains(node)) {
                delete node;
            }
        }
        CNodeRegistry::Instance().DeleteAll();
    }

    // A node with FAT properties; with `parent` it is linked under it.
    CFileNode* Node(std::string_view name, u16 attributes = 0x20, u64 size = 0,
                    CFileNode* parent = nullptr, u64 id = 0) {
        auto* properties = new CFATFileProperties();
        properties->SetName(std::string(name).c_str());
        properties->SetAttributes(attributes);
        properties->SetSize(size);
        auto* node = new CFileNode();
        node->SetProperties(properties);
        node->id = id;
        made_.push_back(node);
        if (parent != nullptr) {
            parent->AddChild(node);
        }
        return node;
    }
    CFileNode* Folder(std::string_view name, CFileNode* parent, u64 id) {
        return Node(name, kAttributeDirectory, 0, parent, id);
    }

    // Writes `bytes` into consecutive clusters from `cluster` on and gives `node` one run
    // over them.
    void PlaceFile(CFileNode* node, u32 cluster, const std::vector<u8>& bytes) {
        const u64 clusterBytes = u64{kSectorBytes} * kSectorsPerCluster;
        const u64 clusters = bytes.empty() ? 1 : (bytes.size() + clusterBytes - 1) / clusterBytes;
        const u64 sector = FirstSectorOfCluster(kDataStart, kSectorsPerCluster, cluster);
        std::copy(bytes.begin(), bytes.end(), device_.bytes().begin() + sector * kSectorBytes);
        auto* runs = new CFATDataRunList();
        runs->AddRun({static_cast<i64>(cluster) - 2, clusters});
        static_cast<CFATFileProperties*>(node->properties)->AttachRunList(runs);
    }

    // An info file node of the record's size, stored at `cluster`.
    CFileNode* InfoFile(std::string_view name, u32 cluster, const std::vector<u8>& record,
                        CFileNode* parent = nullptr) {
        CFileNode* node = Node(name, 0x20, record.size(), parent, cluster);
        PlaceFile(node, cluster, record);
        return node;
    }

    // Every node reachable from `start`; a broken child list does not hang the walk.
    static void Collect(CFileNode* start, std::set<CFileNode*>& out) {
        std::set<CFileNode*> seen;
        std::vector<CFileNode*> stack{start};
        while (!stack.empty()) {
            CFileNode* at = stack.back();
            stack.pop_back();
            if (at == nullptr || !seen.insert(at).second) {
                continue;
            }
            out.insert(at);
            std::set<CFileNode*> listed;
            for (CFileNode* child = at->firstChild; child != nullptr && listed.insert(child).second;
                 child = child->nextSibling) {
                stack.push_back(child);
            }
        }
    }

    MemoryDevice device_;
    CFileSystemNode* root_ = nullptr;
    std::vector<CFileNode*> made_;
};

// The names of a node's children in list order.
inline std::vector<std::string> ChildNames(const CFileNode* node) {
    std::vector<std::string> names;
    for (const CFileNode* child = node->firstChild; child != nullptr && names.size() < 1000;
         child = child->nextSibling) {
        names.emplace_back(child->DisplayName());
    }
    return names;
}

// The child of `node` shown under `name`, or null.
inline CFileNode* ChildNamed(const CFileNode* node, std::string_view name) {
    for (CFileNode* child = node->firstChild; child != nullptr; child = child->nextSibling) {
        if (name == child->DisplayName()) {
            return child;
        }
    }
    return nullptr;
}

}  // namespace fatsift::testing
