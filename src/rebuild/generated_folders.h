// The folders the tree rebuild makes up: "DIR<n>" for a directory whose own entry was never
// found, and "File Path Lost" for what has no parent at all.
#pragma once

#include "fatsift/types.h"

namespace fatsift {

class CFileNode;

inline constexpr const char* kLostFolderName = "File Path Lost";
// The id of the lost-files folder (the rebuild's folders are keyed by first cluster, which
// never comes this high).
inline constexpr u64 kLostFolderId = 0xFFFFFFFFFFFFFFF1;
inline constexpr u32 kNoClusterNumber = 0xFFFFFFFF;

// A deleted, generated folder named "DIR<n>" for the directory at `cluster` whose ".." names
// `parentCluster`; its id is the cluster, its parentId the parent cluster. <n> is a
// process-wide counter that starts at 0 and is never reset, so that the numbers go on rising
// from one rebuild to the next. Not linked anywhere.
CFileNode* MakeDirFolder(u32 cluster, u32 parentCluster);
// The deleted, generated folder "File Path Lost", not linked anywhere.
CFileNode* MakeLostFolder();
// The number the next "DIR<n>" folder will carry.
u32 NextDirFolderNumber();

// Whether `node` is the folder Windows keeps its system data in, or one of the two recovery
// folders it keeps beside it: its display name is "System Volume Information",
// "AadRecoveryPasswordDelete" or "ClientRecoveryPasswordRotation" in any letter case. False
// for null.
bool IsSystemFolder(const CFileNode* node);

// Whether `node` is a folder the rebuild generated (deleted and generated state bits).
bool IsGeneratedFolder(const CFileNode* node);

}  // namespace fatsift
