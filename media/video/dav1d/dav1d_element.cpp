/*
 * Wraps libdav1d as a GStreamer video decoder element and registers it with the process as a
 * static plugin. The base class calls start to open a dav1d context from the properties, then
 * set_format, then handle_frame for each compressed buffer; that feeds dav1d and takes pictures
 * back through take_picture and push_picture, which copies them into downstream buffers. Input and
 * output are not one to one, since dav1d holds pictures back, so each input carries its frame
 * number through the decoder to find its frame again. Drain empties what is held, flush discards
 * it, and stop frees the context and both codec states.
 */
#include "media/video/dav1d/dav1d_element.h"

#include <dav1d/dav1d.h>
#include <gst/gst.h>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "media/gst/gst_ref.h"

namespace vantrel::media::video::dav1d {

namespace {

GST_DEBUG_CATEGORY_STATIC(vantrel_dav1d_debug);
// The GStreamer logging macros write to this category unless told otherwise; plugin_init sets it
// up before the factory is registered, so before an element can exist.
#define GST_CAT_DEFAULT vantrel_dav1d_debug

// GObject reserves property id 0, so PROP_0 only holds that place and is never installed. An added
// property needs an id here, a case in both accessors, a spec in class_init and a default in init.
enum Prop {
    PROP_0,
    PROP_N_THREADS,
    PROP_MAX_FRAME_DELAY,
    PROP_APPLY_GRAIN,
    PROP_INLOOP_FILTERS,
};

constexpr guint DEFAULT_N_THREADS = 0;
constexpr gint64 DEFAULT_MAX_FRAME_DELAY = -1;

// GObject allocates this struct as zeroed memory and runs no C++ constructor or destructor, so the
// fields stay plain values and are set up in init and released in stop.
struct VantrelDav1dDec {
    // Has to be the first member: the cast macros treat a pointer to the element and a pointer to
    // its base class as the same address.
    GstVideoDecoder parent;
    Dav1dContext* context;
    // Our own reference to the upstream format, handed over as the template for the output state
    // so that what the picture itself does not tell, such as the frame rate, carries across.
    GstVideoCodecState* input_state;
    GstVideoCodecState* output_state;
    // The four settings are guarded by the object lock, since an application may set them from any
    // thread. They are read only in start, so a change made while decoding takes effect at the
    // next start.
    guint n_threads;
    gint64 max_frame_delay;
    gboolean apply_grain;
    guint inloop_filters;
    // What the negotiated output was made for, to notice mid-stream changes.
    int out_width, out_height, out_layout, out_bpc;
};

struct VantrelDav1dDecClass {
    GstVideoDecoderClass parent_class;
};

GType vantrel_dav1d_dec_get_type();
// The macro generates the type function and calls the class_init and init functions below by names
// built from its second argument, so renaming one means renaming all.
G_DEFINE_TYPE(VantrelDav1dDec, vantrel_dav1d_dec, GST_TYPE_VIDEO_DECODER)

#define VANTREL_DAV1D_DEC(obj) (reinterpret_cast<VantrelDav1dDec*>(obj))

GType inloop_filters_type() {
    static GType type = 0;
    static std::once_flag once;
    // A type name can be registered only once per process; call_once keeps two threads from both
    // trying.
    std::call_once(once, [] {
        // Static because GLib keeps the pointer to this table instead of copying it. The row of
        // nulls marks its end.
        static const GFlagsValue values[] = {
            {DAV1D_INLOOPFILTER_DEBLOCK, "Deblocking filter", "deblock"},
            {DAV1D_INLOOPFILTER_CDEF, "Constrained directional enhancement filter", "cdef"},
            {DAV1D_INLOOPFILTER_RESTORATION, "Loop restoration filter", "restoration"},
            {0, nullptr, nullptr},
        };
        type = g_flags_register_static("VantrelDav1dInloopFilters", values);
    });
    return type;
}

// Both alignments hand over whole units, never loose bytes, which fits the packetized mode set in
// init: a buffer goes to handle_frame without a parsing step.
GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(
        "video/x-av1, stream-format = (string) obu-stream, alignment = (string) { tu, frame }"));

// Lists exactly the formats output_format can return. A format added there has to be added here
// too, or negotiation cannot agree on it.
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ I420, Y42B, Y444, GRAY8, I420_10LE, I422_10LE, "
                                        "Y444_10LE, GRAY16_LE }")));

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    auto* self = VANTREL_DAV1D_DEC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_N_THREADS:
            self->n_threads = g_value_get_uint(value);
            break;
        case PROP_MAX_FRAME_DELAY:
            self->max_frame_delay = g_value_get_int64(value);
            break;
        case PROP_APPLY_GRAIN:
            self->apply_grain = g_value_get_boolean(value);
            break;
        case PROP_INLOOP_FILTERS:
            self->inloop_filters = g_value_get_flags(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    auto* self = VANTREL_DAV1D_DEC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_N_THREADS:
            g_value_set_uint(value, self->n_threads);
            break;
        case PROP_MAX_FRAME_DELAY:
            g_value_set_int64(value, self->max_frame_delay);
            break;
        case PROP_APPLY_GRAIN:
            g_value_set_boolean(value, self->apply_grain);
            break;
        case PROP_INLOOP_FILTERS:
            g_value_set_flags(value, self->inloop_filters);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

gboolean start(GstVideoDecoder* decoder) {
    auto* self = VANTREL_DAV1D_DEC(decoder);
    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    GST_OBJECT_LOCK(self);
    // Zero passes through and lets dav1d choose the thread count from the logical cores.
    settings.n_threads = static_cast<int>(MIN(self->n_threads, 256u));
    // The property says automatic with -1 while dav1d says it with 0, so negatives become 0: -1
    // gives 0, 1 stays 1, and 300 would be cut to 256.
    settings.max_frame_delay =
        self->max_frame_delay < 0 ? 0 : static_cast<int>(MIN(self->max_frame_delay, gint64{256}));
    settings.apply_grain = self->apply_grain ? 1 : 0;
    settings.inloop_filters = static_cast<Dav1dInloopFilterType>(self->inloop_filters);
    GST_OBJECT_UNLOCK(self);
    if (dav1d_open(&self->context, &settings) != 0) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, (nullptr), ("dav1d_open failed"));
        return FALSE;
    }
    // No picture has these values, so the first one after a start always negotiates an output
    // format.
    self->out_width = self->out_height = self->out_layout = self->out_bpc = -1;
    return TRUE;
}

gboolean stop(GstVideoDecoder* decoder) {
    auto* self = VANTREL_DAV1D_DEC(decoder);
    // dav1d_close also sets the pointer to null, so a second stop does nothing and drain and flush
    // can test the context before using it.
    if (self->context) dav1d_close(&self->context);
    g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
    g_clear_pointer(&self->output_state, gst_video_codec_state_unref);
    return TRUE;
}

gboolean set_format(GstVideoDecoder* decoder, GstVideoCodecState* state) {
    auto* self = VANTREL_DAV1D_DEC(decoder);
    g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
    self->input_state = gst_video_codec_state_ref(state);
    return TRUE;
}

// Picks the planar format whose memory layout matches dav1d's, so planes can be copied without
// conversion. 4:2:0 at 8 bits gives I420, at 10 bits I420_10LE. Anything above 8 bits lands on the
// high variant, 12 bits included, so the caller has to check the depth itself.
GstVideoFormat output_format(const Dav1dPicture& p) {
    bool high = p.p.bpc > 8;
    switch (p.p.layout) {
        case DAV1D_PIXEL_LAYOUT_I400:
            return high ? GST_VIDEO_FORMAT_GRAY16_LE : GST_VIDEO_FORMAT_GRAY8;
        case DAV1D_PIXEL_LAYOUT_I420:
            return high ? GST_VIDEO_FORMAT_I420_10LE : GST_VIDEO_FORMAT_I420;
        case DAV1D_PIXEL_LAYOUT_I422:
            return high ? GST_VIDEO_FORMAT_I422_10LE : GST_VIDEO_FORMAT_Y42B;
        case DAV1D_PIXEL_LAYOUT_I444:
            return high ? GST_VIDEO_FORMAT_Y444_10LE : GST_VIDEO_FORMAT_Y444;
    }
    return GST_VIDEO_FORMAT_UNKNOWN;
}

// The bitstream's colour description, when it gives one; else the upstream caps' stays.
void apply_colorimetry(GstVideoInfo* info, const Dav1dPicture& p) {
    const Dav1dSequenceHeader* seq = p.seq_hdr;
    // The range flag is present in the sequence header even without a colour description, so it is
    // applied either way; matrix, transfer and primaries then keep what came from the input state.
    if (!seq || !seq->color_description_present) {
        if (seq)
            info->colorimetry.range =
                seq->color_range ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
        return;
    }
    GstVideoColorimetry& c = info->colorimetry;
    c.range = seq->color_range ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
    // In this switch and the two after it, a code without a case leaves its field untouched. A
    // stream with a known matrix but an unlisted transfer thus gets the stream's matrix and
    // upstream's transfer.
    switch (seq->mtrx) {
        case DAV1D_MC_BT709:
            c.matrix = GST_VIDEO_COLOR_MATRIX_BT709;
            break;
        case DAV1D_MC_BT601:
        // The two codes name the same matrix coefficients, so they share one GStreamer value.
        case DAV1D_MC_BT470BG:
            c.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
            break;
        case DAV1D_MC_BT2020_NCL:
        case DAV1D_MC_BT2020_CL:
            c.matrix = GST_VIDEO_COLOR_MATRIX_BT2020;
            break;
        case DAV1D_MC_SMPTE240:
            c.matrix = GST_VIDEO_COLOR_MATRIX_SMPTE240M;
            break;
        case DAV1D_MC_FCC:
            c.matrix = GST_VIDEO_COLOR_MATRIX_FCC;
            break;
        case DAV1D_MC_IDENTITY:
            c.matrix = GST_VIDEO_COLOR_MATRIX_RGB;
            break;
        default:
            break;
    }
    switch (seq->trc) {
        case DAV1D_TRC_BT709:
            c.transfer = GST_VIDEO_TRANSFER_BT709;
            break;
        case DAV1D_TRC_SMPTE2084:
            c.transfer = GST_VIDEO_TRANSFER_SMPTE2084;
            break;
        case DAV1D_TRC_HLG:
            c.transfer = GST_VIDEO_TRANSFER_ARIB_STD_B67;
            break;
        case DAV1D_TRC_SRGB:
            c.transfer = GST_VIDEO_TRANSFER_SRGB;
            break;
        case DAV1D_TRC_BT2020_10BIT:
            c.transfer = GST_VIDEO_TRANSFER_BT2020_10;
            break;
        case DAV1D_TRC_BT2020_12BIT:
            c.transfer = GST_VIDEO_TRANSFER_BT2020_12;
            break;
        case DAV1D_TRC_BT601:
            c.transfer = GST_VIDEO_TRANSFER_BT601;
            break;
        default:
            break;
    }
    switch (seq->pri) {
        case DAV1D_COLOR_PRI_BT709:
            c.primaries = GST_VIDEO_COLOR_PRIMARIES_BT709;
            break;
        case DAV1D_COLOR_PRI_BT2020:
            c.primaries = GST_VIDEO_COLOR_PRIMARIES_BT2020;
            break;
        case DAV1D_COLOR_PRI_BT601:
            c.primaries = GST_VIDEO_COLOR_PRIMARIES_SMPTE170M;
            break;
        case DAV1D_COLOR_PRI_BT470BG:
            c.primaries = GST_VIDEO_COLOR_PRIMARIES_BT470BG;
            break;
        default:
            break;
    }
}

// Negotiates downstream only when size, layout or depth differ from the last agreed picture. Going
// from 1920x1080 I420 at 8 bits to the same at 10 bits changes only the depth, yet needs a new
// format. Must succeed before an output buffer is allocated or mapped, as both rely on
// output_state.
GstFlowReturn ensure_output_state(VantrelDav1dDec* self, const Dav1dPicture& p) {
    if (self->output_state && p.p.w == self->out_width && p.p.h == self->out_height &&
        static_cast<int>(p.p.layout) == self->out_layout && p.p.bpc == self->out_bpc) {
        return GST_FLOW_OK;
    }
    GstVideoFormat format = output_format(p);
    // The depth test catches 12-bit pictures, for which output_format still returns a 10-bit
    // format.
    if (format == GST_VIDEO_FORMAT_UNKNOWN || p.p.bpc > 10) {
        GST_ELEMENT_ERROR(self, STREAM, DECODE, (nullptr),
                          ("unsupported AV1 picture layout %d at %d bits", p.p.layout, p.p.bpc));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    auto* decoder = GST_VIDEO_DECODER(self);
    g_clear_pointer(&self->output_state, gst_video_codec_state_unref);
    self->output_state = gst_video_decoder_set_output_state(
        decoder, format, static_cast<guint>(p.p.w), static_cast<guint>(p.p.h), self->input_state);
    // Has to sit between these two calls: set_output_state fills the info from the input state,
    // and negotiate builds the output caps from it.
    apply_colorimetry(&self->output_state->info, p);
    if (!gst_video_decoder_negotiate(decoder)) return GST_FLOW_NOT_NEGOTIATED;
    // Recorded only after negotiation succeeded, so a refused shape is tried again with the next
    // picture that has it.
    self->out_width = p.p.w;
    self->out_height = p.p.h;
    self->out_layout = static_cast<int>(p.p.layout);
    self->out_bpc = p.p.bpc;
    return GST_FLOW_OK;
}

// Gives the picture back to dav1d on every path out of the push.
struct PictureRelease {
    Dav1dPicture& picture;
    ~PictureRelease() { dav1d_picture_unref(&picture); }
};

// Copies one decoded picture into its waiting frame and sends it on. The frame reference taken
// here is used up on every path, by release_frame on failure or by finish_frame at the end.
GstFlowReturn push_picture(VantrelDav1dDec* self, Dav1dPicture& p) {
    PictureRelease release{p};
    auto* decoder = GST_VIDEO_DECODER(self);
    // handle_frame stored the frame number in the data's offset, and dav1d copies it to the
    // picture: input frame 42 comes back with offset 42, however many frames were sent meanwhile.
    GstVideoCodecFrame* frame = gst_video_decoder_get_frame(decoder, static_cast<int>(p.m.offset));
    // A frame the base class no longer tracks (dropped by a flush): nothing to show.
    if (!frame) return GST_FLOW_OK;
    GstFlowReturn ret = ensure_output_state(self, p);
    if (ret == GST_FLOW_OK) ret = gst_video_decoder_allocate_output_frame(decoder, frame);
    if (ret != GST_FLOW_OK) {
        gst_video_decoder_release_frame(decoder, frame);
        return ret;
    }
    GstVideoFrame out;
    if (!gst_video_frame_map(&out, &self->output_state->info, frame->output_buffer,
                             GST_MAP_WRITE)) {
        gst_video_decoder_release_frame(decoder, frame);
        GST_ELEMENT_ERROR(self, RESOURCE, WRITE, (nullptr), ("cannot map output frame"));
        return GST_FLOW_ERROR;
    }
    // Samples deeper than 8 bits take two bytes each. For 1920x1080 I420 at 10 bits, plane 0
    // copies 3840 bytes for each of 1080 rows, and planes 1 and 2 copy 1920 bytes for each of 540.
    const int bytes_per_sample = p.p.bpc > 8 ? 2 : 1;
    const int planes = p.p.layout == DAV1D_PIXEL_LAYOUT_I400 ? 1 : 3;
    for (int plane = 0; plane < planes; ++plane) {
        const int width = GST_VIDEO_FRAME_COMP_WIDTH(&out, plane) * bytes_per_sample;
        const int height = GST_VIDEO_FRAME_COMP_HEIGHT(&out, plane);
        // dav1d gives one stride for luma and one shared by both chroma planes, so plane 2 uses
        // index 1 as well.
        const ptrdiff_t src_stride = p.stride[plane == 0 ? 0 : 1];
        const auto* src = static_cast<const uint8_t*>(p.data[plane]);
        auto* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, plane));
        const int dst_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, plane);
        // Row by row, because the two sides pad their rows differently; one copy of the whole
        // plane would shear the image.
        for (int row = 0; row < height; ++row) {
            std::memcpy(dst + static_cast<ptrdiff_t>(row) * dst_stride, src + row * src_stride,
                        static_cast<size_t>(width));
        }
    }
    gst_video_frame_unmap(&out);
    return gst_video_decoder_finish_frame(decoder, frame);
}

// One picture out of dav1d, if it has one ready; the flow result of pushing it.
// `got` tells whether a picture came out.
GstFlowReturn take_picture(VantrelDav1dDec* self, bool* got) {
    *got = false;
    Dav1dPicture picture{};
    int res = dav1d_get_picture(self->context, &picture);
    // Only means that more input is needed. It is itself a negative code, so it has to be tested
    // before the general error case.
    if (res == DAV1D_ERR(EAGAIN)) return GST_FLOW_OK;
    if (res < 0) {
        GstFlowReturn ret = GST_FLOW_OK;
        // Counts the error against the base class's limit. Below the limit ret stays OK and
        // decoding goes on with no picture; past it ret becomes an error that ends the stream.
        GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, (nullptr),
                                ("dav1d_get_picture failed: %d", res), ret);
        return ret;
    }
    *got = true;
    return push_picture(self, picture);
}

// dav1d calls this once it no longer needs the bytes, possibly long after handle_frame returned
// and from one of its own threads.
void free_input(const uint8_t*, void* cookie) {
    // The reference handed to dav1d comes back here to be dropped.
    gst::GstRef<GstBuffer>::adopt(static_cast<GstBuffer*>(cookie)).reset();
}

GstFlowReturn handle_frame(GstVideoDecoder* decoder, GstVideoCodecFrame* frame) {
    auto* self = VANTREL_DAV1D_DEC(decoder);
    auto input = gst::GstRef<GstBuffer>::share(frame->input_buffer);
    GstMapInfo map;
    if (!gst_buffer_map(input.get(), &map, GST_MAP_READ)) {
        gst_video_decoder_drop_frame(decoder, frame);
        GST_ELEMENT_ERROR(self, STREAM, DECODE, (nullptr), ("cannot map AV1 input"));
        return GST_FLOW_ERROR;
    }
    // The mapping stays valid while the buffer reference lives; dav1d frees it.
    gst_buffer_unmap(input.get(), &map);
    Dav1dData data{};
    // An empty buffer, or one dav1d cannot wrap, costs only its own frame: it is dropped and the
    // stream goes on.
    if (map.size == 0 || dav1d_data_wrap(&data, map.data, map.size, free_input, input.get()) != 0) {
        gst_video_decoder_drop_frame(decoder, frame);
        return GST_FLOW_OK;
    }
    (void)input.release();  // dav1d owns it now and frees it through free_input
    data.m.offset = static_cast<int64_t>(frame->system_frame_number);
    data.m.timestamp = static_cast<int64_t>(frame->pts);
    // Gives up only this call's reference. The base class keeps the frame in its pending list,
    // where push_picture looks it up by number.
    gst_video_codec_frame_unref(frame);

    // As dav1d wants it: alternate sending with taking one picture, so frame
    // threads keep working while pictures leave.
    do {
        // EAGAIN means dav1d is full and has taken nothing; taking a picture below makes room and
        // the next pass sends the same data again. dav1d lowers data.sz as it consumes, so the
        // loop ends when all of it is in.
        int res = dav1d_send_data(self->context, &data);
        if (res < 0 && res != DAV1D_ERR(EAGAIN)) {
            dav1d_data_unref(&data);
            GstFlowReturn ret = GST_FLOW_OK;
            GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, (nullptr),
                                    ("dav1d_send_data failed: %d", res), ret);
            return ret;
        }
        bool got = false;
        GstFlowReturn ret = take_picture(self, &got);
        if (ret != GST_FLOW_OK) {
            // Drops the unsent remainder, which returns the input buffer through free_input;
            // without it the buffer would leak whenever downstream stops the flow.
            dav1d_data_unref(&data);
            return ret;
        }
    } while (data.sz > 0);
    return GST_FLOW_OK;
}

// Pushes every picture dav1d still holds. With three held, three passes push one each and the
// fourth finds none and returns OK. A flow error from downstream ends it early.
GstFlowReturn drain(GstVideoDecoder* decoder) {
    auto* self = VANTREL_DAV1D_DEC(decoder);
    if (!self->context) return GST_FLOW_OK;
    // Without new data dav1d hands out what it still holds, then EAGAIN.
    for (;;) {
        bool got = false;
        GstFlowReturn ret = take_picture(self, &got);
        if (ret != GST_FLOW_OK || !got) return ret;
    }
}

gboolean flush(GstVideoDecoder* decoder) {
    auto* self = VANTREL_DAV1D_DEC(decoder);
    // Throws away queued data and undelivered pictures but keeps the context and its settings, so
    // decoding can resume after a seek without a new start.
    if (self->context) dav1d_flush(self->context);
    return TRUE;
}

void vantrel_dav1d_dec_class_init(VantrelDav1dDecClass* klass) {
    auto* gobject_class = G_OBJECT_CLASS(klass);
    auto* element_class = GST_ELEMENT_CLASS(klass);
    auto* decoder_class = GST_VIDEO_DECODER_CLASS(klass);
    gobject_class->set_property = set_property;
    gobject_class->get_property = get_property;

    g_object_class_install_property(
        gobject_class, PROP_N_THREADS,
        g_param_spec_uint("n-threads", "Number of threads",
                          "Decoding threads (0 = one per logical core)", 0, 256, DEFAULT_N_THREADS,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        gobject_class, PROP_MAX_FRAME_DELAY,
        g_param_spec_int64("max-frame-delay", "Maximum frame delay",
                           "Frames decoded ahead (-1 = automatic, 1 = lowest latency)", -1, 256,
                           DEFAULT_MAX_FRAME_DELAY,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        gobject_class, PROP_APPLY_GRAIN,
        g_param_spec_boolean("apply-grain", "Apply film grain", "Apply the stream's film grain",
                             TRUE,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        gobject_class, PROP_INLOOP_FILTERS,
        g_param_spec_flags("inloop-filters", "In-loop filters", "Post filters run while decoding",
                           inloop_filters_type(), DAV1D_INLOOPFILTER_ALL,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "AV1 decoder (dav1d)",
                                          "Codec/Decoder/Video", "Decodes AV1 with libdav1d",
                                          "Vantrel");
    decoder_class->start = start;
    decoder_class->stop = stop;
    decoder_class->set_format = set_format;
    decoder_class->handle_frame = handle_frame;
    decoder_class->drain = drain;
    // The end of the stream needs the same work as a drain: the last pictures come out only when
    // asked for without new input.
    decoder_class->finish = drain;
    decoder_class->flush = flush;
}

void vantrel_dav1d_dec_init(VantrelDav1dDec* self) {
    self->context = nullptr;
    self->input_state = nullptr;
    self->output_state = nullptr;
    // GObject does not apply the defaults in the property specs by itself, so these values have to
    // match the ones given in class_init.
    self->n_threads = DEFAULT_N_THREADS;
    self->max_frame_delay = DEFAULT_MAX_FRAME_DELAY;
    self->apply_grain = TRUE;
    self->inloop_filters = DAV1D_INLOOPFILTER_ALL;
    gst_video_decoder_set_packetized(GST_VIDEO_DECODER(self), TRUE);
    // Makes the base class refuse data that arrives before caps, so input_state is set by the time
    // a picture needs it.
    gst_video_decoder_set_needs_format(GST_VIDEO_DECODER(self), TRUE);
}

gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(vantrel_dav1d_debug, FACTORY_NAME, 0, "dav1d AV1 decoder");
    // Above the primary rank so autoplugging prefers it over other software AV1 decoders.
    return gst_element_register(plugin, FACTORY_NAME, GST_RANK_PRIMARY + 1,
                                vantrel_dav1d_dec_get_type());
}

}  // namespace

const base::Result<void>& register_element() {
    // Runs once, even with concurrent callers, and each later call returns the same stored result.
    // A failure is kept too, so GStreamer has to be initialized before the first call.
    static const base::Result<void> result = []() -> base::Result<void> {
        if (!gst_is_initialized()) return base::fail("GStreamer is not initialized");
        if (!gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "vantreldav1d",
                                        "Software AV1 decoding through libdav1d", plugin_init,
                                        "1.0", "LGPL", "vantrel", "vantrel", "vantrel")) {
            return base::fail("gst_plugin_register_static refused the dav1d plugin");
        }
        return {};
    }();
    return result;
}

}  // namespace vantrel::media::video::dav1d
