/*
 * Opens a camera through a GStreamer pipeline and publishes its pictures as opaque, tightly packed
 * RGBA frames until the camera ends, fails or is stopped. The capture thread asks the opener for a
 * source, and opening one parses a pipeline line, locks the best size and rate on the element
 * named "mode", goes to PLAYING and watches the bus briefly for an early failure. After that the
 * thread polls the appsink, copies each sample out of its mapped buffer and stores the frame under
 * the mutex of the state it shares with its consumers. EOS and errors reach the loop through the
 * bus, which it drains around the pulls. Before the first published frame a failure can be
 * recorded as final in the shared state; after it, the loop just ends.
 */
#include "media/live/camera/camera_capture.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include <fmt/format.h>

#include "base/debug_format.h"
#include "base/log.h"
#include "media/gst/gst_ref.h"
#include "media/live/camera/camera_target.h"
#include "media/video/media_paths.h"

namespace vantrel::media::live::camera {
namespace {

constexpr const char* kTarget = "vantrel_media::video::camera";
// The text of the error is also its type: camera_no_sender_error builds the message from these two
// pieces and camera_error_is_no_sender looks for them again, so both must go on using the same
// constants.
constexpr std::string_view kNoSenderPrefix = "camera target ";
constexpr std::string_view kNoSenderInfix = " not found: ";
using gst::GstRef;
using gst::GstString;

// Divides both parts by their greatest common divisor, so 30000/1000 becomes 30/1 while 30000/1001
// stays as it is. The divisor is 0 only for 0/0, which is returned unchanged instead of being
// divided by zero.
Fraction reduced(int64_t n, int64_t d) {
    const int64_t g = std::gcd(n, d);
    if (g == 0) return {int32_t(n), int32_t(d)};
    return {int32_t(n / g), int32_t(d / g)};
}

// Drops rates that say nothing usable for ranking, such as 0/1, which GStreamer uses for a
// variable rate. What passes has a positive denominator, which the cross-multiplication in
// faster() relies on.
std::optional<Fraction> positive(Fraction f) {
    if (f.num <= 0 || f.den <= 0) return std::nullopt;
    return reduced(f.num, f.den);
}

// a/b > c/d, exactly.
bool faster(Fraction a, Fraction b) {
    // The products are taken in 64 bits because two 32-bit parts can overflow. For 30/1 against
    // 30000/1001 it compares 30030 with 30000, so 30/1 is faster, a difference that rounding to
    // whole frames would lose.
    return int64_t(a.num) * b.den > int64_t(b.num) * a.den;
}

// Finds the highest rate a "framerate" field allows, whether it is one fraction, a range or a
// list. A list is walked by calling this again on each entry, so a list may mix fractions and
// ranges. A missing field arrives as null and gives no rate, as does a value of another type.
std::optional<Fraction> camera_value_max_framerate(const GValue* v) {
    if (!v) return std::nullopt;
    if (GST_VALUE_HOLDS_FRACTION(v)) {
        return positive(
            {gst_value_get_fraction_numerator(v), gst_value_get_fraction_denominator(v)});
    }
    if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
        const GValue* max = gst_value_get_fraction_range_max(v);
        const Fraction f{gst_value_get_fraction_numerator(max),
                         gst_value_get_fraction_denominator(max)};
        // A range reaching up to INT_MAX/1 is open-ended: it means "any rate", so taking its end
        // as the camera's speed would rank the mode above every real one.
        if (f.num == INT_MAX && f.den == 1) return std::nullopt;
        return positive(f);
    }
    if (GST_VALUE_HOLDS_LIST(v)) {
        std::optional<Fraction> best;
        for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
            auto f = camera_value_max_framerate(gst_value_list_get_value(v, i));
            // Entries without a usable rate are skipped and do not spoil the list: {0/1, 15/1,
            // 30/1} gives 30/1.
            if (f && (!best || !faster(*best, *f))) best = f;
        }
        return best;
    }
    return std::nullopt;
}

// Raw video or JPEG of any size from 1x1 up to the given limits. The caps take over both
// structures, so only the caps need an owner.
GstRef<GstCaps> camera_mode_caps(int32_t max_w, int32_t max_h) {
    return GstRef<GstCaps>::adopt(
        gst_caps_new_full(gst_structure_new("video/x-raw", "width", GST_TYPE_INT_RANGE, 1, max_w,
                                            "height", GST_TYPE_INT_RANGE, 1, max_h, nullptr),
                          gst_structure_new("image/jpeg", "width", GST_TYPE_INT_RANGE, 1, max_w,
                                            "height", GST_TYPE_INT_RANGE, 1, max_h, nullptr),
                          nullptr));
}

// Turns each structure the device and the bound have in common into one mode with a fixed size, as
// near the target as the structure allows. A width range of 640 to 1280 gives 1280 for a target of
// 1920, and 640 for a target of 1. The order of the device's caps is kept, which matters because
// best_camera_mode breaks ties by position.
std::vector<CameraMode> candidates(GstCaps* device, GstCaps* bound, int target_w, int target_h) {
    std::vector<CameraMode> out;
    auto both = GstRef<GstCaps>::adopt(gst_caps_intersect(device, bound));
    for (guint i = 0; i < gst_caps_get_size(both.get()); ++i) {
        const GstStructure* s = gst_caps_get_structure(both.get(), i);
        // The structure belongs to the intersected caps, so the size and rate are fixed on a copy,
        // while the rate and name are still read from the original.
        auto copy = GstRef<GstStructure>::adopt(gst_structure_copy(s));
        gst_structure_fixate_field_nearest_int(copy.get(), "width", target_w);
        gst_structure_fixate_field_nearest_int(copy.get(), "height", target_h);
        int w = 0, h = 0;
        if (!gst_structure_get_int(copy.get(), "width", &w) ||
            !gst_structure_get_int(copy.get(), "height", &h))
            continue;
        CameraMode m;
        m.width = w;
        m.height = h;
        // Without a usable rate the copy keeps its framerate field as offered, and the mode leaves
        // the rate to negotiation.
        m.rate = camera_value_max_framerate(gst_structure_get_value(s, "framerate"));
        if (m.rate)
            gst_structure_set(copy.get(), "framerate", GST_TYPE_FRACTION, m.rate->num, m.rate->den,
                              nullptr);
        m.jpeg = gst_structure_has_name(s, "image/jpeg");
        // The new caps take the structure, hence the release: leaving it with its owner would free
        // it twice.
        auto caps = GstRef<GstCaps>::adopt(gst_caps_new_full(copy.release(), nullptr));
        if (GstCapsFeatures* f = gst_caps_get_features(both.get(), i))
            gst_caps_set_features(caps.get(), 0, gst_caps_features_copy(f));
        // The mode carries its caps as text, so it can be copied freely and outlive the caps it
        // came from; lock_camera_mode parses the text back.
        GstString text = GstString::adopt(gst_caps_to_string(caps.get()));
        m.caps = text ? text.get() : "";
        out.push_back(std::move(m));
    }
    return out;
}

std::string upper_camel(std::string_view name) {
    std::string out(name);
    // Only the first character is raised and the rest are lowered, so "NV12" reads "Nv12" in the
    // error message. The cast to an unsigned byte keeps toupper and tolower within the range they
    // are defined for.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char(i == 0 ? std::toupper(uint8_t(out[i])) : std::tolower(uint8_t(out[i])));
    return out;
}

// What ended a pipeline. For an end of stream no_sender stays false, so only an error can mean
// that the camera is absent.
struct TerminalMessage {
    bool eos = false;
    std::string detail;
    bool no_sender = false;
};

// Takes the next EOS or error off the bus, waiting up to `wait`, or not at all when it is zero.
// The filtered pops throw away messages of other types that they meet on the way, so nothing else
// may expect to read state changes or warnings from this bus.
std::optional<TerminalMessage> terminal_bus_message(GstBus* bus, base::Duration wait) {
    const auto types = GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    GstRef<GstMessage> msg = GstRef<GstMessage>::adopt(
        wait.as_nanos_u64() == 0 ? gst_bus_pop_filtered(bus, types)
                                 : gst_bus_timed_pop_filtered(bus, wait.as_nanos_u64(), types));
    if (!msg) return std::nullopt;
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS)
        return TerminalMessage{true, "end of stream"};
    GError* err = nullptr;
    gchar* debug = nullptr;
    // Parsing hands out its own copies of the error and the debug text, so both are adopted at
    // once and freed on return.
    gst_message_parse_error(msg.get(), &err, &debug);
    auto e = GstRef<GError>::adopt(err);
    GstString d = GstString::adopt(debug);
    const std::string detail =
        fmt::format("{} ({})", e ? e->message : "",
                    d ? fmt::format("Some({})", base::debug_str(d.get())) : "None");
    // Whether the camera is missing is judged from the combined text, debug part included, so a
    // change to the format of `detail` can change that verdict.
    return TerminalMessage{false, detail, camera_bus_error_is_no_sender(detail)};
}

// Prefers the element's own error to the bare fact that the state change failed. Call it before
// the pipeline is stopped: a GstPipeline by default flushes its bus on the way to NULL, and the
// reason would be lost with it.
std::string start_failure_detail(GstBus* bus) {
    auto m = terminal_bus_message(bus, base::Duration::from_nanos(0));
    return m ? m->detail : "Element failed to change its state";
}

// An element has to be back in NULL before its last reference goes. A failure here is only logged,
// since the callers are already on their way out and have their own result to return.
void stop_pipeline(GstElement* p, const char* warning) {
    if (gst_element_set_state(p, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
        VLOG_WARN(kTarget, "{}: {}", warning, "Element failed to change its state");
}

base::Error cancelled_start(GstElement* p, std::string_view target) {
    stop_pipeline(p, "failed to stop camera capture pipeline after startup cancellation");
    return camera_startup_cancelled_error(target);
}

// The same bound with every raw format named. A source that learns the
// camera's modes only once connected (pipewiresrc) asks the daemon for the
// formats these caps name, and Debian 12's release asks for none from a raw
// structure without a format: the camera's node then never links.
GstRef<GstCaps> bound_naming_raw_formats(const GstCaps* bound) {
    // The bound is still in use by the caller, and structures may only be changed in caps that
    // have a single owner, so the work is done on a copy.
    auto out = GstRef<GstCaps>::adopt(gst_caps_copy(bound));
    guint count = 0;
    const GstVideoFormat* formats = gst_video_formats_raw(&count);
    GValue list = G_VALUE_INIT;
    gst_value_list_init(&list, count);
    for (guint i = 0; i < count; ++i) {
        GValue name = G_VALUE_INIT;
        g_value_init(&name, G_TYPE_STRING);
        g_value_set_static_string(&name, gst_video_format_to_string(formats[i]));
        // The list takes over the contents of `name`, so it must not be unset here. The string
        // itself is static and needs no freeing either.
        gst_value_list_append_and_take_value(&list, &name);
    }
    for (guint i = 0; i < gst_caps_get_size(out.get()); ++i) {
        GstStructure* s = gst_caps_get_structure(out.get(), i);
        // Setting the value copies the list into the structure, so one list serves each raw
        // structure and is still ours to unset afterwards. JPEG structures have no raw format and
        // are left alone.
        if (gst_structure_has_name(s, "video/x-raw")) gst_structure_set_value(s, "format", &list);
    }
    g_value_unset(&list);
    return out;
}

// The modes a PipeWire camera offers, as GStreamer's PipeWire provider lists
// them: pipewiresrc itself knows them only once its stream is connected,
// which is after its format was chosen. None when the provider or the node
// is not found within `budget`.
//
// The provider is started once and kept for the process: it shares
// pipewiresrc's connection to the daemon, and a provider stopped and freed
// leaves objects on that connection that call back into it when the last
// capture closes the connection, which crashed the capture thread.
// A daemon that was not there is asked again next time.
GstDeviceProvider* started_pipewire_provider() {
    static std::mutex mutex;
    static GstDeviceProvider* provider = nullptr;
    // Two captures starting at once would otherwise each start a provider. The lock covers only
    // the creation: the pointer stays valid after it, because the provider is never released once
    // it has started.
    std::lock_guard lock(mutex);
    if (!provider) {
        auto p = GstRef<GstDeviceProvider>::adopt(
            gst_device_provider_factory_get_by_name("pipewiredeviceprovider"));
        // Releasing the owner is what keeps the provider for the process. If the start fails, `p`
        // drops it and the static pointer stays null, which is what makes the next call try again.
        if (p && gst_device_provider_start(p.get())) provider = p.release();
    }
    return provider;
}

// Looks the node up in the provider's device list every 50 ms until it turns up or the budget is
// spent. The list is read before the clock is checked, so even a zero budget gets one look.
GstRef<GstCaps> pipewire_node_caps(std::string_view node, base::Duration budget) {
    GstDeviceProvider* provider = started_pipewire_provider();
    if (!provider) return {};
    GstRef<GstCaps> found;
    const base::Instant until = base::Instant::now() + budget;
    for (;;) {
        // Each round gets a fresh list with a reference on every device, and the owner drops them
        // all at the end of the round. `d` below is borrowed from it.
        gst::ObjectList devices(gst_device_provider_get_devices(provider));
        for (GList* l = devices.get(); l && !found; l = l->next) {
            GstDevice* d = GST_DEVICE(l->data);
            auto props = GstRef<GstStructure>::adopt(gst_device_get_properties(d));
            if (!props) continue;
            // The target may name the node by its name or by its serial, so either one matches. A
            // property that is absent or not a string reads as null and is passed over.
            for (const char* key : {"node.name", "object.serial"}) {
                const gchar* v = gst_structure_get_string(props.get(), key);
                if (v && node == v) {
                    found = GstRef<GstCaps>::adopt(gst_device_get_caps(d));
                    // This leaves only the loop over the keys; the device loop stops through its
                    // own test of `found`. A device that matches but returns no caps leaves
                    // `found` empty, and the search goes on.
                    break;
                }
            }
        }
        if (found || base::Instant::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
}

// The structures a capture can be locked to: JPEG, and raw video that names
// its format (PipeWire lists formats GStreamer has no name for without one,
// and a raw structure without a format links to no node). None when none is left.
GstRef<GstCaps> usable_formats(const GstCaps* offered) {
    // The lookup's result is passed straight in, and it is null when the node was not found in
    // time.
    if (!offered) return {};
    auto out = GstRef<GstCaps>::adopt(gst_caps_new_empty());
    for (guint i = 0; i < gst_caps_get_size(offered); ++i) {
        const GstStructure* st = gst_caps_get_structure(offered, i);
        const bool raw = gst_structure_has_name(st, "video/x-raw");
        if (!raw && !gst_structure_has_name(st, "image/jpeg")) continue;
        if (raw && !gst_structure_get_string(st, "format")) continue;
        GstCapsFeatures* f = gst_caps_get_features(offered, i);
        // The new caps take ownership of both copies. The features have to be carried over
        // separately, since they are kept beside the structure and not in it.
        gst_caps_append_structure_full(out.get(), gst_structure_copy(st),
                                       f ? gst_caps_features_copy(f) : nullptr);
    }
    // Empty caps would match nothing if they were set as a filter, so they are reported as no caps
    // at all.
    if (gst_caps_is_empty(out.get())) return {};
    return out;
}

// Keeps the part of the offer that has the chosen size, rate and media type, and leaves the pixel
// format open. If the node offers YUY2 and NV12 at 1280x720 and YUY2 at 640x480, choosing 1280x720
// keeps the first two.
GstRef<GstCaps> in_every_format(const GstCaps* offered, const CameraMode& mode) {
    GstStructure* want =
        gst_structure_new(mode.jpeg ? "image/jpeg" : "video/x-raw", "width", G_TYPE_INT, mode.width,
                          "height", G_TYPE_INT, mode.height, nullptr);
    if (mode.rate)
        gst_structure_set(want, "framerate", GST_TYPE_FRACTION, mode.rate->num, mode.rate->den,
                          nullptr);
    // The caps take `want` over here, so it needs no owner of its own as long as nothing returns
    // in between.
    auto fixed = GstRef<GstCaps>::adopt(gst_caps_new_full(want, nullptr));
    // FIRST mode keeps the order of the first argument, so the offered caps must come first. The
    // cast only satisfies the signature: intersecting leaves its inputs unchanged.
    return GstRef<GstCaps>::adopt(gst_caps_intersect_full(const_cast<GstCaps*>(offered),
                                                          fixed.get(), GST_CAPS_INTERSECT_FIRST));
}

// This is also how long opening a PipeWire camera can be held up when its node is never listed.
constexpr base::Duration kPipeWireModeBudget = base::Duration::from_millis(1500);

// A PipeWire camera's mode, chosen from what its node offers, and the caps
// that lock it.
struct KnownMode {
    CameraMode mode;
    GstRef<GstCaps> caps;
};

// Gives no mode for other kinds of target, or when the node is not found in time or offers nothing
// usable. None of these is an error: the capture then goes on without a mode known in advance.
std::optional<KnownMode> pipewire_camera_mode(const CameraCaptureTarget& target) {
    if (target.kind != CameraCaptureTarget::Kind::PipeWire) return std::nullopt;
    auto offered = usable_formats(pipewire_node_caps(target.text, kPipeWireModeBudget).get());
    if (!offered) return std::nullopt;
    auto chosen = choose_camera_mode(offered.get());
    if (!chosen) return std::nullopt;
    // That size and rate in every format the node offers it in, in the
    // node's order: the daemon then picks its own first.
    return KnownMode{*chosen, in_every_format(offered.get(), *chosen)};
}

// Narrows the "mode" element step by step: first to the size bound, then to one chosen mode. It is
// done on a best-effort basis and reports no failure, so each early return leaves the last caps
// set in force. A pipeline without elements named "mode" and "source" is left to negotiate. It may
// leave the pipeline in READY, so whoever calls it must start or stop the pipeline afterwards.
void lock_camera_mode(GstElement* pipeline, std::string_view target,
                      std::optional<KnownMode> known) {
    auto mode = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline), "mode"));
    if (!mode) return;
    auto bound = camera_mode_caps(CAMERA_MODE_MAX_WIDTH, CAMERA_MODE_MAX_HEIGHT);
    // Set before anything that can fail, so that the size limit holds even if no mode is chosen.
    g_object_set(mode.get(), "caps", bound.get(), nullptr);
    auto source = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline), "source"));
    if (!source) return;
    // In NULL many sources have not opened their device and can only answer with their template
    // caps; READY is what makes the query below tell the camera's own modes. A failure is not
    // reported here, as the caller goes on to start the pipeline and handles its failure there.
    if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) return;
    auto pad = GstRef<GstPad>::adopt(gst_element_get_static_pad(source.get(), "src"));
    std::optional<CameraMode> chosen;
    bool source_tells_no_modes = false;
    if (pad) {
        auto caps = GstRef<GstCaps>::adopt(gst_pad_query_caps(pad.get(), nullptr));
        // ANY means that the source does not know its modes yet, which is different from having
        // none that suit. Ranking ANY would only hand back the bound itself as if the camera
        // offered it.
        source_tells_no_modes = caps && gst_caps_is_any(caps.get());
        if (caps && !source_tells_no_modes) chosen = choose_camera_mode(caps.get());
    }
    // Left to negotiation, a PipeWire camera runs at whatever mode the daemon
    // fixates first: its smallest, at one frame a second.
    GstRef<GstCaps> locked;
    // The mode looked up beforehand is used only if the source itself tells nothing; modes the
    // source reports take precedence.
    if (source_tells_no_modes && known) {
        chosen = known->mode;
        locked = std::move(known->caps);
    }
    if (!chosen) {
        if (source_tells_no_modes) {
            auto named = bound_naming_raw_formats(bound.get());
            g_object_set(mode.get(), "caps", named.get(), nullptr);
        }
        VLOG_INFO(kTarget, "camera mode for {}: no ranked mode; GStreamer negotiates within {}x{}",
                  quoted_target(target), CAMERA_MODE_MAX_WIDTH, CAMERA_MODE_MAX_HEIGHT);
        return;
    }
    // A PipeWire lock may hold several formats of one size, while a mode chosen from the source's
    // own caps is rebuilt from its text. If that text does not parse, the bound set earlier stays.
    auto caps = locked ? std::move(locked)
                       : GstRef<GstCaps>::adopt(gst_caps_from_string(chosen->caps.c_str()));
    if (caps) g_object_set(mode.get(), "caps", caps.get(), nullptr);
    VLOG_INFO(kTarget, "camera mode for {}: {}", quoted_target(target), chosen->display());
}

}  // namespace

base::Error camera_no_sender_error(std::string_view target, std::string_view detail) {
    return base::Error(
        fmt::format("{}{}{}{}", kNoSenderPrefix, quoted_target(target), kNoSenderInfix, detail));
}

// The prefix must stand at the very start, so anything put in front of the message makes it an
// ordinary failure. That is why open_target returns these errors without adding context.
bool camera_error_is_no_sender(const base::Error& error) {
    const std::string& m = error.message();
    return m.starts_with(kNoSenderPrefix) && m.find(kNoSenderInfix) != std::string::npos;
}

// A cancelled start has the same form as a missing camera, so camera_error_is_no_sender is true
// for it and callers treat the two alike.
base::Error camera_startup_cancelled_error(std::string_view target) {
    return camera_no_sender_error(target, "camera startup cancelled");
}

// Gives, for example, "1280x720 MJPEG 30/1 fps", or "negotiable fps" at the end when the rate was
// left open.
std::string CameraMode::display() const {
    const std::string fps =
        rate ? fmt::format("{}/{} fps", rate->num, rate->den) : std::string("negotiable fps");
    return fmt::format("{}x{} {} {}", width, height, jpeg ? "MJPEG" : "raw", fps);
}

// Returns the index of the winner, or nothing for an empty list. Area decides first, then having a
// known rate, then the faster rate, then raw over JPEG. So 1920x1080 JPEG at 30/1 beats 1280x720
// raw at 60/1, because 2073600 pixels outweigh 921600 before rate or format is looked at.
std::optional<size_t> best_camera_mode(const std::vector<CameraMode>& modes, bool smallest) {
    std::optional<size_t> best;
    auto beats = [&](const CameraMode& a, const CameraMode& b) {  // a over b?
        const int64_t area_a = int64_t(a.width) * a.height, area_b = int64_t(b.width) * b.height;
        if (area_a != area_b) return smallest ? area_a < area_b : area_a > area_b;
        if (a.rate.has_value() != b.rate.has_value()) return a.rate.has_value();
        // If neither rate is faster they are equal, and the decision falls through to the format.
        if (a.rate && b.rate && (faster(*a.rate, *b.rate) || faster(*b.rate, *a.rate)))
            return faster(*a.rate, *b.rate);
        if (a.jpeg != b.jpeg) return !a.jpeg;
        return true;  // the later one
    };
    for (size_t i = 0; i < modes.size(); ++i) {
        // The candidate is always the first argument, so the `true` for a full tie lets the later
        // mode replace the earlier one. Swapping the arguments would reverse that.
        if (!best || beats(modes[i], modes[*best])) best = i;
    }
    return best;
}

// Looks for the largest mode within the size limit. Only if the camera has none does it drop the
// limit and take the smallest mode there is, so a camera that offers only oversized modes still
// runs, at the least cost.
std::optional<CameraMode> choose_camera_mode(GstCaps* device_caps) {
    auto bound = camera_mode_caps(CAMERA_MODE_MAX_WIDTH, CAMERA_MODE_MAX_HEIGHT);
    auto modes =
        candidates(device_caps, bound.get(), CAMERA_MODE_MAX_WIDTH, CAMERA_MODE_MAX_HEIGHT);
    bool smallest = false;
    if (modes.empty()) {
        auto any = camera_mode_caps(INT_MAX, INT_MAX);
        // The target of 1x1 fixes size ranges at their lower end, in keeping with the search for
        // the smallest.
        modes = candidates(device_caps, any.get(), 1, 1);
        smallest = true;
    }
    auto best = best_camera_mode(modes, smallest);
    if (!best) return std::nullopt;
    return modes[*best];
}

// A camera's picture is opaque, whatever its fourth byte says: cameras that
// send BGRx or xRGB (vivid and many PipeWire nodes) leave it 0, which the
// converter keeps as alpha, and the layer would draw nothing.
namespace {
// Checks that `rows` rows fit in the source, where the last row needs only its pixels and no
// padding. For width 2, 3 rows and stride 12, a row is 8 bytes and 2 * 12 + 8 = 32 are needed: 32
// bytes give (32 - 8) / 12 = 2 and pass, 31 give 1 and fail. Subtracting and dividing avoids an
// overflow in stride * rows. The width must not be 0, or a zero stride would reach the division.
base::Result<void> check_rows(uint32_t width, uint32_t rows, size_t stride,
                              std::span<const uint8_t> source) {
    const size_t row_len = size_t(width) * 4;
    if (rows > 0 && (stride < row_len || source.size() < row_len ||
                     (source.size() - row_len) / stride < rows - 1)) {
        return base::fail(
            fmt::format("plane layout invalid: stride={}, row_len={}, rows={}, bytes={}", stride,
                        row_len, rows, source.size()));
    }
    return {};
}

// Copies row by row, which drops the padding at the end of each source row. It checks nothing
// itself: check_rows must have passed for the source, and `out` must hold width * 4 * rows bytes.
void write_opaque_rows(uint8_t* out, uint32_t width, uint32_t rows, size_t stride,
                       const uint8_t* source) {
    const size_t row_len = size_t(width) * 4;
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* in = source + size_t(y) * stride;
        uint8_t* row = out + size_t(y) * row_len;
        std::memcpy(row, in, row_len);
        // Alpha is the last of a pixel's four bytes, so it sits at 3, 7, 11 and so on in the row.
        for (size_t x = 3; x < row_len; x += 4) row[x] = 0xff;
    }
}
}  // namespace

// Has three outcomes: an error when the sample cannot be used, an empty success when `storage` has
// no room to give, and otherwise the shape of the frame that was written. Storage is asked for
// only once the layout has been proved, so a rejected sample never takes any.
base::Result<std::optional<CameraFrameShape>> copy_rgba_sample(GstSample* sample,
                                                               const CameraFrameStorage& storage) {
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!caps) return base::fail("camera sample has no caps");
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps))
        return base::fail(
            "camera sample caps are not valid video info: Failed to create VideoInfo from caps");
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGBA) {
        return base::fail(
            fmt::format("camera sample format is {}, expected RGBA",
                        upper_camel(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)))));
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer) return base::fail("camera sample has no buffer");
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return base::fail("camera sample buffer is not readable");
    // Declared only after the mapping succeeded, so it unmaps on each return below and never a
    // buffer that was not mapped. `source` points into the mapping and must not be used beyond
    // this function.
    struct Unmap {
        GstBuffer* b;
        GstMapInfo* m;
        ~Unmap() { gst_buffer_unmap(b, m); }
    } unmap{buffer, &map};
    if (GST_VIDEO_INFO_N_PLANES(&info) == 0) return base::fail("camera sample has no plane offset");
    int64_t stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    uint64_t offset = GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
    // The caps describe only the default layout. A buffer that carries its own video meta may have
    // padded rows or a shifted start, and reading it with the default stride would shear the
    // picture.
    if (GstVideoMeta* meta = gst_buffer_get_video_meta(buffer); meta && meta->n_planes > 0) {
        stride = meta->stride[0];
        offset = meta->offset[0];
    }
    // Bottom-up pictures have a negative stride. It has to be refused while the value is still
    // signed, since the casts below would turn it into a huge one.
    if (stride < 0) return base::fail("camera sample has negative RGBA stride");
    const uint32_t w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    if (w == 0 || h == 0)
        return base::fail(fmt::format("camera sample dimensions are invalid: {}x{}", w, h));
    const uint64_t row = uint64_t(w) * 4;
    if (uint64_t(stride) < row)
        return base::fail(
            fmt::format("camera sample RGBA stride {} is shorter than row length {}", stride, row));
    // Without this test the subtraction on the next line could wrap around. An offset equal to the
    // size gets through with an empty span, which check_rows then rejects.
    if (offset > map.size) return base::fail("camera sample plane offset is outside its buffer");
    const std::span<const uint8_t> source(map.data + offset, map.size - offset);
    if (auto ok = check_rows(w, h, size_t(stride), source); !ok)
        return std::unexpected(ok.error().context("camera sample RGBA layout is invalid"));
    const size_t bytes = size_t(row) * h;
    auto room = storage(bytes);
    if (!room) return std::optional<CameraFrameShape>{};
    if (room->size() < bytes) return base::fail("camera frame storage is smaller than its frame");
    write_opaque_rows(room->data(), w, h, size_t(stride), source.data());
    return std::optional<CameraFrameShape>{
        CameraFrameShape{w, h, reduced(GST_VIDEO_INFO_FPS_N(&info), GST_VIDEO_INFO_FPS_D(&info))}};
}

// Copies the sample into a buffer from the pool. The storage callback here always returns room, so
// a successful shape is never empty and can be read without a test.
base::Result<CameraFrame> camera_frame_from_rgba_sample(GstSample* sample,
                                                        const video::FramePlanePool& pool) {
    video::PlaneBuffer buffer;
    auto shape = copy_rgba_sample(sample, [&](size_t bytes) -> std::optional<std::span<uint8_t>> {
        buffer = pool.take(bytes);
        buffer.set_size(bytes);
        return std::span<uint8_t>(buffer.data(), bytes);
    });
    if (!shape) return std::unexpected(std::move(shape).error());
    return CameraFrame{pool.freeze(std::move(buffer)), (*shape)->width, (*shape)->height,
                       (*shape)->rate};
}

// Turns a captured frame into the form the preview shows. When the pixels cover the packed size,
// as they do for frames copied here, only a slice is taken; shorter pixels go through the packing
// call, and its error is passed on.
base::Result<LivePreviewFrame> live_preview_frame(CameraFrame f, uint64_t sequence,
                                                  const video::FramePlanePool& pool) {
    if (f.width == 0 || f.height == 0)
        return base::fail(
            fmt::format("camera frame dimensions are invalid: {}x{}", f.width, f.height));
    const size_t row = size_t(f.width) * 4;
    const size_t length = row * f.height;
    LivePreviewFrame frame;
    if (f.pixels.size() >= length) {
        frame.frame.pixels = f.pixels.slice(0, length);
    } else {
        auto packed =
            video::pack_rgba_rows_into_shared_bytes(pool, f.width, f.height, row, f.pixels.span());
        if (!packed) return std::unexpected(std::move(packed).error());
        frame.frame.pixels = std::move(*packed);
    }
    // The timestamp is the frame's number written as nanoseconds, not a time: frame 1 has 1 ns and
    // frame 2 has 2 ns. It gives the order of frames and must not be used for pacing.
    frame.frame.pts = base::Duration::from_nanos(sequence);
    frame.frame.width = f.width;
    frame.frame.height = f.height;
    frame.rate = f.rate;
    return frame;
}

// Returns a reference that the caller owns and must adopt.
base::Result<GstElement*> parse_camera_pipeline(const CameraPipelineLine& line,
                                                std::string_view target) {
    GError* parse_error = nullptr;
    GstElement* raw = gst_parse_launch(line.line.c_str(), &parse_error);
    auto perr = GstRef<GError>::adopt(parse_error);
    // A parsed pipeline comes floating, so it is sunk before the checks, and each failure below
    // frees it.
    auto pipeline = GstRef<GstElement>::sink(raw);
    // The parser can return a pipeline together with an error, for instance when it could build
    // only part of the line. That counts as a failure too.
    if (!pipeline || perr) {
        return std::unexpected(
            base::Error(perr ? perr->message : "no pipeline")
                .context(fmt::format("failed to create camera capture pipeline for target {}",
                                     quoted_target(target))));
    }
    if (!GST_IS_BIN(pipeline.get())) return base::fail("camera capture pipeline is not a Bin");
    if (*line.property) {
        auto source =
            GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "source"));
        if (!source) return base::fail("camera capture source not found in pipeline");
        // The value is set on the element and not written into the launch line, so spaces or "!"
        // in it are not read as pipeline syntax. The property has to be a string, because the
        // variadic call cannot check the type.
        g_object_set(source.get(), line.property, line.value.c_str(), nullptr);
        for (const auto& [name, value] : line.if_supported) {
            // Asking the class first lets a plugin release without the property run with its
            // defaults, where setting it blindly would log a warning.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(source.get()), name))
                gst_util_set_object_arg(G_OBJECT(source.get()), name, value);
        }
    }
    return pipeline.release();
}

// It can be called on every open: once GStreamer is initialised, gst_init_check returns success
// straight away.
base::Result<void> init_gstreamer_for_camera_capture() {
    GError* init_error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &init_error)) {
        auto e = GstRef<GError>::adopt(init_error);
        return std::unexpected(base::Error(e ? e->message : "unknown GStreamer error")
                                   .context("failed to initialize GStreamer for camera capture"));
    }
    return {};
}

// Builds, locks and starts the pipeline, and returns a source only after it has run for a moment
// without an error. `cancel` is checked after the steps that can take long; once the pipeline may
// have left NULL, a cancelled start also stops it. With a launch override the target is not parsed
// and serves only in messages.
base::Result<std::unique_ptr<GstreamerCameraFrameSource>> GstreamerCameraFrameSource::open_target(
    const std::string& target, const std::atomic<bool>& cancel,
    const std::optional<std::string>& launch_override) {
    if (auto ready = init_gstreamer_for_camera_capture(); !ready)
        return std::unexpected(ready.error());
    if (cancel.load()) return std::unexpected(camera_startup_cancelled_error(target));
    CameraPipelineLine line;
    std::optional<KnownMode> known;
    if (launch_override) {
        line.line = *launch_override;
    } else {
        auto parsed = parse_non_empty_camera_target(target);
        if (!parsed) return std::unexpected(parsed.error());
        // This has to come before the line is built, because whether the chosen mode is raw goes
        // into building it.
        known = pipewire_camera_mode(*parsed);
        auto built =
            camera_pipeline_line(*parsed, video::software_threads(), known && !known->mode.jpeg);
        if (!built) return std::unexpected(built.error());
        line = std::move(*built);
    }
    auto parsed_pipeline = parse_camera_pipeline(line, target);
    if (!parsed_pipeline) return std::unexpected(parsed_pipeline.error());
    auto pipeline = GstRef<GstElement>::adopt(*parsed_pipeline);
    auto sink = GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    if (!sink) return base::fail("camera capture appsink not found in pipeline");
    if (!GST_IS_APP_SINK(sink.get()))
        return base::fail("camera capture element 'sink' is not an AppSink");
    auto bus = GstRef<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
    if (!bus) return base::fail("camera capture pipeline has no bus");

    lock_camera_mode(pipeline.get(), target, std::move(known));
    if (cancel.load()) return std::unexpected(cancelled_start(pipeline.get(), target));
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The reason is read before the stop, which would flush it from the bus.
        const std::string detail = start_failure_detail(bus.get());
        stop_pipeline(pipeline.get(), "failed to stop camera capture pipeline after start failure");
        if (camera_bus_error_is_no_sender(detail))
            return std::unexpected(camera_no_sender_error(target, detail));
        return base::fail(fmt::format("failed to start camera capture pipeline for target {}: {}",
                                      quoted_target(target), detail));
    }
    if (cancel.load()) return std::unexpected(cancelled_start(pipeline.get(), target));
    // Going to PLAYING usually completes in the background, so a missing camera often shows only
    // as a bus error shortly afterwards. A start that goes well waits out the full 250 ms here.
    if (auto m = terminal_bus_message(bus.get(), base::Duration::from_millis(250))) {
        stop_pipeline(pipeline.get(),
                      "failed to stop camera capture pipeline after startup bus error");
        if (!m->eos && m->no_sender)
            return std::unexpected(camera_no_sender_error(target, m->detail));
        return base::fail(
            fmt::format("camera capture pipeline for target {} ended during startup: {}",
                        quoted_target(target), m->detail));
    }
    if (cancel.load()) return std::unexpected(cancelled_start(pipeline.get(), target));
    std::unique_ptr<GstreamerCameraFrameSource> s(new GstreamerCameraFrameSource());
    s->pipeline_ = std::move(pipeline);
    s->sink_ = std::move(sink);
    s->bus_ = std::move(bus);
    s->pool_ = video::FramePlanePool::create();
    return s;
}

// Stops the pipeline while the members still hold it; dropping the last reference to a running
// pipeline is not allowed.
GstreamerCameraFrameSource::~GstreamerCameraFrameSource() {
    if (pipeline_) stop_pipeline(pipeline_.get(), "failed to stop camera capture pipeline");
}

// Empties the bus without waiting, oldest message first, because one failure often posts several
// messages.
std::vector<CameraTerminal> GstreamerCameraFrameSource::take_terminal_bus_messages() {
    std::vector<CameraTerminal> out;
    while (auto m = terminal_bus_message(bus_.get(), base::Duration::from_nanos(0)))
        out.push_back(CameraTerminal{m->eos, m->no_sender, std::move(m->detail)});
    return out;
}

// Logs each message and returns whether there was any, which means that the capture is over. Only
// an error that is neither an EOS nor a missing camera fills `fault`, and the first one is kept,
// since later ones tend to be its consequences.
bool report_camera_terminals(const std::vector<CameraTerminal>& ends, std::string* fault) {
    for (const auto& m : ends) {
        if (m.eos) {
            VLOG_WARN(kTarget, "camera capture pipeline reached EOS; reconnecting");
        } else if (m.no_sender) {
            VLOG_WARN(kTarget, "camera target disappeared ({}); reconnecting", m.detail);
        } else {
            VLOG_WARN(kTarget, "camera capture pipeline error: {}", m.detail);
            if (fault && fault->empty()) *fault = m.detail;
        }
    }
    return !ends.empty();
}

bool GstreamerCameraFrameSource::drain_terminal_bus_messages(std::string* fault) {
    return report_camera_terminals(take_terminal_bus_messages(), fault);
}

// Nothing means that no sample came in time, but also that the sink has reached EOS or was
// stopped, in which case it returns at once. The caller has to look at the bus to tell them apart.
std::optional<base::Result<CameraFrame>> GstreamerCameraFrameSource::pull(base::Duration timeout) {
    auto sample = GstRef<GstSample>::adopt(
        gst_app_sink_try_pull_sample(GST_APP_SINK(sink_.get()), timeout.as_nanos_u64()));
    if (!sample) return std::nullopt;
    return camera_frame_from_rgba_sample(sample.get(), pool_);
}

// The nested result reads from the outside in: nothing when no sample came, an error when the
// sample was rejected, and an empty shape when `storage` declined it.
std::optional<base::Result<std::optional<CameraFrameShape>>> GstreamerCameraFrameSource::pull_into(
    base::Duration timeout, const CameraFrameStorage& storage) {
    auto sample = GstRef<GstSample>::adopt(
        gst_app_sink_try_pull_sample(GST_APP_SINK(sink_.get()), timeout.as_nanos_u64()));
    if (!sample) return std::nullopt;
    return copy_rgba_sample(sample.get(), storage);
}

video::VideoSnapshotPayload shown_payload(const LivePreviewFrame& f) {
    return video::VideoSnapshotPayload::Rgba(f.frame);
}

void run_camera_capture_thread(const std::string& target, const CameraSourceOpener& open,
                               std::shared_ptr<CameraSharedState> shared,
                               std::shared_ptr<std::atomic<bool>> stop,
                               const std::function<bool(base::Result<void>)>& started,
                               void (*wake)()) {
    // Locals are destroyed in reverse order, so on return `ending` goes first, then `source`,
    // which stops the pipeline, and `ended` last. Moving these declarations would announce the end
    // while the camera is still held. If the open fails, only `ended` exists.
    video::LifecycleOnDrop<LivePreviewFrame> ended(shared, wake, video::LiveLifecycle::Ended);
    auto source = open(target, *stop);
    if (!source) {
        started(std::unexpected(source.error()));
        return;
    }
    video::LifecycleOnDrop<LivePreviewFrame> ending(shared, wake, video::LiveLifecycle::Ending);
    // `started` returning false means that nobody takes the capture any more, so the thread leaves
    // before it pulls anything.
    if (!started({}) || stop->load()) return;
    // Counted from here, not from the pipeline's start: a late start-up may
    // have waited for a connect to take it.
    const base::Instant loop_start = base::Instant::now();
    auto& src = **source;
    uint64_t sequence = 0;
    const video::FramePlanePool repack_pool;
    bool published = false;
    std::optional<base::Instant> streak;
    // Sleeps for what is left of the poll interval. A pull that returns at once, with nothing or
    // with a bad sample, would otherwise make the loop spin.
    auto pace = [](base::Instant t0) {
        const auto spent = base::Instant::now().saturating_duration_since(t0);
        if (spent < CAMERA_POLL_INTERVAL)
            std::this_thread::sleep_for(
                std::chrono::nanoseconds((CAMERA_POLL_INTERVAL - spent).as_nanos_u64()));
    };
    // A source that fails before its first frame cannot be captured as it
    // is: its layer fails with the reason instead of reconnecting to it.
    std::string fault, rejection;
    // Once a frame has been published this does nothing, so a camera that worked before is never
    // marked as impossible to capture.
    auto cannot_capture = [&](std::string reason) {
        if (published) return;
        std::lock_guard lock(shared->mutex);
        shared->failure =
            fmt::format("camera {} cannot be captured: {}", quoted_target(target), reason);
    };
    // True when the bus shows that the pipeline has ended. EOS or a missing camera leaves `fault`
    // empty, so the loop ends without recording a failure.
    auto ended_by_bus = [&] {
        if (!src.drain_terminal_bus_messages(&fault)) return false;
        if (!fault.empty()) cannot_capture(fault);
        return true;
    };
    for (;;) {
        const base::Instant t0 = base::Instant::now();
        if (ended_by_bus()) break;
        auto pulled = src.pull(CAMERA_POLL_INTERVAL);
        if (!pulled) {
            // The pull may have come back empty because the pipeline ended during the wait, so the
            // bus is checked again before the silence is blamed on a slow camera.
            if (ended_by_bus()) break;
            // A gap without samples ends the streak, so the malformed limit applies to rejections
            // that follow one another. `rejection` is kept, because the first-frame limit may
            // still need it as the reason.
            streak.reset();
            if (!published && base::Instant::now().saturating_duration_since(loop_start) >
                                  CAMERA_FIRST_FRAME_LIMIT) {
                VLOG_WARN(kTarget,
                          "camera source produced no valid RGBA frame for {}; reconnecting",
                          base::debug_duration(CAMERA_FIRST_FRAME_LIMIT));
                // Samples came and none could be used: the same would follow
                // every reconnect.
                if (!rejection.empty()) cannot_capture(rejection);
                break;
            }
            pace(t0);
        } else if (!*pulled) {
            if (ended_by_bus()) break;
            const base::Instant now = base::Instant::now();
            rejection = pulled->error().alternate();
            if (!streak) {
                streak = now;
                VLOG_WARN(kTarget,
                          "camera sample was rejected; beginning malformed-sample streak: {}",
                          pulled->error().alternate());
            }
            // The time counts from the first rejection of the streak, so a single bad sample
            // cannot end the capture.
            if (now.saturating_duration_since(*streak) > CAMERA_MALFORMED_LIMIT) {
                VLOG_WARN(
                    kTarget,
                    "camera source produced only invalid samples for {}; reconnecting; latest "
                    "rejection: {}",
                    base::debug_duration(CAMERA_MALFORMED_LIMIT), pulled->error().alternate());
                cannot_capture(pulled->error().alternate());
                break;
            }
            pace(t0);
        } else {
            CameraFrame f = std::move(**pulled);
            if (!published) {
                VLOG_INFO(kTarget, "camera source published first frame: {}x{} layout={} fps={}/{}",
                          f.width, f.height, "rgba", f.rate.num, f.rate.den);
            }
            // It also counts frames that are dropped below, so the published numbers can have gaps
            // but never repeat.
            ++sequence;
            // Copied first because the next line moves the frame away.
            const Fraction rate = f.rate;
            auto frame = live_preview_frame(std::move(f), sequence, repack_pool);
            if (!frame) {
                VLOG_DEBUG(kTarget, "camera frame dropped ({})", frame.error().alternate());
            } else {
                video::LivePublished out;
                {
                    std::lock_guard lock(shared->mutex);
                    // Leaving from inside the block releases the lock through its guard.
                    if (shared->poisoned) break;
                    out = shared->state.store(std::move(*frame),
                                              std::pair<int64_t, int64_t>{rate.num, rate.den},
                                              shown_payload, base::Instant::now());
                }
                // Runs after the lock is released, so a consumer that is woken can take the mutex
                // at once. `wake` may be null.
                std::move(out).finish([wake] {
                    if (wake) wake();
                });
                published = true;
                streak.reset();
            }
        }
        {
            // Reached by each pass that did not break out, with or without a frame, so a camera
            // that falls silent after its first frame is caught here and not by the first-frame
            // limit.
            std::lock_guard lock(shared->mutex);
            if (shared->poisoned) break;
            if (shared->state.silence(loop_start, base::Instant::now()) >
                shared->state.stall_window) {
                VLOG_WARN(kTarget, "camera source sent no frame for {}; reconnecting",
                          base::debug_duration(shared->state.stall_window));
                break;
            }
        }
        // The stop flag is read once per pass. The pull and the sleep are both bounded by the poll
        // interval, so a stop is noticed soon without interrupting either.
        if (stop->load()) break;
    }
}

}  // namespace vantrel::media::live::camera
