#include "render/gpu/render_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/perf/accumulator.h"
#include "base/perf/log_capture_for_test.h"
#include "base/perf/perf.h"
#include "render/gpu/gpu_device.h"

namespace vantrel::render::gpu {
namespace {

// The boot log is read to find where start-up time went: it must name the
// thread that really built the pipelines.
TEST(FrameDriverBoot, TheBootLogSaysThePipelinesAreBuiltOnTheRenderThread) {
    base::perf::boot_timeline_start();
    base::perf::testing::LogCapture capture;
    base::log::install(&capture);
    auto platform = GpuPlatform::create(GpuBackend::Null);
    auto made = FrameDriver::create(platform->backend(), platform.get());
    base::log::install(nullptr);
    ASSERT_TRUE(made.has_value());
    std::vector<std::string> pipeline_lines;
    for (const auto& line : capture.messages(base::perf::PERF_LOG_TARGET))
        if (line.find("pipeline") != std::string::npos) pipeline_lines.push_back(line);
    ASSERT_EQ(pipeline_lines.size(), 2u);
    EXPECT_NE(pipeline_lines[0].find("program-preview pipelines building on the render thread"),
              std::string::npos)
        << pipeline_lines[0];
    EXPECT_NE(pipeline_lines[1].find("program-preview pipelines built in "), std::string::npos)
        << pipeline_lines[1];
    EXPECT_NE(pipeline_lines[1].find(" ms on the render thread"), std::string::npos)
        << pipeline_lines[1];
    for (const auto& line : pipeline_lines)
        EXPECT_EQ(line.find("background"), std::string::npos) << line;
}

}  // namespace
}  // namespace vantrel::render::gpu
