#pragma once
// The option groups of the command line and the process-wide once-set cells
// the entry resolves them into. Every reader goes through a getter that gives
// a fixed default when the cell was never set, so a test or tool that never
// resolves anything behaves like a plain default launch.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/layer_index.h"
#include "base/once_cell.h"
#include "base/time.h"

namespace vantrel::base {

// The three decode modes share one spelling: "disabled", "auto", "forced".
enum class NativeHapMode { Disabled, Auto, Forced };
enum class LinuxHwDecodeDmabufMode { Disabled, Auto, Forced };
enum class WindowsHwDecodeVulkanMode { Disabled, Auto, Forced };

inline constexpr std::array<std::string_view, 3> DECODE_MODE_NAMES = {"disabled", "auto", "forced"};

// "disabled", "auto" or "forced"; exact and case-sensitive.
template <class Mode>
std::optional<Mode> parse_decode_mode(std::string_view text) {
    for (size_t i = 0; i < DECODE_MODE_NAMES.size(); ++i)
        if (text == DECODE_MODE_NAMES[i]) return static_cast<Mode>(i);
    return std::nullopt;
}
template <class Mode>
std::string_view decode_mode_name(Mode m) {
    return DECODE_MODE_NAMES[static_cast<size_t>(m)];
}

// `--open-output` given: without a display, or waiting for that one display.
struct OpenOutput {
    std::optional<std::string> display;
    bool operator==(const OpenOutput&) const = default;
};

struct LaunchArgs {
    std::optional<std::filesystem::path> template_path;  // --template
    std::optional<OpenOutput> open_output;
    bool play = false;
    bool operator==(const LaunchArgs&) const = default;
};

// The live group as given. Which of its switches turns a live-input kind on
// is that kind's own descriptor's to say (ui/wiring/live_kinds.cpp).
struct LiveInputArgs {
    bool spout = false;
    bool dmabuf_socket = false;
    std::optional<std::string> dmabuf_socket_path;
    bool dmabuf_live_proof = false;
    bool pipewire_dmabuf = false;
    std::optional<std::string> pipewire_dmabuf_target;
    bool pipewire_dmabuf_autostart = false;
    bool camera_dmabuf = false;
    std::optional<std::string> camera_target;
    bool camera_autostart = false;
    bool operator==(const LiveInputArgs&) const = default;
};

struct DmabufArgs {
    bool dmabuf_import_probe = false;
    std::optional<std::filesystem::path> dmabuf_import_h264;
    std::optional<std::filesystem::path> dmabuf_import_av1;
    bool dmabuf_live_proof_autostart = false;
    std::optional<std::string> dmabuf_render_node;
    bool dmabuf_direct_sample = false;
    bool operator==(const DmabufArgs&) const = default;
};

struct DecodeArgs {
    std::optional<NativeHapMode> native_hap;
    bool no_gstreamer_nv12 = false;
    bool no_gstreamer_hardware_decoders = false;
    std::optional<LinuxHwDecodeDmabufMode> linux_hw_decode_dmabuf;
    std::optional<WindowsHwDecodeVulkanMode> windows_hw_decode_vulkan;
    bool no_libav_nv12 = false;
    std::optional<uint32_t> prefetch_frames;  // 2 to 32
    bool no_invisible_layer_throttle = false;
    bool no_hap_worker_staging = false;
    bool operator==(const DecodeArgs&) const = default;
};

struct SpoutArgs {
    bool spout_import_proof = false;
    bool spout_kmt_proof = false;
    bool no_spout_deferred_release = false;
    bool no_spout_zerocopy = false;
    bool operator==(const SpoutArgs&) const = default;
};

struct PlatformArgs {
    bool output_fullscreen = false;
    std::optional<uint32_t> d3d11va_adapter_index;
    bool operator==(const PlatformArgs&) const = default;
};

struct DiagnosticsArgs {
    bool perf_log = false;
    std::optional<Duration> perf_interval;
    std::optional<Duration> native_hap_benchmark;  // --native-hap-benchmark-seconds
    std::optional<std::filesystem::path> native_hap_benchmark_fixtures;
    bool native_hap_benchmark_quiet = false;
    std::optional<Duration> mem_interval;
    bool gpu_alloc_trace = false;
    std::optional<Duration> autosave_interval;
    std::optional<std::filesystem::path> thumbnail_cache_dir;
    bool import_readback_probe = false;
    std::optional<uint8_t> capture_layers;  // 1 to 4
    std::optional<Duration> capture_seconds;
    bool capture_output = false;
    std::optional<std::filesystem::path> capture_preset;
    bool capture_hidden_cpu_baseline = false;
    std::optional<std::string> capture_output_monitor;
    std::optional<uint8_t> capture_preview_layer;  // one-based, 1 to 4
    std::optional<Duration> capture_warmup_seconds;
    std::optional<Duration> capture_readiness_seconds;
    bool operator==(const DiagnosticsArgs&) const = default;
};

// An unattended capture run, derived from the diagnostics group.
struct CapturePlan {
    uint8_t layers = 1;
    Duration seconds;
    bool output = false;
    std::optional<std::string> output_monitor;
    bool hidden_cpu_baseline = false;
    std::optional<std::filesystem::path> preset;
    std::optional<LayerIndex> preview_layer;
    Duration warmup;
    Duration readiness;
    bool operator==(const CapturePlan&) const = default;
};

inline constexpr Duration DEFAULT_AUTOSAVE_INTERVAL = Duration::from_secs(30);
inline constexpr Duration DEFAULT_CAPTURE_READINESS = Duration::from_secs(60);

// The cells. Set once by the entry on the main thread, read from anywhere.
inline OnceCell<PlatformArgs> PLATFORM_ARGS;
inline OnceCell<DecodeArgs> DECODE_ARGS;
inline OnceCell<DiagnosticsArgs> DIAGNOSTICS_ARGS;
inline OnceCell<DmabufArgs> DMABUF_ARGS;
inline OnceCell<NativeHapMode> NATIVE_HAP_MODE;
inline OnceCell<Duration> AUTOSAVE_INTERVAL;
inline OnceCell<LiveInputArgs> LIVE_INPUT_ARGS;

// Resolvers, called once by the entry in its fixed order.
void resolve_autosave_interval(const DiagnosticsArgs& args);
void resolve_live_input_args(const LiveInputArgs& args);
void resolve_platform_args(const PlatformArgs& args);
void resolve_decode_args(const DecodeArgs& args);
void resolve_native_hap_mode(std::optional<NativeHapMode> mode);
void resolve_diagnostics_args(const DiagnosticsArgs& args);
void resolve_dmabuf_args(const DmabufArgs& args);

// Getters with the unset defaults.
const PlatformArgs& platform_args();
const DecodeArgs& decode_args();
const DiagnosticsArgs& diagnostics_args();
const DmabufArgs& dmabuf_args();
LinuxHwDecodeDmabufMode linux_hw_decode_dmabuf_mode();  // Disabled when never resolved
NativeHapMode native_hap_mode();                        // Auto when never resolved
Duration autosave_interval();                           // 30 s
const LiveInputArgs& live_input_args();                 // no switch given

std::optional<CapturePlan> capture_plan(const DiagnosticsArgs& args);

// True when the variable holds (trimmed, ASCII lower-cased) "1", "on", "yes" or "true".
bool env_opt_in(const char* name);
bool opt_in_value(std::string_view value);

}  // namespace vantrel::base
