// What moves on the output of a show opened with `--template`, read at 30
// frames a second or more straight from the X server: a restored layer stands
// on its first frame until it is played, and a look that follows the beat
// moves on a still picture as it does on a playing clip.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iostream>

#include "base/testing/temp_dir.h"
#include "box_sampler.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = BoxSampler::Clock;

void make_media(const std::string& input, const std::string& output_args, const fs::path& path) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i " + input + " " +
                            output_args + " " + path.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// One layer showing `media`, its looks given as uniform fields ("" for none).
void write_show(const fs::path& show, const fs::path& media, const std::string& uniforms) {
    std::ofstream(show) << R"({"version":3,"preset":{"bpm":120,"layers":[{"video_path":")"
                        << media.string() << R"(")"
                        << (uniforms.empty() ? "" : R"(,"uniforms":{)" + uniforms + "}") << "}]}}";
}

struct Motion {
    size_t picture_changes = 0;  // consecutive reads that differ
    size_t lit_changes = 0;      // between mostly matching and mostly not
    double fps = 0;
};

// Reads the middle of the output for `span` once the program presented its
// first output frame.
Motion sample_output(ShowRun& run, const std::function<bool(const Rgb&)>& lit,
                     std::chrono::milliseconds span) {
    Motion m;
    const std::string control = run.control_window();
    const std::string output = run.output_window();
    EXPECT_FALSE(control.empty() || output.empty()) << run.log();
    if (control.empty() || output.empty()) return m;
    EXPECT_TRUE(run.wait_for_log("presented its first frame")) << run.log();
    run.side_by_side(control, output);
    // The layer shows its picture before the reads begin.
    run.wait_for(output, [&](const Image& i) {
        return !i.empty() && !looks_black(i.mean(0.4, 0.4, 0.6, 0.6));
    });
    BoxSampler sampler(run.display().display(), output, 280, 150, 360, 210, lit);
    const auto from = Clock::now();
    while (Clock::now() < from + span) std::this_thread::sleep_for(10ms);  // the measured span
    sampler.stop();
    EXPECT_TRUE(sampler.reading());
    const auto samples = sampler.samples();
    const long box = 80 * 60;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].picture != samples[i - 1].picture) ++m.picture_changes;
        if ((samples[i].matched * 2 > box) != (samples[i - 1].matched * 2 > box)) ++m.lit_changes;
    }
    if (samples.size() > 1) {
        const double secs =
            std::chrono::duration<double>(samples.back().at - samples.front().at).count();
        m.fps = double(samples.size() - 1) / secs;
    }
    return m;
}

bool any(const Rgb&) {
    return true;
}

// A show opened on the output, played with `play`, its output read for
// `span`; with the run's log for the checks that follow.
struct ShowMotion {
    bool started = false;
    Motion motion;
    std::string log;
};
ShowMotion open_and_sample(const fs::path& show, bool play,
                           const std::function<bool(const Rgb&)>& lit,
                           std::chrono::milliseconds span, const char* name) {
    std::vector<std::string> args{"--template", show.string(), "--open-output"};
    if (play) args.push_back("--play");
    ShowRun run(args);
    if (!run.started()) return {};
    const Motion m = sample_output(run, lit, span);
    std::cout << fmt::format(
        "{}: {} picture changes, {} on/off changes in {} ms, read at {:.0f} fps\n", name,
        m.picture_changes, m.lit_changes, span.count(), m.fps);
    return {true, m, run.log()};
}

TEST(ShowMotion, ARestoredLayerStandsUntilItIsPlayed) {
    base::test_support::TempDir dir;
    // Its colour turns with time: every frame differs from the one before.
    const fs::path clip = dir / "turning.mp4";
    make_media("color=c=red:size=320x180:rate=25,hue=H=2*PI*t/4",
               "-t 8 -pix_fmt yuv420p -c:v libx264 -preset ultrafast", clip);
    const fs::path show = dir / "show.json";
    write_show(show, clip, "");
    struct Case {
        const char* name;
        bool play;
    };
    for (const Case c : {Case{"opened", false}, Case{"opened with --play", true}}) {
        SCOPED_TRACE(c.name);
        const ShowMotion r = open_and_sample(show, c.play, any, 2000ms, c.name);
        ASSERT_TRUE(r.started) << "no private display";
        ASSERT_GE(r.motion.fps, 30.0) << "the output was read too seldom to tell";
        if (c.play) {
            EXPECT_GE(r.motion.picture_changes, 10u) << r.log;
        } else {
            EXPECT_LE(r.motion.picture_changes, 1u) << r.log;
        }
    }
}

TEST(ShowMotion, AStrobeFollowsTheBeatOnAStillAsOnAPlayingClip) {
    base::test_support::TempDir dir;
    const fs::path still = dir / "red.png";
    make_media("color=c=red:size=320x180", "-frames:v 1", still);
    const fs::path clip = dir / "red.mp4";
    make_media("color=c=red:size=320x180:rate=25",
               "-t 8 -pix_fmt yuv420p -c:v libx264 -preset ultrafast", clip);
    struct Case {
        const char* name;
        fs::path media;
        bool play;
    };
    // At 120 BPM the strobe goes on and off eight times a second: 64 changes
    // in 4 s. How many of them reach the output is the machine's (a loaded
    // software device draws fewer frames), so the still is judged against the
    // same look on a playing clip, drawn just before on the same machine. A
    // still that waits for a decoder's frame to redraw changes two or three
    // times in all.
    const Case cases[] = {
        {"a playing clip", clip, true},
        {"a still, paused as restored", still, false},
    };
    size_t clip_changes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path show = dir / "strobe.json";
        write_show(show, c.media, R"("strobe_amount":1.0)");
        const ShowMotion r = open_and_sample(show, c.play, looks_red, 4000ms, c.name);
        ASSERT_TRUE(r.started) << "no private display";
        ASSERT_GE(r.motion.fps, 30.0) << "the output was read too seldom to tell";
        if (c.play) {
            clip_changes = r.motion.lit_changes;
            ASSERT_GE(clip_changes, size_t{16}) << "the strobe hardly moves on a playing clip\n"
                                                << r.log;
        } else {
            EXPECT_GE(r.motion.lit_changes, clip_changes / 2)
                << "the playing clip's strobe changed " << clip_changes << " times\n"
                << r.log;
        }
    }
}

}  // namespace
}  // namespace vantrel::e2e
