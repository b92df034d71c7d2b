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

// Membership travels with the node, so a copy made of a held node is a node of its own.
TEST(NodeRegistry, ACopyOfAHeldNodeIsNotHeld) {
    CNodeRegistry& registry = CNodeRegistry::Instance();
    registry.DeleteAll();
    auto* node = new CFileNode();
    registry.Add(node);
    CFileNode* copy = node->Clone();
    EXPECT_TRUE(registry.Contains(node));
    EXPECT_FALSE(registry.Contains(copy));
    registry.Add(copy);
    EXPECT_EQ(registry.Size(), 2u);
    registry.DeleteAll();
}

}  // namespace
}  // namespace fatsift
