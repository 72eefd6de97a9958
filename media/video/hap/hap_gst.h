#pragma once
// HAP packets from GStreamer: the stream description read from caps, the
// per-sample parser, and the packet pipeline that hands raw HAP packets to an
// appsink without decoding any pixels.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/gst/gst_ref.h"
#include "media/video/hap/hap_container.h"
#include "media/video/hap/hap_packet.h"

typedef struct _GstCaps GstCaps;
typedef struct _GstSample GstSample;
typedef struct _GstElement GstElement;

namespace vantrel::media::video::hap {

using GstreamerHapStreamInfo = HapStreamInfo;

namespace hdr {
// HLG or PQ (with its peak) from the caps' colorimetry; none otherwise.
std::optional<VideoColorTransfer> transfer_from_caps(const GstCaps* caps);
}  // namespace hdr

// Both caps forms are read: "video/x-hap" with a "variant" field, and qtdemux's
// "video/x-gst-fourcc-Hap1" and friends. A HapH stream whose caps carry no
// usable colour tags takes `container_transfer` (qtdemux drops the container's
// colour atoms).
std::optional<GstreamerHapStreamInfo> gstreamer_hap_caps_info(
    const GstCaps* caps, std::optional<VideoColorTransfer> container_transfer = std::nullopt);

// The caps an appsink accepts for HAP packets, in both forms.
std::string hap_packet_caps_string();

// One sample between the two halves of a parse (see PendingHapFrame).
class PendingHapSample {
  public:
    bool active() const { return active_; }
    bool decoding_on_pool() const { return frame_.decoding_on_pool(); }
    // Whether this sample's caps differed from the previous sample's.
    bool caps_changed() const { return caps_changed_; }

  private:
    friend class GstreamerHapSampleParser;
    PendingHapFrame frame_;
    std::optional<base::Error> refused_;  // the sample itself was unusable
    bool caps_changed_ = false;
    bool active_ = false;
};

class GstreamerHapSampleParser {
  public:
    // Fails with "invalid GStreamer HAP sample" when the caps say nothing usable.
    static Result<GstreamerHapSampleParser> create(
        const GstCaps* caps, std::optional<VideoColorTransfer> container_transfer = std::nullopt,
        HapDecodeServices services = {});

    Result<HapFrame> frame(GstSample* sample);
    // frame() in two halves: the pending sample keeps the packet's buffer, so
    // the sample can be released once begun. Finish in the order begun.
    void begin(PendingHapSample& pending, GstSample* sample,
               std::shared_ptr<HapDecodeStager> stager = nullptr);
    Result<HapFrame> finish(PendingHapSample& pending, PendingHapSample* help = nullptr);

    const GstreamerHapStreamInfo& info() const { return parser_.info(); }
    bool caps_changed() const { return caps_changed_; }
    std::optional<HapTextureFormat> stream_hdr_format() const {
        return parser_.stream_hdr_format();
    }

  private:
    GstreamerHapSampleParser(gst::GstRef<GstCaps> caps, HapStreamParser parser,
                             std::optional<VideoColorTransfer> container_transfer)
        : caps_(std::move(caps)),
          parser_(std::move(parser)),
          container_transfer_(container_transfer) {}

    gst::GstRef<GstCaps> caps_;
    HapStreamParser parser_;
    std::optional<VideoColorTransfer> container_transfer_;
    bool caps_changed_ = false;
};

// The pipeline, its packet queue and its appsink; owns its references and sets
// the pipeline to NULL when dropped.
class HapPacketPipeline {
  public:
    HapPacketPipeline() = default;
    HapPacketPipeline(HapPacketPipeline&& o) noexcept = default;
    HapPacketPipeline& operator=(HapPacketPipeline&& o) noexcept;
    ~HapPacketPipeline();

    GstElement* pipeline() const { return pipeline_.get(); }
    GstElement* queue() const { return queue_.get(); }
    GstElement* appsink() const { return appsink_.get(); }
    // Sets the pipeline to NULL, warning with `reason` when that fails or is slow.
    void teardown(std::string_view reason);

  private:
    friend Result<HapPacketPipeline> open_hap_packet_pipeline(std::string_view path);
    void release();
    gst::GstRef<GstElement> pipeline_;
    gst::GstRef<GstElement> queue_;
    gst::GstRef<GstElement> appsink_;
};

inline constexpr int HAP_PACKET_DEPTH = 2;
// Packets the QuickTime demuxer reads ahead into the packet queue beyond
// HAP_PACKET_DEPTH, as many as the decoding bin's queue held before.
inline constexpr int HAP_DEMUX_READ_AHEAD = 5;

// A local QuickTime file: filesrc ! qtdemux (its HAP video pad only) ! queue
// (7 buffers); anything else: uridecodebin restricted to HAP caps (only that
// stream exposed) ! queue (2 buffers). Then ! appsink (no signals, no sync, 2
// buffers, blocking), built from element factories.
Result<HapPacketPipeline> open_hap_packet_pipeline(std::string_view path);

// Initialises GStreamer once; "failed to initialize GStreamer" with its error.
Result<void> ensure_gstreamer();

}  // namespace vantrel::media::video::hap
