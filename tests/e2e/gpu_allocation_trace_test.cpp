// The GPU allocation trace in the real program on lavapipe: with
// --gpu-alloc-trace the demo show's Vulkan allocations reach the perf
// summaries through our layer, which leaves the output as it is drawn without
// it. Perf logging alone loads the layer only for the memory sampler's device
// figures: the "perf mem" lines count the live textures, buffers and memory
// allocations, and no trace key appears.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "demo_places.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* LAYER_LIBRARY = "libvantrel_vk_allocation_trace.so";

bool layer_mapped(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::string all{std::istreambuf_iterator<char>(maps), {}};
    return all.find(LAYER_LIBRARY) != std::string::npos;
}

// The largest count a summary line gave `key`.
// The largest figure a "perf mem" line gave `field` (gpu_textures, ...).
uint64_t memory_figure(const std::string& log, const std::string& field) {
    const std::regex line("perf mem:.* " + field + "=([0-9]+)");
    uint64_t most = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        most = std::max<uint64_t>(most, std::stoull((*it)[1].str()));
    return most;
}

uint64_t summary_count(const std::string& log, const std::string& key) {
    const std::regex line("perf " + std::regex_replace(key, std::regex(R"(\.)"), R"(\.)") +
                          R"(: count=([0-9]+))");
    uint64_t most = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        most = std::max<uint64_t>(most, std::stoull((*it)[1].str()));
    return most;
}

bool demo_drawn(const Image& out) {
    return looks_blue(background(out)) && looks_magenta(bottom_box(out));
}

TEST(GpuAllocationTraceRun, TheTraceCountsTheShowsAllocationsAndIsAbsentWithoutTheOption) {
    struct Case {
        const char* name;
        bool trace;
    };
    for (const Case c : {Case{"traced", true}, Case{"untraced", false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{
            "--template", demo_template().string(), "--play", "--open-output",
            "--perf-log", "--perf-interval",        "250",    "--mem-interval",
            "250"};
        if (c.trace) args.push_back("--gpu-alloc-trace");
        ShowRun run(args);
        ASSERT_TRUE(run.started()) << "no private display";
        const std::string output = run.output_window();
        ASSERT_FALSE(output.empty()) << run.log();
        const Image shown = run.wait_for(output, demo_drawn, 60s);
        ShowRun::keep(shown, std::string("gpu-alloc-trace-") + c.name + ".png");
        EXPECT_TRUE(demo_drawn(shown))
            << to_string(background(shown)) << " " << to_string(bottom_box(shown));
        // A summary after the show's first frames.
        ASSERT_TRUE(run.wait_for_log("perf frame.", 30s)) << run.log();
        EXPECT_TRUE(layer_mapped(run.pid()));
        // The show's textures and buffers are live while it plays.
        ASSERT_TRUE(eventually([&] { return memory_figure(run.log(), "gpu_textures") > 0; }, 30s))
            << run.log();
        EXPECT_GT(memory_figure(run.log(), "gpu_buffers"), 0u);
        EXPECT_GT(memory_figure(run.log(), "gpu_mem_allocs"), 0u);
        if (c.trace) {
            ASSERT_TRUE(
                eventually([&] { return summary_count(run.log(), "gpu_alloc.other.create"); }, 30s))
                << run.log();
            const std::string log = run.log();
            EXPECT_NE(log.find("GPU allocation-event trace armed"), std::string::npos);
            EXPECT_NE(log.find("gpu memory block allocated: block_bytes="), std::string::npos);
            EXPECT_GT(summary_count(log, "gpu_alloc.other.create_bytes"), 0u);
            EXPECT_GT(summary_count(log, "gpu_alloc.staging.create"), 0u);
            EXPECT_GT(summary_count(log, "gpu_alloc.block.allocate"), 0u);
            EXPECT_EQ(log.find("cannot see Vulkan allocations"), std::string::npos);
        } else {
            EXPECT_EQ(run.log().find("gpu_alloc."), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace vantrel::e2e
