#include "media/live/ndi/ndi_runtime.h"

#include <stdlib.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace vantrel::media::live::ndi {
namespace {

TEST(NdiRuntime, SearchesTheNamedDirectoriesThenBesideTheProgramThenTheFixedOnes) {
    const auto c = ndi_library_candidates(
        {
            "/opt/a",
            "/usr/lib",
            std::nullopt,
        },
        std::filesystem::path("/x/bin/vantrel"));
    const std::vector<std::string> head = {
        "/opt/a/libndi.so.6",       "/opt/a/libndi.so.5",     "/opt/a/libndi.so",
        "/usr/lib/libndi.so.6",     "/usr/lib/libndi.so.5",   "/usr/lib/libndi.so",
        "/x/bin/libndi.so.6",       "/x/bin/libndi.so.5",     "/x/bin/libndi.so",
        "/x/bin/lib/libndi.so.6",   "/x/bin/lib/libndi.so.5", "/x/bin/lib/libndi.so",
        "/x/bin/../lib/libndi.so.6"};
    ASSERT_GE(c.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + head.size()), head);
    // /usr/lib came through the environment and is not tried again; bare names come last.
    EXPECT_EQ(std::count(c.begin(), c.end(), "/usr/lib/libndi.so"), 1);
    EXPECT_EQ(std::vector<std::string>(c.end() - 3, c.end()),
              (std::vector<std::string>{"libndi.so.6", "libndi.so.5", "libndi.so"}));
    // 3 + 3 from the environment, 15 beside the program, 9 fixed (one repeat), 3 bare.
    EXPECT_EQ(c.size(), 6u + 15 + 27 + 3);
    EXPECT_EQ(ndi_library_candidates({""}, std::nullopt).front(), "libndi.so.6");
}

// One process loads the runtime at most once, so the whole story is one test.
TEST(NdiRuntime, RefusesAnIncompleteRuntimeLoadsACompleteOneAndKeepsIt) {
    for (const char* v : {"NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5", "NDI_RUNTIME_DIR_V4"})
        ::unsetenv(v);
    auto none = ndi_lib();
    if (none) GTEST_SKIP() << "an NDI runtime is installed on this machine";
    EXPECT_EQ(none.error().message(), NDI_UNAVAILABLE);

    // The first library that opens decides, even when a complete one comes later.
    ::setenv("NDI_RUNTIME_DIR_V6", VANTREL_NDI_INCOMPLETE_DIR, 1);
    ::setenv("NDI_RUNTIME_DIR_V5", VANTREL_NDI_DOUBLE_DIR, 1);
    auto partial = ndi_lib();
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().message(), NDI_UNAVAILABLE);

    // A discovery pass after a failed search looks no further; the operator's
    // connection searches again and finds the complete one.
    ::unsetenv("NDI_RUNTIME_DIR_V6");
    auto passed = ndi_lib(NdiSearch::Once);
    ASSERT_FALSE(passed);
    EXPECT_EQ(passed.error().message(), NDI_UNAVAILABLE);
    auto loaded = ndi_lib();
    ASSERT_TRUE(loaded) << loaded.error().message();
    const NdiLib* lib = *loaded;
    EXPECT_TRUE(lib->initialize());
    ::setenv("VANTREL_NDI_DOUBLE_SENDERS", "Stage,Desk", 1);
    NdiFindCreate create;
    void* finder = lib->find_create_v2(&create);
    ASSERT_NE(finder, nullptr);
    uint32_t n = 0;
    const NdiSource* sources = lib->find_get_current_sources(finder, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(sources[1].name, "Desk");
    lib->find_destroy(finder);

    // Kept for the process: nothing is searched again.
    ::unsetenv("NDI_RUNTIME_DIR_V5");
    auto again = ndi_lib();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, lib);
    auto pass = ndi_lib(NdiSearch::Once);
    ASSERT_TRUE(pass);
    EXPECT_EQ(*pass, lib);
}

}  // namespace
}  // namespace vantrel::media::live::ndi
