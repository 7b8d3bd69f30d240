#include "platform/foundation/StandardizedPath.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

TEST(StandardizedPathTest, ResolvesDotSegmentsAndNothingElse) {
    struct Case {
        const char* path;
        const char* standardized;
    } cases[] = {
        {"/Applications/Holvane Camera.app", "/Applications/Holvane Camera.app"},
        {"/Applications/./Holvane Camera.app", "/Applications/Holvane Camera.app"},
        {"/Applications/Utilities/../Holvane Camera.app", "/Applications/Holvane Camera.app"},
        {"/Applications/Holvane Camera.app/.", "/Applications/Holvane Camera.app"},
        {"/Applications/Holvane Camera.app/..", "/Applications"},
        {"/Library/../Applications/Holvane Camera.app/x/..", "/Applications/Holvane Camera.app"},
        // Empty segments are segments: only a dot segment goes.
        {"/Applications//Holvane Camera.app", "/Applications//Holvane Camera.app"},
        {"//Applications/Holvane Camera.app", "//Applications/Holvane Camera.app"},
        {"/a//../b", "/a/b"},
        {"/a/b//.", "/a/b/"},
        // Only the one separator that marks a folder is left off.
        {"/Applications/Holvane Camera.app/", "/Applications/Holvane Camera.app"},
        {"/Applications/Holvane Camera.app//", "/Applications/Holvane Camera.app/"},
        {"/", "/"},
        // Nothing lies above the root.
        {"/..", "/"},
        {"/../Applications", "/Applications"},
        {"/./../.", "/"},
        // Names that merely start with dots are names.
        {"/a/..b/.c/...", "/a/..b/.c/..."},
        // A relative path keeps what it cannot resolve.
        {"a/./b/../c", "a/c"},
        {"../a", "../a"},
        {"a/../../b", "../b"},
        {".", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(standardizedPath(c.path), c.standardized) << c.path;
    }
}

}  // namespace
}  // namespace foundation
