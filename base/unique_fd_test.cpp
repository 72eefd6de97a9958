#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::base {
namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// The writers that must know their data reached the file read close's result;
// the descriptor is given up whatever it says.
TEST(UniqueFd, CloseSaysHowTheDescriptorEnded) {
    struct Case {
        const char* name;
        int (*make)();
        int result;
        int error;
    };
    const Case cases[] = {
        {"open", [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }, 0, 0},
        {"empty", [] { return -1; }, 0, 0},
        // A number no descriptor has: the kernel refuses it.
        {"not open", [] { return 1 << 20; }, -1, EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd fd(c.make());
        const int raw = fd.get();
        errno = 0;
        EXPECT_EQ(fd.close(), c.result);
        EXPECT_EQ(errno, c.error);
        EXPECT_FALSE(fd.valid());
        if (raw >= 0) {
            EXPECT_FALSE(is_open(raw));
        }
    }
}

TEST(UniqueFd, DroppingOrMovingHandsTheDescriptorOnOnce) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd first(raw);
        UniqueFd second = std::move(first);
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

}  // namespace
}  // namespace vantrel::base
