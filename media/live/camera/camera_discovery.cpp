/*
 * Turns the cameras GStreamer reports into target keys, and falls back to stable V4L2 links when
 * the monitor fails or gives no keys. A pass initialises GStreamer, sets the PipeWire provider's
 * rank, starts a device monitor and polls it through the settle loop. Each poll reduces the usable
 * devices to identities, and keys are made only once the whole set is known, because a node name
 * serves as a key only while it is unique. One budget runs through the pass and turns a cancel or
 * a passed deadline into an error. Its signal is held by shared pointer, so another thread can
 * cancel while the pass waits.
 */
#include "media/live/camera/camera_discovery.h"

#include <gst/gst.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/debug_format.h"
#include "base/log.h"
#include "base/text_checks.h"
#include "media/gst/gst_ref.h"

namespace vantrel::media::live::camera {
namespace {

constexpr const char* kTarget = "vantrel_media::video::camera::linux";
using gst::GstRef;
using gst::GstString;
using gst::ObjectList;

base::Error stop_error(DiscoveryStop stop) {
    return base::Error(std::string(discovery_stop_text(stop)));
}

// Strips any run of the given characters from both ends and leaves inner ones alone: with "(" as
// the set, "((a(b" becomes "a(b". A string made up only of such characters gives an empty result,
// which has to be caught before the length is worked out from two valid positions.
std::string trim_chars(std::string_view s, std::string_view chars) {
    const auto b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(chars);
    return std::string(s.substr(b, e - b + 1));
}

std::optional<std::string> none_if_empty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// A device property as text: strings trimmed of blanks and quotes, integers
// in decimal, anything else in its serialised form.
std::optional<std::string> camera_property_string(const GstStructure* props, const char* key) {
    // The value is borrowed from `props`, so it is not released here and must not outlive the
    // structure.
    const GValue* v = gst_structure_get_value(props, key);
    if (!v) return std::nullopt;
    if (G_VALUE_HOLDS_STRING(v)) {
        const char* s = g_value_get_string(v);
        if (!s) return std::nullopt;
        // Blanks go first so that the quotes are outermost, then the blanks that stood inside the
        // quotes. A value of nothing but quotes and blanks counts as absent, which lets the caller
        // try another property.
        return none_if_empty(std::string(
            base::text::trim_whitespace(trim_chars(base::text::trim_whitespace(s), "\""))));
    }
    // The integer width does not show in the result: 57 held as a guint64 or as a gint gives "57"
    // either way.
    if (G_VALUE_HOLDS_UINT64(v)) return std::to_string(g_value_get_uint64(v));
    if (G_VALUE_HOLDS_UINT(v)) return std::to_string(g_value_get_uint(v));
    if (G_VALUE_HOLDS_INT64(v)) return std::to_string(g_value_get_int64(v));
    if (G_VALUE_HOLDS_INT(v)) return std::to_string(g_value_get_int(v));
    // Serialising allocates a new string, which the wrapper takes over. It yields null for a value
    // it cannot serialise, and that is reported as absent.
    GstString text = GstString::adopt(gst_value_serialize(v));
    if (!text) return std::nullopt;
    std::string t(base::text::trim_whitespace(text.get()));
    t = trim_chars(t, "\"");
    t = trim_chars(t, "(");
    t = trim_chars(t, ")");
    return none_if_empty(std::string(base::text::trim_whitespace(t)));
}

std::optional<CameraTargetIdentity> identity_from_properties(const GstStructure* props) {
    CameraTargetIdentity id;
    id.node_name = camera_property_string(props, "node.name");
    id.object_serial = camera_property_string(props, "object.serial");
    // The first key with usable text wins. A failed lookup assigns an empty optional, so
    // `device_path` is left empty when none of the three is present.
    for (const char* key : {"device.path", "api.v4l2.path", "v4l2.device.path"}) {
        if ((id.device_path = camera_property_string(props, key))) break;
    }
    if (!id.node_name && !id.object_serial && !id.device_path) return std::nullopt;
    return id;
}

// One usable structure is enough, so a camera that offers both GPU memory and plain raw video
// passes. Caps without structures give false. The pointer must not be null; both callers test it
// first.
bool caps_are_compatible(const GstCaps* caps) {
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        if (!s) break;
        const GstCapsFeatures* f = gst_caps_get_features(caps, i);
        // Missing features and ANY features count as system memory. A structure limited to, say,
        // memory:DMABuf does not, and the loop moves on to the next one.
        const bool system_memory =
            !f || gst_caps_features_is_any(f) ||
            gst_caps_features_contains(f, GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY);
        if (system_memory &&
            (gst_structure_has_name(s, "video/x-raw") || gst_structure_has_name(s, "image/jpeg")))
            return true;
    }
    return false;
}

std::string caps_text(const GstCaps* caps) {
    if (!caps) return "<none>";
    GstString t = GstString::adopt(gst_caps_to_string(caps));
    return t ? t.get() : "<none>";
}

// Builds the diagnostic line for one device. The getters for name, class, caps and properties hand
// over ownership, so each result is adopted at once and freed on return; missing pieces become
// placeholder text.
std::string device_summary(GstDevice* d) {
    GstString display = GstString::adopt(gst_device_get_display_name(d));
    GstString klass = GstString::adopt(gst_device_get_device_class(d));
    auto caps_ref = GstRef<GstCaps>::adopt(gst_device_get_caps(d));
    auto props_ref = GstRef<GstStructure>::adopt(gst_device_get_properties(d));
    GstCaps* caps = caps_ref.get();
    GstStructure* props = props_ref.get();
    std::string target = "<none>";
    if (props) {
        if (auto id = identity_from_properties(props)) {
            // Only this device is in view, so its node name is counted as unique and no resolver
            // is given. When two devices share a name, the target printed here can differ from the
            // key that the pass returns.
            NodeNameCounts own;
            if (id->node_name) own[*id->node_name] = 1;
            if (auto k = camera_target_object_from_identity(*id, own, nullptr)) target = *k;
        }
    }
    const bool ok = caps && caps_are_compatible(caps);
    std::string status = "compatible";
    if (!caps) {
        status = "missing caps";
    } else if (!ok) {
        // Names each refused format with its memory features, such as
        // "video/x-raw(memory:DMABuf)", to show why the device was left out.
        std::string structures;
        for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
            GstString f =
                GstString::adopt(gst_caps_features_to_string(gst_caps_get_features(caps, i)));
            if (!structures.empty()) structures += ",";
            structures +=
                fmt::format("{}({})", gst_structure_get_name(gst_caps_get_structure(caps, i)),
                            f ? f.get() : "");
        }
        status = fmt::format("no system-memory video/x-raw or image/jpeg caps; structures={}",
                             structures);
    }
    std::string props_text = "<none>";
    if (props) {
        GstString t = GstString::adopt(gst_structure_to_string(props));
        if (t) props_text = t.get();
    }
    const std::string out = fmt::format(
        "display={},class={},target={},caps_compatible={},caps_status={},caps={},properties={}",
        base::debug_str(display ? display.get() : ""), base::debug_str(klass ? klass.get() : ""),
        target, ok, status, caps_text(caps), props_text);
    return out;
}

// Devices are filtered before identities are collected, so one with unusable caps does not count
// towards a shared node name: if it has the same name as a usable camera, that camera still counts
// as the sole holder. The list stays owned by the caller.
std::vector<std::string> keys_of_devices(GList* devices) {
    std::vector<CameraTargetIdentity> ids;
    for (GList* l = devices; l; l = l->next) {
        GstDevice* d = GST_DEVICE(l->data);
        auto caps = GstRef<GstCaps>::adopt(gst_device_get_caps(d));
        if (!caps || !caps_are_compatible(caps.get())) continue;
        auto props = GstRef<GstStructure>::adopt(gst_device_get_properties(d));
        if (!props) continue;
        if (auto id = identity_from_properties(props.get())) ids.push_back(std::move(*id));
    }
    return camera_targets_from_identities(ids);
}

// Where a PipeWire client would connect: PIPEWIRE_REMOTE as a path, or that
// name (by default "pipewire-0") in the first runtime folder the environment
// names; nothing when no folder is named.
std::optional<std::filesystem::path> pipewire_socket_path() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    // A variable set to an empty string is treated like an unset one, so `name` is never empty and
    // `front()` below is valid.
    const std::string name = remote && *remote ? remote : "pipewire-0";
    if (name.front() == '/') return std::filesystem::path(name);
    // The first folder that is set wins, even if no socket is in it. With only
    // XDG_RUNTIME_DIR=/run/user/1000 set, the result is /run/user/1000/pipewire-0.
    for (const char* var : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
        const char* dir = std::getenv(var);
        if (dir && *dir) return std::filesystem::path(dir) / name;
    }
    return std::nullopt;
}

// Tests that the path exists and is a socket, without connecting. A regular file of that name does
// not count, while a socket that nobody accepts on does.
bool pipewire_daemon_listens() {
    const auto path = pipewire_socket_path();
    struct stat st {};
    return path && ::stat(path->c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// With no PipeWire daemon to reach, GStreamer's PipeWire provider still loads
// its client modules, reads its configuration, fails to connect and unloads
// them again at every pass, all show long: most of what an idle window does.
// It takes part in the pass's monitor only while the daemon's socket is
// there; the monitor asks for providers ranked above none.
void match_pipewire_provider_to_its_daemon() {
    auto provider = GstRef<GstPluginFeature>::adopt(
        gst_registry_lookup_feature(gst_registry_get(), "pipewiredeviceprovider"));
    if (!provider) return;
    // The rank it was registered with, read before this lowers it.
    static std::once_flag once;
    static guint registered_rank = GST_RANK_NONE;
    // The rank is changed in the process-wide registry, so a later pass would read back the
    // lowered value. Saving it once keeps the registered rank available for when the daemon
    // appears.
    std::call_once(once, [&] { registered_rank = gst_plugin_feature_get_rank(provider.get()); });
    gst_plugin_feature_set_rank(provider.get(),
                                pipewire_daemon_listens() ? registered_rank : guint{GST_RANK_NONE});
}

base::Result<std::vector<std::string>> discover_device_monitor_camera_targets(
    const DiscoveryBudget& budget) {
    // The rank must be settled before the monitor picks its providers.
    match_pipewire_provider_to_its_daemon();
    auto monitor = GstRef<GstDeviceMonitor>::adopt(gst_device_monitor_new());
    if (!monitor) return base::fail("failed to create GStreamer device monitor");
    // No caps are given to the filter; formats are checked per device in `keys_of_devices`.
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    if (!gst_device_monitor_start(monitor.get())) {
        return std::unexpected(base::Error("Failed to start")
                                   .context("failed to start GStreamer device monitor for camera "
                                            "discovery"));
    }
    // Declared outside the callback so that the diagnostics describe the very devices of the last
    // poll, without asking the monitor again.
    ObjectList last;
    auto keys = camera_discovery_targets_after_settle(budget, [&] {
        last.reset(gst_device_monitor_get_devices(monitor.get()));
        return keys_of_devices(last.get());
    });
    if (keys && camera_discovery_diagnostics_requested()) {
        if (!last.get()) {
            VLOG_INFO(kTarget, "camera discovery diagnostics: no Video/Source devices");
        } else {
            std::string all;
            for (GList* l = last.get(); l; l = l->next) {
                if (!all.empty()) all += " | ";
                all += device_summary(GST_DEVICE(l->data));
            }
            VLOG_INFO(kTarget, "camera discovery diagnostics: {}", all);
        }
    }
    // Reached with keys and with a budget stop alike. An early return added after the start would
    // have to stop the monitor too.
    gst_device_monitor_stop(monitor.get());
    return keys;
}

std::string chain_text(const base::Error& e) {
    return e.alternate();
}

}  // namespace

void DiscoverySignal::cancel() {
    {
        // Setting the flag under the mutex closes the gap between a waiter's test of the flag and
        // its going to sleep; without the lock the notification could fall into that gap and be
        // missed.
        std::lock_guard lock(mutex);
        cancelled.store(true);
    }
    cv.notify_all();
}

std::string_view discovery_stop_text(DiscoveryStop stop) {
    return stop == DiscoveryStop::Cancelled ? "discovery was cancelled"
                                            : "discovery deadline elapsed";
}

// The deadline is fixed here, so every step of a pass draws on the same time. Copies of a budget
// share its signal, and one cancel stops them all.
DiscoveryBudget::DiscoveryBudget(base::Duration timeout)
    : signal_(std::make_shared<DiscoverySignal>()),
      deadline_(Clock::now() + std::chrono::nanoseconds(timeout.as_nanos_u64())) {}

std::optional<DiscoveryStop> DiscoveryBudget::check() const {
    // Cancellation is tested first, so it is what gets reported when the deadline has passed as
    // well.
    if (signal_->cancelled.load()) return DiscoveryStop::Cancelled;
    if (Clock::now() >= deadline_) return DiscoveryStop::DeadlineElapsed;
    return std::nullopt;
}

std::optional<DiscoveryStop> DiscoveryBudget::wait(base::Duration at_most) const {
    if (auto stop = check()) return stop;
    // With 10 ms left and a request for 50 ms, the sleep ends after 10 ms and the final check
    // reports the elapsed deadline.
    const auto until =
        std::min(deadline_, Clock::now() + std::chrono::nanoseconds(at_most.as_nanos_u64()));
    std::unique_lock lock(signal_->mutex);
    // The predicate absorbs spurious wake-ups and returns at once if the cancel came before the
    // lock was taken.
    signal_->cv.wait_until(lock, until, [&] { return signal_->cancelled.load(); });
    lock.unlock();
    return check();
}

base::Result<std::vector<std::string>> camera_discovery_targets_after_settle(
    const DiscoveryBudget& budget, const std::function<std::vector<std::string>()>& current_keys) {
    // Devices may show up a little after the monitor starts, hence the window. At 250 ms with
    // polls 50 ms apart, an empty host gets about six polls.
    const auto settle = DiscoveryBudget::Clock::now() +
                        std::chrono::nanoseconds(CAMERA_MONITOR_SETTLE.as_nanos_u64());
    for (;;) {
        if (auto stop = budget.check()) return std::unexpected(stop_error(*stop));
        auto keys = current_keys();
        // An empty list at the end of the window is a success. If the budget runs out before the
        // window does, the result is an error instead: a 100 ms budget with no camera ends with
        // the deadline text.
        if (!keys.empty() || DiscoveryBudget::Clock::now() >= settle) return keys;
        if (auto stop = budget.wait(CAMERA_MONITOR_POLL)) return std::unexpected(stop_error(*stop));
    }
}

std::vector<std::string> camera_targets_from_identities(
    const std::vector<CameraTargetIdentity>& identities, const V4l2Roots& roots) {
    // Counting needs a complete pass before any key is made, since a later device can make an
    // earlier node name ambiguous.
    NodeNameCounts counts;
    for (const auto& id : identities) {
        if (id.node_name) ++counts[*id.node_name];
    }
    // The resolver is built only if some identity has a path under /dev/ and no node name of its
    // own, either missing or shared. Otherwise the key step gets a null resolver.
    const bool need_resolver =
        std::any_of(identities.begin(), identities.end(), [&](const auto& id) {
            if (!id.device_path || id.device_path->size() <= 4 ||
                !id.device_path->starts_with("/dev/"))
                return false;
            return !id.node_name || counts[*id.node_name] != 1;
        });
    std::optional<V4l2StableTargetResolver> resolver;
    if (need_resolver) resolver = V4l2StableTargetResolver::from_roots(roots);
    std::vector<std::string> keys;
    for (const auto& id : identities) {
        if (auto k =
                camera_target_object_from_identity(id, counts, resolver ? &*resolver : nullptr))
            keys.push_back(std::move(*k));
    }
    // `std::unique` drops only neighbouring duplicates, so the sort has to come first.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

base::Result<std::vector<std::string>> discover_camera_targets_with_budget(
    const DiscoveryBudget& budget, const V4l2Roots& roots) {
    // A spent budget is refused before GStreamer is initialised.
    if (auto stop = budget.check()) return std::unexpected(stop_error(*stop));
    GError* raw = nullptr;
    if (!gst_init_check(nullptr, nullptr, &raw)) {
        auto err = GstRef<GError>::adopt(raw);
        return std::unexpected(base::Error(err ? err->message : "unknown GStreamer error")
                                   .context("failed to initialize GStreamer for camera discovery"));
    }
    auto monitor = discover_device_monitor_camera_targets(budget);
    if (monitor && !monitor->empty()) return monitor;
    // A monitor that ended on a budget stop returns here with that stop, so the fallback runs only
    // while budget remains.
    if (auto stop = budget.check()) return std::unexpected(stop_error(*stop));

    const auto resolver = V4l2StableTargetResolver::from_roots(roots);
    auto fallback = v4l2_stable_fallback_targets(resolver);
    if (camera_discovery_diagnostics_requested()) {
        if (fallback.empty()) {
            VLOG_INFO(kTarget, "camera v4l2 stable fallback: no targets in {} or {}",
                      (roots.v4l / "by-id").string(), (roots.v4l / "by-path").string());
        } else {
            VLOG_INFO(kTarget, "camera v4l2 stable fallback targets: {}",
                      fmt::join(fallback, ", "));
        }
    }
    // A monitor failure is hidden, apart from a warning, when the fallback found targets, and
    // returned when it did not. If the monitor worked but saw nothing, an empty fallback is
    // returned as a success.
    if (!monitor) {
        if (fallback.empty()) return std::unexpected(monitor.error());
        VLOG_WARN(kTarget,
                  "camera DeviceMonitor discovery failed; using stable V4L2 fallback targets: {}",
                  chain_text(monitor.error()));
    }
    return fallback;
}

}  // namespace vantrel::media::live::camera
