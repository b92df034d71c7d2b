/*
 * Builds the placeholder folder nodes, and tells generated folders and system folders from others.
 * Both makers go through MakeGeneratedFolder, which creates the properties and the node with the
 * deleted and generated bits set; the maker then fills in the ids, and linking is left to the
 * caller. IsGeneratedFolder tests for that same pair of bits.
 */
#include "rebuild/generated_folders.h"

#include <cstdio>
#include <string_view>

#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "util/string_helpers.h"

namespace fatsift {

namespace {

u32& DirFolderCounter() {
    static u32 counter = 0;
    return counter;
}

CFileNode* MakeGeneratedFolder(const char* name, u32 cluster, u32 parentCluster) {
    auto* properties = new CFATFileProperties();
    properties->SetName(name);
    properties->SetAttributes(properties->GetAttributes() | kAttributeDirectory);
    properties->SetStateFlags(kStateDeleted | kStateSynthetic);
    properties->SetFirstCluster(cluster);
    properties->SetParentCluster(parentCluster);
    auto* node = new CFileNode();
    node->SetProperties(properties);
    return node;
}

}  // namespace

CFileNode* MakeDirFolder(u32 cluster, u32 parentCluster) {
    char name[16];
    // The first folder is DIR0, since the counter rises after its value is read. The longest name,
    // DIR4294967295, takes 14 bytes with its terminator and fits.
    std::snprintf(name, sizeof name, "DIR%u", DirFolderCounter()++);
    CFileNode* node = MakeGeneratedFolder(name, cluster, parentCluster);
    node->id = cluster;
    node->parentId = parentCluster;
    return node;
}

CFileNode* MakeLostFolder() {
    CFileNode* node = MakeGeneratedFolder(kLostFolderName, kNoClusterNumber, kNoClusterNumber);
    node->id = kLostFolderId;
    node->parentId = 0;
    return node;
}

u32 NextDirFolderNumber() {
    return DirFolderCounter();
}

bool IsSystemFolder(const CFileNode* node) {
    if (node == nullptr) {
        return false;
    }
    const std::string_view name = node->DisplayName();
    // A quick way out that cannot lose a match: the shortest name below has 25 characters.
    if (name.size() < 10) {
        return false;
    }
    for (const std::string_view system : {"System Volume Information", "AadRecoveryPasswordDelete",
                                          "ClientRecoveryPasswordRotation"}) {
        if (EqualsIgnoringCase(name, system)) {
            return true;
        }
    }
    return false;
}

bool IsGeneratedFolder(const CFileNode* node) {
    if (node == nullptr || node->properties == nullptr) {
        return false;
    }
    const u8 both = kStateDeleted | kStateSynthetic;
    return (node->properties->GetStateFlags() & both) == both;
}

}  // namespace fatsift
