/*
 * Reads fill levels from two GStreamer elements through their GObject properties and compares them
 * with limits captured when the probe is built. The constructor resolves the limit values and a
 * handle for each level; every observation then reads the levels afresh through those handles and
 * derives the at-limit flags. The input buffer snapshot reshapes one such observation, plus the
 * buffer limits, for performance recording. A value that could not be read travels as nullopt or
 * found = false, so it is never mistaken for a level of 0.
 */
#include "media/video/hap/native_hap_pressure.h"

#include <gst/gst.h>

#include <utility>

namespace vantrel::media::video::hap {

using base::Duration;

namespace {

// The returned spec belongs to the element's class; callers must not unref it.
GParamSpec* readable_spec(GstElement* element, const char* name) {
    // Must come first, since fetching the class dereferences the element.
    if (!element) return nullptr;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    if (!spec || (spec->flags & G_PARAM_READABLE) == 0) return nullptr;
    return spec;
}

// For values needed once: the handle is dropped after the read, and a property that yields no
// handle gives found = false.
NativeHapNumericRead read_named(GstElement* element, std::string_view name) {
    auto property = NativeHapNumericProperty::create(element, name);
    return property ? property->read(element) : NativeHapNumericRead{};
}

// None has two causes: no handle was made at construction, or the read itself was refused.
std::optional<uint64_t> level_of(GstElement* element,
                                 const std::optional<NativeHapNumericProperty>& property) {
    if (!property) return std::nullopt;
    auto r = property->read(element);
    if (!r.found) return std::nullopt;
    return r.value;
}

}  // namespace

std::optional<NativeHapNumericProperty> NativeHapNumericProperty::create(GstElement* element,
                                                                         std::string_view name) {
    // A string_view need not end in a null character, which GLib requires. The copy then moves
    // into the handle.
    std::string owned(name);
    GParamSpec* spec = readable_spec(element, owned.c_str());
    if (!spec) return std::nullopt;
    const GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
    // The type must match exactly, so signed integers and strings get no handle.
    if (type == G_TYPE_UINT) return NativeHapNumericProperty(std::move(owned), false);
    if (type == G_TYPE_UINT64) return NativeHapNumericProperty(std::move(owned), true);
    return std::nullopt;
}

NativeHapNumericRead NativeHapNumericProperty::read(GstElement* element) const {
    // Looked up again: asking an element for a property it lacks is a
    // GLib critical, not an error value.
    GParamSpec* spec = readable_spec(element, name_.c_str());
    if (!spec) return {};
    GValue value = G_VALUE_INIT;
    // The value takes the property's own type, so GLib converts nothing and the checks below can
    // see a mismatch. A 32-bit handle used on an element whose property is guint64 therefore reads
    // as not found.
    g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(spec));
    g_object_get_property(G_OBJECT(element), name_.c_str(), &value);
    NativeHapNumericRead out;
    if (is_64_bit_ && G_VALUE_HOLDS_UINT64(&value)) {
        out = {true, g_value_get_uint64(&value)};
    } else if (!is_64_bit_ && G_VALUE_HOLDS_UINT(&value)) {
        out = {true, uint64_t(g_value_get_uint(&value))};
    }
    // Pairs with g_value_init on the mismatch path too.
    g_value_unset(&value);
    return out;
}

bool native_hap_level_at_limit(std::optional<uint64_t> level, NativeHapNumericRead limit) {
    // A level past the limit counts as well: 11 against 10 is at the limit, 9 is not.
    return level && limit.found && limit.value != 0 && *level >= limit.value;
}

// Members are initialised in the order the class declares them, not the order written here. queue_
// and appsink_ must stay declared first, because the initialisers after them read through those
// references.
NativeHapGstreamerPressureProbe::NativeHapGstreamerPressureProbe(GstElement* packet_queue,
                                                                 GstElement* appsink)
    : queue_(gst::GstRef<GstElement>::share(packet_queue)),
      appsink_(gst::GstRef<GstElement>::share(appsink)),
      queue_max_bytes_(read_named(queue_.get(), "max-size-bytes")),
      queue_max_time_(read_named(queue_.get(), "max-size-time")),
      appsink_max_bytes_(read_named(appsink_.get(), "max-bytes")),
      appsink_max_time_(read_named(appsink_.get(), "max-time")),
      queue_max_buffers_(read_named(queue_.get(), "max-size-buffers")),
      appsink_max_buffers_(read_named(appsink_.get(), "max-buffers")),
      queue_levels_(level_properties(queue_.get())),
      appsink_levels_(level_properties(appsink_.get())) {}

NativeHapGstreamerPressureProbe::LevelProperties NativeHapGstreamerPressureProbe::level_properties(
    GstElement* element) {
    return {NativeHapNumericProperty::create(element, "current-level-buffers"),
            NativeHapNumericProperty::create(element, "current-level-bytes"),
            NativeHapNumericProperty::create(element, "current-level-time")};
}

NativeHapPressureLevels NativeHapGstreamerPressureProbe::read_levels(
    GstElement* element, const LevelProperties& properties) {
    NativeHapPressureLevels out{level_of(element, properties.buffers),
                                level_of(element, properties.bytes), std::nullopt};
    // Converted only when present, so 0 ns becomes a zero duration and stays distinct from none.
    if (auto ns = level_of(element, properties.time)) out.time = Duration::from_nanos(*ns);
    return out;
}

// Reports handles that could not be made at construction; a read that fails later does not show up
// here.
NativeHapMissingLevels NativeHapGstreamerPressureProbe::missing(const LevelProperties& properties) {
    return {!properties.buffers, !properties.bytes, !properties.time};
}

NativeHapPressureObservation NativeHapGstreamerPressureProbe::observation() const {
    NativeHapPressureObservation out;
    // Each level is a separate property read, so a running pipeline can change between them. The
    // flags below are computed from the values stored in out and therefore agree with the levels
    // returned beside them.
    out.queue = read_levels(queue_.get(), queue_levels_);
    out.appsink = read_levels(appsink_.get(), appsink_levels_);
    // The time limits are kept as raw nanoseconds, so the level goes back to that unit for the
    // comparison.
    const auto nanos = [](const std::optional<Duration>& d) -> std::optional<uint64_t> {
        if (!d) return std::nullopt;
        return d->as_nanos_u64();
    };
    out.queue_bytes_at_limit = native_hap_level_at_limit(out.queue.bytes, queue_max_bytes_);
    out.queue_time_at_limit = native_hap_level_at_limit(nanos(out.queue.time), queue_max_time_);
    out.appsink_bytes_at_limit = native_hap_level_at_limit(out.appsink.bytes, appsink_max_bytes_);
    out.appsink_time_at_limit =
        native_hap_level_at_limit(nanos(out.appsink.time), appsink_max_time_);
    return out;
}

NativeHapPressureUnavailable NativeHapGstreamerPressureProbe::unavailable_observation() const {
    return {missing(queue_levels_), missing(appsink_levels_)};
}

base::perf::NativeHapInputBufferSnapshot NativeHapGstreamerPressureProbe::input_buffer_snapshot()
    const {
    // Takes a new observation on each call, but pairs it with the buffer limits read at
    // construction.
    return native_hap_input_buffer_snapshot(observation(), queue_max_buffers_,
                                            appsink_max_buffers_);
}

base::perf::NativeHapInputBufferSnapshot native_hap_input_buffer_snapshot(
    const NativeHapPressureObservation& seen, NativeHapNumericRead queue_max_buffers,
    NativeHapNumericRead appsink_max_buffers) {
    using base::perf::NativeHapBoundaryLevel;
    base::perf::NativeHapInputBufferSnapshot out;
    // Level 4 with a known limit of 4 gives {4, true, 4}, and with an unknown limit {4, false, 0}.
    // Without a level there is no boundary at all, whatever the limit.
    auto boundary = [](std::optional<uint64_t> level,
                       NativeHapNumericRead limit) -> std::optional<NativeHapBoundaryLevel> {
        if (!level) return std::nullopt;
        return NativeHapBoundaryLevel{*level, limit.found, limit.found ? limit.value : 0};
    };
    out.upstream = boundary(seen.queue.buffers, queue_max_buffers);
    out.downstream = boundary(seen.appsink.buffers, appsink_max_buffers);
    // A single observation is all there is to go on, so the high water mark equals the current
    // level.
    out.upstream_high_water = seen.queue.buffers;
    out.downstream_high_water = seen.appsink.buffers;
    out.upstream_full_bytes = seen.queue_bytes_at_limit;
    out.upstream_full_time = seen.queue_time_at_limit;
    out.downstream_full_bytes = seen.appsink_bytes_at_limit;
    out.downstream_full_time = seen.appsink_time_at_limit;
    // Depends on the level alone; an unknown limit does not make the level unavailable.
    out.upstream_level_unavailable = !seen.queue.buffers;
    out.downstream_level_unavailable = !seen.appsink.buffers;
    out.upstream_span_unavailable = !seen.queue.time;
    out.downstream_span_unavailable = !seen.appsink.time;
    out.upstream_span = seen.queue.time;
    out.downstream_span = seen.appsink.time;
    return out;
}

}  // namespace vantrel::media::video::hap
