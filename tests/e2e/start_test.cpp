/*
 * Runs the real program once for its version.
 */
#include <gtest/gtest.h>

#include "run_program.h"

namespace vantrel::e2e {
namespace {

// Searching from 0 matches only a prefix, so any version number passes.
TEST(Program, PrintsVersion) {
    RunResult r = run_vantrel({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("vantrel ", 0), 0u) << r.out;
}

}  // namespace
}  // namespace vantrel::e2e
