#pragma once
// Building one file-playback pipeline from element factories with every
// property set in code (the URI is a property, never spliced into launch text),
// and the hooks an open attempt installs on it: decoder thread configuration,
// dynamic pad links, the adaptive CPU YUV output caps and the bus relay.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "media/gst/gst_ref.h"
#include "media/video/gstreamer/open_types.h"

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;
typedef struct _GstCaps GstCaps;

namespace vantrel::media::video::gstreamer {

inline constexpr unsigned DECODE_AHEAD_DEPTH = 3;
inline constexpr unsigned APPSINK_MAX_BUFFERS = 2;

// The URI given to uridecodebin: explicit file/http/https URIs unchanged, any
// other text canonicalised as a local path and percent-encoded byte by byte.
// Every local file (a "file" URI too) passes check_media_file first.
base::Result<std::string> media_uri(std::string_view path);
bool is_explicit_media_uri(std::string_view path);
bool explicit_media_uri_is_safe_for_launch(std::string_view uri);
std::string percent_encode_file_path(std::string_view path);

enum class PipelineKind { Thumbnail, CpuYuvP010, GpuResident, Generic };
PipelineKind pipeline_kind(const GstreamerOpenPurpose& purpose, GstreamerDecodedFormat format,
                           bool p010_supported);

struct PipelineRequest {
    std::string uri;
    GstreamerOpenPurpose purpose;
    GstreamerDecodedFormat format = GstreamerDecodedFormat::Rgba;
    bool force_software = false;
    bool p010_supported = false;
    unsigned software_threads = 1;
};

// The side of the thumbnail caps' square box: the larger of the purpose's
// limits, so a portrait clip is bounded as a landscape one of the same shape.
uint32_t thumbnail_bound(const GstreamerOpenPurpose& purpose);

// The caps the CPU YUV capsfilter asks for when the output format is `format`
// ("NV12" also admits I420, which the publisher interleaves; "P010_10LE").
GstCaps* cpu_yuv_output_caps(std::string_view format);

// A new pipeline (floating reference sunk), owned by the caller.
base::Result<gst::GstRef<GstElement>> build_pipeline(const PipelineRequest& request,
                                                     PipelineKind kind);

void install_decoder_configuration(GstElement* pipeline, const DecodeWork& work,
                                   unsigned software_threads);

namespace hdr {
base::Result<void> install_video_pad_link(GstElement* pipeline);
// The output format text and the dither method for the decoder's caps.
std::pair<std::string, int> preferred_output_format(GstCaps* caps);
void update_output_caps(GstElement* converter, GstElement* capsfilter, GstCaps* caps);
}  // namespace hdr

// Messages of the pipeline bus moved to a private bus the decoder owns; the
// wake runs for outcome messages so the owner polls soon.
class DecoderBus {
  public:
    static std::unique_ptr<DecoderBus> create(GstBus* pipeline_bus, std::function<void()> wake);
    ~DecoderBus();
    DecoderBus(const DecoderBus&) = delete;
    DecoderBus& operator=(const DecoderBus&) = delete;

    // Next message without waiting.
    gst::GstRef<GstMessage> pop();
    bool has_pending() const;
    void wake_if_pending() const;
    const std::function<void()>& wake() const { return state_->wake; }

    struct State {
        std::mutex mutex;
        gst::GstRef<GstBus> private_bus;
        std::function<void()> wake;
    };

  private:
    DecoderBus() = default;
    gst::GstRef<GstBus> pipeline_bus_;
    std::shared_ptr<State> state_;
};

namespace bus {
bool is_outcome(GstMessage* message);
}

std::optional<std::pair<uint32_t, uint32_t>> thumbnail_source_size(GstElement* pipeline);

// Registers dav1ddec once, logging the outcome, and ranks FFmpeg's VP9
// decoder above libvpx's (GStreamer initialised).
void register_dav1d_once();
// Whether a GST_PLUGIN_FEATURE_RANK text ("name:rank,...") names the factory.
bool feature_rank_names(const char* ranks, std::string_view factory);

}  // namespace vantrel::media::video::gstreamer
