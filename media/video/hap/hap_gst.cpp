/*
 * Turns GStreamer output into HAP frames without decoding pixels on the way. Opening a path builds
 * a pipeline ending in an appsink; the caller sets it playing, pulls samples and feeds them to a
 * sample parser made from caps. The caps become a stream description at creation, and again when a
 * later sample's caps differ. Each sample's buffer is mapped for reading and handed on together
 * with an owner that keeps it mapped. A parse is a begin followed by a finish, and a refusal met
 * in begin is reported by finish.
 */
#include "media/video/hap/hap_gst.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/c_heap.h"
#include "base/log.h"
#include "media/gst/gst_ref.h"
#include "media/video/gstreamer/pipeline.h"
#include "media/video/hdr.h"

namespace vantrel::media::video::hap {

using base::fail;

namespace {

constexpr const char* LOG_TARGET = "vantrel_media::video::hap_native";
// Shared by the caps reader and the caps list builder, so both use the same spelling.
constexpr const char* FOURCC_PREFIX = "video/x-gst-fourcc-";
constexpr const char* INVALID_SAMPLE = "invalid GStreamer HAP sample";

// The mapped packet of one sample; its bytes live as long as this owner.
struct MappedPacket {
    // Its own reference keeps the buffer alive after the sample it came from is released.
    gst::GstRef<GstBuffer> buffer;
    GstMapInfo map{};
    // Set only by a successful map, so the destructor does not unmap a buffer whose map failed.
    bool mapped = false;
    // Unmapped here, before the member drops the reference.
    ~MappedPacket() {
        if (mapped) gst_buffer_unmap(buffer.get(), &map);
    }
};

}  // namespace

Result<void> ensure_gstreamer() {
    // The static runs the initialisation once, even with several threads calling, and keeps the
    // outcome: after a failure, later calls return the same error instead of trying again.
    static const std::optional<std::string> failure = []() -> std::optional<std::string> {
        gst::GstRef<GError> err;
        if (!gst_init_check(nullptr, nullptr, err.out())) {
            return err ? std::string(err->message) : std::string("unknown error");
        }
        return std::nullopt;
    }();
    if (failure)
        return std::unexpected(base::Error(*failure).context("failed to initialize GStreamer"));
    return {};
}

namespace hdr {

std::optional<VideoColorTransfer> transfer_from_caps(const GstCaps* caps) {
    // Fixed caps hold one structure with single values, so the colorimetry read below is a settled
    // value and not one of several still open to negotiation.
    if (!caps || !gst_caps_is_fixed(caps) || gst_caps_get_size(caps) == 0) return std::nullopt;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const char* text = gst_structure_get_string(s, "colorimetry");
    if (!text) return std::nullopt;
    GstVideoColorimetry c;
    if (!gst_video_colorimetry_from_string(&c, text)) return std::nullopt;
    // HLG and PQ count only together with BT.2020 primaries; a PQ curve over other primaries gives
    // no transfer here.
    if (c.primaries != GST_VIDEO_COLOR_PRIMARIES_BT2020) return std::nullopt;
    if (c.transfer == GST_VIDEO_TRANSFER_ARIB_STD_B67) return VideoColorTransfer::hlg();
    if (c.transfer == GST_VIDEO_TRANSFER_SMPTE2084) {
        return VideoColorTransfer::pq(video::hdr::pq_peak_from_caps(caps));
    }
    return std::nullopt;
}

}  // namespace hdr

std::optional<GstreamerHapStreamInfo> gstreamer_hap_caps_info(
    const GstCaps* caps, std::optional<VideoColorTransfer> container_transfer) {
    if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    std::string_view name = gst_structure_get_name(s);
    HapCodecTag codec = HapCodecTag::NotHap;
    if (name == "video/x-hap") {
        const char* variant = gst_structure_get_string(s, "variant");
        if (!variant) return std::nullopt;
        // "hap" is the one variant name that is not a fourcc. Other names go through the fourcc
        // lookup, so "Hap7" is accepted while "hap7" is refused.
        codec = std::string_view(variant) == "hap" ? HapCodecTag::Hap1
                                                   : hap_codec_tag_from_fourcc(variant);
    } else if (name.starts_with(FOURCC_PREFIX)) {
        codec = hap_codec_tag_from_fourcc(name.substr(std::string_view(FOURCC_PREFIX).size()));
    }
    if (codec == HapCodecTag::NotHap) return std::nullopt;
    int width = 0, height = 0;
    if (!gst_structure_get_int(s, "width", &width) ||
        !gst_structure_get_int(s, "height", &height)) {
        return std::nullopt;
    }
    // Caps integers are signed, so zero and negative sizes are refused before the casts to
    // unsigned.
    if (width <= 0 || height <= 0) return std::nullopt;
    GstreamerHapStreamInfo info;
    info.codec = codec;
    info.width = uint32_t(width);
    info.height = uint32_t(height);
    if (codec == HapCodecTag::HapH) {
        // The caps' own tags win over the container's. With neither, the transfer stays empty and
        // the stream is still described, which leaves the decision on untagged HDR to the users of
        // this information.
        info.transfer = hdr::transfer_from_caps(caps);
        if (!info.transfer) info.transfer = container_transfer;
    } else {
        // The other variants are SDR whatever the container's tags say.
        info.transfer = VideoColorTransfer::sdr();
    }
    return info;
}

std::string hap_packet_caps_string() {
    std::string caps = "video/x-hap";
    for (const char* f : {"Hap1", "Hap5", "HapY", "HapA", "HapM", "Hap7", "HapH"}) {
        // A semicolon separates alternatives in a caps string:
        // "video/x-hap;video/x-gst-fourcc-Hap1;..." matches either form.
        caps += fmt::format(";{}{}", FOURCC_PREFIX, f);
    }
    return caps;
}

Result<GstreamerHapSampleParser> GstreamerHapSampleParser::create(
    const GstCaps* caps, std::optional<VideoColorTransfer> container_transfer,
    HapDecodeServices services) {
    auto info = gstreamer_hap_caps_info(caps, container_transfer);
    if (!info) return fail(INVALID_SAMPLE);
    // A private copy is kept for comparing with later samples. The container's transfer is kept
    // too, because a caps change derives the description afresh and may need it again.
    return GstreamerHapSampleParser(gst::GstRef<GstCaps>::adopt(gst_caps_copy(caps)),
                                    HapStreamParser(*info, std::move(services)),
                                    container_transfer);
}

Result<HapFrame> GstreamerHapSampleParser::frame(GstSample* sample) {
    PendingHapSample pending;
    begin(pending, sample);
    return finish(pending);
}

void GstreamerHapSampleParser::begin(PendingHapSample& pending, GstSample* sample,
                                     std::shared_ptr<HapDecodeStager> stager) {
    // Set before the checks, so a refused sample counts as begun and finish still has to be called
    // to collect its error.
    pending.active_ = true;
    pending.refused_.reset();
    auto refuse = [&] { pending.refused_ = base::Error(INVALID_SAMPLE); };
    caps_changed_ = false;
    pending.caps_changed_ = false;
    GstCaps* caps = sample ? gst_sample_get_caps(sample) : nullptr;
    if (!caps) return refuse();
    // The pointer comparison settles the common case of samples sharing one caps object; only a
    // different object is compared by content, and equal content is no change.
    if (caps != caps_.get() && !gst_caps_is_strictly_equal(caps, caps_.get())) {
        auto info = gstreamer_hap_caps_info(caps, container_transfer_);
        // Refused caps leave the stored caps and stream description as they were, so a following
        // sample with the old caps parses without being reported as a change.
        if (!info) return refuse();
        caps_ = gst::GstRef<GstCaps>::adopt(gst_caps_copy(caps));
        parser_.set_info(*info);
        caps_changed_ = true;
        pending.caps_changed_ = true;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    base::Duration pts;
    if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
        GstClockTime t = GST_BUFFER_PTS(buffer);
        const GstSegment* seg = gst_sample_get_segment(sample);
        if (seg && seg->format == GST_FORMAT_TIME) {
            // Stream time is the position within the clip. With a segment starting at 1 s, stream
            // time 0 and normal rate, a PTS of 1.04 s becomes 40 ms. A PTS outside the segment has
            // no stream time and is used as it is.
            GstClockTime stream = gst_segment_to_stream_time(seg, GST_FORMAT_TIME, t);
            if (GST_CLOCK_TIME_IS_VALID(stream)) t = stream;
        }
        pts = base::Duration::from_nanos(t);
    }
    if (!buffer) return refuse();
    auto mapped = std::make_shared<MappedPacket>();
    mapped->buffer = gst::GstRef<GstBuffer>::share(buffer);
    mapped->mapped = gst_buffer_map(buffer, &mapped->map, GST_MAP_READ);
    if (!mapped->mapped) return refuse();
    // The pointer and size are read before the owner is moved into the packet, since the move
    // leaves `mapped` empty.
    const uint8_t* data = mapped->map.data;
    size_t size = mapped->map.size;
    SharedBytes packet(std::move(mapped), data, size);
    parser_.begin(pending.frame_, packet, pts, std::move(stager));
}

Result<HapFrame> GstreamerHapSampleParser::finish(PendingHapSample& pending,
                                                  PendingHapSample* help) {
    pending.active_ = false;
    // The exchange also clears the refusal, so the pending sample can be begun again. The stream
    // parser is not asked to finish, because its begin was not reached.
    if (pending.refused_) return std::unexpected(*std::exchange(pending.refused_, std::nullopt));
    return parser_.finish(pending.frame_, help ? &help->frame_ : nullptr);
}

HapPacketPipeline& HapPacketPipeline::operator=(HapPacketPipeline&& o) noexcept {
    if (this != &o) {
        // The old pipeline has to reach NULL before its reference is replaced, which a defaulted
        // move assignment would not do. The self-assignment check keeps this from releasing the
        // very pipeline being moved.
        release();
        pipeline_ = std::move(o.pipeline_);
        queue_ = std::move(o.queue_);
        appsink_ = std::move(o.appsink_);
    }
    return *this;
}

HapPacketPipeline::~HapPacketPipeline() {
    release();
}

void HapPacketPipeline::teardown(std::string_view reason) {
    if (!pipeline_) return;
    auto started = std::chrono::steady_clock::now();
    // Going to NULL waits for the streaming threads to stop, hence the timing. The references are
    // kept, so release() still runs later; setting NULL a second time changes nothing.
    GstStateChangeReturn rc = gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    auto took = std::chrono::steady_clock::now() - started;
    if (rc == GST_STATE_CHANGE_FAILURE) {
        VLOG_WARN(LOG_TARGET, "GStreamer pipeline teardown failed ({})", reason);
    } else if (took > std::chrono::milliseconds(250)) {
        VLOG_WARN(LOG_TARGET, "GStreamer pipeline teardown took {} ms ({})",
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), reason);
    }
}

void HapPacketPipeline::release() {
    if (!pipeline_) return;
    // GStreamer requires an element to be in the NULL state before its last reference goes, so the
    // state change comes first.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    queue_.reset();
    appsink_.reset();
    pipeline_.reset();
}

namespace {

void link_decoded_pad(GstElement*, GstPad* pad, gpointer queue) {
    auto sink_pad =
        gst::GstRef<GstPad>::adopt(gst_element_get_static_pad(GST_ELEMENT(queue), "sink"));
    // The first pad wins; once the queue's sink is linked, later pads are left alone.
    if (sink_pad && !gst_pad_is_linked(sink_pad.get())) gst_pad_link(pad, sink_pad.get());
}

// The demuxer's first HAP video pad goes to the queue; its other streams stay
// unlinked, which the demuxer tolerates while one stream is linked.
void link_hap_pad(GstElement*, GstPad* pad, gpointer queue) {
    auto caps = gst::GstRef<GstCaps>::adopt(gst_pad_get_current_caps(pad));
    // A pad may not have fixed its caps yet when it is announced; what it could produce is checked
    // instead.
    if (!caps) caps = gst::GstRef<GstCaps>::adopt(gst_pad_query_caps(pad, nullptr));
    static const auto hap =
        gst::GstRef<GstCaps>::adopt(gst_caps_from_string(hap_packet_caps_string().c_str()));
    if (!caps || !gst_caps_can_intersect(caps.get(), hap.get())) return;
    link_decoded_pad(nullptr, pad, queue);
}

// Whether the file starts with a QuickTime atom, the container HAP clips come
// in. Those are read by the QuickTime demuxer alone: the decoding bin around it
// adds a type finder, a multi-stream queue and a thread per packet hand-over
// that a stream of already compressed packets does not need.
bool starts_like_quicktime(std::string_view path) {
    std::ifstream in{std::string(path), std::ios::binary};
    char head[8] = {};
    // An atom starts with a four-byte size and a four-byte type, as in 00 00 00 14 "ftyp". A file
    // shorter than eight bytes or one that can't be opened gives false and so takes the decoding
    // bin.
    if (!in.read(head, sizeof head)) return false;
    const std::string_view type(head + 4, 4);
    for (const char* t : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"}) {
        if (type == t) return true;
    }
    return false;
}

}  // namespace

Result<HapPacketPipeline> open_hap_packet_pipeline(std::string_view path) {
    auto uri = gstreamer::media_uri(path);
    if (!uri) return std::unexpected(uri.error());
    if (auto init = ensure_gstreamer(); !init) return std::unexpected(init.error());
    // The demuxer reads every packet (up to many MiB) into a new buffer.
    base::c_heap::keep_large_blocks_mapped();

    const char* context = "failed to create GStreamer HAP packet pipeline";
    using Element = gst::GstRef<GstElement>;
    // The file is opened for its first bytes only when the path is not already a URI and resolves
    // to a local file.
    const bool direct = !gstreamer::is_explicit_media_uri(path) &&
                        g_str_has_prefix(uri->c_str(), "file://") && starts_like_quicktime(path);
    auto pipeline = Element::sink(gst_pipeline_new(nullptr));
    auto file = direct ? Element::sink(gst_element_factory_make("filesrc", "file")) : Element();
    auto src = Element::sink(gst_element_factory_make(direct ? "qtdemux" : "uridecodebin", "src"));
    auto queue = Element::sink(gst_element_factory_make("queue", "packet_queue"));
    auto sink = Element::sink(gst_element_factory_make("appsink", "sink"));
    // An empty `file` is an error only on the direct route; the decoding bin opens its source
    // itself.
    if (!pipeline || !src || !queue || !sink || (direct && !file)) {
        return std::unexpected(
            base::Error(direct ? "missing GStreamer element (filesrc, qtdemux, queue or appsink)"
                               : "missing GStreamer element (uridecodebin, queue or appsink)")
                .context(context));
    }
    if (!GST_IS_APP_SINK(sink.get())) return fail("element 'sink' is not an AppSink");
    if (direct) {
        g_object_set(file.get(), "location", std::string(path).c_str(), nullptr);
    } else {
        // With these caps the decoding bin stops at HAP packets instead of looking for a decoder,
        // and it does not expose the other streams.
        auto caps =
            gst::GstRef<GstCaps>::adopt(gst_caps_from_string(hap_packet_caps_string().c_str()));
        g_object_set(src.get(), "uri", uri->c_str(), "caps", caps.get(), "expose-all-streams",
                     FALSE, nullptr);
    }
    // The decoding bin's multi-stream queue held 5 packets ahead of the packet
    // queue; without it the queue keeps them, so a demuxer thread that waits
    // for a core on a loaded machine still has packets ready when it does.
    const guint queue_depth = direct ? HAP_PACKET_DEPTH + HAP_DEMUX_READ_AHEAD : HAP_PACKET_DEPTH;
    // Direct: 2 + 5 = 7 buffers; through the decoding bin: 2.
    g_object_set(queue.get(), "max-size-buffers", queue_depth, nullptr);
    // With "drop" off, a full appsink blocks the queue, so a slow reader holds the pipeline back
    // and loses no packets. With "sync" off, packets come as soon as they are read, not at their
    // presentation time.
    g_object_set(sink.get(), "emit-signals", FALSE, "sync", FALSE, "max-buffers",
                 guint(HAP_PACKET_DEPTH), "drop", FALSE, nullptr);
    // Elements must share a bin before they can be linked. The bin takes references of its own, so
    // the ones kept here stay valid beside them.
    gst_bin_add_many(GST_BIN(pipeline.get()), src.get(), queue.get(), sink.get(), nullptr);
    if (!gst_element_link(queue.get(), sink.get())) {
        return std::unexpected(base::Error("could not link packet_queue to sink").context(context));
    }
    if (direct) {
        gst_bin_add(GST_BIN(pipeline.get()), file.get());
        if (!gst_element_link(file.get(), src.get())) {
            return std::unexpected(base::Error("could not link file to demuxer").context(context));
        }
        // The demuxer has no video pad until it has read the file's header, so this link is made
        // while the pipeline starts up.
        g_signal_connect(src.get(), "pad-added", G_CALLBACK(link_hap_pad), queue.get());
    } else {
        g_signal_connect(src.get(), "pad-added", G_CALLBACK(link_decoded_pad), queue.get());
    }

    // The pipeline is handed over not yet started; the caller sets it playing.
    HapPacketPipeline out;
    out.pipeline_ = std::move(pipeline);
    out.queue_ = std::move(queue);
    out.appsink_ = std::move(sink);
    return out;
}

}  // namespace vantrel::media::video::hap
