/*
 * Turns decoded GStreamer samples into frames and stores them in a LatestFrameHandoff. Both
 * publishers note the hand-off's generation, map the buffer, refresh the layout cache if the caps
 * changed, check the layout against the mapped size, then build and store the frame. The RGBA path
 * accepts one tightly packed block; the YUV path shares planes with the decoder's buffer when it
 * may be held and copies them otherwise. The caller's cache carries the layout between calls and
 * is changed without a lock, so two callbacks must not use one cache at once.
 */
#include "media/video/gstreamer/sample_publication.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <tuple>

#include "base/perf/capture.h"
#include "base/perf/perf.h"
#include "media/gst/gst_ref.h"
#include "media/video/hdr.h"

namespace vantrel::media::video::gstreamer {

namespace perf = base::perf;
namespace capture = base::perf::capture;
using base::Duration;
using base::Instant;

namespace {

// Strictly equal caps in a new object count as unchanged, so a repeated format is not parsed
// again; the pointer test comes first because it is cheap. A null on either side never matches,
// which sends the first sample, and one without caps, to the parsing step, where null caps are
// refused.
bool same_caps(const gst::GstRef<GstCaps>& cached, GstCaps* caps) {
    return cached && caps &&
           (cached.get() == caps || gst_caps_is_strictly_equal(cached.get(), caps));
}

// A mapped sample buffer, unmapped on every path.
struct MappedBuffer {
    // Borrowed from the sample, so the sample must outlive this object.
    GstBuffer* buffer = nullptr;
    GstMapInfo map{};
    // Set when the map call succeeds and cleared when a HeldBuffer takes the mapping over, so the
    // buffer is unmapped exactly once.
    bool mapped = false;
    ~MappedBuffer() {
        if (mapped) gst_buffer_unmap(buffer, &map);
    }
};

// A sample's buffer kept mapped while a frame's plane points into it.
struct HeldBuffer {
    // A reference of its own, because a stored frame can outlive the sample that delivered the
    // buffer.
    gst::GstRef<GstBuffer> buffer;
    GstMapInfo map{};
    // Unmapped here, before the member drops the reference.
    ~HeldBuffer() { gst_buffer_unmap(buffer.get(), &map); }
};

// Whether a frame may point into the decoder's buffer instead of copying it:
// one block of ordinary system memory (reading it later costs what reading a
// copy would; mapped device memory is slow to read and stays copied), from no
// pool or from one without a bound, so a frame held on screen never leaves the
// decoder short of buffers.
bool can_hold_buffer(GstBuffer* buffer) {
    if (gst_buffer_n_memory(buffer) != 1) return false;
    GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
    if (!memory || !gst_memory_is_type(memory, GST_ALLOCATOR_SYSMEM)) return false;
    if (!buffer->pool) return true;
    auto config = gst::GstRef<GstStructure>::adopt(gst_buffer_pool_get_config(buffer->pool));
    guint min = 0, max = 1;
    const bool known =
        config && gst_buffer_pool_config_get_params(config.get(), nullptr, nullptr, &min, &max);
    // A maximum of 0 in a pool's config means unlimited. A pool whose limits cannot be read counts
    // as bounded, so its buffers are not held.
    return known && max == 0;
}

// A step timed as a capture operation under its key and, while pixels are
// hidden, inside one under the hidden key; it costs a flag test when perf
// logging is off and no capture runs.
template <class F>
auto timed(std::string_view key, std::optional<std::string_view> hidden_key, F&& step) {
    if (!hidden_key) return perf::timed_with_subset(key, std::nullopt, std::forward<F>(step));
    // The step still runs once: the hidden key times the outer call, the plain key the inner one,
    // and the result passes through both.
    return perf::timed_with_subset(*hidden_key, std::nullopt, [&] {
        return perf::timed_with_subset(key, std::nullopt, std::forward<F>(step));
    });
}

// Hands the stamp a store gave the frame to the delivery-trace sample.
class TraceStamp final : public HandoffTraceSample {
  public:
    // Keeps only a reference, so the trace sample must outlive this object.
    explicit TraceStamp(capture::DeliverySample& sample) : sample_(sample) {}
    void accepted(std::optional<FramePublication> stamp) override {
        // Without a stamp, the sample keeps the producer_ordinal it had.
        if (stamp) sample_.producer_ordinal = std::pair{stamp->producer, stamp->ordinal};
    }

  private:
    capture::DeliverySample& sample_;
};

}  // namespace

// Requires even, non-zero dimensions and a stride that covers half the width. For 640x480 with
// stride 320 and offset 307200, the plane is 240 * 320 = 76800 bytes and the range is 307200 to
// 384000, end exclusive. The last row is counted at full stride, so its padding must lie inside
// the mapping too.
std::optional<ByteRange> i420_chroma_byte_range(size_t mapping_len, size_t offset, uint32_t width,
                                                uint32_t height, uint32_t stride) {
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 || stride < width / 2) {
        return std::nullopt;
    }
    size_t len = 0, end = 0;
    // The end is compared with the mapping only after both sums are known not to overflow; a
    // wrapped end could come out small and pass the bounds test.
    if (__builtin_mul_overflow(static_cast<size_t>(height / 2), static_cast<size_t>(stride),
                               &len) ||
        __builtin_add_overflow(offset, len, &end) || end > mapping_len) {
        return std::nullopt;
    }
    return ByteRange{offset, end};
}

namespace {
VideoColorTransfer transfer_with_peak(PqSourcePeak peak) {
    // A peak that tests false is replaced by DEFAULT_PQ_PEAK_NITS, so a PQ transfer is built with
    // a peak either way.
    return VideoColorTransfer::pq(peak ? peak : DEFAULT_PQ_PEAK_NITS);
}
}  // namespace

// Maps each colorimetry field on its own. Values it has no case for get a fallback instead of an
// error, so odd metadata does not stop playback; fallbacks for matrix and range also record a perf
// event that shows the colour was assumed.
YuvColor nv12_color_from_gstreamer(int range, int matrix, int transfer, int primaries,
                                   uint32_t width, uint32_t height, PqSourcePeak pq_peak) {
    YuvColor c;
    switch (matrix) {
        case GST_VIDEO_COLOR_MATRIX_BT709:
            c.matrix = YuvColorMatrix::Bt709;
            break;
        case GST_VIDEO_COLOR_MATRIX_BT2020:
            c.matrix = YuvColorMatrix::Bt2020;
            break;
        case GST_VIDEO_COLOR_MATRIX_FCC:
        case GST_VIDEO_COLOR_MATRIX_BT601:
        case GST_VIDEO_COLOR_MATRIX_SMPTE240M:
            c.matrix = YuvColorMatrix::Bt601;
            break;
        case GST_VIDEO_COLOR_MATRIX_RGB:
            c.matrix = YuvColorMatrix::Bt709;
            perf::record_event("video.gstreamer.nv12.matrix.rgb_as_bt709");
            break;
        default:
            // An unknown matrix is chosen by picture size: 1280x720 gets BT.709, while 720x576
            // meets neither limit and gets BT.601. One limit is enough, so a narrow picture 577 or
            // more rows high also gets BT.709.
            if (width >= 1280 || height >= 577) {
                c.matrix = YuvColorMatrix::Bt709;
                perf::record_event("video.gstreamer.nv12.matrix.unknown_as_bt709");
            } else {
                c.matrix = YuvColorMatrix::Bt601;
                perf::record_event("video.gstreamer.nv12.matrix.unknown_as_bt601");
            }
    }
    if (range == GST_VIDEO_COLOR_RANGE_0_255) {
        c.range = YuvColorRange::Full;
    } else if (range == GST_VIDEO_COLOR_RANGE_16_235) {
        c.range = YuvColorRange::Limited;
    } else {
        c.range = YuvColorRange::Limited;
        perf::record_event("video.gstreamer.nv12.range.unknown_as_limited");
    }
    if (transfer == GST_VIDEO_TRANSFER_SMPTE2084) {
        c.transfer = transfer_with_peak(pq_peak);
    } else if (transfer == GST_VIDEO_TRANSFER_ARIB_STD_B67) {
        c.transfer = VideoColorTransfer::hlg();
    } else {
        c.transfer = VideoColorTransfer::sdr();
    }
    // Primaries other than BT.2020 are reported as BT.709, without an event.
    c.primaries = primaries == GST_VIDEO_COLOR_PRIMARIES_BT2020 ? VideoColorPrimaries::Bt2020
                                                                : VideoColorPrimaries::Bt709;
    return c;
}

// Gives the sample's position in the stream, for use as the frame's pts. It falls back step by
// step: stream time from a time segment, then the raw timestamp when there is no such segment or
// the conversion fails, then zero when the buffer is missing or has no timestamp.
Duration sample_media_time(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return Duration::zero();
    GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (segment && segment->format == GST_FORMAT_TIME) {
        GstClockTime stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
        if (GST_CLOCK_TIME_IS_VALID(stream)) return Duration::from_nanos(stream);
    }
    return Duration::from_nanos(pts);
}

// Gives the time on the pipeline's running clock, which differs from stream time after a seek: at
// normal rate, with a segment that starts at 10 s and has base 0, a timestamp of 12 s gives 2 s.
// Unlike sample_media_time() it has no fallback and returns nothing, since a raw timestamp is not
// a running time.
std::optional<Duration> sample_running_time(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return std::nullopt;
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!segment || segment->format != GST_FORMAT_TIME) return std::nullopt;
    GstClockTime running =
        gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (!GST_CLOCK_TIME_IS_VALID(running)) return std::nullopt;
    return Duration::from_nanos(running);
}

// Only the three plain rotations are recognised; null and other values, flipped forms included,
// give Upright.
VideoOrientation orientation_from_tag(const char* value) {
    if (!value) return VideoOrientation::Upright;
    std::string_view v(value);
    if (v == "rotate-90") return VideoOrientation::Clockwise90;
    if (v == "rotate-180") return VideoOrientation::Clockwise180;
    if (v == "rotate-270") return VideoOrientation::Clockwise270;
    return VideoOrientation::Upright;
}

// Reads the orientation from the tag events that stay stored on the element's sink pad, so it can
// be asked after those events have passed. A null element or missing pad gives Upright.
VideoOrientation sink_pad_orientation(GstElement* element) {
    auto pad =
        gst::GstRef<GstPad>::adopt(element ? gst_element_get_static_pad(element, "sink") : nullptr);
    if (!pad) return VideoOrientation::Upright;
    for (guint i = 0;; ++i) {
        // A pad can store several tag events, so the index is advanced until none is returned. The
        // first tag list with an orientation decides the result.
        auto event =
            gst::GstRef<GstEvent>::adopt(gst_pad_get_sticky_event(pad.get(), GST_EVENT_TAG, i));
        if (!event) break;
        GstTagList* tags = nullptr;
        // The tag list belongs to the event, so the event must stay alive while the list is read.
        gst_event_parse_tag(event.get(), &tags);
        gst::GstString value;
        if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, value.out())) {
            return orientation_from_tag(value.get());
        }
    }
    return VideoOrientation::Upright;
}

// Maps the sample's buffer for reading under the given staging keys; false when
// there is no buffer or it cannot be mapped.
bool map_for_reading(MappedBuffer& mapped, std::string_view key, std::string_view hidden_key,
                     bool hidden) {
    if (!mapped.buffer) return false;
    mapped.mapped =
        timed(key, hidden ? std::optional<std::string_view>(hidden_key) : std::nullopt,
              [&] { return gst_buffer_map(mapped.buffer, &mapped.map, GST_MAP_READ) != FALSE; });
    return mapped.mapped;
}

// Publishes one RGBA sample and returns the store's flow value, or FLOW_ERROR when the sample
// cannot be mapped or its layout does not fit.
int publish_sample_to_handoff(GstSample* sample, LatestFrameHandoff& handoff,
                              RgbaLayoutCache& cache) {
    // Read before any other work, so the frame is stored under the generation the callback began
    // with even if the hand-off moves on during the copy.
    const uint64_t generation = handoff.generation();
    // Hidden pixels change only the timing keys in this function; the frame is still packed and
    // stored.
    const bool hidden = !handoff.publish_pixels();
    MappedBuffer mapped{gst_sample_get_buffer(sample)};
    if (!map_for_reading(mapped, "video.gstreamer.rgba.sample_map",
                         "video.gstreamer.rgba.hidden.sample_map", hidden)) {
        return FLOW_ERROR;
    }

    GstCaps* caps = gst_sample_get_caps(sample);
    if (!same_caps(cache.caps, caps)) {
        GstVideoInfo info;
        if (!caps || !gst_video_info_from_caps(&info, caps)) return FLOW_ERROR;
        cache.width = static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
        cache.height = static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
        const auto& c = info.colorimetry;
        VideoColorTransfer transfer = c.transfer == GST_VIDEO_TRANSFER_ARIB_STD_B67
                                          ? VideoColorTransfer::hlg()
                                      : c.transfer == GST_VIDEO_TRANSFER_SMPTE2084
                                          ? transfer_with_peak(hdr::pq_peak_from_caps(caps))
                                          : VideoColorTransfer::sdr();
        cache.bt2020 = c.primaries == GST_VIDEO_COLOR_PRIMARIES_BT2020;
        // Transfer is kept only when the picture is HDR or BT.2020; plain SDR leaves it empty and
        // the frame keeps its default format. SDR with BT.2020 primaries still needs the tag,
        // hence the second test.
        cache.transfer =
            (transfer.is_hdr() || cache.bt2020) ? std::optional(transfer) : std::nullopt;
        // Set last, after the parse has succeeded, so caps that fail to parse are not remembered
        // and the old entry stays consistent.
        cache.caps = gst::GstRef<GstCaps>::share(caps);
    }
    // The size must match exactly, because the frame carries no stride: 1920x1080 needs 8294400
    // bytes, and rows with padding are refused. The widening cast keeps the product from being
    // computed in 32 bits.
    const uint64_t expected = static_cast<uint64_t>(cache.width) * cache.height * 4;
    if (cache.width == 0 || cache.height == 0 || expected != mapped.map.size) return FLOW_ERROR;
    perf::record_event("video.gstreamer.rgba.sample");
    Duration pts = sample_media_time(sample);
    SharedBytes pixels =
        timed("video.gstreamer.rgba.sample_pack",
              hidden ? std::optional<std::string_view>("video.gstreamer.rgba.hidden.sample_pack")
                     : std::nullopt,
              [&] {
                  return pack_contiguous_into_shared_bytes(
                      handoff.pool(), std::span<const uint8_t>(mapped.map.data, mapped.map.size));
              });
    VideoFrame frame;
    frame.pts = pts;
    frame.pixels = std::move(pixels);
    frame.width = cache.width;
    frame.height = cache.height;
    if (cache.transfer) {
        frame.format = Rgba8Unorm{*cache.transfer, cache.bt2020 ? VideoColorPrimaries::Bt2020
                                                                : VideoColorPrimaries::Bt709};
    }
    return static_cast<int>(handoff.store(generation, GstreamerDecodedFrame{std::move(frame)}));
}

// Publishes one NV12, I420 or, if allowed, P010 sample; I420 leaves here as NV12. Once mapped, the
// sample goes through cached layout, range checks and colour before the pack step builds and
// stores the frame, so refused layouts never reach the plane pointers.
int publish_nv12_sample_measured(GstSample* sample, LatestFrameHandoff& handoff,
                                 Nv12InfoCache& cache, bool allow_p010,
                                 capture::DeliverySample* trace) {
    const uint64_t generation = handoff.generation();
    const bool hidden = !handoff.publish_pixels();
    MappedBuffer mapped{gst_sample_get_buffer(sample)};
    // The map instants are taken on both sides of the call, before its result is tested, so a
    // failed map is timed as well.
    if (trace) trace->map_start = Instant::now();
    const bool readable = map_for_reading(mapped, "video.gstreamer.nv12.sample_map",
                                          "video.gstreamer.nv12.hidden.sample_map", hidden);
    if (trace) trace->map_end = Instant::now();
    if (!readable) return FLOW_ERROR;

    GstCaps* caps = gst_sample_get_caps(sample);
    if (!same_caps(cache.caps, caps)) {
        GstVideoInfo info;
        if (!caps || !gst_video_info_from_caps(&info, caps)) return FLOW_ERROR;
        GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
        bool p010 = format == GST_VIDEO_FORMAT_P010_10LE;
        // Refused formats return before any cache field is written, so the cache still describes
        // the caps it holds.
        if (format != GST_VIDEO_FORMAT_NV12 && format != GST_VIDEO_FORMAT_I420 &&
            !(p010 && allow_p010)) {
            return FLOW_ERROR;
        }
        // The first caps a cache sees are not counted as a change.
        if (cache.caps) {
            perf::record_event(p010 ? "video.gstreamer.p010.caps_changed"
                                    : "video.gstreamer.nv12.caps_changed");
        }
        const int planes = static_cast<int>(GST_VIDEO_INFO_N_PLANES(&info));
        // I420 needs three planes and the other formats two; below, slots without a plane are
        // zeroed so that no offset or stride of an earlier format remains.
        if (planes < (format == GST_VIDEO_FORMAT_I420 ? 3 : 2)) return FLOW_ERROR;
        cache.format = format;
        cache.width = static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
        cache.height = static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
        for (int i = 0; i < 3; ++i) {
            cache.offsets[i] = i < planes ? GST_VIDEO_INFO_PLANE_OFFSET(&info, i) : 0;
            cache.strides[i] = i < planes ? GST_VIDEO_INFO_PLANE_STRIDE(&info, i) : 0;
        }
        cache.range = info.colorimetry.range;
        cache.matrix = info.colorimetry.matrix;
        cache.transfer = info.colorimetry.transfer;
        cache.primaries = info.colorimetry.primaries;
        // Read whatever the transfer is, but used only when nv12_color_from_gstreamer() finds PQ.
        cache.pq_peak = hdr::pq_peak_from_caps(caps);
        cache.caps = gst::GstRef<GstCaps>::share(caps);
    }
    const bool planar = cache.format == GST_VIDEO_FORMAT_I420;
    // Strides are signed in GStreamer. A negative one must be refused before the casts below,
    // where -1920 would become 4294965376.
    if (cache.strides[0] < 0 || cache.strides[1] < 0 || (planar && cache.strides[2] < 0))
        return FLOW_ERROR;
    const bool p010 = cache.format == GST_VIDEO_FORMAT_P010_10LE;
    const YuvFrameFormat yuv_format = p010 ? YuvFrameFormat::P010 : YuvFrameFormat::Nv12;
    // For I420 the chroma planes are checked as their interleaved NV12 form
    // would be (one row of `width` bytes for each pair of U and V rows).
    std::optional<std::pair<ByteRange, ByteRange>> ranges;
    // Third range for I420, whose V plane does not fit in the pair; it is set whenever the planar
    // branch sets the pair, so the later dereference is valid.
    std::optional<ByteRange> v_range;
    if (planar) {
        // Luma's own offset and stride also fill the chroma arguments, and only the first range is
        // used; U and V are checked separately below.
        auto luma = yuv_plane_byte_ranges(yuv_format, mapped.map.size, cache.offsets[0],
                                          cache.offsets[0], cache.width, cache.height,
                                          static_cast<uint32_t>(cache.strides[0]),
                                          static_cast<uint32_t>(cache.strides[0]));
        auto u = i420_chroma_byte_range(mapped.map.size, cache.offsets[1], cache.width,
                                        cache.height, static_cast<uint32_t>(cache.strides[1]));
        auto v = i420_chroma_byte_range(mapped.map.size, cache.offsets[2], cache.width,
                                        cache.height, static_cast<uint32_t>(cache.strides[2]));
        if (luma && u && v) {
            ranges = std::pair{luma->first, *u};
            v_range = *v;
        }
    } else {
        ranges = yuv_plane_byte_ranges(yuv_format, mapped.map.size, cache.offsets[0],
                                       cache.offsets[1], cache.width, cache.height,
                                       static_cast<uint32_t>(cache.strides[0]),
                                       static_cast<uint32_t>(cache.strides[1]));
    }
    if (!ranges) return FLOW_ERROR;
    YuvColor color =
        nv12_color_from_gstreamer(cache.range, cache.matrix, cache.transfer, cache.primaries,
                                  cache.width, cache.height, cache.pq_peak);
    perf::record_event(p010 ? "video.gstreamer.p010.sample" : "video.gstreamer.nv12.sample");
    static constexpr const char* color_keys[3][2] = {
        {"video.gstreamer.nv12.color.bt601_full", "video.gstreamer.nv12.color.bt601_limited"},
        {"video.gstreamer.nv12.color.bt709_full", "video.gstreamer.nv12.color.bt709_limited"},
        {"video.gstreamer.nv12.color.bt2020_full", "video.gstreamer.nv12.color.bt2020_limited"},
    };
    // The matrix value is used as the row index, so the table's rows must keep the order of the
    // YuvColorMatrix enumerators. I420 samples are counted under the nv12 keys.
    perf::record_event(
        color_keys[static_cast<int>(color.matrix)][color.range == YuvColorRange::Full ? 0 : 1]);
    if (color.transfer.is_hlg()) perf::record_event("video.nv12.transfer.hlg");
    if (color.transfer.is_pq()) perf::record_event("video.nv12.transfer.pq");
    Duration pts = sample_media_time(sample);

    // Planes in the decoder's own layout are shared rather than copied where
    // the buffer may be held; only I420 chroma still needs a pass to interleave.
    std::shared_ptr<HeldBuffer> held;
    if (can_hold_buffer(mapped.buffer)) {
        held = std::make_shared<HeldBuffer>();
        // The order matters: the new reference and the mapping are copied in first, and only then
        // does the scoped object give up its duty to unmap. Its data pointer stays usable below,
        // since the mapping itself has not changed.
        held->buffer = gst::GstRef<GstBuffer>::share(mapped.buffer);
        held->map = mapped.map;
        mapped.mapped = false;  // the held buffer unmaps it with its last plane
    }
    // Runs inside the timed step and includes the store, so the sample_pack timing covers both,
    // while the trace's pack_end is taken just before the store.
    auto pack = [&]() -> int {
        auto bytes = [&](ByteRange r) {
            return std::span<const uint8_t>(mapped.map.data + r.start, r.end - r.start);
        };
        auto share = [&](ByteRange r) {
            // Each shared plane keeps a share of the held buffer, so the mapping lasts until the
            // last plane pointing into it is dropped.
            return SharedBytes(held, held->map.data + r.start, r.end - r.start);
        };
        YuvFrame frame;
        frame.pts = pts;
        if (held) {
            frame.y_plane = share(ranges->first);
        } else if (!planar) {
            // Both planes in one pooled buffer: one take, one return.
            std::tie(frame.y_plane, frame.uv_plane) =
                pack_write_combined_nv12_planes_into_shared_bytes(
                    handoff.pool(), bytes(ranges->first), bytes(ranges->second));
        } else {
            // Only luma is copied here, with its row padding; I420 chroma is built separately
            // below.
            PlaneBuffer y = handoff.pool().take(ranges->first.end - ranges->first.start);
            write_combined::extend_from_write_combined(y, bytes(ranges->first));
            frame.y_plane = handoff.pool().freeze(std::move(y));
        }
        if (planar) {
            // One row holds width / 2 pairs of U and V bytes, so it is width bytes long: 640x480
            // needs 640 * 240 = 153600 bytes. The range check has already refused odd dimensions,
            // so the halves are exact.
            PlaneBuffer uv =
                handoff.pool().take(static_cast<size_t>(cache.width) * (cache.height / 2));
            append_interleaved_chroma(
                uv, mapped.map.data + ranges->second.start, static_cast<size_t>(cache.strides[1]),
                mapped.map.data + v_range->start, static_cast<size_t>(cache.strides[2]),
                cache.width / 2, cache.height / 2);
            frame.uv_plane = handoff.pool().freeze(std::move(uv));
        } else if (held) {
            frame.uv_plane = share(ranges->second);
        }
        frame.transfer = color.transfer;
        frame.width = cache.width;
        frame.height = cache.height;
        // Shared and copied luma both keep the decoder's row spacing, so its stride applies either
        // way.
        frame.y_stride = static_cast<uint32_t>(cache.strides[0]);
        // Interleaved I420 chroma is written without padding and its stride is the width; the
        // other formats keep the decoder's chroma stride.
        frame.uv_stride = planar ? cache.width : static_cast<uint32_t>(cache.strides[1]);
        frame.format = yuv_format;
        frame.range = color.range;
        frame.primaries = color.primaries;
        frame.matrix = color.matrix;
        if (trace) trace->pack_end = Instant::now();
        // Exists only for a traced call and lives on this stack frame, so the hand-off may use the
        // pointer only until the store returns.
        std::optional<TraceStamp> stamp;
        if (trace) stamp.emplace(*trace);
        return static_cast<int>(handoff.store_measured(
            generation, GstreamerDecodedFrame{std::move(frame)}, stamp ? &*stamp : nullptr));
    };
    if (trace) trace->pack_start = Instant::now();
    const int flow =
        timed("video.gstreamer.nv12.sample_pack",
              hidden ? std::optional<std::string_view>("video.gstreamer.nv12.hidden.sample_pack")
                     : std::nullopt,
              pack);
    // A failed publication leaves its sample unfinished: the trace counts it abandoned.
    if (trace && flow >= 0) {
        // Taken after the store has returned, so the traced span includes it.
        trace->end = Instant::now();
        trace->finish();
    }
    return flow;
}

}  // namespace vantrel::media::video::gstreamer
