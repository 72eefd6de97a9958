/*
 * Turns the command words into a Cli, or into a CliExit that holds the text and the status to
 * leave with. Two tables of Arg rows, one for the root command and one for prepare, drive the help
 * text, the parser and the wording of errors alike. Parser walks the words once and has the
 * matching row's Setter read and store the value; for the root command it then checks conflicts
 * and requirements between the arguments it saw. Cli::parse alone prints and exits, while the rest
 * hands its results back as values.
 */
#include "entry/cli.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/build_identity.h"
#include "base/text_checks.h"

// The argument table leaves trailing relation lists out where an argument has none.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantrel::entry {

namespace fs = std::filesystem;
using base::Duration;

// ---------------------------------------------------------------- readers

std::expected<uint64_t, std::string> parse_unsigned(std::string_view value, uint64_t max) {
    if (value.empty()) return std::unexpected("cannot parse integer from empty string");
    std::string_view digits = value;
    // One leading plus is accepted: "+5" reads as 5, while "+" alone and "-5" are refused as
    // invalid digits.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected("invalid digit found in string");
    uint64_t n = 0;
    // Overflow is remembered and not returned at once, so that a bad character further on still
    // decides the message: a far too long number ending in "x" is reported as an invalid digit.
    bool overflow = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests n * 10 + d <= max without computing a product that could wrap. With max 255, "255"
        // ends on n = 25, d = 5 and 25 > 25 is false, so it fits; "256" ends on d = 6, where (255
        // - 6) / 10 is 24 and 25 > 24 marks the overflow. max must be at least 9, or max - d could
        // wrap.
        if (n > (max - d) / 10)
            overflow = true;
        else
            n = n * 10 + d;
    }
    if (overflow) return std::unexpected("number too large to fit in target type");
    return n;
}

ReadText parse_output_display(std::string_view value) {
    // Trimming serves only the blank test here. The value goes back as it was typed, outer spaces
    // included, because a display name has to match exactly; parse_non_empty below returns the
    // trimmed text instead.
    if (base::text::trim_whitespace(value).empty())
        return std::unexpected("an explicit display ID or name is required");
    return std::string(value);
}

ReadText parse_non_empty(std::string_view value) {
    std::string_view t = base::text::trim_whitespace(value);
    if (t.empty()) return std::unexpected("value must not be empty");
    return std::string(t);
}

namespace {
std::string range_message(uint64_t lo, uint64_t hi, std::string_view unit) {
    return fmt::format("must be between {} and {} {}", lo, hi, unit);
}

// Shared reader of the interval options; millis picks both the unit and the wording of the zero
// error. The text is not trimmed, so " 5" is refused as an invalid digit.
std::expected<Duration, std::string> positive_interval(std::string_view value, bool millis) {
    auto n = parse_unsigned(value);
    if (!n) return std::unexpected(n.error());
    if (*n == 0)
        return std::unexpected(millis ? "interval must be greater than zero milliseconds"
                                      : "interval must be greater than zero seconds");
    return millis ? Duration::from_millis(*n) : Duration::from_secs(*n);
}
}  // namespace

std::expected<uint32_t, std::string> parse_prefetch_frames(std::string_view value) {
    // Spaces around the number are allowed here, unlike in the other numeric readers. A parse
    // failure of whatever kind becomes one message, and 2 and 32 are themselves valid.
    auto n = parse_unsigned(base::text::trim_whitespace(value));
    if (!n) return std::unexpected("expected a whole number of frames");
    if (*n < 2 || *n > 32) return std::unexpected(range_message(2, 32, "frames"));
    return static_cast<uint32_t>(*n);
}

std::expected<Duration, std::string> parse_interval_millis(std::string_view value) {
    return positive_interval(value, true);
}

std::expected<Duration, std::string> parse_interval_seconds(std::string_view value) {
    return positive_interval(value, false);
}

// Reads both the number of capture layers and the one-based preview layer, so the bounds 1 to 4
// hold for each. The range test comes before the cast, which would otherwise cut larger numbers
// down to 8 bits.
std::expected<uint8_t, std::string> parse_capture_layers(std::string_view value) {
    auto n = parse_unsigned(value);
    if (!n) return std::unexpected("expected a whole number of layers");
    if (*n < 1 || *n > 4) return std::unexpected(range_message(1, 4, "layers"));
    return static_cast<uint8_t>(*n);
}

std::expected<Duration, std::string> parse_capture_warmup(std::string_view value) {
    // Zero is accepted here, unlike in positive_interval, because a capture may go without a
    // warm-up.
    auto n = parse_unsigned(value);
    if (!n) return std::unexpected(n.error());
    return Duration::from_secs(*n);
}

// ---------------------------------------------------------------- description

namespace {

enum class Kind {
    Flag,           // no value
    Value,          // one value, attached with '=' or the next word
    OptionalEquals  // present alone, or with a value attached by '='
};

using Setter = std::function<std::optional<std::string>(Cli&, std::string_view)>;

// One row of an argument table. The id is also the key under which the parser records that the
// argument was given, so it must be unique within its table. The text views refer to string
// literals and stay valid when a row is copied.
struct Arg {
    std::string_view id;  // the long name without dashes; "VIDEO" / "INPUTS" for positionals
    char short_name = 0;
    std::string_view value_name;
    Kind kind = Kind::Flag;
    std::string_view help;
    // Reads the text and stores the result in the Cli; it returns the problem as text, or nothing
    // on success.
    Setter set;
    std::vector<std::string_view> shown_values;     // possible values listed in help and errors
    // Checked by the parser before the setter runs. An empty list leaves the judgement to the
    // setter. Errors print shown_values, so aliases work without being advertised.
    std::vector<std::string_view> accepted_values;  // with aliases
    // It is enough for one side to list a conflict, since the check goes through the conflicts of
    // each argument that was given.
    std::vector<std::string_view> conflicts;
    // Every entry must be met: an argument by being given, a group by at least one of its members.
    std::vector<std::string_view> requires_;  // args or group names
};

// A named set of root arguments with two effects: no two members may be given together, and where
// an argument requires the group, one member has to be there.
struct Group {
    std::string_view id;
    std::vector<std::string_view> members;
};

// Builds a setter that runs read on the text and stores the result in one field of one part of the
// Cli. On failure the field keeps its value and the reader's message is passed on. The closure
// holds member pointers and no Cli, so one table can serve any number of parses.
template <class T, class F>
Setter reader(F read, T Cli::*group, auto field) {
    return [read, group, field](Cli& cli, std::string_view v) -> std::optional<std::string> {
        auto r = read(v);
        if (!r) return r.error();
        (cli.*group).*field = *r;
        return std::nullopt;
    };
}

// Builds a setter for an option without a value: being called is what counts, and the text is
// ignored.
template <class T, class M>
Setter flag(T Cli::*group, M field) {
    return [group, field](Cli& cli, std::string_view) -> std::optional<std::string> {
        (cli.*group).*field = true;
        return std::nullopt;
    };
}

// Builds a setter that stores the text as a path and has no failure of its own. An empty path is
// refused by the parser beforehand, but only for ids listed in takes_path, so a new path option
// has to be added there as well.
template <class T, class M>
Setter path(T Cli::*group, M field) {
    return [group, field](Cli& cli, std::string_view v) -> std::optional<std::string> {
        (cli.*group).*field = fs::path(std::string(v));
        return std::nullopt;
    };
}

// Builds a setter for a decode mode. It reports no errors because the parser has already held the
// word against accepted_values; a row that uses it must fill in that list.
template <class Mode, class M>
Setter mode(M field) {
    return [field](Cli& cli, std::string_view v) -> std::optional<std::string> {
        cli.decode.*field = base::parse_decode_mode<Mode>(v);
        return std::nullopt;
    };
}

const std::vector<std::string_view> MODES = {"disabled", "auto", "forced"};

// Builds the table of the root command. VIDEO has to stay the first row, because the parser and
// the help text take front() as the positional argument. The order of the rows is also the order
// of the options in the help and of the entries in a list of missing arguments.
std::vector<Arg> root_args() {
    using C = Cli;
    // Shorthand for free-text options: the value is trimmed before it is stored, and blank text is
    // refused.
    auto text = [](auto group, auto field) { return reader(parse_non_empty, group, field); };
    std::vector<Arg> a;
    a.push_back({"VIDEO", 0, "VIDEO", Kind::Value, "Video file to open at startup",
                 [](Cli& c, std::string_view v) -> std::optional<std::string> {
                     c.video = fs::path(std::string(v));
                     return std::nullopt;
                 }});
    // Launch automation.
    a.push_back({"template",
                 0,
                 "JSON",
                 Kind::Value,
                 "Template to open at startup. A session restored after a crash takes its place",
                 path(&C::launch, &base::LaunchArgs::template_path),
                 {},
                 {},
                 {"VIDEO", "capture-layers"}});
    // The setter only creates the request to open an output and ignores its text. The parser fills
    // in the display afterwards, when one was attached with '='.
    a.push_back({"open-output",
                 0,
                 "DISPLAY",
                 Kind::OptionalEquals,
                 "Open output once the show is ready. With =DISPLAY, wait for that display and "
                 "never use another",
                 [](Cli& c, std::string_view) -> std::optional<std::string> {
                     c.launch.open_output = base::OpenOutput{};
                     return std::nullopt;
                 },
                 {},
                 {},
                 {"capture-layers"}});
    a.push_back({"play",
                 0,
                 "",
                 Kind::Flag,
                 "Start each layer's loaded clip once the show is ready. Autopilot layers with "
                 "nothing loaded start "
                 "their first cell",
                 flag(&C::launch, &base::LaunchArgs::play),
                 {},
                 {},
                 {"capture-layers"}});
    // Live inputs.
    using L = base::LiveInputArgs;
    a.push_back({"spout", 0, "", Kind::Flag, "Enable the Spout receiver (Windows only)",
                 flag(&C::live_input, &L::spout)});
    a.push_back({"dmabuf-socket", 0, "", Kind::Flag,
                 "Enable the socket-backed Linux DMA-BUF receiver (lab transport)",
                 flag(&C::live_input, &L::dmabuf_socket)});
    // The path is of no use without the receiver, so giving it alone is an error that names
    // --dmabuf-socket.
    a.push_back({"dmabuf-socket-path",
                 0,
                 "PATH",
                 Kind::Value,
                 "Unix socket the DMA-BUF receiver connects to",
                 text(&C::live_input, &L::dmabuf_socket_path),
                 {},
                 {},
                 {},
                 {"dmabuf-socket"}});
    a.push_back({"dmabuf-live-proof", 0, "", Kind::Flag,
                 "Enable the synthetic Linux DMA-BUF live source (proof only)",
                 flag(&C::live_input, &L::dmabuf_live_proof)});
    a.push_back({"pipewire-dmabuf", 0, "", Kind::Flag,
                 "Enable the PipeWire DMA-BUF receiver (proof only)",
                 flag(&C::live_input, &L::pipewire_dmabuf)});
    a.push_back({"pipewire-dmabuf-target",
                 0,
                 "TARGET",
                 Kind::Value,
                 "Connect the PipeWire DMA-BUF receiver only to this target, skipping discovery",
                 text(&C::live_input, &L::pipewire_dmabuf_target),
                 {},
                 {},
                 {},
                 {"pipewire-dmabuf"}});
    a.push_back({"pipewire-dmabuf-autostart",
                 0,
                 "",
                 Kind::Flag,
                 "Assign a single discovered PipeWire DMA-BUF source to the startup layer",
                 flag(&C::live_input, &L::pipewire_dmabuf_autostart),
                 {},
                 {},
                 {},
                 {"pipewire-dmabuf"}});
    a.push_back({"camera-dmabuf", 0, "", Kind::Flag,
                 "Expose PipeWire DMA-BUF targets under the camera identity",
                 flag(&C::live_input, &L::camera_dmabuf)});
    a.push_back({"camera-target", 0, "TARGET", Kind::Value,
                 "Connect the camera receiver only to this target, skipping discovery",
                 text(&C::live_input, &L::camera_target)});
    a.push_back({"camera-autostart", 0, "", Kind::Flag,
                 "Assign a single unambiguously-discovered camera to the startup layer",
                 flag(&C::live_input, &L::camera_autostart)});
    // DMA-BUF proofs.
    using D = base::DmabufArgs;
    a.push_back({"dmabuf-import-probe", 0, "", Kind::Flag,
                 "Run the one-shot DMA-BUF import probe against the retained Vulkan device",
                 flag(&C::dmabuf, &D::dmabuf_import_probe)});
    // This row and the AV1 row list each other, so the message starts with whichever of the two
    // was typed first.
    a.push_back({"dmabuf-import-h264",
                 0,
                 "VIDEO",
                 Kind::Value,
                 "Hardware-decode H.264 to DMA_DRM NV12 and prove direct retained-device sampling",
                 path(&C::dmabuf, &D::dmabuf_import_h264),
                 {},
                 {},
                 {"dmabuf-import-av1"}});
    a.push_back(
        {"dmabuf-import-av1",
         0,
         "VIDEO",
         Kind::Value,
         "Hardware-decode AV1 to DMA_DRM NV12 and compare retained-device sampling with dav1d",
         path(&C::dmabuf, &D::dmabuf_import_av1),
         {},
         {},
         {"dmabuf-import-h264"}});
    a.push_back({"dmabuf-live-proof-autostart",
                 0,
                 "",
                 Kind::Flag,
                 "Assign the synthetic DMA-BUF proof source to the startup layer",
                 flag(&C::dmabuf, &D::dmabuf_live_proof_autostart),
                 {},
                 {},
                 {},
                 {"dmabuf-live-proof"}});
    a.push_back({"dmabuf-render-node", 0, "PATH", Kind::Value,
                 "DRM render node the proof producer opens. Defaults to /dev/dri/renderD128",
                 text(&C::dmabuf, &D::dmabuf_render_node)});
    a.push_back({"dmabuf-direct-sample", 0, "", Kind::Flag,
                 "Bind imported DMA-BUF textures directly, skipping the sampled-texture copy",
                 flag(&C::dmabuf, &D::dmabuf_direct_sample)});
    // Decode policy.
    using Dc = base::DecodeArgs;
    // MODES is passed twice, as the words to show and as the words to accept, so modes have no
    // hidden aliases.
    a.push_back({"native-hap", 0, "MODE", Kind::Value,
                 "Native-HAP decode policy. Defaults to auto, which engages the native path only "
                 "where the renderer "
                 "reports BC support",
                 mode<base::NativeHapMode>(&Dc::native_hap), MODES, MODES});
    a.push_back({"no-gstreamer-nv12", 0, "", Kind::Flag,
                 "Decode Linux GStreamer playback as RGBA instead of NV12",
                 flag(&C::decode, &Dc::no_gstreamer_nv12)});
    a.push_back({"no-gstreamer-hardware-decoders", 0, "", Kind::Flag,
                 "Make each Linux GStreamer playback pipeline use software decoders only, "
                 "regardless of registered "
                 "hardware factories or operator rank overrides",
                 flag(&C::decode, &Dc::no_gstreamer_hardware_decoders)});
    a.push_back({"linux-hw-decode-dmabuf", 0, "MODE", Kind::Value,
                 "Keep hardware-decoded Linux GStreamer playback on the GPU as NV12 DMA-BUF "
                 "instead of copying each "
                 "frame through the CPU. Defaults to auto in builds with the "
                 "`linux-hw-decode-dmabuf` feature, such as "
                 "the Linux AppImage, and to disabled otherwise",
                 mode<base::LinuxHwDecodeDmabufMode>(&Dc::linux_hw_decode_dmabuf), MODES, MODES});
    a.push_back(
        {"windows-hw-decode-vulkan", 0, "MODE", Kind::Value,
         "Keep hardware-decoded Windows libav playback on the GPU through FFmpeg's Vulkan Video "
         "decoder "
         "instead of copying each frame through the CPU. Defaults to auto in builds with the "
         "`windows-hw-decode-vulkan` feature; builds without it ignore the flag",
         mode<base::WindowsHwDecodeVulkanMode>(&Dc::windows_hw_decode_vulkan), MODES, MODES});
    a.push_back({"no-libav-nv12", 0, "", Kind::Flag,
                 "Decode Windows libav playback as RGBA instead of NV12",
                 flag(&C::decode, &Dc::no_libav_nv12)});
    a.push_back({"prefetch-frames", 0, "FRAMES", Kind::Value,
                 "Decoder prefetch depth in frames. Defaults to 4",
                 reader<Dc>(parse_prefetch_frames, &C::decode, &Dc::prefetch_frames)});
    a.push_back({"no-invisible-layer-throttle", 0, "", Kind::Flag,
                 "Keep downloading and packing frames for invisible Windows libav layers",
                 flag(&C::decode, &Dc::no_invisible_layer_throttle)});
    a.push_back({"no-hap-worker-staging", 0, "", Kind::Flag,
                 "Upload native-HAP planes from the render thread with `write_texture` instead of "
                 "copying them into "
                 "mapped GPU staging buffers on the decode workers (`HAP_WORKER_STAGING_PLAN.md`)",
                 flag(&C::decode, &Dc::no_hap_worker_staging)});
    // Spout.
    using S = base::SpoutArgs;
    a.push_back({"spout-import-proof", 0, "", Kind::Flag,
                 "Run the one-shot Spout D3D11 shared-texture import proof",
                 flag(&C::spout, &S::spout_import_proof)});
    a.push_back({"spout-kmt-proof", 0, "", Kind::Flag,
                 "Run the one-shot Spout KMT zero-copy import proof",
                 flag(&C::spout, &S::spout_kmt_proof)});
    a.push_back({"no-spout-deferred-release",
                 0,
                 "",
                 Kind::Flag,
                 "Force the inline blocking Spout mutex release instead of the deferred path",
                 flag(&C::spout, &S::no_spout_deferred_release),
                 {},
                 {},
                 {},
                 {"spout"}});
    a.push_back({"no-spout-zerocopy",
                 0,
                 "",
                 Kind::Flag,
                 "Force the CPU-copy Spout path instead of the zero-copy KMT import",
                 flag(&C::spout, &S::no_spout_zerocopy),
                 {},
                 {},
                 {},
                 {"spout"}});
    // Platform overrides.
    using P = base::PlatformArgs;
    a.push_back({"output-fullscreen", 0, "", Kind::Flag,
                 "Windows: place output with the OS fullscreen state instead of a borderless "
                 "cover. Escape hatch for a "
                 "monitor or driver that mis-covers",
                 flag(&C::platform, &P::output_fullscreen)});
    // The bound is tested before the cast, which would otherwise turn 4294967296 into adapter 0.
    a.push_back(
        {"d3d11va-adapter-index", 0, "INDEX", Kind::Value,
         "Windows: force the D3D11VA decode adapter index instead of matching the render adapter",
         [](Cli& c, std::string_view v) -> std::optional<std::string> {
             auto n = parse_unsigned(v);
             if (!n) return n.error();
             if (*n > UINT32_MAX) return fmt::format("{} is not in 0..=4294967295", *n);
             c.platform.d3d11va_adapter_index = static_cast<uint32_t>(*n);
             return std::nullopt;
         }});
    // Diagnostics, performance and unattended capture.
    using G = base::DiagnosticsArgs;
    a.push_back({"perf-log", 0, "", Kind::Flag,
                 "Log boot milestones and periodic perf/memory summaries",
                 flag(&C::diagnostics, &G::perf_log)});
    a.push_back({"perf-interval",
                 0,
                 "MS",
                 Kind::Value,
                 "Perf summary interval in milliseconds. Defaults to 5000",
                 reader<G>(parse_interval_millis, &C::diagnostics, &G::perf_interval),
                 {},
                 {},
                 {},
                 {"perf-log"}});
    // A benchmark needs three things together: this duration, the fixture manifest, and one member
    // of native_hap_measurement, which is either --perf-log or --native-hap-benchmark-quiet.
    a.push_back({"native-hap-benchmark-seconds",
                 0,
                 "SECONDS",
                 Kind::Value,
                 "Run one synchronized four-worker native-HAP measurement epoch",
                 reader<G>(parse_interval_seconds, &C::diagnostics, &G::native_hap_benchmark),
                 {},
                 {},
                 {},
                 {"native_hap_measurement", "native-hap-benchmark-fixtures"}});
    // Requires the duration in return, so neither half of the pair can be given alone.
    a.push_back({"native-hap-benchmark-fixtures",
                 0,
                 "MANIFEST",
                 Kind::Value,
                 "Qualified fixture manifest for a synchronized native-HAP benchmark",
                 path(&C::diagnostics, &G::native_hap_benchmark_fixtures),
                 {},
                 {},
                 {},
                 {"native-hap-benchmark-seconds"}});
    // Both intervals and the allocation trace need --perf-log, which quiet excludes. Listing them
    // as conflicts as well gives a message about the real clash, since conflicts are checked
    // before missing arguments.
    a.push_back({"native-hap-benchmark-quiet",
                 0,
                 "",
                 Kind::Flag,
                 "Measure only fixed-epoch delivery and lifecycle, without periodic perf logging",
                 flag(&C::diagnostics, &G::native_hap_benchmark_quiet),
                 {},
                 {},
                 {"perf-log", "perf-interval", "mem-interval", "gpu-alloc-trace"},
                 {"native-hap-benchmark-seconds"}});
    a.push_back({"mem-interval",
                 0,
                 "MS",
                 Kind::Value,
                 "Memory sampler interval in milliseconds. Defaults to 10000",
                 reader<G>(parse_interval_millis, &C::diagnostics, &G::mem_interval),
                 {},
                 {},
                 {},
                 {"perf-log"}});
    a.push_back({"gpu-alloc-trace",
                 0,
                 "",
                 Kind::Flag,
                 "Count and time every GPU-layer staging and texture allocation and every Vulkan "
                 "memory-block event "
                 "per prepare (phase 0 of `HAP_STAGING_RING_PLAN.md`). Vulkan devices only",
                 flag(&C::diagnostics, &G::gpu_alloc_trace),
                 {},
                 {},
                 {},
                 {"perf-log"}});
    a.push_back({"autosave-interval", 0, "MS", Kind::Value,
                 "Crash-recovery autosave interval in milliseconds",
                 reader<G>(parse_interval_millis, &C::diagnostics, &G::autosave_interval)});
    a.push_back({"thumbnail-cache-dir", 0, "DIR", Kind::Value,
                 "Directory for the persistent thumbnail cache, overriding the platform cache dir",
                 path(&C::diagnostics, &G::thumbnail_cache_dir)});
    a.push_back({"import-readback-probe", 0, "", Kind::Flag,
                 "Read back the first imported external texture and log a checksum",
                 flag(&C::diagnostics, &G::import_readback_probe)});
    // The base of the capture options: it needs a source, which is either VIDEO or
    // --capture-preset, and a duration. --capture-seconds requires it in return, so the two come
    // as a pair.
    a.push_back({"capture-layers",
                 0,
                 "N",
                 Kind::Value,
                 "Unattended capture: expected source count (repeat VIDEO, or load a saved preset)",
                 reader<G>(parse_capture_layers, &C::diagnostics, &G::capture_layers),
                 {},
                 {},
                 {},
                 {"capture_source", "capture-seconds"}});
    a.push_back(
        {"capture-seconds",
         0,
         "SECONDS",
         Kind::Value,
         "How long an unattended capture plays once all layers and requested output are ready",
         reader<G>(parse_interval_seconds, &C::diagnostics, &G::capture_seconds),
         {},
         {},
         {},
         {"capture-layers"}});
    a.push_back({"capture-output",
                 0,
                 "",
                 Kind::Flag,
                 "Open output on the selected display during an unattended capture",
                 flag(&C::diagnostics, &G::capture_output),
                 {},
                 {},
                 {},
                 {"capture-layers"}});
    // Only direct requirements are listed. Given alone, this option reports the four below as
    // missing; --capture-seconds is asked for once --capture-layers is there, because that row is
    // what requires it.
    a.push_back(
        {"capture-preset",
         0,
         "JSON",
         Kind::Value,
         "Load this saved preset without substituting missing media. Requires an explicit display "
         "and preview "
         "layer",
         path(&C::diagnostics, &G::capture_preset),
         {},
         {},
         {},
         {"capture-layers", "capture-output-monitor", "capture-preview-layer", "perf-log"}});
    a.push_back({"capture-hidden-cpu-baseline",
                 0,
                 "",
                 Kind::Flag,
                 "Measurement only: four playing CPU sources, layers 1\u20132 visible on A, "
                 "3\u20134 hidden on B, "
                 "preview 1",
                 flag(&C::diagnostics, &G::capture_hidden_cpu_baseline),
                 {},
                 {},
                 {},
                 {"capture-preset"}});
    a.push_back({"capture-output-monitor",
                 0,
                 "DISPLAY",
                 Kind::Value,
                 "Output display: exact monitor ID or unique display name from discovery logs. "
                 "Never fall back",
                 reader<G>(parse_output_display, &C::diagnostics, &G::capture_output_monitor),
                 {},
                 {},
                 {},
                 {"capture-layers"}});
    // The reader checks only that the number lies between 1 and 4. Whether that layer holds a
    // source is not known while parsing.
    a.push_back(
        {"capture-preview-layer",
         0,
         "N",
         Kind::Value,
         "Fixed source preview layer (one-based); it must contain one of the expected sources",
         reader<G>(parse_capture_layers, &C::diagnostics, &G::capture_preview_layer),
         {},
         {},
         {},
         {"capture-layers"}});
    a.push_back({"capture-warmup-seconds",
                 0,
                 "SECONDS",
                 Kind::Value,
                 "Unmeasured warm-up after every source and required surface is ready (default: 0)",
                 reader<G>(parse_capture_warmup, &C::diagnostics, &G::capture_warmup_seconds),
                 {},
                 {},
                 {},
                 {"capture-layers"}});
    // Unlike the warm-up this has to be above zero, so it uses the interval reader that refuses 0.
    a.push_back({"capture-readiness-seconds",
                 0,
                 "SECONDS",
                 Kind::Value,
                 "Maximum wait for source/output/render readiness after the control window opens "
                 "(default: 60)",
                 reader<G>(parse_interval_seconds, &C::diagnostics, &G::capture_readiness_seconds),
                 {},
                 {},
                 {},
                 {"capture-layers"}});
    return a;
}

// Groups hold ids from the root table. Neither VIDEO nor --capture-preset lists the other as a
// conflict; their common group is what keeps them apart.
const std::vector<Group>& root_groups() {
    static const std::vector<Group> groups = {
        {"capture_source", {"VIDEO", "capture-preset"}},
        {"native_hap_measurement", {"perf-log", "native-hap-benchmark-quiet"}},
    };
    return groups;
}

// Valid only after the parser has met the word "prepare" and stored a Prepare in the command. The
// setters below all go through it, so that assignment has to come before the first of them runs.
PrepareArgs& prep(Cli& c) {
    return std::get<Prepare>(*c.command).args;
}

// Builds the table of the prepare command. INPUTS has to stay first, for the same reason as VIDEO
// in the root table. Conflicts and requirements given here would have no effect, as the relation
// check covers the root table alone.
std::vector<Arg> prepare_args() {
    std::vector<Arg> a;
    // Appends instead of assigning, so inputs collect in the order they were typed.
    a.push_back({"INPUTS", 0, "INPUT", Kind::Value, "Input files or directories to transcode",
                 [](Cli& c, std::string_view v) -> std::optional<std::string> {
                     prep(c).inputs.emplace_back(std::string(v));
                     return std::nullopt;
                 }});
    // Spellings such as "hap-q" or "hapalpha" are accepted, while help and errors show just the
    // four main names. A new alias must be in the second list, or the parser refuses it before the
    // setter sees it.
    a.push_back({"preset",
                 0,
                 "PRESET",
                 Kind::Value,
                 "Output codec preset",
                 [](Cli& c, std::string_view v) -> std::optional<std::string> {
                     prep(c).preset = base::parse_media_prep_preset(v);
                     return std::nullopt;
                 },
                 {"hapq", "hap", "hap-alpha", "hapr"},
                 {"hapq", "hap-q", "hap_q", "hap", "hap-alpha", "hap_alpha", "hapalpha", "hapr",
                  "hap-r", "hap_r"}});
    a.push_back({"output", 'o', "PATH", Kind::Value,
                 "Output path. One input only; use --output-dir for batch prep",
                 [](Cli& c, std::string_view v) -> std::optional<std::string> {
                     prep(c).output = fs::path(std::string(v));
                     return std::nullopt;
                 }});
    a.push_back({"output-dir", 0, "DIR", Kind::Value, "Output directory for batch prep",
                 [](Cli& c, std::string_view v) -> std::optional<std::string> {
                     prep(c).output_dir = fs::path(std::string(v));
                     return std::nullopt;
                 }});
    a.push_back({"overwrite", 0, "", Kind::Flag, "Overwrite existing output files",
                 [](Cli& c, std::string_view) -> std::optional<std::string> {
                     prep(c).overwrite = true;
                     return std::nullopt;
                 }});
    a.push_back({"dry-run", 0, "", Kind::Flag,
                 "Print what would be prepared without encoding anything",
                 [](Cli& c, std::string_view) -> std::optional<std::string> {
                     prep(c).dry_run = true;
                     return std::nullopt;
                 }});
    return a;
}

const std::vector<Arg>& roots() {
    // Built on first use and not changed afterwards, so the parser can keep pointers to its rows.
    static const std::vector<Arg> a = root_args();
    return a;
}
const std::vector<Arg>& prepares() {
    static const std::vector<Arg> a = prepare_args();
    return a;
}

// Positional rows are told apart by their id. The parser leaves them out when it looks up options,
// so "--VIDEO" is an unknown argument and not another way to give the video.
bool is_positional(const Arg& a) {
    return a.id == "VIDEO" || a.id == "INPUTS";
}

// Path values: an empty word is no path at all.
bool takes_path(const Arg& a) {
    // Must list each option whose setter stores a path; an id left out would let "--name=" store
    // an empty path.
    static constexpr std::string_view PATHS[] = {"VIDEO",
                                                 "INPUTS",
                                                 "template",
                                                 "dmabuf-import-h264",
                                                 "dmabuf-import-av1",
                                                 "native-hap-benchmark-fixtures",
                                                 "thumbnail-cache-dir",
                                                 "capture-preset",
                                                 "output",
                                                 "output-dir"};
    return std::find(std::begin(PATHS), std::end(PATHS), a.id) != std::end(PATHS);
}

// How an argument is named in messages: "--template <JSON>", "[VIDEO]", "--play".
std::string display(const Arg& a) {
    // Brackets mark an optional argument; the angle brackets and dots of INPUTS mark one that is
    // required and may be repeated.
    if (a.id == "VIDEO") return "[VIDEO]";
    if (a.id == "INPUTS") return "<INPUT>...";
    std::string s = fmt::format("--{}", a.id);
    switch (a.kind) {
        case Kind::Flag:
            return s;
        case Kind::Value:
            return fmt::format("{} <{}>", s, a.value_name);
        case Kind::OptionalEquals:
            return fmt::format("{}[=<{}>]", s, a.value_name);
    }
    return s;
}

std::string help_name(const Arg& a) {
    if (is_positional(a)) return display(a);
    // Four spaces stand in for a missing short name, so that "-o, --output" and "    --preset"
    // start their long names in the same column.
    std::string s =
        a.short_name ? fmt::format("-{}, --{}", a.short_name, a.id) : fmt::format("    --{}", a.id);
    switch (a.kind) {
        case Kind::Flag:
            return s;
        case Kind::Value:
            return fmt::format("{} <{}>", s, a.value_name);
        case Kind::OptionalEquals:
            return fmt::format("{}[=<{}>]", s, a.value_name);
    }
    return s;
}

std::string join(const std::vector<std::string_view>& v, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

struct HelpRow {
    std::string name;
    std::string text;
};

// Lays rows out in two columns: the first pass finds the longest name and the second pads each
// name to that width plus two. With names of 6 and 10 characters the gaps are 6 and 2 spaces, so
// both texts start in the same column. A row without text gets no trailing spaces. Widths are
// counted in bytes, which suits names in ASCII.
std::string rows(const std::vector<HelpRow>& r) {
    size_t width = 0;
    for (const auto& row : r) width = std::max(width, row.name.size());
    std::string out;
    for (const auto& row : r) {
        out += "  " + row.name;
        if (!row.text.empty()) out += std::string(width - row.name.size() + 2, ' ') + row.text;
        out += '\n';
    }
    return out;
}

std::string options_help(const std::vector<Arg>& args, bool with_version) {
    std::vector<HelpRow> r;
    for (const auto& a : args) {
        if (is_positional(a)) continue;
        std::string text(a.help);
        if (!a.shown_values.empty())
            text += " [possible values: " + join(a.shown_values, ", ") + "]";
        r.push_back({help_name(a), text});
    }
    // Help and version have no table row, because the parser recognises them before it searches
    // the table. Prepare gets no version line, matching the parser, which refuses --version after
    // that command.
    r.push_back({"-h, --help", "Print help"});
    if (with_version) r.push_back({"-V, --version", "Print version"});
    return rows(r);
}

constexpr std::string_view ROOT_USAGE = "Usage: vantrel [OPTIONS] [VIDEO] [COMMAND]";
constexpr std::string_view PREPARE_USAGE = "Usage: vantrel prepare [OPTIONS] <INPUT>...";

}  // namespace

std::string root_help() {
    std::string out = fmt::format("{}\n\n{}\n\nCommands:\n", CLI_ABOUT, ROOT_USAGE);
    out += rows({{"prepare", std::string(PREPARE_ABOUT)},
                 {"help", "Print this message or the help of the given subcommand(s)"}});
    out += "\nArguments:\n";
    // Relies on VIDEO being the first row of the table.
    out += rows({{"[VIDEO]", std::string(roots().front().help)}});
    out += "\nOptions:\n";
    out += options_help(roots(), true);
    return out;
}

std::string prepare_help() {
    std::string out = fmt::format("{}\n\n{}\n\nArguments:\n", PREPARE_ABOUT, PREPARE_USAGE);
    // Relies on INPUTS being the first row of its table.
    out += rows({{"<INPUT>...", std::string(prepares().front().help)}});
    out += "\nOptions:\n";
    out += options_help(prepares(), false);
    return out;
}

// ---------------------------------------------------------------- parsing

namespace {

// Jaro similarity, 0 to 1; near misses score above 0.7.
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // Two equal characters match only if their positions differ by no more than the window:
    // lengths 4 and 5 give 5 / 2 - 1 = 1. The test on the next line keeps the unsigned subtraction
    // from wrapping for very short words.
    size_t window = std::max(a.size(), b.size()) / 2;
    window = window > 0 ? window - 1 : 0;
    std::vector<bool> a_hit(a.size()), b_hit(b.size());
    size_t matches = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        size_t lo = i > window ? i - window : 0;
        size_t hi = std::min(b.size(), i + window + 1);
        for (size_t j = lo; j < hi; ++j) {
            // A character of b that is already paired is passed over, so a repeated letter in a
            // cannot match the same letter of b twice.
            if (b_hit[j] || a[i] != b[j]) continue;
            a_hit[i] = b_hit[j] = true;
            ++matches;
            break;
        }
    }
    if (matches == 0) return 0.0;
    // Walks the matched characters of both words in order and counts the places where they differ.
    // Both sides have the same number of matches, so the inner loop finds one before it runs off
    // the end of b.
    size_t transpositions = 0;
    for (size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!a_hit[i]) continue;
        while (!b_hit[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    double m = static_cast<double>(matches);
    // Averages the matched share of a, the matched share of b and the share of matches in the
    // right order. For "paly" and "play" the window is 1 and all 4 letters match, 2 of them out of
    // place, so the score is (1 + 1 + (4 - 1) / 4) / 3, about 0.92.
    return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}

// Picks the candidate with the highest score above 0.7, or nothing when none is near enough; on a
// tie the earlier one stays. The word is lowered but the candidates are not, so they must be lower
// case already. The result refers to the candidate's own text.
std::optional<std::string_view> closest(std::string_view word,
                                        const std::vector<std::string_view>& candidates) {
    std::optional<std::string_view> best;
    double best_score = 0.7;
    for (std::string_view c : candidates) {
        double score = jaro(base::text::ascii_lower(word), c);
        if (score > best_score) {
            best = c;
            best_score = score;
        }
    }
    return best;
}

// Reads one list of words from left to right, starting with the root table and changing to the
// prepare table when that command appears. The words are held by reference and must outlive the
// parser.
class Parser {
  public:
    explicit Parser(const std::vector<std::string>& words) : words_(words) {}

    // Returns the parsed Cli or the first reason to stop. Help and version end the walk as soon as
    // they are met: "--play --help --nonsense" prints the help, while the same unknown option
    // placed before --help would be the error.
    std::expected<Cli, CliExit> run() {
        Cli cli;
        const std::vector<Arg>* args = &roots();
        bool in_prepare = false;
        // "prepare" and "help" are commands only while this is false. In "--play prepare" the
        // second word is therefore the video to open, and after "--" it is as well.
        bool root_arg_seen = false;
        bool only_positionals = false;
        std::string_view usage = ROOT_USAGE;
        // Records the ids already given, which catches repeats and answers the relation check. The
        // list next to it adds the typing order, which the messages about conflicts follow.
        std::map<std::string_view, int> seen;
        std::vector<std::string_view> order;  // ids in the order they were given

        for (size_t i = 0; i < words_.size(); ++i) {
            const std::string& w = words_[i];
            // The first "--" is dropped and makes the rest positional; a second one is then taken
            // as an ordinary word.
            if (!only_positionals && w == "--") {
                only_positionals = true;
                continue;
            }
            // A lone "-" counts as positional. So does an empty word, which is then refused below
            // as a missing value.
            bool dashed = !only_positionals && w.size() > 1 && w[0] == '-';
            if (!dashed) {
                if (!in_prepare && !root_arg_seen && !only_positionals) {
                    if (w == "prepare") {
                        in_prepare = true;
                        args = &prepares();
                        usage = PREPARE_USAGE;
                        // Has to happen before the next word is read, since the setters of the
                        // prepare table write into this object.
                        cli.command = Prepare{};
                        continue;
                    }
                    if (w == "help") return help_subcommand(i + 1);
                }
                const Arg& pos = args->front();
                if (!in_prepare && seen.count(pos.id))
                    return error(usage, fmt::format("unexpected argument '{}' found", w));
                if (w.empty())
                    return error(usage,
                                 fmt::format("a value is required for '{}' but none was supplied",
                                             display(pos)));
                if (!seen[pos.id]++) order.push_back(pos.id);
                // The result is not looked at because neither positional setter can fail; one that
                // could would need a check here.
                pos.set(cli, w);
                root_arg_seen = true;
                continue;
            }
            // An option: "--name", "--name=value", "-x", "-xvalue", "-x=value".
            const Arg* arg = nullptr;
            std::optional<std::string> attached;
            std::string shown = w;
            if (w.starts_with("--")) {
                std::string_view body = std::string_view(w).substr(2);
                // Splits at the first '=', so a value may contain more of them:
                // "--template=a=b.json" gives "a=b.json". Without one, the whole body is the name
                // and nothing is attached.
                size_t eq = body.find('=');
                std::string_view name = body.substr(0, eq);
                if (eq != std::string_view::npos) attached = std::string(body.substr(eq + 1));
                if (name == "help") return help_exit(in_prepare);
                if (name == "version" && !in_prepare) return version_exit();
                for (const auto& a : *args)
                    if (!is_positional(a) && a.id == name) arg = &a;
                if (!arg) {
                    // Suggestions come from the options valid at this point, so prepare does not
                    // propose root options. Help and version are added by hand because the tables
                    // lack them.
                    std::vector<std::string_view> names;
                    for (const auto& a : *args)
                        if (!is_positional(a)) names.push_back(a.id);
                    names.push_back("help");
                    if (!in_prepare) names.push_back("version");
                    std::string msg = fmt::format("unexpected argument '--{}' found", name);
                    if (auto near = closest(name, names))
                        msg += fmt::format("\n\n  tip: a similar argument exists: '--{}'", *near);
                    return error(usage, msg);
                }
            } else {
                // The word has at least two characters here, or it would have been taken as
                // positional. Short options cannot be bundled: "-hV" is refused as a whole.
                char c = w[1];
                if (c == 'h')
                    return w.size() == 2 ? help_exit(in_prepare) : error(usage, unexpected(w));
                if (c == 'V' && !in_prepare)
                    return w.size() == 2 ? version_exit() : error(usage, unexpected(w));
                for (const auto& a : *args)
                    if (a.short_name && a.short_name == c) arg = &a;
                // Just the dash and the letter are reported, so "-xfoo" is shown as "-x".
                if (!arg) return error(usage, unexpected(w.substr(0, 2)));
                // "-oout.mov" and "-o=out.mov" both give "out.mov".
                if (w.size() > 2) attached = w.substr(w[2] == '=' ? 3 : 2);
            }

            // The short and long forms share one id, so "-o a --output b" is caught as a repeat.
            if (seen.count(arg->id))
                return error(usage, fmt::format("the argument '{}' cannot be used multiple times",
                                                display(*arg)));
            seen[arg->id] = 1;
            order.push_back(arg->id);
            if (!in_prepare) root_arg_seen = true;

            std::optional<std::string> value;
            switch (arg->kind) {
                case Kind::Flag:
                    if (attached)
                        return error(
                            usage,
                            fmt::format(
                                "unexpected value '{}' for '{}' found; no more were expected",
                                *attached, display(*arg)));
                    break;
                case Kind::OptionalEquals:
                    // The next word is not consulted: in "--open-output 2" the "2" is left to be
                    // read as the video, and only "--open-output=2" names a display.
                    value = attached;
                    break;
                case Kind::Value:
                    // An attached value is taken as it stands. Otherwise the next word is used,
                    // unless it is longer than one character and starts with a dash. So
                    // "--prefetch-frames -5" reports a missing value, while "--prefetch-frames=-5"
                    // reaches the reader and gets its message.
                    if (attached) {
                        value = attached;
                    } else if (i + 1 < words_.size() &&
                               !(words_[i + 1].size() > 1 && words_[i + 1][0] == '-')) {
                        // Advancing the index consumes the word, so the loop does not read it
                        // again as a positional.
                        value = words_[++i];
                    } else {
                        return error(
                            usage, fmt::format("a value is required for '{}' but none was supplied",
                                               display(*arg)));
                    }
                    break;
            }
            if (value && value->empty() && takes_path(*arg))
                return error(usage,
                             fmt::format("a value is required for '{}' but none was supplied",
                                         display(*arg)));
            // Lists of accepted values may stand only on options of kind Value. Those are sure to
            // have a value by now, which the dereference below depends on.
            if (!arg->accepted_values.empty()) {
                if (std::find(arg->accepted_values.begin(), arg->accepted_values.end(), *value) ==
                    arg->accepted_values.end()) {
                    std::string msg =
                        fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", *value,
                                    display(*arg), join(arg->shown_values, ", "));
                    if (auto near = closest(*value, arg->shown_values))
                        msg += fmt::format("\n\n  tip: a similar value exists: '{}'", *near);
                    return error(usage, msg);
                }
            }
            if (arg->kind == Kind::OptionalEquals) {
                // The setter goes first because it creates the object that the display is written
                // into. Without '=', the display stays unset.
                arg->set(cli, "");
                if (value) {
                    auto d = parse_output_display(*value);
                    if (!d) return error(usage, invalid_value(*value, *arg, d.error()));
                    cli.launch.open_output->display = *d;
                }
            } else if (auto problem = arg->set(cli, value.value_or(""))) {
                return error(usage, invalid_value(value.value_or(""), *arg, *problem));
            }
        }

        // Prepare leaves before the relation check, which looks ids up in the root table and would
        // not find its arguments there.
        if (in_prepare) {
            if (!seen.count("INPUTS"))
                return error(usage,
                             "the following required arguments were not provided:\n  <INPUT>...");
            return cli;
        }
        if (auto e = check_relations(seen, order)) return error(usage, *e);
        return cli;
    }

  private:
    static std::string unexpected(std::string_view w) {
        return fmt::format("unexpected argument '{}' found", w);
    }

    static std::string invalid_value(std::string_view value, const Arg& arg,
                                     std::string_view problem) {
        return fmt::format("invalid value '{}' for '{}': {}", value, display(arg), problem);
    }

    // Finds a root row by id. Callers dereference the result, so the ids in conflicts,
    // requirements and groups must be spelled exactly as in the table.
    static const Arg* find_root(std::string_view id) {
        for (const auto& a : roots())
            if (a.id == id) return &a;
        return nullptr;
    }

    static const Group* find_group(std::string_view id) {
        for (const auto& g : root_groups())
            if (g.id == id) return &g;
        return nullptr;
    }

    static std::string group_display(const Group& g) {
        std::string s = "<";
        for (size_t i = 0; i < g.members.size(); ++i) {
            if (i) s += '|';
            const Arg* a = find_root(g.members[i]);
            // VIDEO drops its own brackets inside a group, which gives "<VIDEO|--capture-preset
            // <JSON>>".
            s += a->id == "VIDEO" ? std::string("VIDEO") : display(*a);
        }
        return s + ">";
    }

    // Conflicts (including the at-most-one groups) first, then requirements.
    static std::optional<std::string> check_relations(const std::map<std::string_view, int>& seen,
                                                      const std::vector<std::string_view>& order) {
        auto present = [&](std::string_view id) { return seen.count(id) > 0; };
        // Follows the typing order, so the argument typed earlier opens the message when both
        // sides list the conflict.
        for (std::string_view id : order) {
            const Arg* a = find_root(id);
            for (std::string_view other : a->conflicts)
                if (present(other))
                    return fmt::format("the argument '{}' cannot be used with '{}'", display(*a),
                                       display(*find_root(other)));
        }
        // Enforces that a group has at most one member present and names the first two that were
        // typed. A video together with --capture-preset is caught here and not by the loop above.
        for (const auto& g : root_groups()) {
            std::vector<const Arg*> given;
            for (std::string_view id : order)
                if (std::find(g.members.begin(), g.members.end(), id) != g.members.end())
                    given.push_back(find_root(id));
            if (given.size() > 1)
                return fmt::format("the argument '{}' cannot be used with '{}'", display(*given[0]),
                                   display(*given[1]));
        }
        std::vector<std::string> missing;
        // Adds a missing argument once, even if several need it: --capture-output and
        // --capture-seconds both ask for --capture-layers, which is listed a single time.
        auto add = [&](std::string s) {
            if (std::find(missing.begin(), missing.end(), s) == missing.end())
                missing.push_back(std::move(s));
        };
        // Goes by the table and not by typing order, so the same set of arguments gives the same
        // list however it was typed.
        for (const auto& a : roots()) {
            if (!present(a.id)) continue;
            for (std::string_view req : a.requires_) {
                // Groups are looked up first, so a group must not share its name with an argument.
                if (const Group* g = find_group(req)) {
                    bool any = std::any_of(g->members.begin(), g->members.end(), present);
                    if (!any) add(group_display(*g));
                } else if (!present(req)) {
                    add(display(*find_root(req)));
                }
            }
        }
        if (missing.empty()) return std::nullopt;
        std::string msg = "the following required arguments were not provided:";
        for (const auto& m : missing) msg += "\n  " + m;
        return msg;
    }

    // Handles the words after "help", where next is the index of the first of them. With none it
    // prints the root help, and "help prepare" prints that command's help. A word following
    // "prepare" is reported as an unknown subcommand, which is why that test comes before the
    // plain match.
    std::expected<Cli, CliExit> help_subcommand(size_t next) const {
        if (next >= words_.size()) return std::unexpected(CliExit{0, root_help(), ""});
        const std::string& name = words_[next];
        if (next + 1 < words_.size() && name == "prepare")
            return error(ROOT_USAGE, fmt::format("unrecognized subcommand '{}'", words_[next + 1]));
        if (name == "prepare") return std::unexpected(CliExit{0, prepare_help(), ""});
        if (name == "help") return std::unexpected(CliExit{0, root_help(), ""});
        return error(ROOT_USAGE, fmt::format("unrecognized subcommand '{}'", name));
    }

    // Help and version travel on the error path although they succeed, because there is no Cli to
    // run; status 0 sets them apart from a usage error.
    static std::expected<Cli, CliExit> help_exit(bool prepare) {
        return std::unexpected(CliExit{0, prepare ? prepare_help() : root_help(), ""});
    }

    static std::expected<Cli, CliExit> version_exit() {
        return std::unexpected(CliExit{0, fmt::format("vantrel {}\n", base::app_version()), ""});
    }

    // A usage error has status 2 and fills just the error text. The usage line passed in belongs
    // to the command being read, so a mistake after "prepare" shows the usage of prepare.
    static std::unexpected<CliExit> error(std::string_view usage, std::string_view message) {
        return std::unexpected(
            CliExit{2, "",
                    fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                                usage)});
    }

    const std::vector<std::string>& words_;
};

}  // namespace

// Expects the words without the program name. It neither prints nor exits, so callers can inspect
// each outcome as a value.
std::expected<Cli, CliExit> parse_cli(const std::vector<std::string>& args) {
    return Parser(args).run();
}

// Returns only when the words are valid. Otherwise it writes the two texts to their streams,
// flushes them and ends the process with the given status, so code after the call can count on a
// parsed Cli.
Cli Cli::parse(int argc, char** argv) {
    std::vector<std::string> words;
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    auto parsed = parse_cli(words);
    if (parsed) return std::move(*parsed);
    std::fputs(parsed.error().out.c_str(), stdout);
    std::fputs(parsed.error().err.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(parsed.error().status);
}

}  // namespace vantrel::entry
