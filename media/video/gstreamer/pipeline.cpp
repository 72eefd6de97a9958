/*
 * Turns a path or URI into a GStreamer pipeline ending in an appsink, and carries the pipeline's
 * messages to its owner. Purpose and format select a pipeline kind, which fixes the element chain
 * and the way the decode bin's video pad is linked once it appears. The CPU YUV kind is linked by
 * a separate install step, which, like the decoder settings hook, has to be in place before the
 * pipeline starts. Signal handlers and probes hold weak references to elements, so they do not
 * keep them alive. Messages are diverted to a private bus that the owner drains.
 */
#include "media/video/gstreamer/pipeline.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/text_checks.h"
#include "media/gst/gst_ref.h"
#include "media/video/dav1d/dav1d_element.h"
#include "media/video/media_paths.h"

namespace vantrel::media::video::gstreamer {

namespace {
constexpr const char* LOG_TARGET = "vantrel_media::video::gstreamer";

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

using base::text::ascii_lower;

// Meant for failed links only: any code without its own case, success included, reads as
// "Refused". Both callers check for GST_PAD_LINK_OK first.
const char* link_result_name(GstPadLinkReturn r) {
    switch (r) {
        case GST_PAD_LINK_WRONG_HIERARCHY:
            return "WrongHierarchy";
        case GST_PAD_LINK_WAS_LINKED:
            return "WasLinked";
        case GST_PAD_LINK_WRONG_DIRECTION:
            return "WrongDirection";
        case GST_PAD_LINK_NOFORMAT:
            return "Noformat";
        case GST_PAD_LINK_NOSCHED:
            return "Nosched";
        default:
            return "Refused";
    }
}

// Pad handlers have no caller to return an error to, so the failure goes out as a bus error
// message with the reason in its debug text. The message copies the error, and posting takes
// ownership of the message.
void post_negotiation_error(GstElement* source, const std::string& debug) {
    auto error = gst::GstRef<GError>::adopt(
        g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION, ""));
    gst_element_post_message(source,
                             gst_message_new_error(GST_OBJECT(source), error.get(), debug.c_str()));
}

// A new element carries a floating reference. Sinking it gives this code a reference of its own,
// so adding the element to a bin later does not take that away. A factory that is not installed
// yields null, which the callers check.
gst::GstRef<GstElement> make(const char* factory, const char* name = nullptr) {
    return gst::GstRef<GstElement>::sink(gst_element_factory_make(factory, name));
}

bool pad_name_is_video(GstPad* pad) {
    auto name = gst::GstString::adopt(gst_pad_get_name(pad));
    return name && starts_with(name.get(), "video_");
}

// Whether a decoded pad carries video: raw video caps, or a "video_" pad name.
bool pad_is_video(GstPad* pad) {
    // Current caps are absent until the pad has negotiated. The query then lists what the pad
    // could produce, possibly several structures, and one raw video entry is enough.
    auto caps = gst::GstRef<GstCaps>::adopt(gst_pad_get_current_caps(pad));
    if (!caps) caps = gst::GstRef<GstCaps>::adopt(gst_pad_query_caps(pad, nullptr));
    bool video = false;
    if (caps) {
        for (guint i = 0; i < gst_caps_get_size(caps.get()) && !video; ++i) {
            video = gst_structure_has_name(gst_caps_get_structure(caps.get(), i), "video/x-raw");
        }
    }
    return video || pad_name_is_video(pad);
}

// Lives on the heap because GObject records the address of a GWeakRef, which therefore must not
// move.
struct WeakTarget {
    GWeakRef element;
};

// GObject calls this when the handler's closure is released. The weak reference must be cleared
// before the memory goes, or GObject would later write to a freed address.
void free_weak_target(gpointer data, GClosure*) {
    auto* t = static_cast<WeakTarget*>(data);
    g_weak_ref_clear(&t->element);
    delete t;
}

// The first video pad of the decode bin goes to the head of the conversion chain.
gst::GstRef<GstElement> weak_element(GWeakRef* ref) {
    // The result is a strong reference, or null once the element is gone, so the element stays
    // alive until the handler drops it.
    return gst::GstRef<GstElement>::adopt(static_cast<GstElement*>(g_weak_ref_get(ref)));
}

// A null element gives a null pad, so callers holding a weak target that has gone need only test
// the pad.
gst::GstRef<GstPad> static_pad(GstElement* element, const char* name) {
    return gst::GstRef<GstPad>::adopt(element ? gst_element_get_static_pad(element, name)
                                              : nullptr);
}

void link_first_video_pad(GstElement*, GstPad* pad, gpointer data) {
    auto head = weak_element(&static_cast<WeakTarget*>(data)->element);
    auto sink = static_pad(head.get(), "sink");
    // An already linked sink means an earlier video pad won; further ones stay unlinked.
    if (sink && !gst_pad_is_linked(sink.get()) && pad_is_video(pad)) gst_pad_link(pad, sink.get());
}

// Goes by the pad name alone: "video_0" is linked, "audio_0" is ignored. A failed link is reported
// because this chain has no converter that could adapt the frames.
void link_gpu_resident_video_pad(GstElement* src, GstPad* pad, gpointer data) {
    if (!pad_name_is_video(pad)) return;
    auto queue = weak_element(&static_cast<WeakTarget*>(data)->element);
    auto sink = static_pad(queue.get(), "sink");
    if (sink && !gst_pad_is_linked(sink.get())) {
        GstPadLinkReturn r = gst_pad_link(pad, sink.get());
        if (r != GST_PAD_LINK_OK) {
            post_negotiation_error(
                src, fmt::format("decoder output cannot stay a DMA-BUF: {}", link_result_name(r)));
        }
    }
}

// The closure owns the weak target and frees it through free_weak_target. Pads appear only after
// the pipeline starts, so connecting must come before that.
void connect_pad_added(GstElement* src, GstElement* target, GCallback handler) {
    auto* weak = new WeakTarget;
    g_weak_ref_init(&weak->element, target);
    g_signal_connect_data(src, "pad-added", handler, weak, free_weak_target,
                          static_cast<GConnectFlags>(0));
}

gst::GstRef<GstElement> make_appsink(gst::GstRef<GstCaps> caps = {}) {
    auto sink = make("appsink", "sink");
    // With `drop` set, a full sink discards its oldest frame instead of blocking the thread that
    // feeds it; `sync` releases frames at their clock time.
    if (!sink) return sink;
    g_object_set(sink.get(), "emit-signals", TRUE, "sync", TRUE, "max-buffers", APPSINK_MAX_BUFFERS,
                 "drop", TRUE, nullptr);
    if (caps) g_object_set(sink.get(), "caps", caps.get(), nullptr);
    return sink;
}

gst::GstRef<GstElement> make_decode_ahead() {
    auto queue = make("queue", "decode_ahead");
    if (!queue) return queue;
    // Only the frame count limits this queue; zero turns the byte and time limits off. The default
    // byte limit of 10 MB would be reached by a single 3840x2160 NV12 frame, which takes
    // 12,441,600 bytes. The explicit guint64 matters because a variadic call does not widen a
    // plain zero.
    g_object_set(queue.get(), "max-size-buffers", DECODE_AHEAD_DEPTH, "max-size-bytes", 0u,
                 "max-size-time", guint64{0}, nullptr);
    return queue;
}

gst::GstRef<GstElement> make_capsfilter(const char* name, gst::GstRef<GstCaps> caps) {
    auto filter = make("capsfilter", name);
    if (filter) g_object_set(filter.get(), "caps", caps.get(), nullptr);
    return filter;
}

gst::GstRef<GstElement> make_videoconvert(const char* name, guint threads) {
    auto convert = make("videoconvert", name);
    if (convert) g_object_set(convert.get(), "n-threads", threads, nullptr);
    return convert;
}

// Fixes the pixel format only; size and frame rate stay open for negotiation.
gst::GstRef<GstCaps> format_caps(const char* format) {
    return gst::GstRef<GstCaps>::adopt(
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, nullptr));
}

// A private copy for the signal handler, which reads it but never changes it.
struct DecoderConfiguration {
    DecodeWork work;
    unsigned threads;
};

// Called for elements added at any depth, including decoders that the decode bin creates by
// itself. They are recognised by factory name, and their settings are applied as they join the
// pipeline.
void configure_added_element(GstBin*, GstBin*, GstElement* element, gpointer data) {
    const auto* config = static_cast<const DecoderConfiguration*>(data);
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    std::string_view name = GST_OBJECT_NAME(factory);
    const bool playback = std::holds_alternative<WorkPlayback>(config->work);
    if (name == dav1d::FACTORY_NAME) {
        // Parses the flags from text, so the element's flag type need not be known here.
        gst_util_set_object_arg(G_OBJECT(element), "inloop-filters", "deblock+cdef+restoration");
        g_object_set(element, "apply-grain", TRUE, nullptr);
        if (playback) {
            g_object_set(element, "n-threads", static_cast<guint>(config->threads), nullptr);
        } else {
            // Outside playback a picture is wanted as soon as its own data is in. A frame delay of
            // one keeps the decoder from collecting further frames first.
            g_object_set(element, "n-threads", 2u, "max-frame-delay", gint64{1}, nullptr);
        }
    } else if (starts_with(name, "avdec_")) {
        GObjectClass* klass = G_OBJECT_GET_CLASS(element);
        // Not every avdec_ element has this property, and setting an unknown one makes GObject log
        // a warning.
        if (g_object_class_find_property(klass, "max-threads")) {
            g_object_set(element, "max-threads", static_cast<gint>(config->threads), nullptr);
        }
        // FFmpeg's frame threading delays output by roughly one frame per thread. Slice threading
        // adds no such delay, which suits work that needs only a few frames.
        if (!playback && g_object_class_find_property(klass, "thread-type")) {
            gst_util_set_object_arg(G_OBJECT(element), "thread-type", "slice");
        }
    }
}

}  // namespace

bool is_explicit_media_uri(std::string_view path) {
    auto pos = path.find("://");
    if (pos == std::string_view::npos) return false;
    std::string scheme = ascii_lower(path.substr(0, pos));
    return scheme == "file" || scheme == "http" || scheme == "https";
}

// Refuses control bytes, DEL, the double quote and the backslash; the last two would end or escape
// a quoted value in a launch description. Spaces and bytes from 0x80 up pass. Reading bytes as
// unsigned keeps the high ones from comparing as negative and being refused as control bytes.
bool explicit_media_uri_is_safe_for_launch(std::string_view uri) {
    for (unsigned char c : uri) {
        if (c <= 0x1F || c == 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

// Keeps unreserved characters and the slash, so the directory structure survives, and encodes
// every other byte on its own. A literal percent is encoded too: "/a b%.mkv" becomes
// "/a%20b%25.mkv".
std::string percent_encode_file_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '/' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

base::Result<std::string> media_uri(std::string_view path) {
    // Local names are bytes: one that is not UTF-8 is still a file to play, so
    // it is percent-encoded byte by byte instead of refused or altered.
    if (is_explicit_media_uri(path)) {
        if (!explicit_media_uri_is_safe_for_launch(path)) {
            return base::fail(
                "invalid media URI: explicit URI contains characters unsafe for GStreamer launch");
        }
        // A "file" URI names a local file: checked like a path, so a FIFO or a
        // device behind it never blocks the source element.
        if (auto checked = check_media_file(path); !checked)
            return std::unexpected(checked.error());
        return std::string(path);
    }
    if (auto checked = check_media_file(path); !checked) return std::unexpected(checked.error());
    // realpath needs a terminated string, which a string_view does not promise.
    std::string owned(path);
    char resolved[PATH_MAX];
    if (!realpath(owned.c_str(), resolved)) {
        return std::unexpected(
            base::Error::from_errno(errno).context(fmt::format("file not found: {}", path)));
    }
    // The resolved path begins with a slash, which supplies the third one of the URI.
    return "file://" + percent_encode_file_path(resolved);
}

// The tests run in order and the first match wins. An NV12 thumbnail is no Thumbnail kind: it
// becomes CpuYuvP010 when P010 is supported and Generic otherwise. An NV12 probe is Generic either
// way.
PipelineKind pipeline_kind(const GstreamerOpenPurpose& purpose, GstreamerDecodedFormat format,
                           bool p010_supported) {
    if (is_thumbnail(purpose) && format == GstreamerDecodedFormat::Rgba)
        return PipelineKind::Thumbnail;
    if (p010_supported && !is_probe(purpose) && format == GstreamerDecodedFormat::Nv12) {
        return PipelineKind::CpuYuvP010;
    }
    if (format == GstreamerDecodedFormat::Nv12Dmabuf) return PipelineKind::GpuResident;
    return PipelineKind::Generic;
}

// One bound serves both sides: a request for 256 by 144 gives 256, and a 1920x1080 source then
// fits as 256 by 144.
uint32_t thumbnail_bound(const GstreamerOpenPurpose& purpose) {
    // Both dimensions share the bound and the pixels are square, so
    // videoscale keeps the aspect ratio inside the box.
    if (auto* t = std::get_if<PurposeThumbnail>(&purpose))
        return std::max<uint32_t>({t->max_width, t->max_height, 1});
    return 320;
}

// The caller owns the returned caps.
GstCaps* cpu_yuv_output_caps(std::string_view format) {
    // I420 passes videoconvert untouched and is interleaved into NV12 while the
    // publisher copies it out: one pass over each frame instead of two.
    if (format == "NV12") return gst_caps_from_string("video/x-raw, format=(string){ NV12, I420 }");
    // The temporary string adds the terminator that a string_view lacks. It lives until the end of
    // the statement, and the caps keep their own copy.
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, std::string(format).c_str(),
                               nullptr);
}

namespace {
// One element of the conversion chain, with the factory named when it is missing.
struct ChainLink {
    gst::GstRef<GstElement> element;
    const char* factory;
};

// The vector's order is the link order: the front element receives the decoded pad and the last is
// the appsink. A missing element stays in as null, so build_pipeline can name its factory.
std::vector<ChainLink> conversion_chain(const PipelineRequest& request, PipelineKind kind) {
    const guint threads = request.software_threads;
    std::vector<ChainLink> chain;
    switch (kind) {
        case PipelineKind::Thumbnail: {
            const auto bound = static_cast<gint>(thumbnail_bound(request.purpose));
            // Scaling comes before conversion, so only the small picture is converted: 320x180 has
            // 57,600 pixels against 8,294,400 for 3840x2160. thumbnail_source_size finds this
            // element by its name.
            chain.push_back({make("videoscale", "thumbnail_scale"), "videoscale"});
            chain.push_back(
                {make_capsfilter(nullptr,
                                 gst::GstRef<GstCaps>::adopt(gst_caps_new_simple(
                                     "video/x-raw", "width", GST_TYPE_INT_RANGE, 1, bound, "height",
                                     GST_TYPE_INT_RANGE, 1, bound, "pixel-aspect-ratio",
                                     GST_TYPE_FRACTION, 1, 1, nullptr))),
                 "capsfilter"});
            chain.push_back({make_videoconvert(nullptr, threads), "videoconvert"});
            chain.push_back({make_capsfilter(nullptr, format_caps("RGBA")), "capsfilter"});
            chain.push_back({make_appsink(), "appsink"});
            break;
        }
        case PipelineKind::CpuYuvP010:
            // hdr::install_video_pad_link looks up this name and "cpu_yuv_caps" below, so they
            // must change together.
            chain.push_back({make_videoconvert("cpu_yuv_convert", threads), "videoconvert"});
            chain.push_back({make("videoscale"), "videoscale"});
            // NV12 is just the starting value; hdr::update_output_caps replaces it once the source
            // caps are known.
            chain.push_back({make_capsfilter("cpu_yuv_caps", format_caps("NV12")), "capsfilter"});
            // The queue starts a new thread at its output, so decoding and conversion can run
            // ahead while the appsink waits for a frame's time.
            chain.push_back({make_decode_ahead(), "queue"});
            chain.push_back({make_appsink(), "appsink"});
            break;
        case PipelineKind::GpuResident:
            chain.push_back({make_decode_ahead(), "queue"});
            // Demanding DMA-BUF memory at the sink makes negotiation fail if the decoder offers
            // only system memory, instead of letting such frames through.
            chain.push_back({make_appsink(gst::GstRef<GstCaps>::adopt(gst_caps_from_string(
                                 "video/x-raw(memory:DMABuf),format=DMA_DRM"))),
                             "appsink"});
            break;
        case PipelineKind::Generic:
            chain.push_back({make_videoconvert(nullptr, threads), "videoconvert"});
            chain.push_back({make("videoscale"), "videoscale"});
            chain.push_back(
                {make_capsfilter(
                     nullptr, gst::GstRef<GstCaps>::adopt(
                                  request.format == GstreamerDecodedFormat::Nv12
                                      ? cpu_yuv_output_caps("NV12")
                                      : gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                                            "RGBA", nullptr))),
                 "capsfilter"});
            chain.push_back({make_decode_ahead(), "queue"});
            chain.push_back({make_appsink(), "appsink"});
            break;
    }
    return chain;
}
}  // namespace

// The kind is a separate argument and must suit the request. The result has not been started, and
// its decode bin is still unlinked. On an early return the references held here release whatever
// was made.
base::Result<gst::GstRef<GstElement>> build_pipeline(const PipelineRequest& request,
                                                     PipelineKind kind) {
    auto pipeline = gst::GstRef<GstElement>::sink(gst_pipeline_new(nullptr));
    if (!pipeline) return base::fail("failed to create GStreamer pipeline");
    auto fail_with = [](std::string what) -> base::Result<gst::GstRef<GstElement>> {
        return std::unexpected(
            base::Error(std::move(what)).context("failed to create GStreamer pipeline"));
    };
    const char* source_factory =
        kind == PipelineKind::GpuResident ? "uridecodebin3" : "uridecodebin";
    auto src = make(source_factory, "src");
    if (!src) return fail_with(fmt::format("no element \"{}\"", source_factory));
    g_object_set(src.get(), "uri", request.uri.c_str(), nullptr);
    // Only the kinds that take frames in system memory carry the request for software decoders.
    if (kind != PipelineKind::GpuResident) {
        g_object_set(src.get(), "force-sw-decoders", request.force_software ? TRUE : FALSE,
                     nullptr);
    }
    // Everything is made before anything is added, so a missing element
    // drops all that was made with it.
    std::vector<ChainLink> chain = conversion_chain(request, kind);
    for (const auto& link : chain) {
        if (!link.element)
            return fail_with(
                fmt::format("a required element is not installed: \"{}\"", link.factory));
    }
    GstBin* bin = GST_BIN(pipeline.get());
    // Elements must share a parent before they can be linked, so the adding comes first.
    gst_bin_add(bin, src.get());
    for (const auto& link : chain) gst_bin_add(bin, link.element.get());
    // Links neighbours, four links for a chain of five. Writing the test as `i + 1 < size` avoids
    // the unsigned wrap that `size - 1` would have on an empty chain.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        if (!gst_element_link(chain[i].element.get(), chain[i + 1].element.get())) {
            return fail_with("could not link the pipeline");
        }
    }
    // The decode bin is linked when its video pad appears; the CPU YUV and
    // GPU-resident pipelines install their own pad handlers.
    if (kind == PipelineKind::Thumbnail || kind == PipelineKind::Generic) {
        connect_pad_added(src.get(), chain.front().element.get(), G_CALLBACK(link_first_video_pad));
    } else if (kind == PipelineKind::GpuResident) {
        connect_pad_added(src.get(), chain.front().element.get(),
                          G_CALLBACK(link_gpu_resident_video_pad));
    }
    return pipeline;
}

// Call it before the pipeline starts: the signal does not report elements that are already there.
// The settings are copied, so the arguments need not outlive the call, and the copy is deleted
// with the handler.
void install_decoder_configuration(GstElement* pipeline, const DecodeWork& work,
                                   unsigned software_threads) {
    auto* config = new DecoderConfiguration{work, software_threads};
    g_signal_connect_data(
        pipeline, "deep-element-added", G_CALLBACK(configure_added_element), config,
        [](gpointer data, GClosure*) { delete static_cast<DecoderConfiguration*>(data); },
        static_cast<GConnectFlags>(0));
}

namespace hdr {

namespace {

struct CapsTargets {
    GWeakRef converter;
    GWeakRef capsfilter;
};

// Runs when the probe goes away, be it with its pad or through the removal after a failed link.
void free_caps_targets(gpointer data) {
    auto* t = static_cast<CapsTargets*>(data);
    g_weak_ref_clear(&t->converter);
    g_weak_ref_clear(&t->capsfilter);
    delete t;
}

void with_targets(CapsTargets* t, GstCaps* caps) {
    auto converter = weak_element(&t->converter);
    auto capsfilter = weak_element(&t->capsfilter);
    // If either element has gone, the pipeline is being dismantled and there is nothing left to
    // update.
    if (converter && capsfilter) update_output_caps(converter.get(), capsfilter.get(), caps);
}

// Runs on the streaming thread before the event travels on, so the output format is settled before
// the converter sees the new input caps. Returning OK lets the event pass.
GstPadProbeReturn caps_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        // The parsed caps belong to the event, so they are neither adopted nor released here.
        gst_event_parse_caps(event, &caps);
        with_targets(static_cast<CapsTargets*>(data), caps);
    }
    return GST_PAD_PROBE_OK;
}

// Holds the same pair as CapsTargets but belongs to the signal handler, while each probe gets its
// own copy with its own lifetime.
struct LinkTargets {
    GWeakRef converter;
    GWeakRef capsfilter;
};

void link_video_pad(GstElement* src, GstPad* pad, gpointer data) {
    auto* targets = static_cast<LinkTargets*>(data);
    auto converter = weak_element(&targets->converter);
    auto capsfilter = weak_element(&targets->capsfilter);
    auto sink = static_pad(converter.get(), "sink");
    if (!sink || !capsfilter || gst_pad_is_linked(sink.get()) || !pad_is_video(pad)) return;
    auto* probe_targets = new CapsTargets;
    g_weak_ref_init(&probe_targets->converter, converter.get());
    g_weak_ref_init(&probe_targets->capsfilter, capsfilter.get());
    // The probe goes in before the current caps are read, so a caps event arriving in between is
    // not missed.
    gulong probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, caps_probe,
                                     probe_targets, free_caps_targets);
    if (probe == 0) {
        post_negotiation_error(src, "could not install CPU YUV source CAPS probe");
        return;
    }
    // Covers caps that were set before the probe existed. If there are none yet, the null caps
    // select NV12 until an event brings better information.
    auto current = gst::GstRef<GstCaps>::adopt(gst_pad_get_current_caps(pad));
    update_output_caps(converter.get(), capsfilter.get(), current.get());
    GstPadLinkReturn r = gst_pad_link(pad, sink.get());
    if (r != GST_PAD_LINK_OK) {
        // An unlinked pad must not go on changing the converter's output. Removing the probe also
        // frees its targets.
        gst_pad_remove_probe(pad, probe);
        post_negotiation_error(
            src, fmt::format("decoder video output cannot link to CPU YUV conversion: {}",
                             link_result_name(r)));
    }
}

}  // namespace

// Expects a pipeline built as CpuYuvP010 and not yet started. All lookups come before the
// connection, so a failure leaves no handler behind.
base::Result<void> install_video_pad_link(GstElement* pipeline) {
    auto by_name = [&](const char* name) {
        return gst::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline), name));
    };
    auto src = by_name("src");
    if (!src) return base::fail("uridecodebin not found in CPU YUV pipeline");
    auto converter = by_name("cpu_yuv_convert");
    if (!converter) return base::fail("CPU YUV videoconvert not found");
    if (!static_pad(converter.get(), "sink"))
        return base::fail("CPU YUV videoconvert sink pad not found");
    auto capsfilter = by_name("cpu_yuv_caps");
    if (!capsfilter) return base::fail("CPU YUV capsfilter not found");
    auto* targets = new LinkTargets;
    g_weak_ref_init(&targets->converter, converter.get());
    g_weak_ref_init(&targets->capsfilter, capsfilter.get());
    g_signal_connect_data(
        src.get(), "pad-added", G_CALLBACK(link_video_pad), targets,
        [](gpointer data, GClosure*) {
            auto* t = static_cast<LinkTargets*>(data);
            g_weak_ref_clear(&t->converter);
            g_weak_ref_clear(&t->capsfilter);
            delete t;
        },
        static_cast<GConnectFlags>(0));
    return {};
}

// Chooses P010 only for fixed raw video caps with a PQ or HLG transfer, BT.2020 primaries and at
// least ten bits; anything missing or different gives NV12. For example, I420_10LE with PQ and
// BT.2020 becomes P010_10LE, while 8-bit I420 with the same colorimetry stays NV12. Dithering
// softens the banding that the cut to eight bits causes; a ten-bit source going to P010 loses no
// depth and needs none.
std::pair<std::string, int> preferred_output_format(GstCaps* caps) {
    const std::pair<std::string, int> nv12{"NV12", GST_VIDEO_DITHER_BAYER};
    if (!caps || !gst_caps_is_fixed(caps) || gst_caps_is_empty(caps)) return nv12;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (!gst_structure_has_name(s, "video/x-raw")) return nv12;
    const gchar* colorimetry = gst_structure_get_string(s, "colorimetry");
    GstVideoColorimetry c;
    if (!colorimetry || !gst_video_colorimetry_from_string(&c, colorimetry)) return nv12;
    if (c.transfer != GST_VIDEO_TRANSFER_SMPTE2084 && c.transfer != GST_VIDEO_TRANSFER_ARIB_STD_B67)
        return nv12;
    if (c.primaries != GST_VIDEO_COLOR_PRIMARIES_BT2020) return nv12;
    const gchar* format = gst_structure_get_string(s, "format");
    if (!format) return nv12;
    const GstVideoFormatInfo* info =
        gst_video_format_get_info(gst_video_format_from_string(format));
    // Without a component the loop below would not run, and the starting UINT_MAX would pass as a
    // sufficient depth.
    if (!info || GST_VIDEO_FORMAT_INFO_N_COMPONENTS(info) < 1) return nv12;
    guint depth = UINT_MAX;
    // Takes the shallowest of the first three components, so a fourth one such as alpha does not
    // count.
    for (guint i = 0; i < MIN(3u, GST_VIDEO_FORMAT_INFO_N_COMPONENTS(info)); ++i) {
        depth = MIN(depth, GST_VIDEO_FORMAT_INFO_DEPTH(info, i));
    }
    if (depth < 10) return nv12;
    return {"P010_10LE", GST_VIDEO_DITHER_NONE};
}

void update_output_caps(GstElement* converter, GstElement* capsfilter, GstCaps* caps) {
    auto [format, dither] = preferred_output_format(caps);
    // No dither mode has the value -1, so the property is set if the read leaves it untouched.
    gint current_dither = -1;
    g_object_get(converter, "dither", &current_dither, nullptr);
    if (current_dither != dither) g_object_set(converter, "dither", dither, nullptr);
    auto wanted = gst::GstRef<GstCaps>::adopt(cpu_yuv_output_caps(format));
    gst::GstRef<GstCaps> current;
    g_object_get(capsfilter, "caps", current.out(), nullptr);
    // This runs for every caps event, and setting the filter's caps can trigger renegotiation, so
    // equal caps are left alone.
    if (!current || !gst_caps_is_strictly_equal(current.get(), wanted.get())) {
        g_object_set(capsfilter, "caps", wanted.get(), nullptr);
    }
}

}  // namespace hdr

namespace bus {
// Picks out the messages worth waking the owner for; the rest are still relayed but wait until the
// next pop.
bool is_outcome(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_SEGMENT_DONE:
        case GST_MESSAGE_ASYNC_DONE:
            return true;
        case GST_MESSAGE_STATE_CHANGED: {
            GstState old_state, new_state, pending;
            gst_message_parse_state_changed(message, &old_state, &new_state, &pending);
            GstObject* src = GST_MESSAGE_SRC(message);
            // Counts only a finished change of the topmost object, which has no parent. READY to
            // PAUSED with PLAYING still pending is an intermediate step and does not count.
            return pending == GST_STATE_VOID_PENDING && src && !GST_OBJECT_PARENT(src);
        }
        default:
            return false;
    }
}
}  // namespace bus

namespace {
// A sync handler that answers DROP owns the message: it moves on to the
// private bus or goes here. Keeping a reference of our own instead kept every
// message, and through its source element the whole pipeline, alive.
GstBusSyncReply relay_message(GstBus*, GstMessage* message, gpointer data) {
    auto& state = **static_cast<std::shared_ptr<DecoderBus::State>*>(data);
    auto owned = gst::GstRef<GstMessage>::adopt(message);
    // Read before posting: once posted, the owner's thread may pop and drop it.
    const bool outcome = bus::is_outcome(message);
    bool wake = false;
    {
        // Held across the post, so the destructor cannot take the private bus away halfway. Once
        // it has, the pointer is null and the message is released here.
        std::lock_guard lock(state.mutex);
        if (state.private_bus)
            wake = gst_bus_post(state.private_bus.get(), owned.release()) && outcome;
    }
    // Called after the lock is released, because the callback may call back into pop or
    // has_pending, which take the same mutex.
    if (wake && state.wake) state.wake();
    return GST_BUS_DROP;
}
}  // namespace

std::unique_ptr<DecoderBus> DecoderBus::create(GstBus* pipeline_bus, std::function<void()> wake) {
    std::unique_ptr<DecoderBus> bus(new DecoderBus());
    bus->pipeline_bus_ = gst::GstRef<GstBus>::share(pipeline_bus);
    bus->state_ = std::make_shared<State>();
    bus->state_->private_bus = gst::GstRef<GstBus>::adopt(gst_bus_new());
    bus->state_->wake = std::move(wake);
    {
        // Messages posted from now on wait in relay_message for this lock until the older ones
        // have been moved, which keeps them in order.
        std::lock_guard lock(bus->state_->mutex);
        gst_bus_set_sync_handler(
            pipeline_bus, relay_message, new std::shared_ptr<State>(bus->state_),
            [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
        while (GstMessage* queued = gst_bus_pop(pipeline_bus))
            gst_bus_post(bus->state_->private_bus.get(), queued);
    }
    // The moved messages woke nobody, so one wake covers whatever is queued, outcome or not. It
    // has to follow the block above, since has_pending takes the same mutex.
    bus->wake_if_pending();
    return bus;
}

DecoderBus::~DecoderBus() {
    // The handler is removed first, so later messages are no longer relayed.
    gst_bus_set_sync_handler(pipeline_bus_.get(), nullptr, nullptr, nullptr);
    gst::GstRef<GstBus> private_bus;
    {
        std::lock_guard lock(state_->mutex);
        private_bus = std::move(state_->private_bus);
    }
    // Flushing frees the queued messages and with them their references to source elements. The
    // bus was moved out first so that this happens outside the lock.
    if (private_bus) gst_bus_set_flushing(private_bus.get(), TRUE);
}

// Never waits for a message: null means the queue is empty.
gst::GstRef<GstMessage> DecoderBus::pop() {
    std::lock_guard lock(state_->mutex);
    return gst::GstRef<GstMessage>::adopt(
        state_->private_bus ? gst_bus_pop(state_->private_bus.get()) : nullptr);
}

bool DecoderBus::has_pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->private_bus && gst_bus_have_pending(state_->private_bus.get());
}

void DecoderBus::wake_if_pending() const {
    if (has_pending() && state_->wake) state_->wake();
}

// Reads the scaler's input, so the size is the one before shrinking: a 1920x1080 video shown at
// 320x180 still reports 1920 by 1080. There is no value before caps are negotiated or in a
// pipeline without the named scaler.
std::optional<std::pair<uint32_t, uint32_t>> thumbnail_source_size(GstElement* pipeline) {
    if (!pipeline || !GST_IS_BIN(pipeline)) return std::nullopt;
    auto scale =
        gst::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline), "thumbnail_scale"));
    auto pad = static_pad(scale.get(), "sink");
    if (!pad) return std::nullopt;
    auto caps = gst::GstRef<GstCaps>::adopt(gst_pad_get_current_caps(pad.get()));
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps.get())) return std::nullopt;
    return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&info)),
                                         static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&info))};
}

// Walks a list such as "vp9dec:MAX,avdec_h264:0" and compares the whole name before each colon, so
// "avdec_h264" is found but "h264" is not. A null list names nothing.
bool feature_rank_names(const char* ranks, std::string_view factory) {
    std::string_view rest = ranks ? ranks : "";
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (entry.substr(0, entry.find(':')) == factory) return true;
    }
    return false;
}

void prefer_ffmpeg_vp9() {
    // libvpx's vp9dec registers as primary and FFmpeg's avdec_vp9 as marginal,
    // yet FFmpeg decodes VP9 clearly faster on the same cores. One above
    // primary keeps every hardware decoder (300) ahead of it; a ranking the
    // user gave for either factory wins.
    const char* ranks = std::getenv("GST_PLUGIN_FEATURE_RANK");
    if (feature_rank_names(ranks, "vp9dec") || feature_rank_names(ranks, "avdec_vp9")) return;
    auto feature = gst::GstRef<GstPluginFeature>::adopt(
        gst_registry_lookup_feature(gst_registry_get(), "avdec_vp9"));
    // Only ever raises the rank: primary is 256, so the new value is 257, and a factory already at
    // or above that keeps its own.
    if (feature && gst_plugin_feature_get_rank(feature.get()) < GST_RANK_PRIMARY + 1)
        gst_plugin_feature_set_rank(feature.get(), GST_RANK_PRIMARY + 1);
}

// Needs GStreamer to be initialised, since the registry is used. Concurrent callers wait for the
// first to finish, and a failed registration is logged once and not tried again.
void register_dav1d_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        prefer_ffmpeg_vp9();
        const auto& result = dav1d::register_element();
        if (result) {
            VLOG_INFO(LOG_TARGET, "GStreamer dav1ddec registered for software AV1 decoding");
        } else {
            VLOG_WARN(LOG_TARGET,
                      "GStreamer dav1ddec registration failed; AV1 needs a hardware decoder: {}",
                      result.error().to_string());
        }
    });
}

}  // namespace vantrel::media::video::gstreamer
