/*
 * Checks how a batch's paths are dealt out to its workers, with a list longer than the cap and one
 * shorter than the worker count.
 */
#include "ui/runtime/thumbnail_runtime.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vantrel::ui::runtime {
namespace {

namespace fs = std::filesystem;

TEST(ThumbnailBatch, PartitionsRoundRobinOverAtMostFourWorkers) {
    std::vector<fs::path> paths;
    for (int i = 0; i < 65; ++i) paths.push_back(fmt::format("/m/{}.mp4", i));
    auto parts = partition_thumbnail_job_paths(paths);
    ASSERT_EQ(parts.size(), 4u);
    for (const auto& p : parts) EXPECT_EQ(p.size(), 16u);
    EXPECT_EQ(parts[0][1], "/m/4.mp4");
    // Index 63 is 3 + 15 * 4, the last path kept; the 65th appears in no part.
    EXPECT_EQ(parts[3][15], "/m/63.mp4");
    parts = partition_thumbnail_job_paths({"/a.mp4", "/b.mp4", "/c.mp4"});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2], std::vector<fs::path>{"/c.mp4"});
}

}  // namespace
}  // namespace vantrel::ui::runtime
