/*
 * Decides whether a clip may try GPU-resident decoding, and which hardware decoders keep their
 * rank in the GStreamer registry. Before a clip opens, admission looks up remembered failures,
 * then matches the container's codecs through a qualification table to the registered decoder that
 * ranks first. The exported format and modifier are later checked against the same table. Failure
 * reports feed a process-wide health record that sets a factory's rank to none, and admission
 * notices because it queries the registry afresh for each codec it checks. Renderer answers take a
 * separate path: a recording call fills a mutex-guarded cell and wakes the openers waiting on it.
 */
#include "media/video/gstreamer/decoder_evidence.h"
#include "media/gst/gst_ref.h"

#include "base/media_environment.h"

#include <fmt/format.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "base/debug_format.h"
#include "base/log.h"
#include "base/perf/perf.h"
#include "base/text_checks.h"
#include "media/video/gstreamer/playback_evidence.h"

namespace vantrel::media::video::gstreamer {

namespace perf = base::perf;

namespace {

constexpr const char* LOG_TARGET = "vantrel_media::video::gstreamer";

// The words are views into klass, so they must not outlive it. "Codec/Decoder/Video" has 19
// characters and is cut at starts 0, 6 and 14; the next start, 20, ends the loop.
std::vector<std::string_view> split_klass(std::string_view klass) {
    std::vector<std::string_view> words;
    size_t start = 0;
    // The comparison includes size() so that an empty text or a trailing slash still yields an
    // empty last word, which matches no class name.
    while (start <= klass.size()) {
        size_t end = klass.find('/', start);
        if (end == std::string_view::npos) end = klass.size();
        words.push_back(klass.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::optional<InstalledVideoDecoder> classify_element(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    // An element need not come from a factory; such an element cannot be named or ranked, so it is
    // not counted as a decoder.
    if (!factory) return std::nullopt;
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return classify_video_decoder_factory(GST_OBJECT_NAME(factory), klass ? klass : "");
}

void demote_in_registry(const std::string& factory) {
    if (!gst_is_initialized()) return;
    // The lookup returns a reference the caller owns, hence adopt. A factory that is not
    // registered gives null and is skipped.
    auto feature = gst::GstRef<GstPluginFeature>::adopt(
        gst_registry_lookup_feature(gst_registry_get(), factory.c_str()));
    if (feature) gst_plugin_feature_set_rank(feature.get(), GST_RANK_NONE);
}

HardwareDecoderHealth& global_health() {
    // Built on first use, which C++ makes thread-safe, and shared by every caller of
    // report_hardware_evidence.
    static HardwareDecoderHealth health(demote_in_registry);
    return health;
}

}  // namespace

std::string debug_form(const InstalledVideoDecoder& d) {
    return fmt::format("InstalledVideoDecoder {{ factory: {}, hardware: {} }}",
                       base::debug_str(d.factory), d.hardware);
}

std::optional<InstalledVideoDecoder> classify_video_decoder_factory(std::string_view factory,
                                                                    std::string_view klass) {
    // Whole words are compared, case included: "Codec/Decoder/Video/hardware" is a video decoder
    // but not a hardware one. The position of a word does not matter.
    auto words = split_klass(klass);
    auto has = [&](std::string_view w) {
        return std::find(words.begin(), words.end(), w) != words.end();
    };
    if (!has("Decoder") || !(has("Video") || has("Image"))) return std::nullopt;
    return InstalledVideoDecoder{std::string(factory), has("Hardware")};
}

std::vector<InstalledVideoDecoder> installed_video_decoders(GstElement* pipeline) {
    std::vector<InstalledVideoDecoder> out;
    if (!pipeline || !GST_IS_BIN(pipeline)) return out;
    // The recursive iterator also enters nested bins, which is where autoplugging elements place
    // the decoders they pick.
    auto it = gst::GstRef<GstIterator>::adopt(gst_bin_iterate_recurse(GST_BIN(pipeline)));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it.get(), &item)) {
            case GST_ITERATOR_OK: {
                auto* element = GST_ELEMENT(g_value_get_object(&item));
                if (auto d = classify_element(element)) out.push_back(std::move(*d));
                // Drops the reference to this element but keeps the value's type, so the next
                // iteration can fill it again.
                g_value_reset(&item);
                break;
            }
            case GST_ITERATOR_RESYNC:
                // The bin changed during the walk and iteration starts over, so results gathered
                // so far must go or they would appear twice.
                out.clear();
                gst_iterator_resync(it.get());
                break;
            // Covers both the normal end and an iterator error; after an error the decoders found
            // until then are still returned.
            default:
                done = true;
                break;
        }
    }
    g_value_unset(&item);
    return out;
}

std::optional<InstalledVideoDecoder> error_source_video_decoder(GstObject* source) {
    if (!source || !GST_IS_ELEMENT(source)) return std::nullopt;
    return classify_element(GST_ELEMENT(source));
}

// Software-decode evidence demotes a hardware factory at once. A failure needs two different
// clips: the first only logs a suspicion, since the clip itself may be at fault, and the second
// demotes. Software decoders and factories already demoted are passed over, so a factory is
// demoted at most once per record.
void HardwareDecoderHealth::report(const HardwareEvidence& evidence) {
    std::lock_guard lock(mutex_);
    for (const auto& decoder : evidence.decoders) {
        if (!decoder.hardware || demoted_.contains(decoder.factory)) continue;
        if (evidence.kind == HardwareEvidence::Kind::SoftwareDecode) {
            demote_locked(decoder.factory, evidence.reason);
            continue;
        }
        auto& paths = failure_paths_[decoder.factory];
        // A path counts once per factory. Failures on /a.mp4, /a.mp4 and /b.mp4 give a warning,
        // nothing, then a demotion.
        if (!paths.insert(evidence.path).second) continue;
        if (paths.size() == 1) {
            VLOG_WARN(LOG_TARGET, "{}",
                      display(PlaybackEvidence{DecoderSuspect{decoder.factory, evidence.reason}}));
        } else {
            demote_locked(decoder.factory, evidence.reason);
        }
    }
}

// Must be called with mutex_ held. The callback runs under that lock, so it must not call report
// or is_demoted on the same object: the mutex is not recursive and would deadlock.
void HardwareDecoderHealth::demote_locked(const std::string& factory, const std::string& reason) {
    demoted_.insert(factory);
    if (demote_) demote_(factory);
    VLOG_WARN(LOG_TARGET, "{}", display(PlaybackEvidence{DecoderDemoted{factory, reason}}));
}

bool HardwareDecoderHealth::is_demoted(const std::string& factory) const {
    std::lock_guard lock(mutex_);
    return demoted_.contains(factory);
}

bool hardware_decoder_ranks_seeded() {
    return base::HARDWARE_DECODER_RANKS_SEEDED.load();
}

void report_hardware_evidence(const HardwareEvidence& evidence) {
    // Evidence is dropped unless the hardware ranks were seeded, so without seeding no factory is
    // ever demoted through this path.
    if (!hardware_decoder_ranks_seeded()) return;
    global_health().report(evidence);
}

// Each row ties the MP4 and Matroska names of one codec to its caps, the one element accepted for
// it, and the formats and modifiers it may export. Admission and the export check both read these
// rows, so an edit changes both. The H.264 row lists NV12 alone; the other two also accept P010.
const std::vector<QualifiedGpuResidentDecode>& qualified_gpu_resident_decodes() {
    static const std::vector<QualifiedGpuResidentDecode> rows = {
        {"avc1",
         "V_MPEG4/ISO/AVC",
         "video/x-h264",
         "vah264dec",
         {DRM_FORMAT_NV12},
         {0x0200000010401b04ULL}},
        {"av01",
         "V_AV1",
         "video/x-av1",
         "vaav1dec",
         {DRM_FORMAT_NV12, DRM_FORMAT_P010},
         {0x0200000010401b04ULL}},
        {"hvc1",
         "V_MPEGH/ISO/HEVC",
         "video/x-h265",
         "vah265dec",
         {DRM_FORMAT_NV12, DRM_FORMAT_P010},
         {0x0200000010401b04ULL}},
    };
    return rows;
}

// The codes hold four ASCII characters with the first in the lowest byte: 0x34324241 is 41 42 32
// 34 from the low end, "AB24". Labels serve error messages; an unlisted code still gets a
// printable one.
std::string_view drm_fourcc_label(uint32_t fourcc) {
    switch (fourcc) {
        case 0x34324241:
            return "AB24";
        case 0x34325241:
            return "AR24";
        case DRM_FORMAT_NV12:
            return "NV12";
        case 0x34324258:
            return "XB24";
        case 0x34325258:
            return "XR24";
        case DRM_FORMAT_P010:
            return "P010";
        default:
            return "UNKNOWN";
    }
}

std::vector<DecoderCandidate> registered_decoders(std::string_view caps_text) {
    std::vector<DecoderCandidate> out;
    // Initialises GStreamer on demand; if that fails, the empty list reads as no decoder and the
    // clip is not admitted.
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr)) return out;
    auto caps = gst::GstRef<GstCaps>::adopt(gst_caps_from_string(std::string(caps_text).c_str()));
    if (!caps) return out;
    // The marginal threshold leaves out factories whose rank is none, so a demoted decoder
    // disappears from this list altogether.
    gst::FeatureList factories(gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO,
        GST_RANK_MARGINAL));
    // FALSE asks only that the sink caps intersect the given caps. Bare caps such as
    // "video/x-h264" would rarely be a subset of a template that adds restrictions.
    gst::FeatureList sinkable(
        gst_element_factory_list_filter(factories.get(), caps.get(), GST_PAD_SINK, FALSE));
    for (GList* l = sinkable.get(); l; l = l->next) {
        auto* factory = GST_ELEMENT_FACTORY(l->data);
        DecoderCandidate c{GST_OBJECT_NAME(factory),
                           gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), false};
        // One source template with one DMABuf structure is enough to set the flag. It tells what
        // the element can offer, not what a pipeline will negotiate.
        for (const GList* t = gst_element_factory_get_static_pad_templates(factory); t;
             t = t->next) {
            auto* templ = static_cast<GstStaticPadTemplate*>(t->data);
            if (templ->direction != GST_PAD_SRC) continue;
            auto tc = gst::GstRef<GstCaps>::adopt(gst_static_pad_template_get_caps(templ));
            for (guint i = 0; i < gst_caps_get_size(tc.get()); ++i) {
                GstCapsFeatures* f = gst_caps_get_features(tc.get(), i);
                if (f && gst_caps_features_contains(f, "memory:DMABuf")) c.dmabuf_output = true;
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<DecoderCandidate> autoplugged(std::vector<DecoderCandidate> candidates) {
    // Equal ranks fall back to the name, so the winner does not depend on registry order: rank 300
    // precedes 256, and at 256 "a" precedes "b".
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.name < b.name;
    });
    return candidates;
}

bool codecs_have_admissible_decoder(
    const ContainerCodecs& codecs,
    const std::function<std::vector<DecoderCandidate>(std::string_view)>& registered) {
    for (const auto& row : qualified_gpu_resident_decodes()) {
        bool carried = std::visit(
            [&](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                // The container kind selects which column of the row to compare, because MP4
                // sample entries and Matroska codec IDs name the same codec differently.
                if constexpr (std::is_same_v<T, IsoSampleEntries>) {
                    return std::find(c.entries.begin(), c.entries.end(), row.sample_entry) !=
                           c.entries.end();
                } else {
                    return std::find(c.ids.begin(), c.ids.end(), row.codec_id) != c.ids.end();
                }
            },
            codecs);
        if (!carried) continue;
        // The row's element must come first, not merely be present. With avdec_h265 at 256 and
        // vah265dec at 0, the software decoder would be plugged, so the row does not admit the
        // clip.
        auto ranked = autoplugged(registered(row.caps));
        if (!ranked.empty() && ranked.front().name == row.element && ranked.front().dmabuf_output)
            return true;
    }
    return false;
}

bool clip_has_admissible_decoder(const std::string& path) {
    auto codecs = container_codecs(path);
    if (!codecs) return false;
    return codecs_have_admissible_decoder(*codecs, registered_decoders);
}

bool gpu_resident_clip_admitted(const std::string& path, GpuResidentAdmission admission) {
    // Checked before the mode, so even Forced does not retry a clip that is remembered as failed.
    if (GpuResidentFailedClips::contains(path)) {
        perf::record_event("video.gstreamer.nv12_dmabuf.skip_failed_clip");
        return false;
    }
    if (admission == GpuResidentAdmission::Forced) return true;
    if (clip_has_admissible_decoder(path)) return true;
    perf::record_event("video.gstreamer.nv12_dmabuf.skip_unqualified_codec");
    return false;
}

// Decoder, format and modifier must all match within one row. P010 from vah264dec is refused
// although the HEVC row lists P010, because that row belongs to another element. Forced mode skips
// the table entirely.
base::Result<void> qualify_gpu_resident_export(uint32_t fourcc, uint64_t modifier,
                                               const std::vector<InstalledVideoDecoder>& installed,
                                               bool forced) {
    if (forced) return {};
    for (const auto& row : qualified_gpu_resident_decodes()) {
        bool installed_row = std::any_of(installed.begin(), installed.end(),
                                         [&](const auto& d) { return d.factory == row.element; });
        if (!installed_row) continue;
        if (std::find(row.exported_formats.begin(), row.exported_formats.end(), fourcc) ==
            row.exported_formats.end())
            continue;
        if (std::find(row.modifiers.begin(), row.modifiers.end(), modifier) != row.modifiers.end())
            return {};
    }
    std::string names;
    for (const auto& d : installed) {
        if (!names.empty()) names += "+";
        names += d.factory;
    }
    if (names.empty()) names = "no decoder";
    return base::fail(
        fmt::format("GPU-resident {} decode by {} with modifier 0x{:016x} is not qualified",
                    drm_fourcc_label(fourcc), names, modifier));
}

// Modification time and length are part of the key, so a file replaced under the same path gets a
// new key and may be tried again. A missing or unreadable file has no key: it is neither
// remembered nor found.
std::optional<GpuResidentClipKey> GpuResidentClipKey::of(const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return std::nullopt;
    auto length = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    GpuResidentClipKey key{path, std::nullopt, length};
    auto modified = std::filesystem::last_write_time(path, ec);
    // A failed time query leaves the field empty instead of discarding the key; path and length
    // still identify the clip.
    if (!ec) key.modified = modified;
    return key;
}

namespace {
// Guards the set below. Callers build the key first, so no file system access happens while it is
// held.
std::mutex failed_clips_mutex;
std::set<GpuResidentClipKey>& failed_clips() {
    static std::set<GpuResidentClipKey> clips;
    return clips;
}
}  // namespace

void GpuResidentFailedClips::remember(const std::string& path) {
    auto key = GpuResidentClipKey::of(path);
    if (!key) return;
    std::lock_guard lock(failed_clips_mutex);
    failed_clips().insert(std::move(*key));
}

bool GpuResidentFailedClips::contains(const std::string& path) {
    auto key = GpuResidentClipKey::of(path);
    if (!key) return false;
    std::lock_guard lock(failed_clips_mutex);
    return failed_clips().contains(*key);
}

namespace {
enum class Answer { No, Yes, Unknown };

// One awaited answer with its lock and signal. The nv12 field carries whatever the cell is about,
// so in p010_support it holds the P010 sampling answer; the p010 flag is used by yuv_import alone.
struct AnswerCell {
    explicit AnswerCell(Answer start) : nv12(start) {}
    std::mutex mutex;
    std::condition_variable cv;
    Answer nv12;
    bool p010 = false;
};

AnswerCell& p010_support() {
    // P010 sampling reads no until a renderer creation probe says it will answer.
    static AnswerCell cell(Answer::No);
    return cell;
}
// The NV12 import answer with the P010 import flag.
AnswerCell& yuv_import() {
    // Starts as Unknown, unlike p010_support, so callers wait here until the renderer's first
    // report or their timeout.
    static AnswerCell cell(Answer::Unknown);
    return cell;
}

bool wait_for_answer(AnswerCell& cell, base::Duration timeout) {
    std::unique_lock lock(cell.mutex);
    // The deadline is fixed once, so spurious wake-ups do not extend the wait, and the steady
    // clock ignores changes to the system time.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout.as_nanos_u64());
    cell.cv.wait_until(lock, deadline, [&] { return cell.nv12 != Answer::Unknown; });
    // A timeout leaves Unknown, which reads as no. A zero timeout simply reports the present
    // state.
    return cell.nv12 == Answer::Yes;
}
}  // namespace

namespace p010 {
// Must come before the matching record call: it resets the cell to Unknown, so a call made
// afterwards would discard the recorded answer and make callers wait again.
void expect_retained_support() {
    std::lock_guard lock(p010_support().mutex);
    p010_support().nv12 = Answer::Unknown;
}
void record_retained_support(bool supported) {
    {
        std::lock_guard lock(p010_support().mutex);
        p010_support().nv12 = supported ? Answer::Yes : Answer::No;
    }
    // Notified after the lock is released, so woken threads do not immediately block on it.
    p010_support().cv.notify_all();
}
bool retained_support_within(base::Duration timeout) {
    return wait_for_answer(p010_support(), timeout);
}
}  // namespace p010

void record_retained_yuv_import_support(bool nv12, bool p010) {
    {
        std::lock_guard lock(yuv_import().mutex);
        yuv_import().nv12 = nv12 ? Answer::Yes : Answer::No;
        // P010 import counts only alongside NV12: a report of (false, true) is stored as no for
        // both.
        yuv_import().p010 = nv12 && p010;
    }
    yuv_import().cv.notify_all();
}

bool retained_nv12_import_supported_within(base::Duration timeout) {
    return wait_for_answer(yuv_import(), timeout);
}

// Does not wait: before the first report it answers no. Callers that need a settled answer should
// first wait for the NV12 one, which is recorded under the same lock.
bool retained_p010_import_supported() {
    std::lock_guard lock(yuv_import().mutex);
    return yuv_import().nv12 != Answer::Unknown && yuv_import().p010;
}

}  // namespace vantrel::media::video::gstreamer

namespace vantrel::media::video::gstreamer {

std::optional<ContainerCodecs> container_codecs(const std::string& path) {
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    // A dot before the last slash belongs to a directory: in "/clips.d/noext" the dot at 6
    // precedes the slash at 8, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    const std::string ext = base::text::ascii_lower(path.substr(dot + 1));
    if (ext == "mov" || ext == "mp4" || ext == "m4v" || ext == "qt")
        return read_iso_sample_entries(path);
    if (ext == "mkv" || ext == "webm") return read_matroska_codec_ids(path);
    return std::nullopt;
}

}  // namespace vantrel::media::video::gstreamer
