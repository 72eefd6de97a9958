/*
 * Runs up to three open attempts in turn and returns the first decoder that succeeds. The caller
 * supplies the attempt, the evidence sink, the clock and the start instant, so the template only
 * settles route, format, software forcing and timeout for the next rung. A failure is carried
 * forward: the GPU-resident error can stand in for a skipped primary, and the primary's text ends
 * up in the rescue's error. Elapsed time is read again before the primary and before the rescue,
 * so time lost on one rung can shorten the next.
 */
#pragma once
// The fallback ladder around single open attempts: GPU-resident, then the
// requested CPU format, then a software-only RGBA rescue, all under one
// first-frame budget per open; failures are attributed to hardware decoders.

#include <fmt/format.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/debug_format.h"
#include "base/log.h"
#include "base/perf/perf.h"
#include "base/runtime_options.h"
#include "base/time.h"
#include "media/video/gstreamer/decoder_evidence.h"
#include "media/video/gstreamer/open_error.h"
#include "media/video/gstreamer/open_types.h"

namespace vantrel::media::video::gstreamer {

using base::LinuxHwDecodeDmabufMode;

// The decode options the ladder reads: the command line's decode cells unless a
// test sets its own.
struct GstreamerDecodeOptions {
    bool no_gstreamer_nv12 = false;
    bool no_gstreamer_hardware_decoders = false;
    // Decides between the Auto and Forced admission of the GPU-resident rung; switching hardware
    // decoders off overrides even Forced.
    LinuxHwDecodeDmabufMode linux_hw_decode_dmabuf = LinuxHwDecodeDmabufMode::Auto;
};
void set_decode_options(GstreamerDecodeOptions options);
GstreamerDecodeOptions decode_options();

inline constexpr base::Duration P010_ANSWER_WAIT = base::Duration::from_secs(2);
inline constexpr base::Duration NV12_IMPORT_ANSWER_WAIT = base::Duration::from_secs(2);
// Comes out of the shared budget: if this rung uses exactly its 2 s, the primary has 6 - 2 - 1 = 3
// s.
inline constexpr base::Duration GPU_RESIDENT_FIRST_FRAME_TIMEOUT = base::Duration::from_secs(2);
inline constexpr base::Duration FIRST_FRAME_BUDGET = base::Duration::from_secs(6);
// Held back from the primary, so that one that times out still leaves the rescue time to run.
inline constexpr base::Duration RESCUE_RESERVE = base::Duration::from_secs(1);
// Bounds the rescue as well: a primary that fails after 0.3 s leaves 5.7 s, of which the rescue
// gets 5 s.
inline constexpr base::Duration PER_RUNG_CAP = base::Duration::from_secs(5);

// Empty when only the reserve is left; otherwise the remaining time less the reserve, such as 6 -
// 2.2 - 1 = 2.8 s after 2.2 s.
std::optional<base::Duration> primary_first_frame_timeout(base::Duration elapsed);
// May spend the reserve too: 5.2 s in it still gives 0.8 s, and at 6 s it is empty.
std::optional<base::Duration> rgba_fallback_first_frame_timeout(base::Duration elapsed);

// An attempt has to keep to its timeout itself: the ladder does not interrupt it and sees an
// overrun only at its next clock reading.
template <class Decoder>
using AttemptFn = std::function<std::expected<Decoder, OpenError>(
    GstreamerOpenRoute route, GstreamerDecodedFormat format, bool force_software,
    base::Duration timeout)>;
using EvidenceFn = std::function<void(const HardwareEvidence&)>;

// The rung sequence with the attempt and the evidence report passed in, so it
// runs against substitutes in tests. `clock` measures the budget from `start`.
template <class Decoder>
std::expected<Decoder, OpenError> open_decoded_format_sequence(
    const std::string& path, GstreamerDecodedFormat format, bool force_software,
    base::Instant start, bool gpu_resident_admitted, const AttemptFn<Decoder>& attempt,
    const EvidenceFn& evidence, const base::Clock& clock) {
    namespace perf = base::perf;
    constexpr const char* target = "vantrel_media::video::gstreamer";
    std::optional<OpenError> earlier;
    if (gpu_resident_admitted) {
        auto gpu = attempt(GstreamerOpenRoute::GpuResident, GstreamerDecodedFormat::Nv12Dmabuf,
                           false, GPU_RESIDENT_FIRST_FRAME_TIMEOUT);
        if (gpu) return gpu;
        perf::record_event("video.gstreamer.nv12_dmabuf.open_fallback_cpu");
        VLOG_WARN(target, "GPU-resident decode unavailable for {}, decoding through the CPU: {}",
                  path, gpu.error().alternate());
        GpuResidentFailedClips::remember(path);
        earlier = std::move(gpu.error());
        // Whatever the caller asked for, the CPU continuation is NV12 with hardware allowed, so
        // the early return for software-forced opens below cannot apply after a GPU-resident
        // failure.
        format = GstreamerDecodedFormat::Nv12;
        force_software = false;
    }

    std::optional<OpenError> primary_failure;
    auto primary_timeout =
        primary_first_frame_timeout(clock.now().saturating_duration_since(start));
    // A skipped primary still yields a primary failure, built on the GPU-resident error if there
    // is one, so the steps below have an error to report either way.
    if (!primary_timeout) {
        perf::record_event("video.gstreamer.open.primary_skipped_budget");
        OpenError failure =
            earlier ? std::move(*earlier) : OpenError(base::Error("no earlier attempt failed"));
        primary_failure = std::move(failure).context(fmt::format(
            "GStreamer open for {} had only the rescue's reserve of its {} first-frame budget left",
            path, base::debug_duration(FIRST_FRAME_BUDGET)));
    } else {
        auto primary =
            attempt(GstreamerOpenRoute::Primary, format, force_software, *primary_timeout);
        if (primary) return primary;
        primary_failure = std::move(primary.error());
    }

    // The rescue is software RGBA, so it would only repeat a software-forced RGBA primary.
    // Software-forced NV12 goes on, because the rescue changes its format.
    if (format != GstreamerDecodedFormat::Nv12 && force_software)
        return std::unexpected(std::move(*primary_failure));

    // Refers into primary_failure and is read again after the rescue, so primary_failure may be
    // moved from only on a path that returns.
    const auto& hardware = primary_failure->hardware_attempt;
    if (hardware && hardware->attributable) {
        evidence(HardwareEvidence{HardwareEvidence::Kind::Failure, hardware->hardware_decoders,
                                  path, primary_failure->alternate()});
    }

    const bool nv12 = format == GstreamerDecodedFormat::Nv12;
    auto rescue_timeout =
        rgba_fallback_first_frame_timeout(clock.now().saturating_duration_since(start));
    if (!rescue_timeout) {
        perf::record_event(nv12 ? "video.gstreamer.nv12.open_fallback_skipped_budget"
                                : "video.gstreamer.rgba.open_fallback_skipped_budget");
        // Rendered while the error is still whole, since the same error is then moved into the
        // result.
        std::string primary_text = primary_failure->alternate();
        return std::unexpected(
            std::move(*primary_failure)
                .context(fmt::format("GStreamer open exhausted the {} first-frame budget for {}; "
                                     "software-only RGBA rescue was not "
                                     "started; primary failure: {}",
                                     base::debug_duration(FIRST_FRAME_BUDGET), path,
                                     primary_text)));
    }
    perf::record_event(nv12 ? "video.gstreamer.nv12.open_fallback_rgba"
                            : "video.gstreamer.rgba.open_fallback_software");
    VLOG_WARN(target,
              "GStreamer {} path unavailable for {}, falling back to software-only RGBA with "
              "first-frame timeout "
              "{}: {}",
              format_debug_name(format), path, base::debug_duration(*rescue_timeout),
              primary_failure->alternate());
    auto rescue = attempt(GstreamerOpenRoute::SoftwareRescue, GstreamerDecodedFormat::Rgba, true,
                          *rescue_timeout);
    if (!rescue) {
        return std::unexpected(
            std::move(rescue.error())
                .context(fmt::format("software-only RGBA rescue failed for {}; primary failure: {}",
                                     path, primary_failure->alternate())));
    }
    // For RGBA the rescue differs only in forcing software, so its success is reported even if the
    // failure was not attributable; an attributable one sends both reports. NV12 is left out, as
    // its rescue also changed the format.
    if (format == GstreamerDecodedFormat::Rgba && hardware) {
        evidence(HardwareEvidence{
            HardwareEvidence::Kind::SoftwareDecode, hardware->hardware_decoders, path,
            fmt::format("software decoded the file after: {}", primary_failure->alternate())});
    }
    return rescue;
}

// Whether this open asks for the GPU-resident rung, and with which admission.
std::optional<GpuResidentAdmission> gpu_resident_open_requested(
    const GstreamerOpenPurpose& purpose, GstreamerDecodedFormat format,
    const GstreamerDecodeOptions& options);
// HAP-family RGB media keeps RGBA decoding to preserve its colour.
bool is_hap_family_rgb_media(const std::string& path);
bool decoder_selection_forces_software(const GstreamerOpenPurpose& purpose,
                                       const GstreamerDecodeOptions& options);

}  // namespace vantrel::media::video::gstreamer
