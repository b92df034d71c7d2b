/*
 * Checks which pairs of extension and header kind count as executable: an extension must equal a
 * whole listed one, and the kind must be 0 or kAnyHeaderKind.
 */
#include "entry/executable_extension.h"

#include <gtest/gtest.h>

namespace fatsift {
namespace {

TEST(ExecutableExtension, MatchesWholeListedExtensionsOfKindZero) {
    struct Case {
        const char* extension;
        int kind;
        bool expected;
    };
    // A substring search of a list such as "exe;dll" would accept "xe", so these cases demand a
    // whole match.
    const Case cases[] = {
        {"dll", 0, true},
        {"com", kAnyHeaderKind, true},
        {"exe", 0, true},
        {"ocx", 0, true},
        {"sys", kAnyHeaderKind, true},
        {"txt", 0, false},
        {"txt", -1, false},
        {"exe", 1, false},
        {"exe", -2, false},
        {"xe", 0, false},
        {"exe;dll", 0, false},
        {"", 0, false},
        {"", kAnyHeaderKind, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsExecutableExtension(c.extension, c.kind), c.expected)
            << '"' << c.extension << "\" kind " << c.kind;
    }
}

}  // namespace
}  // namespace fatsift
