// The projector output as the audience sees it while the operator changes the
// show: the output window beside the control window, read straight from the
// display many times a frame, so that a picture held too long is seen.
//
// The demo show (every clip has a tile moving along its middle), its clips
// changing with the clip fade on: the output keeps moving through each
// faded launch. VANTREL_FADE_LAUNCHES sets how many launches are read (2 by
// default); each prints its longest held picture.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/testing/test_time.h"
#include "box_sampler.h"
#include "core/preset/template_file.h"
#include "osc_peer.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The demo with the clip fade at 1 s and a fast beat, so a launch waits little for it.
fs::path faded_demo() {
    auto preset = core::preset::Preset::load(demo_template());
    if (!preset) return {};
    preset->wire().bpm = 240.0f;
    preset->wire().clip_fade_seconds = 1.0f;
    const fs::path path = fs::temp_directory_path() /
                          ("vantrel-e2e-faded-demo-" + std::to_string(getpid()) + ".json");
    if (!preset->save(path)) return {};
    return path;
}

size_t launches_asked() {
    const char* n = std::getenv("VANTREL_FADE_LAUNCHES");
    const int v = n ? std::atoi(n) : 0;
    return v > 0 ? size_t(v) : 2;
}

// The demo show playing with the output open and OSC on: the output has
// presented, the listener is up, both windows stand side by side and layer 4's
// magenta box shows on the output.
struct OscDemo {
    uint16_t port = 0;
    std::unique_ptr<ShowRun> run;
    std::string control, output;
};

// `log_filter`: the program's log filter for the run (its default: none).
// Fails the test where a step does not come; call it under ASSERT_NO_FATAL_FAILURE.
void start_osc_demo(OscDemo& demo, const char* log_filter = nullptr) {
    demo.port = free_udp_port();
    const uint16_t feedback_port = free_udp_port();
    ASSERT_NE(demo.port, feedback_port);
    if (log_filter) ::setenv("VANTREL_LOG", log_filter, 1);
    demo.run = std::make_unique<ShowRun>(
        std::vector<std::string>{"--template", demo_template().string(), "--play", "--open-output"},
        true,
        [&](const fs::path& data) { ASSERT_TRUE(enable_osc(data, demo.port, feedback_port)); });
    if (log_filter) ::unsetenv("VANTREL_LOG");
    ShowRun& run = *demo.run;
    ASSERT_TRUE(run.started()) << "no private display";
    demo.control = run.control_window();
    ASSERT_FALSE(demo.control.empty()) << run.log();
    ASSERT_TRUE(run.wait_for_log("presented its first frame", 120s)) << run.log();
    ASSERT_TRUE(run.wait_for_log("OSC listening on 127.0.0.1:" + std::to_string(demo.port)))
        << run.log();
    demo.output = run.output_window();
    ASSERT_FALSE(demo.output.empty()) << run.log();
    run.side_by_side(demo.control, demo.output);
    const Image first = run.wait_for(
        demo.output, [](const Image& i) { return looks_magenta(i.mean(0.66, 0.60, 0.90, 0.68)); },
        60s);
    ASSERT_TRUE(looks_magenta(first.mean(0.66, 0.60, 0.90, 0.68)))
        << "the show does not play: " << to_string(first.mean(0.66, 0.60, 0.90, 0.68));
}

// On a software Vulkan device a program built, or first drawn with a new set
// of bound textures, inside a frame holds the output until the next present:
// a faded launch must draw with what the show already drew.
TEST(OutputMotion, AFadedLaunchNeverHoldsTheOutput) {
    const fs::path show = faded_demo();
    ASSERT_FALSE(show.empty()) << "the demo show could not be copied";
    struct Removed {
        fs::path p;
        ~Removed() {
            std::error_code ec;
            fs::remove(p, ec);
        }
    } removed{show};
    ShowRun run({"--template", show.string(), "--play", "--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    // The output that presented (under load an output may be given up and opened again).
    ASSERT_TRUE(run.wait_for_log("presented its first frame", 120s)) << run.log();
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    run.side_by_side(control, output);
    // Layer 4's magenta box shows once the show plays.
    const Image first = run.wait_for(
        output, [](const Image& i) { return looks_magenta(i.mean(0.66, 0.60, 0.90, 0.68)); }, 60s);
    ShowRun::keep(first, "output-motion-first.png");
    ASSERT_TRUE(looks_magenta(first.mean(0.66, 0.60, 0.90, 0.68)))
        << "the show does not play: " << to_string(first.mean(0.66, 0.60, 0.90, 0.68)) << "\n"
        << run.log().substr(run.log().size() > 4000 ? run.log().size() - 4000 : 0);
    // Minus selects layer 4; F2 and F3 play its second and third cells.
    run.key(control, "minus");
    const auto look = [](size_t slot) { return slot == 2 ? looks_yellow : looks_red; };

    const size_t launches = launches_asked();
    std::vector<double> held_ms;
    for (size_t n = 0; n < launches; ++n) {
        const size_t slot = n % 2 == 0 ? 2 : 3;
        // The whole output window, read from a thread of its own.
        BoxSampler sampler(run.display().display(), output, 0, 0, 640, 360,
                           [&](const Rgb& c) { return look(slot)(c); });
        ASSERT_TRUE(eventually([&] { return sampler.samples().size() > 10; }, 10s))
            << "the output could not be read from the display";
        run.key(control, "F" + std::to_string(slot));
        const auto clicked = Clock::now();
        // Read until the new clip fills layer 4's box and its fade is long over.
        const bool launched = eventually(
            [&] {
                const auto s = sampler.samples();
                return !s.empty() && s.back().matched > 2000 &&
                       Clock::now() - clicked > vantrel::testing::scaled(3s);
            },
            30s);
        sampler.stop();
        ASSERT_TRUE(sampler.reading()) << "the output could not be read";
        ASSERT_TRUE(launched) << "cell " << slot << " did not come on the output";
        const auto samples = sampler.samples();
        auto gaps = sample_gaps(samples, clicked, samples.back().at);
        auto spans = picture_spans(samples, clicked, samples.back().at);
        ASSERT_FALSE(gaps.empty());
        ASSERT_FALSE(spans.empty()) << "the output did not move after the launch";
        std::sort(gaps.begin(), gaps.end());
        std::sort(spans.begin(), spans.end());
        held_ms.push_back(ms(spans.back()));
        std::cout << fmt::format(
            "faded launch {} (cell {}): longest held picture {:.0f} ms, median picture {:.0f} ms; "
            "read every {:.1f} ms (median)\n",
            n + 1, slot, ms(spans.back()), ms(spans[spans.size() / 2]), ms(gaps[gaps.size() / 2]));
        // Reads at 30 a second or more, or a held picture could pass unseen.
        EXPECT_LT(gaps[gaps.size() / 2], 33ms) << "the output was read too seldom";
        // A held output is what the audience sees as a freeze: the moving
        // tile's own frames are tens of milliseconds, a program built inside
        // a frame half a second or more.
        EXPECT_LT(spans.back(), vantrel::testing::scaled(250ms))
            << "the output stood still after launching cell " << slot;
    }
    std::sort(held_ms.begin(), held_ms.end());
    std::cout << fmt::format(
        "longest held picture over {} faded launches: {:.0f} ms (median {:.0f} ms)\n", launches,
        held_ms.back(), held_ms[held_ms.size() / 2]);
}

// A layer's opacity to nothing and back, as a controller's fader sends it:
// the layer stays in the program at zero weight, so neither change builds a
// program while the output waits for it.
TEST(OutputMotion, ALayersOpacityToNothingAndBackNeverHoldsTheOutput) {
    OscDemo demo;
    ASSERT_NO_FATAL_FAILURE(start_osc_demo(demo));
    ShowRun& run = *demo.run;
    const std::string& output = demo.output;
    const uint16_t port = demo.port;

    struct Step {
        const char* value;
        bool shown;
    };
    for (const Step step : {Step{"f 0", false}, Step{"f 1", true}}) {
        BoxSampler sampler(run.display().display(), output, 0, 0, 640, 360, looks_magenta);
        ASSERT_TRUE(eventually([&] { return sampler.samples().size() > 10; }, 10s))
            << "the output could not be read from the display";
        ASSERT_TRUE(oscsend(port, "/control/layer/4/opacity", step.value));
        const auto sent = Clock::now();
        // Layer 4's magenta box goes (or comes back), and the output moves on a while.
        const bool changed = eventually(
            [&] {
                const auto s = sampler.samples();
                if (s.empty()) return false;
                const bool shown = s.back().matched > 2000;
                const bool hidden = s.back().matched < 200;
                return (step.shown ? shown : hidden) &&
                       Clock::now() - sent > vantrel::testing::scaled(2s);
            },
            30s);
        sampler.stop();
        ASSERT_TRUE(sampler.reading()) << "the output could not be read";
        ASSERT_TRUE(changed) << "opacity " << step.value << " did not show on the output";
        const auto samples = sampler.samples();
        auto gaps = sample_gaps(samples, sent, samples.back().at);
        auto spans = picture_spans(samples, sent, samples.back().at);
        ASSERT_FALSE(gaps.empty());
        ASSERT_FALSE(spans.empty()) << "the output did not move after opacity " << step.value;
        std::sort(gaps.begin(), gaps.end());
        std::sort(spans.begin(), spans.end());
        std::cout << fmt::format(
            "opacity {}: longest held picture {:.0f} ms, read every {:.1f} ms\n", step.value,
            ms(spans.back()), ms(gaps[gaps.size() / 2]));
        EXPECT_LT(gaps[gaps.size() / 2], 33ms) << "the output was read too seldom";
        EXPECT_LT(spans.back(), vantrel::testing::scaled(250ms))
            << "the output stood still after opacity " << step.value;
    }
}

// A layer's first look of a kind, sent as a controller sends it. On a
// software device each such look still builds its program while the output
// waits, so this run measures the holds rather than asserting them: set
// VANTREL_E2E_FIRST_LOOKS=1 to run it. Each gesture prints the longest held
// picture after it and the programs it built.
TEST(OutputMotion, FirstLooksHoldsMeasured) {
    if (!std::getenv("VANTREL_E2E_FIRST_LOOKS"))
        GTEST_SKIP() << "a measurement: set VANTREL_E2E_FIRST_LOOKS=1";
    OscDemo demo;
    struct Kept {
        OscDemo& demo;
        ~Kept() {
            if (const char* keep = std::getenv("VANTREL_E2E_KEEP_LOG"); keep && demo.run)
                std::ofstream(keep) << demo.run->log();
        }
    } kept{demo};
    ASSERT_NO_FATAL_FAILURE(start_osc_demo(demo, "info,vantrel::render::pipeline=debug"));
    ShowRun& run = *demo.run;
    const std::string& output = demo.output;
    const uint16_t port = demo.port;
    // Programs built and mixes drawn ahead, as the pipeline's debug log names them.
    const auto built = [&] {
        const std::string log = run.log();
        size_t n = 0;
        for (const char* line : {"Built composite", "of the layers' looks ahead"}) {
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                ++n;
        }
        return n;
    };
    // Until nothing has been built for a while.
    const auto settled = [&](Clock::time_point from) {
        return eventually(
            [&, last = built(), since = Clock::now()]() mutable {
                const size_t now = built();
                if (now != last) {
                    last = now;
                    since = Clock::now();
                }
                return Clock::now() - since > vantrel::testing::scaled(3s) &&
                       Clock::now() - from > vantrel::testing::scaled(3s);
            },
            120s);
    };
    ASSERT_TRUE(settled(Clock::now()));

    struct Gesture {
        const char* address;
        const char* value;
    };
    const Gesture gestures[] = {
        {"/control/layer/1/rgb_split", "f 0.5"}, {"/control/layer/2/kaleidoscope", "f 0.5"},
        {"/control/layer/3/edge", "f 0.6"},      {"/control/layer/4/strobe", "f 0.5"},
        {"/control/layer/4/strobe", "f 0"},      {"/control/layer/1/invert", "f 1"},
    };
    double longest = 0;
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(fmt::format("{} {}", g.address, g.value));
        BoxSampler sampler(run.display().display(), output, 0, 0, 640, 360,
                           [](const Rgb&) { return true; });
        ASSERT_TRUE(eventually([&] { return sampler.samples().size() > 10; }, 10s))
            << "the output could not be read from the display";
        const size_t before = built();
        ASSERT_TRUE(oscsend(port, g.address, g.value));
        const auto sent = Clock::now();
        EXPECT_TRUE(settled(sent));
        sampler.stop();
        ASSERT_TRUE(sampler.reading()) << "the output could not be read";
        const auto samples = sampler.samples();
        auto gaps = sample_gaps(samples, sent, samples.back().at);
        auto spans = picture_spans(samples, sent, samples.back().at);
        ASSERT_FALSE(gaps.empty());
        ASSERT_FALSE(spans.empty()) << "the output did not move after the gesture";
        std::sort(gaps.begin(), gaps.end());
        std::sort(spans.begin(), spans.end());
        longest = std::max(longest, ms(spans.back()));
        std::cout << fmt::format(
            "{} {}: longest held picture {:.0f} ms, {} built, read every {:.1f} ms\n", g.address,
            g.value, ms(spans.back()), built() - before, ms(gaps[gaps.size() / 2]));
        EXPECT_LT(gaps[gaps.size() / 2], 33ms) << "the output was read too seldom";
    }
    std::cout << fmt::format("longest held picture over the first looks: {:.0f} ms\n", longest);
}

}  // namespace
}  // namespace vantrel::e2e
