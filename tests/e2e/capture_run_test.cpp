// Unattended capture runs of the real program: the demo clip on four layers
// with the output on the screen plays, is measured and ends the program by
// itself with a capture record that agrees with the run's own presented-frame
// counters; a run that cannot get ready ends with its failure, never hanging.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "run_program.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::array<const char*, 4> KINDS = {"fresh", "repeated", "skipped", "rewound"};

fs::path demo_clip() {
    return demo_template().parent_path() / "l1-blue.mp4";
}

std::string capture_record(const std::string& log) {
    const auto at = log.find("capture_perf {");
    if (at == std::string::npos) return {};
    const auto start = at + std::string("capture_perf ").size();
    return log.substr(start, log.find('\n', start) - start);
}

uint64_t record_count(const std::string& record, int layer, const char* kind) {
    const std::regex re("\"presented_frame\\.layer\\." + std::to_string(layer) + "\\." + kind +
                        "\":\\{\"count\":(\\d+)");
    std::smatch m;
    return std::regex_search(record, m, re) ? std::stoull(m[1]) : 0;
}

// The periodic and final summaries' presented-frame counters, summed over the run.
std::map<std::pair<int, std::string>, uint64_t> summary_counts(const std::string& log) {
    static const std::regex re(R"(perf presented_frame\.layer\.([1-4])\.([a-z_]+): count=(\d+))");
    std::map<std::pair<int, std::string>, uint64_t> sums;
    for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it)
        sums[{std::stoi((*it)[1]), (*it)[2]}] += std::stoull((*it)[3]);
    return sums;
}

// The program's own readiness limit (60 s), stretched as the tests' waits are.
std::string readiness_seconds() {
    return std::to_string(vantrel::testing::scaled(std::chrono::seconds(60)).count());
}

// A capture run measures only while the program presents at least once a
// second, and starts only once it is ready within its limit: on a machine too
// loaded for that it rightly ends with "workload_lost" or "startup_timeout".
// Only those failures, and only when the machine was short of CPU over the
// run, earn another run (three in all); anything else, or either on a machine
// that was not, fails at once.
// The measuring starts once the output and the control window's Output
// Monitor have both shown the layers, so the first draws a software GPU
// compiles are behind it.
struct CaptureOutcome {
    std::optional<int> status;
    std::string log;
};
template <class Start>
CaptureOutcome run_capture(Start start) {
    CaptureOutcome out;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const vantrel::testing::CpuContention contention;
        std::unique_ptr<ShowRun> run = start();
        if (!run->started()) return out;
        out.status = run->wait_exit(180s);
        out.log = run->log();
        const bool overloaded = out.log.find("reason=workload_lost") != std::string::npos ||
                                out.log.find("reason=startup_timeout") != std::string::npos;
        if (out.status == std::optional(0) || !overloaded || !contention.contended()) break;
        std::fprintf(stderr, "capture run %d ended for want of CPU; running it again\n",
                     attempt + 1);
    }
    return out;
}

TEST(CaptureRun, FourLayersWithTheOutputAreMeasuredAndTheProgramExits) {
    const std::string clip = demo_clip().string();
    const auto [status, log] = run_capture([&] {
        return std::make_unique<ShowRun>(
            std::vector<std::string>{"--perf-log", "--capture-layers", "4", "--capture-seconds",
                                     "10", "--capture-output", "--capture-output-monitor", "screen",
                                     "--capture-readiness-seconds", readiness_seconds(), clip});
    });
    ASSERT_EQ(status, std::optional(0)) << log;
    EXPECT_NE(log.find("Capture started: layers=4 seconds=10 output=true"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Capture completed: layers=4 seconds=10 output=true elapsed_ms="),
              std::string::npos);

    const std::string record = capture_record(log);
    ASSERT_FALSE(record.empty()) << log;
    EXPECT_TRUE(
        record.starts_with("{\"schema\":2,\"layers\":4,\"seconds\":10,\"output\":true,"
                           "\"control_monitor_live\":true,\"complete\":true,\"metrics\":{"))
        << record;
    EXPECT_NE(record.find("\"requested_output_monitor\":\"screen\",\"resolved_output_monitor\":\""),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("{\"layer\":4,\"path\":\"" + clip + "\"}"), std::string::npos) << record;

    // Every present of the output counts one step on each of the four layers:
    // the layers agree with each other, and the measured window is part of
    // what the run's summaries counted.
    const auto summary = summary_counts(log);
    std::array<uint64_t, 4> presented{};
    for (int layer = 1; layer <= 4; ++layer) {
        EXPECT_GT(record_count(record, layer, "fresh"), 0u) << "layer " << layer << ": " << record;
        for (const char* kind : KINDS) {
            const uint64_t measured = record_count(record, layer, kind);
            const auto it = summary.find({layer, kind});
            const uint64_t counted = it == summary.end() ? 0 : it->second;
            EXPECT_LE(measured, counted) << "layer " << layer << " " << kind;
            if (std::string(kind) != "skipped") presented[layer - 1] += measured;
        }
    }
    // ... and none presents more frames than the output presented (a present
    // whose span crosses the window's edge is counted by its step only).
    const std::regex presents_re("\"frame\\.present\\.output\":\\{\"count\":(\\d+)");
    std::smatch presents;
    ASSERT_TRUE(std::regex_search(record, presents, presents_re)) << record;
    EXPECT_LE(presented[0], std::stoull(presents[1]) + 2) << record;
    for (int layer = 2; layer <= 4; ++layer)
        EXPECT_NEAR(double(presented[layer - 1]), double(presented[0]), 2.0)
            << "layer " << layer << " presented a different number of frames: " << record;
}

// The line a trace is written on at exit, without its name.
std::string trace_line(const std::string& log, const std::string& name) {
    const auto at = log.find(name + " {");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 1;
    return log.substr(start, log.find('\n', start) - start);
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Traces switched on by the environment: the windows' life and the frame
// slots with the output on; buffer delivery and the pipeline's cadence
// without it.
TEST(CaptureRun, TracesRecordTheWindowsOrTheFrameDeliveriesOfTheMeasuredSpan) {
    const std::string clip = demo_clip().string();
    {
        base::test_support::TempDir home{"vantrel-e2e-window-trace"};
        write_test_settings(home.path() / "data", true);
        const auto [status, log] = run_capture([&] {
            return std::make_unique<ShowRun>(
                std::vector<std::string>{"--perf-log", "--capture-layers", "1", "--capture-seconds",
                                         "2", "--capture-output", "--capture-output-monitor",
                                         "screen", "--capture-readiness-seconds",
                                         readiness_seconds(), clip},
                home.path(), std::vector<std::string>{"VANTREL_WINDOW_TRACE=1"});
        });
        ASSERT_EQ(status, std::optional(0)) << log;
        // The boot timeline names the first frames.
        EXPECT_NE(log.find(": first layout span done (span "), std::string::npos) << log;
        EXPECT_NE(log.find(": first frame presented"), std::string::npos);
        EXPECT_NE(log.find(": first control view starting"), std::string::npos);
        const std::string trace = trace_line(log, "window_trace");
        ASSERT_FALSE(trace.empty()) << log;
        EXPECT_TRUE(trace.starts_with("{\"schema\":1,\"invalid\":false,\"complete\":true,"))
            << trace.substr(0, 400);
        EXPECT_LT(log.find("window_trace {"), log.find("capture_perf {"));
        // Both windows were created and their roles named before the measurement.
        EXPECT_GE(occurrences(trace, "\"kind\":\"created\""), 2u) << trace.substr(0, 2000);
        EXPECT_NE(trace.find("\"kind\":\"roles\""), std::string::npos);
        // Inside it: the update loop, and the clip's pictures entering its slot.
        EXPECT_GE(occurrences(trace, "\"kind\":\"update\""), 10u);
        EXPECT_GE(occurrences(trace, "\"kind\":\"slot_published\""), 10u);
        // The output window's presents, each with its acquire and surface
        // present (one present at either edge of the span is cut in part).
        // The run was not lost, so the output presented at least once a second
        // of the 2 s span (a loaded machine presents no more than that).
        const double presents = double(occurrences(trace, "\"kind\":\"present\""));
        EXPECT_GE(presents, 2.0);
        for (const char* part : {"\"kind\":\"acquire\"", "\"kind\":\"surface_present\"",
                                 "\"kind\":\"present_ended\",\"success\":true"})
            EXPECT_NEAR(double(occurrences(trace, part)), presents, 2.0) << part;
    }
    {
        base::test_support::TempDir home{"vantrel-e2e-delivery-trace"};
        write_test_settings(home.path() / "data", true);
        const auto [status, log] = run_capture([&] {
            return std::make_unique<ShowRun>(
                std::vector<std::string>{"--perf-log", "--capture-layers", "1", "--capture-seconds",
                                         "2", "--capture-readiness-seconds", readiness_seconds(),
                                         clip},
                home.path(),
                std::vector<std::string>{"VANTREL_DELIVERY_TRACE=1", "VANTREL_CADENCE_TRACE=1"});
        });
        ASSERT_EQ(status, std::optional(0)) << log;
        EXPECT_EQ(log.find("window_trace {"), std::string::npos);
        const std::string delivery = trace_line(log, "delivery_trace");
        ASSERT_FALSE(delivery.empty()) << log;
        EXPECT_TRUE(delivery.starts_with("{\"invalid\":false,")) << delivery.substr(0, 400);
        // A 25 fps clip for 2 s: each of its frames enters the queue, the sink
        // and is published.
        for (const char* stage : {"queue_in", "sink_in", "sample"})
            EXPECT_GE(occurrences(delivery, std::string("\"stage\":\"") + stage + "\""), 20u)
                << stage << ": " << delivery.substr(0, 400);
        // Each sample row names the frame it published (one that a seek made
        // stale on its way has none), and the record times every sample's map
        // and pack.
        EXPECT_LE(occurrences(delivery, "\"producer\":0,\"ordinal\":0"), 2u)
            << delivery.substr(0, 400);
        const std::string record = capture_record(log);
        for (const char* key :
             {"video.gstreamer.nv12.sample_map", "video.gstreamer.nv12.sample_pack"})
            EXPECT_NE(record.find(std::string("\"") + key + "\":{\"count\":"), std::string::npos)
                << key << ": " << record;
        const std::string cadence = trace_line(log, "cadence_trace");
        ASSERT_FALSE(cadence.empty()) << log;
        EXPECT_TRUE(cadence.starts_with("{\"invalid\":false,")) << cadence.substr(0, 400);
        EXPECT_GE(occurrences(cadence, "\"stage\":\"slot\""), 20u) << cadence.substr(0, 400);
        // The control window's program takes the clip's frames as it is handed
        // over. It is handed over when the window's view changes (a few times a
        // second here); between hand-overs the render thread follows the slots.
        EXPECT_GE(occurrences(cadence, "\"stage\":\"select_program\""), 4u)
            << cadence.substr(0, 400);
    }
}

// A saved show measured as saved: its four layers (two of them HAP, one
// hidden behind the crossfader) are the workload, the record carries the show as applied (for a
// show this program saved, its file), and the program ends by itself.
TEST(CaptureRun, ASavedShowIsMeasuredAsSavedAndTheProgramExits) {
    const auto [status, log] = run_capture([] {
        return std::make_unique<ShowRun>(std::vector<std::string>{
            "--perf-log", "--capture-preset", demo_template().string(), "--capture-layers", "4",
            "--capture-seconds", "2", "--capture-output", "--capture-output-monitor", "screen",
            "--capture-preview-layer", "1", "--capture-readiness-seconds", readiness_seconds()});
    });
    ASSERT_EQ(status, std::optional(0)) << log;
    for (const char* line : {"capture preset admitted; awaiting retained renderer",
                             "capture preset decoder opens dispatched with retained renderer",
                             "Capture started: layers=4 seconds=2 output=true",
                             "Capture completed: layers=4 seconds=2 output=true elapsed_ms="})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    const std::string record = capture_record(log);
    ASSERT_FALSE(record.empty()) << log;
    EXPECT_NE(record.find("\"complete\":true"), std::string::npos) << record;
    EXPECT_NE(record.find("\"preview_layer\":1"), std::string::npos) << record;
    const std::string hap =
        (demo_template().parent_path() / "prepared" / "l2-orange.hapq.mov").string();
    EXPECT_NE(record.find("{\"layer\":2,\"path\":\"" + hap + "\"}"), std::string::npos) << record;
    // The show as applied, before its layers were set playing, is the file it came from.
    std::ifstream preset_file(demo_template(), std::ios::binary);
    const auto preset = nlohmann::ordered_json::parse(preset_file, nullptr, false);
    ASSERT_FALSE(preset.is_discarded());
    EXPECT_NE(record.find("\"preset\":" + preset.dump() + ","), std::string::npos)
        << "the record holds the preset file: " << record;
    // Layer 2 is on bus B with the crossfader at A: hidden, as saved.
    for (int layer : {1, 3, 4})
        EXPECT_GT(record_count(record, layer, "fresh"), 0u) << "layer " << layer << ": " << record;
}

// A saved show that does not match the plan is refused before any window opens.
TEST(CaptureRun, ASavedShowThatDoesNotMatchThePlanIsRefused) {
    ShowRun run({"--perf-log", "--capture-preset", demo_template().string(), "--capture-layers",
                 "3", "--capture-seconds", "4", "--capture-output", "--capture-output-monitor",
                 "screen", "--capture-preview-layer", "1"});
    ASSERT_TRUE(run.started()) << "no private display";
    EXPECT_EQ(run.wait_exit(60s), std::optional(1)) << run.log();
    EXPECT_NE(
        run.log().find("capture refused: capture expected 3 sources but the preset assigns 4"),
        std::string::npos)
        << run.log();
    EXPECT_EQ(run.log().find("Capture started:"), std::string::npos);
}

// Runs that cannot be measured end by themselves, with their failure and an
// incomplete record.
TEST(CaptureRun, RunsThatCannotGetReadyFailAndExit) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const std::string clip = demo_clip().string();
    const std::vector<Case> cases = {
        {"missing source",
         {"--capture-layers", "2", "--capture-seconds", "5", "--capture-readiness-seconds", "60",
          "/nonexistent/clip.mp4"},
         {"Capture source failed: layer=1 path=/nonexistent/clip.mp4",
          "Capture failed: reason=source_failed detail=SourceFailed(LayerIndex(0))"}},
        {"display that never appears",
         {"--capture-layers", "1", "--capture-seconds", "5", "--capture-output",
          "--capture-output-monitor", "HDMI-9", clip},
         {"Capture output refused: display \"HDMI-9\" is unavailable or ambiguous (0 matches)",
          "Capture failed: reason=output_unavailable detail=OutputUnavailable"}},
        // The output window alone takes longer than a second to open and show.
        {"readiness limit reached",
         {"--capture-layers", "4", "--capture-seconds", "5", "--capture-output",
          "--capture-output-monitor", "screen", "--capture-readiness-seconds", "1", clip},
         {"Capture failed: reason=startup_timeout detail=StartupTimeout readiness=CaptureReadiness "
          "{ control_window_open: true,"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--perf-log"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ShowRun run(args);
        ASSERT_TRUE(run.started()) << "no private display";
        const auto status = run.wait_exit(120s);
        const std::string log = run.log();
        EXPECT_EQ(status, std::optional(1)) << c.name << "\n" << log;
        for (const auto& line : c.lines)
            EXPECT_NE(log.find(line), std::string::npos) << c.name << ": " << line << "\n" << log;
        // A run that failed is not a refused one.
        EXPECT_NE(log.find("capture did not complete; see the capture failure/readiness log"),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(log.find("capture refused:"), std::string::npos) << c.name;
        EXPECT_NE(capture_record(log).find("\"complete\":false"), std::string::npos)
            << c.name << "\n"
            << log;
        EXPECT_EQ(log.find("Capture started:"), std::string::npos) << c.name;
    }
}

TEST(CaptureRun, WithoutADisplayTheRunEndsAtOnce) {
    base::test_support::TempDir home;
    write_test_settings(home / "data", true);
    RunResult r = run_vantrel(
        {"--perf-log", "--capture-layers", "1", "--capture-seconds", "1", demo_clip().string()},
        {"DISPLAY=", "HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
         "XDG_CONFIG_HOME=" + (home / "config").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no display server reachable"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vantrel::e2e
