/*
 * Compares each pair from a table of path spellings, in both orders, to hold same_path to the
 * answer of base::paths_equal.
 */
#include "core/app/path_walk.h"

#include <gtest/gtest.h>

#include "base/path_compare.h"

namespace vantrel::core::app {
namespace {

TEST(PathWalk, AgreesWithTheComponentComparison) {
    const char* paths[] = {"/a/b.mov", "/a//b.mov", "/a/./b.mov", "/a/b.mov/", "a/b.mov", "./a/b.mov",
                           "./a/./b.mov", "/A/b.mov", "/a/../b.mov", "", "/", ".", "//", "a", "./", "/./a"};
    for (const char* a : paths) {
        for (const char* b : paths) {
            EXPECT_EQ(same_path(std::string_view(a), std::string_view(b)), base::paths_equal(a, b)) << a << " | " << b;
            // Digests are checked for equal paths only, because different paths may collide
            // without breaking the contract.
            if (same_path(std::string_view(a), std::string_view(b))) {
                EXPECT_EQ(path_digest(a), path_digest(b)) << a << " | " << b;
            }
        }
    }
}

}  // namespace
}  // namespace vantrel::core::app
