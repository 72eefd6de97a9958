/*
 * Edits the environment variables that GStreamer and the window toolkit read when they start. The
 * GStreamer settings are written only when the variable is absent. The window backend choice is
 * split in two: one function gathers the variables into a struct and applies the outcome, while
 * another decides from that struct alone, so the rules can be tested without touching the
 * environment.
 */
#include "base/media_environment.h"

#include <cstdlib>

#include "base/log.h"
#include "base/runtime_options.h"
#include "base/text_checks.h"

namespace vantrel::base {

std::optional<std::string_view> gstreamer_decoder_rank_seed() {
    if (decode_args().no_gstreamer_hardware_decoders) return std::nullopt;
    return GST_DECODER_RANK_PREFERENCE;
}

void prefer_gstreamer_hardware_decoders() {
    // The operator's own ranks win, even an empty value.
    if (std::getenv("GST_PLUGIN_FEATURE_RANK") != nullptr) return;
    auto seed = gstreamer_decoder_rank_seed();
    if (!seed) return;
    ::setenv("GST_PLUGIN_FEATURE_RANK", std::string(*seed).c_str(), 1);
    // The flag stays false when the operator's ranks or the software decoding option ended the
    // function earlier.
    HARDWARE_DECODER_RANKS_SEEDED.store(true);
    VLOG_INFO("vantrel_media::video",
              "Seeded GST_PLUGIN_FEATURE_RANK to prefer hardware video decoders (V4L2, VA-API, "
              "NVDEC) where they are "
              "registered");
}

void release_v4l2_captures_on_stop() {
    // Only an absent variable gives null, so an empty value also counts as the operator's choice.
    if (std::getenv(GST_V4L2_FORCE_DRAIN) != nullptr) return;
    ::setenv(GST_V4L2_FORCE_DRAIN, "1", 1);
}

WindowBackendPlan linux_window_backend_plan(const WindowBackendInputs& in) {
    // The whole word must match, in either case: "Wayland" counts, "wayland-please" is treated as
    // no request.
    bool wayland_asked = in.backend && text::ascii_iequals(*in.backend, "wayland");
    bool x11_asked = in.backend && text::ascii_iequals(*in.backend, "x11");
    if (wayland_asked) return WindowBackendPlan::Keep;
    // This precedes the X11 request because without an X display, dropping Wayland would leave no
    // display to open.
    if (!in.x_display) return WindowBackendPlan::Keep;
    if (in.wayland_display || x11_asked) return WindowBackendPlan::PreferX11;
    return WindowBackendPlan::Keep;
}

void prepare_linux_window_backend_for_file_drop() {
    WindowBackendInputs in;
    in.wayland_display =
        std::getenv("WAYLAND_DISPLAY") != nullptr || std::getenv("WAYLAND_SOCKET") != nullptr;
    in.x_display = std::getenv("DISPLAY") != nullptr;
    // A value that is not valid UTF-8 is handled as if the variable were unset.
    if (const char* b = std::getenv("VANTREL_WINDOW_BACKEND"); b && text::is_valid_utf8(b))
        in.backend = b;
    // Past this point both Wayland variables go, since either one alone can still lead a toolkit
    // to Wayland.
    if (linux_window_backend_plan(in) != WindowBackendPlan::PreferX11) return;
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("WAYLAND_SOCKET");
    VLOG_INFO("vantrel_ui::ui::iced_standalone_entry",
              "Linux window backend: preferring X11/XWayland so external file drag/drop is "
              "accepted; set {}=wayland "
              "to keep native Wayland",
              "VANTREL_WINDOW_BACKEND");
}

}  // namespace vantrel::base
