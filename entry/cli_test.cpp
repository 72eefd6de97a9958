/*
 * Checks the command line in process, through parse_cli and the value readers instead of
 * Cli::parse, which would end the test program on a usage error. The shared table supplies lines
 * that must stop in the parser, a local table supplies lines that must give a complete Cli, and
 * two smaller tests pin single readers and the help text. Both table tests loop over their rows
 * and attach the tested words to their main checks. They stop at the first row with the wrong kind
 * of outcome, but carry on after a mismatch in status, text or record.
 */
#include "entry/cli.h"

#include <gtest/gtest.h>

#include <functional>

#include "entry/cli_cases.h"

namespace vantrel::entry {
namespace {

using base::Duration;

// Labels a failed row. Each word is quoted so that empty and padded words stay visible: {"a.mov",
// ""} becomes 'a.mov' '' with a blank at the end.
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "'" + a + "' ";
    return s;
}

TEST(CliParse, EndingCases) {
    for (const auto& c : cases::ending_cases()) {
        auto r = parse_cli(c.args);
        // Must be an ASSERT: calling error() on a result that holds a Cli is undefined, so the
        // lines below may not run after a failure here.
        ASSERT_FALSE(r.has_value()) << joined(c.args);
        EXPECT_EQ(r.error().status, c.status) << joined(c.args);
        const std::string& text = c.on_stdout ? r.error().out : r.error().err;
        EXPECT_NE(text.find(c.fragment), std::string::npos) << joined(c.args) << "\n" << text;
        // The other stream has to stay empty, so help sent through a pipe is complete and an error
        // never lands on standard output.
        EXPECT_TRUE((c.on_stdout ? r.error().err : r.error().out).empty()) << joined(c.args);
        // Usage errors also carry the closing pointer to --help, including those raised inside the
        // prepare subcommand.
        if (c.status == 2) {
            EXPECT_NE(text.find("For more information, try '--help'."), std::string::npos);
        }
    }
}

// Compares whole records, so a row also fails when an argument changes a field it should leave
// alone.
TEST(CliParse, ParsedRecords) {
    struct Case {
        std::vector<std::string> args;
        // Fields the function does not touch must keep their defaults. An empty body, as in the
        // first row, expects a plain default Cli.
        std::function<void(Cli&)> expect;  // edits a default record into the expected one
    };
    const Case cases[] = {
        {{}, [](Cli&) {}},
        {{"--open-output"}, [](Cli& c) { c.launch.open_output = base::OpenOutput{}; }},
        {{"--open-output=DP-2"}, [](Cli& c) { c.launch.open_output = base::OpenOutput{"DP-2"}; }},
        {{"--open-output= DP-2"}, [](Cli& c) { c.launch.open_output = base::OpenOutput{" DP-2"}; }},
        // The display is taken only with '='; a separate word is the video.
        {{"--open-output", "DP-2"},
         [](Cli& c) {
             // An OpenOutput without a display records that the flag was given alone; an absent
             // flag leaves open_output unset.
             c.launch.open_output = base::OpenOutput{};
             c.video = "DP-2";
         }},
        {{"--template", "show.json", "--play", "--open-output"},
         [](Cli& c) {
             c.launch.template_path = "show.json";
             c.launch.play = true;
             c.launch.open_output = base::OpenOutput{};
         }},
        {{"--template=show.json"}, [](Cli& c) { c.launch.template_path = "show.json"; }},
        {{"--dmabuf-socket", "--dmabuf-socket-path", "  /run/s.sock "},
         [](Cli& c) {
             c.live_input.dmabuf_socket = true;
             // Blanks around the socket path are removed, whereas the display names " DP-2" and "
             // HDMI-1" in other rows keep theirs.
             c.live_input.dmabuf_socket_path = "/run/s.sock";
         }},
        {{"--prefetch-frames", " 8 "}, [](Cli& c) { c.decode.prefetch_frames = 8; }},
        {{"--native-hap", "forced", "--linux-hw-decode-dmabuf", "disabled"},
         [](Cli& c) {
             c.decode.native_hap = base::NativeHapMode::Forced;
             c.decode.linux_hw_decode_dmabuf = base::LinuxHwDecodeDmabufMode::Disabled;
         }},
        {{"--autosave-interval", "+1500"},
         [](Cli& c) { c.diagnostics.autosave_interval = Duration::from_millis(1500); }},
        {{"--autosave-interval", "18446744073709551615"},
         [](Cli& c) { c.diagnostics.autosave_interval = Duration::from_millis(UINT64_MAX); }},
        {{"--perf-log", "--perf-interval", "100", "--mem-interval", "250", "--gpu-alloc-trace"},
         [](Cli& c) {
             c.diagnostics.perf_log = true;
             c.diagnostics.perf_interval = Duration::from_millis(100);
             c.diagnostics.mem_interval = Duration::from_millis(250);
             c.diagnostics.gpu_alloc_trace = true;
         }},
        {{"a.mov", "--capture-layers", "2", "--capture-seconds", "40", "--capture-warmup-seconds",
          "0"},
         [](Cli& c) {
             c.video = "a.mov";
             c.diagnostics.capture_layers = 2;
             c.diagnostics.capture_seconds = Duration::from_secs(40);
             // Zero is a valid warm-up, although "--capture-seconds 0" is a usage error.
             c.diagnostics.capture_warmup_seconds = Duration::zero();
         }},
        {{"--capture-preset", "p.json", "--capture-layers", "4", "--capture-seconds", "9",
          "--capture-output-monitor", " HDMI-1", "--capture-preview-layer", "1", "--perf-log",
          "--capture-hidden-cpu-baseline"},
         [](Cli& c) {
             c.diagnostics.capture_preset = "p.json";
             c.diagnostics.capture_layers = 4;
             c.diagnostics.capture_seconds = Duration::from_secs(9);
             c.diagnostics.capture_output_monitor = " HDMI-1";
             c.diagnostics.capture_preview_layer = 1;
             c.diagnostics.perf_log = true;
             c.diagnostics.capture_hidden_cpu_baseline = true;
         }},
        {{"--native-hap-benchmark-seconds", "5", "--native-hap-benchmark-fixtures", "m.json",
          "--native-hap-benchmark-quiet"},
         [](Cli& c) {
             c.diagnostics.native_hap_benchmark = Duration::from_secs(5);
             c.diagnostics.native_hap_benchmark_fixtures = "m.json";
             // The quiet flag takes the place of --perf-log here: a benchmark needs one of the two
             // and refuses both together.
             c.diagnostics.native_hap_benchmark_quiet = true;
         }},
        {{"--spout", "--no-spout-zerocopy", "--d3d11va-adapter-index", "4294967295"},
         [](Cli& c) {
             c.live_input.spout = true;
             c.spout.no_spout_zerocopy = true;
             // The largest index accepted, 2^32 - 1; the ending table holds the next number up as
             // a refusal.
             c.platform.d3d11va_adapter_index = 4294967295u;
         }},
        {{"--", "--play"}, [](Cli& c) { c.video = "--play"; }},
        {{"prepare", "a.mov", "dir", "--preset", "hap_r", "-o", "out.mov", "--overwrite",
          "--dry-run"},
         [](Cli& c) {
             // Filled by position: inputs, preset, output, output_dir, overwrite, dry_run. The
             // inputs keep their command-line order.
             c.command = Prepare{PrepareArgs{{"a.mov", "dir"},
                                             base::MediaPrepPreset::HapR,
                                             "out.mov",
                                             std::nullopt,
                                             true,
                                             true}};
         }},
        {{"prepare", "-oout.mov", "--output-dir", "d", "prepare"},
         [](Cli& c) {
             // The value may be attached to -o directly, and only the first "prepare" selects the
             // subcommand; the second is an input. The parser accepts --output and --output-dir
             // together.
             c.command =
                 Prepare{PrepareArgs{{"prepare"}, std::nullopt, "out.mov", "d", false, false}};
         }},
        {{"prepare", "--preset=hapalpha", "x"},
         [](Cli& c) {
             c.command = Prepare{PrepareArgs{
                 {"x"}, base::MediaPrepPreset::HapAlpha, std::nullopt, std::nullopt, false, false}};
         }},
    };
    for (const auto& c : cases) {
        auto r = parse_cli(c.args);
        ASSERT_TRUE(r.has_value()) << joined(c.args) << "\n" << r.error().err;
        // A fresh default for every row, so edits from one row cannot leak into the next.
        Cli expected;
        c.expect(expected);
        EXPECT_TRUE(*r == expected) << joined(c.args);
    }
}

TEST(CliReaders, Messages) {
    EXPECT_EQ(parse_unsigned(""),
              std::unexpected(std::string("cannot parse integer from empty string")));
    // A sign with no digits counts as an invalid digit, not as an empty string.
    EXPECT_EQ(parse_unsigned("+"), std::unexpected(std::string("invalid digit found in string")));
    EXPECT_EQ(parse_unsigned("-1"), std::unexpected(std::string("invalid digit found in string")));
    EXPECT_EQ(parse_unsigned("+7"), 7u);
    EXPECT_EQ(parse_unsigned("18446744073709551615"), UINT64_MAX);
    // This and the next line take the upper ends of their ranges, 32 frames and 4 layers, which
    // are inclusive.
    EXPECT_EQ(parse_prefetch_frames("32"), 32u);
    EXPECT_EQ(parse_capture_layers("4"), 4);
    EXPECT_EQ(parse_capture_warmup("0"), Duration::zero());
    EXPECT_EQ(parse_interval_seconds("3"), Duration::from_secs(3));
}

TEST(CliHelp, ListsEveryOptionInOrder) {
    std::string help = root_help();
    size_t template_at = help.find("--template <JSON>");
    size_t readiness_at = help.find("--capture-readiness-seconds <SECONDS>");
    size_t version_at = help.find("-V, --version");
    ASSERT_NE(template_at, std::string::npos);
    // npos is the largest size_t, so without this check a missing readiness option would still
    // satisfy the first ordering comparison.
    ASSERT_NE(readiness_at, std::string::npos);
    EXPECT_LT(template_at, readiness_at);
    EXPECT_LT(readiness_at, version_at);
    EXPECT_NE(help.find("--open-output[=<DISPLAY>]"), std::string::npos);
    EXPECT_NE(help.find("[possible values: disabled, auto, forced]"), std::string::npos);
    // The subcommand has no version option, which agrees with "prepare -V" being refused as an
    // unexpected argument.
    EXPECT_EQ(prepare_help().find("--version"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::entry
