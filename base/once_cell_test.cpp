#include "base/once_cell.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::base {
namespace {

extern OnceCell<std::string> EARLY;
// Runs before EARLY's own definition below is reached.
[[maybe_unused]] const bool SET_EARLY = EARLY.set("set by an earlier initialiser");
OnceCell<std::string> EARLY;

TEST(OnceCell, AValueSetBeforeTheCellsDefinitionIsKept) {
    ASSERT_TRUE(EARLY.is_set());
    EXPECT_EQ(*EARLY.get(), "set by an earlier initialiser");
    EXPECT_FALSE(EARLY.set("later"));
}

}  // namespace
}  // namespace vantrel::base
