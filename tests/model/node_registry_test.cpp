#include "model/node_registry.h"

#include <gtest/gtest.h>

#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"

namespace fatsift {
namespace {

TEST(NodeRegistry, HoldsEachNodeOnceAndDeletesThemAll) {
    CNodeRegistry& registry = CNodeRegistry::Instance();
    registry.DeleteAll();

    auto* properties = new CFATFileProperties();
    auto* node = new CFileNode();
    node->SetProperties(properties);
    CFileNode* copy = node->Clone();  // shares the properties
    EXPECT_EQ(properties->ReferenceCount(), 2u);

    registry.Add(node);
    registry.Add(node);
    registry.Add(copy);
    registry.Add(nullptr);
    EXPECT_EQ(registry.Size(), 2u);
    EXPECT_TRUE(registry.Contains(copy));

    registry.DeleteAll();  // the sanitizer build sees a double delete or a leak here
    EXPECT_EQ(registry.Size(), 0u);
}

}  // namespace
}  // namespace fatsift
