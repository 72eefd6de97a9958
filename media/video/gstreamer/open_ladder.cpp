/*
 * Holds the rules the open ladder goes by: which decode options apply, how long a rung may wait
 * for its first frame, and when GPU-resident or software decoding is chosen. The time-outs share
 * one budget, and part of it is held back for the RGBA fallback.
 */
#include "media/video/gstreamer/open_ladder.h"

#include <mutex>

namespace vantrel::media::video::gstreamer {

namespace {
std::mutex options_mutex;
std::optional<GstreamerDecodeOptions>& options_override() {
    static std::optional<GstreamerDecodeOptions> options;
    return options;
}
}  // namespace

void set_decode_options(GstreamerDecodeOptions options) {
    std::lock_guard lock(options_mutex);
    options_override() = options;
}

// An override set by set_decode_options replaces the arguments as a whole, not field by field. It
// is copied under the lock.
GstreamerDecodeOptions decode_options() {
    {
        std::lock_guard lock(options_mutex);
        if (options_override()) return *options_override();
    }
    const base::DecodeArgs& args = base::decode_args();
    GstreamerDecodeOptions options;
    options.no_gstreamer_nv12 = args.no_gstreamer_nv12;
    options.no_gstreamer_hardware_decoders = args.no_gstreamer_hardware_decoders;
    options.linux_hw_decode_dmabuf = base::linux_hw_decode_dmabuf_mode();
    return options;
}

std::optional<base::Duration> primary_first_frame_timeout(base::Duration elapsed) {
    auto remaining = FIRST_FRAME_BUDGET.checked_sub(elapsed);
    // Exactly RESCUE_RESERVE left already yields nothing, so a primary rung never gets a zero wait
    // or eats into the reserve.
    if (!remaining || *remaining <= RESCUE_RESERVE) return std::nullopt;
    return std::min(PER_RUNG_CAP, *remaining - RESCUE_RESERVE);
}

// May spend the reserve too, down to the last of the budget, but still at most PER_RUNG_CAP.
std::optional<base::Duration> rgba_fallback_first_frame_timeout(base::Duration elapsed) {
    auto remaining = FIRST_FRAME_BUDGET.checked_sub(elapsed);
    if (!remaining || remaining->is_zero()) return std::nullopt;
    return std::min(PER_RUNG_CAP, *remaining);
}

std::optional<GpuResidentAdmission> gpu_resident_open_requested(
    const GstreamerOpenPurpose& purpose, GstreamerDecodedFormat format,
    const GstreamerDecodeOptions& options) {
    // Disabling hardware decoders outranks a Forced mode.
    if (!is_playback(purpose) || format != GstreamerDecodedFormat::Nv12 ||
        options.no_gstreamer_hardware_decoders) {
        return std::nullopt;
    }
    switch (options.linux_hw_decode_dmabuf) {
        case LinuxHwDecodeDmabufMode::Disabled:
            return std::nullopt;
        case LinuxHwDecodeDmabufMode::Auto:
            return GpuResidentAdmission::Auto;
        case LinuxHwDecodeDmabufMode::Forced:
            return GpuResidentAdmission::Forced;
    }
    return std::nullopt;
}

bool decoder_selection_forces_software(const GstreamerOpenPurpose& purpose,
                                       const GstreamerDecodeOptions& options) {
    return is_probe(purpose) || is_thumbnail(purpose) || options.no_gstreamer_hardware_decoders;
}

}  // namespace vantrel::media::video::gstreamer
