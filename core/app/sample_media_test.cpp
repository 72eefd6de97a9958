/*
 * Tests the lookup of the sample still in two steps: the ordered list of candidate folders, then
 * the files found in them. The first test fills a SampleMediaEnv by hand and builds a temporary
 * tree with the process id in its name, so that parallel runs keep apart. The second starts from
 * the real process environment and narrows it to the source folder.
 */
#include "core/app/sample_media.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vantrel::core::app {
namespace {

namespace fs = std::filesystem;

TEST(SampleMedia, CandidateOrderAndDiscovery) {
    SampleMediaEnv env;
    env.override_dir = "/over/ride/";
    env.bundle_root = "/opt/app";
    env.current_exe = "/opt/app/usr/bin/vantrel";
    env.source_sample_dir = "/over//ride";
    EXPECT_EQ(sample_dir_candidates(env),
              (std::vector<fs::path>{"/over/ride/", "/opt/app/usr/share/vantrel/samples",
                                     "/opt/app/usr/bin/samples"}))
        << "a folder differing by separators counts once; the exe's prefix folder is the bundle's";

    const fs::path root =
        fs::temp_directory_path() / ("vantrel-samples-" + std::to_string(::getpid()));
    fs::create_directories(root / "first" / "vantrel-welcome.png");  // a folder is no sample
    fs::create_directories(root / "second");
    std::ofstream(root / "second" / "vantrel-welcome.png") << "png";
    fs::create_symlink(root / "nowhere", root / "third");
    SampleMediaEnv found;
    // The override holds a folder of the right name and the bundle root doesn't exist, so the
    // search has to pass over both and go on to the source folder.
    found.override_dir = root / "first";
    found.bundle_root = root / "none";
    found.source_sample_dir = root / "second";
    const auto items = sample_media_items_from_env(found);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, root / "second" / "vantrel-welcome.png");
    EXPECT_EQ(items[0].label, "Welcome still");
    // The last candidate is now a link to nowhere, which must yield an empty list.
    found.source_sample_dir = root / "third";
    EXPECT_TRUE(sample_media_items_from_env(found).empty());
    fs::remove_all(root);
}

// A program run from its build folder, with nothing installed and no variable
// set, still has the tree's welcome still for the Quick Start.
TEST(SampleMedia, TheProcessFindsTheStillTheSourceTreeKeeps) {
    SampleMediaEnv env = current_sample_media_env();
    ASSERT_TRUE(env.source_sample_dir) << "no source folder recorded at build time";
    EXPECT_EQ(*env.source_sample_dir, fs::path(VANTREL_SOURCE_DIR) / "assets" / "samples");
    // With the other three places cleared, an installed copy or a set variable can't make the test
    // pass.
    env.override_dir.reset();
    env.bundle_root.reset();
    env.current_exe.reset();
    const auto items = sample_media_items_from_env(env);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, fs::path(VANTREL_SOURCE_DIR) / "assets/samples/vantrel-welcome.png");
}

}  // namespace
}  // namespace vantrel::core::app
