#include "media/live/ndi/ndi_discovery.h"

#include <stdlib.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include "base/testing/test_time.h"

namespace vantrel::media::live::ndi {
namespace {

using namespace std::chrono_literals;

TEST(NdiDiscovery, ListsEachNamedSenderOnceInByteOrder) {
    const NdiSource sources[] = {{"B", nullptr},   {"A", ""},          {"B", "1.2.3.4"},
                                 {"", "x"},        {nullptr, nullptr}, {"studio \xff", nullptr},
                                 {"Zed", nullptr}, {"a", nullptr}};
    EXPECT_EQ(ndi_sender_names(sources, 8),
              (std::vector<std::string>{"A", "B", "Zed", "a", "studio \xef\xbf\xbd"}));
    EXPECT_TRUE(ndi_sender_names(nullptr, 3).empty());
    EXPECT_TRUE(ndi_sender_names(sources, 0).empty());
}

// The finder is started once per process: without a runtime the pass says so,
// and later passes do not look again; once the operator's connection found
// one, the senders it announces appear on a later pass.
TEST(NdiDiscovery, SaysTheRuntimeIsMissingThenFindsTheDoublesSenders) {
    for (const char* v : {"NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5", "NDI_RUNTIME_DIR_V4"})
        ::unsetenv(v);
    auto none = enumerate_sources();
    if (none) GTEST_SKIP() << "an NDI runtime is installed on this machine";
    EXPECT_EQ(none.error().message(), NDI_UNAVAILABLE);

    ::setenv("VANTREL_NDI_DOUBLE_SENDERS", "Stage B,Stage A,Stage B,", 1);
    ::setenv("NDI_RUNTIME_DIR_V6", VANTREL_NDI_DOUBLE_DIR, 1);
    auto unsearched = enumerate_sources();
    ASSERT_FALSE(unsearched);
    EXPECT_EQ(unsearched.error().message(), NDI_UNAVAILABLE);
    ASSERT_TRUE(ndi_lib()) << "a layer's connection searches again";
    auto first = enumerate_sources();
    ASSERT_TRUE(first) << first.error().message();
    std::vector<std::string> names;
    const auto end = vantrel::testing::deadline(10s);
    while (std::chrono::steady_clock::now() < end) {
        auto r = enumerate_sources();
        ASSERT_TRUE(r);
        names = *r;
        if (!names.empty()) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Stage A", "Stage B"}));
}

}  // namespace
}  // namespace vantrel::media::live::ndi

namespace vantrel::media::live::ndi {
namespace {

// A runtime whose calls fail leaves no finder behind: the pass reports why,
// and the next pass tries again from the start.
TEST(NdiDiscovery, AFinderThatCannotStartSaysWhyAndIsTriedAgain) {
    ::setenv("NDI_RUNTIME_DIR_V6", VANTREL_NDI_DOUBLE_DIR, 1);
    ::setenv("VANTREL_NDI_DOUBLE_SENDERS", "Stage", 1);
    for (const char* fail : {"initialize", "find_create"}) {
        ::setenv("VANTREL_NDI_DOUBLE_FAIL", fail, 1);
        auto r = enumerate_sources();
        ASSERT_FALSE(r) << fail;
        EXPECT_EQ(r.error().message(), std::string(fail) == "initialize"
                                           ? "NDIlib_initialize returned false"
                                           : "NDIlib_find_create_v2 returned null");
    }
    ::unsetenv("VANTREL_NDI_DOUBLE_FAIL");
    std::vector<std::string> names;
    const auto end = vantrel::testing::deadline(10s);
    while (names.empty() && std::chrono::steady_clock::now() < end) {
        auto r = enumerate_sources();
        ASSERT_TRUE(r) << r.error().message();
        names = *r;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(names, std::vector<std::string>{"Stage"});
}

}  // namespace
}  // namespace vantrel::media::live::ndi
