// Linked into the test programs only: the benches that drive the program
// through the same harness have no test to fail.
#include <gtest/gtest.h>

namespace vantrel::e2e {

bool e2e_check_failed() {
    return ::testing::Test::HasFailure();
}

}  // namespace vantrel::e2e
