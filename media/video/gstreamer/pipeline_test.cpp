/*
 * Exercises the pipeline header end to end: turning paths into URIs, choosing the pipeline kind
 * and output caps, relaying bus messages, building pipelines and ranking decoders. Pure functions
 * are checked from tables of cases, while the decoding tests go through first_sample, which builds
 * a real pipeline, prerolls it and reports what came out. Most tests that touch GStreamer share
 * one initialisation through ensure_gst. Tests that depend on settings read when GStreamer starts
 * run in child processes instead, which set the environment first and report through their exit
 * code.
 */
#include "media/video/gstreamer/pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "media/video/dav1d/dav1d_element.h"
#include "media/video/gstreamer/decoder_evidence.h"
#include "media/video/gstreamer/test_clips.h"

namespace vantrel::media::video::gstreamer {
namespace {

// The constructor order matters: registering a decoder element needs the registry that gst_init
// sets up.
struct GstInit {
    GstInit() {
        gst_init(nullptr, nullptr);
        register_dav1d_once();
    }
};
// The function-local static is constructed on the first call only, so any test may call this first
// and later calls cost nothing.
void ensure_gst() {
    static GstInit init;
}

TEST(MediaUri, LocalFilesBecomeCanonicalPercentEncodedUris) {
    ensure_gst();
    namespace fs = std::filesystem;
    // The spaces in the directory name make the encoding of parent directories part of the test,
    // and the process id keeps runs in parallel out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("vantrel uri test " + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* name : {"a b.mov", "caf\xc3\xa9.mov", "\xff\xfe-x.mp4"})
        std::ofstream(dir / name) << "x";
    // The expected URI for this link is that of "a b.mov": canonicalising resolves the link before
    // the path is encoded.
    fs::create_symlink(dir / "a b.mov", dir / "link.mov");
    ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0600), 0);
    // Built from the canonical directory because the temporary directory may itself lie behind a
    // symlink, and media_uri returns the resolved path.
    const std::string root = "file://" + percent_encode_file_path(fs::canonical(dir).string());
    // The expected URIs come from the same encoder that is being tested, so this pins its output
    // to literal text; otherwise an encoder that left spaces alone would agree with itself.
    ASSERT_NE(root.find("vantrel%20uri%20test%20"), std::string::npos);

    // The second field holds the URI when ok is true and the exact error message when it is false.
    struct Case {
        std::string path;
        std::string uri_or_error;
        bool ok;
    } cases[] = {
        {(dir / "a b.mov").string(), root + "/a%20b.mov", true},
        // Every byte of a non-ASCII name is its own triplet; a name that is not
        // UTF-8 keeps its bytes, so the file still opens.
        {(dir / "caf\xc3\xa9.mov").string(), root + "/caf%C3%A9.mov", true},
        {(dir / "\xff\xfe-x.mp4").string(), root + "/%FF%FE-x.mp4", true},
        {(dir / "link.mov").string(), root + "/a%20b.mov", true},
        {"HTTP://example.com/A.mp4", "HTTP://example.com/A.mp4", true},
        {root + "/a%20b.mov", root + "/a%20b.mov", true},
        {"https://example.com/a\".mp4",
         "invalid media URI: explicit URI contains characters unsafe for GStreamer launch", false},
        {"rtsp://camera/stream", "file not found: rtsp://camera/stream", false},
        {(dir / "missing.mov").string(), "file not found: " + (dir / "missing.mov").string(),
         false},
        // Local files behind "file" URIs get the same check as paths: a FIFO
        // would block the source element's open for ever.
        {(dir / "pipe.mov").string(), "not a regular file: " + (dir / "pipe.mov").string(), false},
        {root + "/pipe.mov", "not a regular file: " + root + "/pipe.mov", false},
        {"file://server/a.mov", "non-local file URI is not supported", false},
    };
    for (const auto& c : cases) {
        auto uri = media_uri(c.path);
        // This has to be an ASSERT: the comparison below reads the value or the error according to
        // c.ok, so the result must be known to hold that side.
        ASSERT_EQ(uri.has_value(), c.ok)
            << c.path << ": " << (uri ? *uri : uri.error().alternate());
        EXPECT_EQ(c.ok ? *uri : uri.error().message(), c.uri_or_error) << c.path;
    }
    // Separators stay as they are and only the space becomes a triplet.
    EXPECT_EQ(percent_encode_file_path("/media/a b.mov"), "/media/a%20b.mov");
    fs::remove_all(dir);
}

TEST(PipelineKind, ChosenByPurposeFormatAndP010) {
    using F = GstreamerDecodedFormat;
    EXPECT_EQ(pipeline_kind(PurposeThumbnail{}, F::Rgba, false), PipelineKind::Thumbnail);
    EXPECT_EQ(pipeline_kind(PurposePlayback{}, F::Nv12, true), PipelineKind::CpuYuvP010);
    // A probe never uses the P010 pipeline.
    EXPECT_EQ(pipeline_kind(PurposeProbe{}, F::Nv12, true), PipelineKind::Generic);
    // The same purpose and format as the P010 case above; only the missing P010 support moves it
    // to the generic pipeline.
    EXPECT_EQ(pipeline_kind(PurposePlayback{}, F::Nv12, false), PipelineKind::Generic);
    EXPECT_EQ(pipeline_kind(PurposePlayback{}, F::Nv12Dmabuf, false), PipelineKind::GpuResident);
}

// Returns a new reference, which the caller must unref.
GstCaps* caps(const char* text) {
    return gst_caps_from_string(text);
}

TEST(HdrOutput, PreferredFormatFollowsColorimetryAndDepth) {
    ensure_gst();
    struct Case {
        const char* caps;
        const char* format;
    };
    // P010 needs both a 10-bit input and a PQ or HLG transfer. The third case is PQ with 8 bits
    // and the fourth 10 bits with bt709, so both give NV12. The last has depth and transfer right,
    // but its width is still a range, and caps that are not fixed also fall back to NV12.
    const Case cases[] = {
        {"video/x-raw,format=P010_10LE,width=16,height=16,framerate=25/1,colorimetry=bt2100-pq",
         "P010_10LE"},
        {"video/x-raw,format=I420_10LE,width=16,height=16,framerate=25/1,colorimetry=bt2100-hlg",
         "P010_10LE"},
        {"video/x-raw,format=NV12,width=16,height=16,framerate=25/1,colorimetry=bt2100-pq", "NV12"},
        {"video/x-raw,format=I420_10LE,width=16,height=16,framerate=25/1,colorimetry=bt709",
         "NV12"},
        {"video/x-raw,format=I420_10LE,width=[16,32],height=16,colorimetry=bt2100-pq", "NV12"},
    };
    for (const auto& c : cases) {
        GstCaps* k = caps(c.caps);
        EXPECT_EQ(hdr::preferred_output_format(k).first, c.format) << c.caps;
        gst_caps_unref(k);
    }
    // Null caps are valid input and give the 8-bit default.
    EXPECT_EQ(hdr::preferred_output_format(nullptr).first, "NV12");

    // A stream that turns 8-bit again switches the capsfilter and dither back.
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    // Both elements are used with their floating references and never join a bin; they are sunk
    // just before the final unref.
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* pq = caps(
        "video/x-raw,format=P010_10LE,width=16,height=16,framerate=25/1,colorimetry=bt2100-pq");
    hdr::update_output_caps(convert, filter, pq);
    GstCaps* set = nullptr;
    // Reading the property hands over a reference of its own, so it is released before the same
    // variable is filled again.
    g_object_get(filter, "caps", &set, nullptr);
    EXPECT_STREQ(gst_structure_get_string(gst_caps_get_structure(set, 0), "format"), "P010_10LE");
    gst_caps_unref(set);
    GstCaps* sdr =
        caps("video/x-raw,format=NV12,width=16,height=16,framerate=25/1,colorimetry=bt709");
    hdr::update_output_caps(convert, filter, sdr);
    g_object_get(filter, "caps", &set, nullptr);
    // 8-bit output admits the decoder's own I420 as well, which the publisher interleaves.
    GstCaps* either = gst_caps_from_string("video/x-raw,format=(string){NV12,I420}");
    // Compares the whole caps, so dropping either format from the list would fail here.
    EXPECT_TRUE(gst_caps_is_equal(set, either));
    gst_caps_unref(either);
    // Starts at a value that is no dither method, so a read that wrote nothing could not pass.
    gint dither = -1;
    g_object_get(convert, "dither", &dither, nullptr);
    EXPECT_EQ(dither, GST_VIDEO_DITHER_BAYER);
    gst_caps_unref(set);
    gst_caps_unref(pq);
    gst_caps_unref(sdr);
    gst_object_unref(gst_object_ref_sink(convert));
    gst_object_unref(gst_object_ref_sink(filter));
}

TEST(DecoderBus, RelaysQueuedMessagesInOrderAndReleasesOnDrop) {
    ensure_gst();
    // Sinking the floating reference leaves the test holding the only one, the base of the
    // reference counts checked below.
    GstElement* pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
    GstBus* pbus = gst_element_get_bus(pipeline);
    // Posted before the relay exists, so create has to collect what is already queued as well as
    // later messages.
    gst_bus_post(
        pbus, gst_message_new_application(GST_OBJECT(pipeline), gst_structure_new_empty("first")));
    // Declared outside the relay's scope because the wake callback captures it by reference and
    // must not outlive it.
    int wakes = 0;
    {
        auto relay = DecoderBus::create(pbus, [&] { ++wakes; });
        EXPECT_EQ(wakes, 1);  // something was already queued
        gst_bus_post(pbus, gst_message_new_eos(GST_OBJECT(pipeline)));
        EXPECT_EQ(wakes, 2);  // an outcome wakes
        gst_bus_post(
            pbus, gst_message_new_application(GST_OBJECT(pipeline), gst_structure_new_empty("x")));
        // An application message is relayed without a wake. The one queued before create did cause
        // a wake, since there anything pending counts.
        EXPECT_EQ(wakes, 2);
        auto m = relay->pop();
        ASSERT_TRUE(m);
        EXPECT_TRUE(gst_structure_has_name(gst_message_get_structure(m.get()), "first"));
        m = relay->pop();
        ASSERT_TRUE(m);
        EXPECT_EQ(GST_MESSAGE_TYPE(m.get()), GST_MESSAGE_EOS);
        // Drops the EOS message. With "first" released by the second pop, only "x" still refers to
        // the pipeline: one reference from the test plus one from "x" makes the 2 expected below.
        m.reset();
        // The messages were moved to the private bus, not copied, so nothing piles up on the
        // pipeline's own bus.
        EXPECT_FALSE(gst_bus_have_pending(pbus));
        // Each message holds its source: the two popped ones let go of the
        // pipeline, the one still waiting does not yet.
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pipeline), 2);
    }
    // A relayed message kept by mistake keeps its source, and so the whole
    // pipeline with its buses and buffer pools, alive.
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pipeline), 1);
    // With the relay gone, a new message stays on the pipeline bus, which shows that destroying
    // the relay also ended its hold on that bus.
    gst_bus_post(pbus, gst_message_new_eos(GST_OBJECT(pipeline)));
    EXPECT_TRUE(gst_bus_have_pending(pbus));
    gst_object_unref(pbus);
    gst_object_unref(pipeline);
}

// Runs a built pipeline to its first sample; the installed decoders and the frame size.
struct FirstSample {
    std::vector<InstalledVideoDecoder> decoders;
    int width = 0, height = 0;
    std::string format;
    // The video's size before scaling, unlike width and height, which are those of the delivered
    // frame.
    std::optional<std::pair<uint32_t, uint32_t>> source_size;
};

// Gives nullopt when the build fails or no frame arrives in time. The path must be one that
// media_uri accepts, since its result is dereferenced unchecked.
std::optional<FirstSample> first_sample(const std::string& path, GstreamerOpenPurpose purpose,
                                        GstreamerDecodedFormat format) {
    // After the format come force_software, p010_supported and software_threads. The last two must
    // agree with the arguments given to pipeline_kind and install_decoder_configuration below.
    PipelineRequest request{*media_uri(path), purpose, format, true, false, 2};
    auto kind = pipeline_kind(purpose, format, false);
    auto built = build_pipeline(request, kind);
    if (!built) return std::nullopt;
    GstElement* pipeline = built->get();
    // Installed before the state change, because uridecodebin creates its decoders only while the
    // pipeline starts up.
    install_decoder_configuration(pipeline, decode_work(purpose), 2);
    auto sink = gst::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
    // PAUSED is enough: the sink prerolls one frame without the clock running.
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    auto sample = gst::GstRef<GstSample>::adopt(
        gst_app_sink_try_pull_preroll(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    std::optional<FirstSample> out;
    if (sample) {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()));
        // Collected while the pipeline is still paused; going to NULL clears the negotiated caps
        // and takes down the decoders that uridecodebin plugged.
        out = FirstSample{installed_video_decoders(pipeline), GST_VIDEO_INFO_WIDTH(&info),
                          GST_VIDEO_INFO_HEIGHT(&info),
                          gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)),
                          thumbnail_source_size(pipeline)};
    }
    // GStreamer requires an element to be in the NULL state before its last reference goes, which
    // happens when built leaves scope.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return out;
}

// Capsfilters still alive, as GStreamer's leaks tracer counts them.
int live_capsfilters() {
    // Stays -1 when no leaks tracer is active, so callers can tell "not counted" from "none
    // alive".
    int count = -1;
    GList* tracers = gst_tracing_get_active_tracers();
    for (GList* l = tracers; l; l = l->next) {
        if (std::string_view(G_OBJECT_TYPE_NAME(l->data)) != "GstLeaksTracer") continue;
        GstStructure* info = nullptr;
        g_signal_emit_by_name(l->data, "get-live-objects", &info);
        if (!info) continue;
        const GValue* list = gst_structure_get_value(info, "live-objects-list");
        // A reply without a list means that no tracked object is alive.
        count = list ? static_cast<int>(gst_value_list_get_size(list)) : 0;
        gst_structure_free(info);
    }
    g_list_free_full(tracers, gst_object_unref);
    return count;
}

// Builds a pipeline with videoscale gone from the registry and exits 0 when
// the build failed, named the missing element and left no capsfilter alive.
[[noreturn]] void build_without_videoscale() {
    ::setenv("GST_TRACERS", "leaks(filters=GstCapsFilter)", 1);
    // GST_TRACERS is read during this call, so the variable has to be set before it.
    gst_init(nullptr, nullptr);
    // Its plugin is loaded first, or loading it for videoconvert would
    // register videoscale again.
    GstElement* convert = gst_element_factory_make("videoscale", nullptr);
    // Each exit code names the step that failed: 3 for no videoscale to begin with, 4 for no
    // usable count, 5 for a build that succeeded, 6 for an error that does not name the element
    // and 7 for a capsfilter left alive. _Exit ends the child without running static destructors
    // or exit handlers.
    if (!convert) std::_Exit(3);
    gst_object_unref(gst_object_ref_sink(convert));
    GstRegistry* registry = gst_registry_get();
    GstPluginFeature* scale = gst_registry_lookup_feature(registry, "videoscale");
    if (!scale) std::_Exit(3);
    gst_registry_remove_feature(registry, scale);
    gst_object_unref(scale);
    if (live_capsfilters() != 0) std::_Exit(4);  // no tracer: nothing could be counted

    // The file need not exist, because the build fails before any state change could open it.
    PipelineRequest request{
        "file:///nothing.mp4", PurposeCpuPlayback{}, GstreamerDecodedFormat::Rgba, true, false, 1};
    auto built = build_pipeline(request, PipelineKind::Generic);
    if (built) std::_Exit(5);
    if (built.error().root_cause().find("\"videoscale\"") == std::string::npos) std::_Exit(6);
    std::_Exit(live_capsfilters() == 0 ? 0 : 7);
}

// The tracer is chosen when GStreamer starts, so the build runs in a child
// process that starts it with the tracer on.
TEST(BuildPipeline, AMissingElementFreesTheElementsMadeBeforeIt) {
    // In this style the child runs the test binary afresh, so its gst_init is a first start even
    // when earlier tests have initialised GStreamer in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_without_videoscale(), ::testing::ExitedWithCode(0), "");
}

TEST(Dav1dElement, DecodesTheAv1FixtureThroughOurOwnElement) {
    ensure_gst();
    // ensure_gst has already registered the element, so this also requires a repeated registration
    // to report success.
    ASSERT_TRUE(dav1d::register_element());
    GstElementFactory* factory = gst_element_factory_find("dav1ddec");
    ASSERT_TRUE(factory);
    gst_object_unref(factory);
    auto path = testing::clip("av1");
    ASSERT_TRUE(path) << "ffmpeg could not make an AV1 clip";
    auto sample = first_sample(*path, PurposePlayback{}, GstreamerDecodedFormat::Rgba);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->width, 160);
    EXPECT_EQ(sample->height, 90);
    EXPECT_EQ(sample->format, "RGBA");
    // Guards the front() call below, which is undefined on an empty list.
    ASSERT_FALSE(sample->decoders.empty());
    EXPECT_EQ(sample->decoders.front(), (InstalledVideoDecoder{"dav1ddec", false}));
}

TEST(Dav1dElement, PropertiesAreSetFromText) {
    ensure_gst();
    GstElement* dec =
        GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("dav1ddec", nullptr)));
    ASSERT_TRUE(dec);
    // The text is parsed as flag names joined by "+", which combine to the value 3 checked below.
    gst_util_set_object_arg(G_OBJECT(dec), "inloop-filters", "deblock+cdef");
    guint filters = 0;
    // The starting values differ from the expected 3 and 1, so a read that wrote nothing would
    // fail.
    guint threads = 9;
    gint64 delay = 0;
    // The arguments are variadic and get no conversion to the property's type, so the 64-bit
    // property needs an explicit gint64.
    g_object_set(dec, "n-threads", 3u, "max-frame-delay", gint64{1}, nullptr);
    g_object_get(dec, "inloop-filters", &filters, "n-threads", &threads, "max-frame-delay", &delay,
                 nullptr);
    EXPECT_EQ(filters, 3u);
    EXPECT_EQ(threads, 3u);
    EXPECT_EQ(delay, 1);
    gst_object_unref(dec);
}

// A 320 by 180 request bounds both dimensions by 320: a portrait clip gets the
// landscape one's size turned, not a box 180 high.
TEST(ThumbnailPipeline, PortraitAndLandscapeShareOneSquareBound) {
    ensure_gst();
    auto landscape =
        testing::make_clip({"clip_wide.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p",
                            "testsrc2=size=640x360:rate=25", 0.2});
    auto portrait =
        testing::make_clip({"clip_tall.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p",
                            "testsrc2=size=360x640:rate=25", 0.2});
    ASSERT_TRUE(landscape && portrait);
    // The larger limit, 320, bounds both sides, so each clip is halved: 640x360 becomes 320x180
    // and 360x640 becomes 180x320. A box 180 high would have shrunk the portrait clip to about
    // 101x180.
    auto wide = first_sample(*landscape, PurposeThumbnail{320, 180}, GstreamerDecodedFormat::Rgba);
    auto tall = first_sample(*portrait, PurposeThumbnail{320, 180}, GstreamerDecodedFormat::Rgba);
    ASSERT_TRUE(wide && tall);
    EXPECT_EQ(wide->width, 320);
    EXPECT_EQ(wide->height, 180);
    EXPECT_EQ(tall->width, 180);
    EXPECT_EQ(tall->height, 320);
    ASSERT_TRUE(tall->source_size);
    // The source size is the clip's own 360x640, not the scaled 180x320.
    EXPECT_EQ(*tall->source_size, (std::pair<uint32_t, uint32_t>{360, 640}));
}

TEST(SoftwareDecoderRanks, FeatureRankTextNamesWholeFactoriesOnly) {
    // A name counts only when it matches a whole entry: "vavp9dec" contains "vp9dec" but does not
    // name it. The rank itself plays no part, so an entry with rank 0, or with no rank at all,
    // still names its factory.
    struct Case {
        const char* ranks;
        std::string_view factory;
        bool named;
    } cases[] = {
        {nullptr, "vp9dec", false},
        {"", "vp9dec", false},
        {"vp9dec:300", "vp9dec", true},
        {"v4l2vp9dec:300,vavp9dec:300,nvvp9dec:300", "vp9dec", false},
        {"avdec_h264:10,avdec_vp9:0", "avdec_vp9", true},
        {"vp9dec", "vp9dec", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feature_rank_names(c.ranks, c.factory), c.named) << (c.ranks ? c.ranks : "unset");
}

// Ranks are read when GStreamer starts: each case starts it in a process of its own.
TEST(SoftwareDecoderRanks, FfmpegDecodesVp9UnlessTheUserRankedAVp9Decoder) {
    // A fresh process, whatever the earlier tests of this one set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second field is the decoder expected to be tried first. Ranking other VP9 decoders
    // leaves FFmpeg's ahead, whereas naming vp9dec keeps the user's choice. Rank 0 takes avdec_vp9
    // out of autoplugging, which leaves vp9dec in front.
    struct Case {
        const char* ranks;
        const char* first;
    } cases[] = {
        {nullptr, "avdec_vp9"},
        {"v4l2vp9dec:300,vavp9dec:300", "avdec_vp9"},
        {"vp9dec:300", "vp9dec"},
        {"avdec_vp9:0", "vp9dec"},
    };
    for (const auto& c : cases) {
        // The block runs only in the child, so its environment changes reach neither the parent
        // nor the next case. The null case unsets the variable so that a value inherited from the
        // caller cannot decide the result.
        EXPECT_EXIT(
            {
                if (c.ranks)
                    setenv("GST_PLUGIN_FEATURE_RANK", c.ranks, 1);
                else
                    unsetenv("GST_PLUGIN_FEATURE_RANK");
                gst_init(nullptr, nullptr);
                register_dav1d_once();
                // The caps the demuxers give a VP9 stream without alpha.
                const auto ranked =
                    autoplugged(registered_decoders("video/x-vp9, codec-alpha=(boolean)false"));
                std::_Exit(!ranked.empty() && ranked.front().name == c.first ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.ranks ? c.ranks : "unset");
    }
}

}  // namespace
}  // namespace vantrel::media::video::gstreamer
