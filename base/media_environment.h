#pragma once
// The process environment the media, GPU and window stacks read when they
// start: the hardware decoder rank preference and the window backend choice.
// Changed only on the main thread before other threads read the environment.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::base {

// GStreamer's rank syntax: hardware decoders at 300, above the primary rank.
inline constexpr std::string_view GST_DECODER_RANK_PREFERENCE =
    "v4l2h264dec:300,v4l2slh264dec:300,v4l2h265dec:300,v4l2slh265dec:300,v4l2vp8dec:300,"
    "v4l2slvp8dec:300,"
    "v4l2vp9dec:300,v4l2slvp9dec:300,vah264dec:300,vah265dec:300,vavp8dec:300,vavp9dec:300,"
    "vaav1dec:300,"
    "nvh264dec:300,nvh265dec:300,nvvp8dec:300,nvvp9dec:300,nvav1dec:300,vtdec_hw:300";

// True once this process wrote the decoder rank preference.
inline std::atomic<bool> HARDWARE_DECODER_RANKS_SEEDED{false};

// The preference, or nothing when software decoding was asked for.
std::optional<std::string_view> gstreamer_decoder_rank_seed();
void prefer_gstreamer_hardware_decoders();

// GStreamer's V4L2 source "orphans" its buffer pool when a capture stops,
// and in the GStreamer Debian ships the orphaned pool is never freed: it keeps
// a descriptor on the camera, so the camera stays busy for other programs
// until we exit. Draining on stop releases it. The operator's own value wins.
inline constexpr const char* GST_V4L2_FORCE_DRAIN = "GST_V4L2_FORCE_DRAIN";
void release_v4l2_captures_on_stop();

enum class WindowBackendPlan { Keep, PreferX11 };

struct WindowBackendInputs {
    bool wayland_display = false;        // WAYLAND_DISPLAY or WAYLAND_SOCKET present
    bool x_display = false;              // DISPLAY present
    std::optional<std::string> backend;  // VANTREL_WINDOW_BACKEND
};

WindowBackendPlan linux_window_backend_plan(const WindowBackendInputs& in);
void prepare_linux_window_backend_for_file_drop();

}  // namespace vantrel::base
