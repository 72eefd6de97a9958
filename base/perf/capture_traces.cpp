/*
 * Holds the rules and the JSON form of the three traces a capture can carry: window, delivery and
 * cadence. The window trace has a life cycle: create, keep for a few early rows, start once, keep
 * for rows inside the window, then seal, which fixes the verdict. The environment switches decide
 * which traces are asked for. The writers at the end render a trace as it stands, with its rows
 * even when it is invalid, so a reader has to check the flags first. Nothing here takes a lock.
 */
#include "base/perf/capture_traces.h"

#include <array>
#include <cstdlib>

#include "base/json_write.h"
#include "base/overloaded.h"
#include "base/text_checks.h"

namespace vantrel::base::perf::capture {

namespace window_trace {

namespace {

// Indexed by the position of the alternative in the Event variant, so both orders must match. An
// entry inserted in only one of them would shift the names of later kinds without a compile error.
constexpr std::array<std::string_view, 26> KIND_NAMES = {"created",
                                                         "focused",
                                                         "occluded",
                                                         "visibility_requested",
                                                         "close_requested",
                                                         "removed",
                                                         "surface_recreated",
                                                         "surface_reconfiguring",
                                                         "surface_suboptimal",
                                                         "surface_configuration",
                                                         "roles",
                                                         "wake_sent",
                                                         "wake_queued",
                                                         "raw_redraw_requested",
                                                         "redraw_received",
                                                         "present_started",
                                                         "present_ended",
                                                         "slot_armed",
                                                         "slot_published",
                                                         "slot_wake",
                                                         "wake_checked",
                                                         "draw",
                                                         "present",
                                                         "acquire",
                                                         "surface_present",
                                                         "update"};

// 60,000,000,000 ns, one minute, and itself still allowed. The value does not fit in 32 bits,
// hence the ull suffixes.
constexpr uint64_t MAX_DURATION_NS = 60ull * 1'000'000'000ull;

// Checks a row on its own, without regard to the trace or its window. Rules tied to the kind come
// before the slot checks, because those return at once.
bool fields_valid(const Row& row) {
    const size_t kind = row.event.index();
    if (row.started_ns > row.ended_ns) return false;
    if (is_instant(kind) && row.started_ns != row.ended_ns) return false;
    // Works in both directions: a global kind must carry window 0, and any other kind must carry a
    // nonzero window. A global row with window 3 fails, and so does a per-window row with window
    // 0.
    if (is_global(kind) != (row.window == 0)) return false;
    // Zero is not a valid slot. The revision is left unchecked for armed and wake rows; only a
    // published slot must have a nonzero one.
    if (const auto* armed = std::get_if<SlotArmed>(&row.event)) return armed->slot != 0;
    if (const auto* wake = std::get_if<SlotWake>(&row.event)) return wake->slot != 0;
    if (const auto* published = std::get_if<SlotPublished>(&row.event))
        return published->slot != 0 && published->revision != 0;
    return true;
}

}  // namespace

// An index past the table yields an empty view instead of reading out of bounds.
std::string_view kind_name(size_t kind) {
    return kind < KIND_NAMES.size() ? KIND_NAMES[kind] : std::string_view{};
}

// Exact, case-sensitive match: "FIFO" or an empty value gives no mode, which the caller has to
// handle.
std::optional<ControlPresentMode> parse_present_mode(std::string_view value) {
    if (value == "fifo") return ControlPresentMode::Fifo;
    if (value == "immediate") return ControlPresentMode::Immediate;
    return std::nullopt;
}

// An unusable duration, 0 or more than a minute, still yields a trace, but one marked invalid from
// the start. No method here clears that mark, so seal can then only end in complete = false.
Trace Trace::create(uint64_t duration_ns) {
    Trace t;
    t.duration_ns = duration_ns;
    t.invalid = duration_ns < 1 || duration_ns > MAX_DURATION_NS;
    // Takes the memory up front, so that appending a row during the measurement does not
    // reallocate.
    t.rows.reserve(ROW_CAP);
    return t;
}

// Refused covers malformed rows, a full or sealed trace and rows not allowed before the start;
// Dropped is only for a sound row outside the window. Validity is tested first, so a malformed row
// is Refused wherever it falls.
Verdict Trace::keep(const Row& row) {
    if (sealed || !fields_valid(row)) return Verdict::Refused;
    const size_t kind = row.event.index();
    if (!started_ns) {
        // Before the start only lifecycle rows and kind 10, "roles", may enter, under a smaller
        // cap. They are kept without a time check, as there is no window yet to compare them with.
        if (!(is_lifecycle(kind) || kind == 10) || rows.size() >= PRE_START_CAP)
            return Verdict::Refused;
        rows.push_back(row);
        return Verdict::Kept;
    }
    uint64_t end = 0;
    if (__builtin_add_overflow(*started_ns, duration_ns, &end)) return Verdict::Refused;
    // The window excludes its end. With a start of 1000 and a duration of 500, a row 1000 to 1499
    // is kept and one 1400 to 1500 is dropped. The test precedes the cap, so a late row on a full
    // trace is Dropped, not Refused.
    if (row.started_ns < *started_ns || row.ended_ns >= end) return Verdict::Dropped;
    // Rows kept before the start count towards this cap too.
    if (rows.size() >= ROW_CAP) return Verdict::Refused;
    rows.push_back(row);
    return Verdict::Kept;
}

// Works once. A missing instant, a sealed trace, a second start or an end past 64 bits marks the
// trace invalid; a second start leaves the first instant in place.
bool Trace::start(std::optional<uint64_t> started) {
    uint64_t end = 0;
    if (!started || sealed || started_ns || __builtin_add_overflow(*started, duration_ns, &end)) {
        invalid = true;
        // Needed because a start after seal may meet a trace already declared complete.
        complete = false;
        return false;
    }
    started_ns = *started;
    return true;
}

// The first call decides and later ones change nothing. Complete needs all three: no invalid mark,
// a complete capture record and a start that succeeded.
void Trace::seal(bool record_complete) {
    if (sealed) return;
    complete = !invalid && record_complete && started_ns.has_value();
    sealed = true;
}

}  // namespace window_trace

namespace delivery_trace {
Trace Trace::create() {
    Trace t;
    t.rows.reserve(ROW_CAP);
    return t;
}
}  // namespace delivery_trace

namespace cadence_trace {
Trace Trace::create() {
    Trace t;
    t.rows.reserve(ROW_CAP);
    return t;
}

// Matches whole keys, not prefixes: "frame.draw.output" is not a cadence span although
// "frame.draw.control" is.
bool is_span_key(std::string_view key) {
    return key == "frame.draw.control" || key == "frame.prepare.shader" ||
           key == "frame.present.control" || key == "frame.present.surface_acquire" ||
           key == "frame.present.surface_present";
}
}  // namespace cadence_trace

TraceSwitches TraceSwitches::from_environment(bool perf_enabled) {
    auto on = [&](const char* name) {
        // The pointer is tested before the string_view is built, since building one from null is
        // undefined. Only the exact value "1" switches a trace on; "true" does not.
        const char* v = std::getenv(name);
        return perf_enabled && v && std::string_view(v) == "1";
    };
    TraceSwitches s;
    s.window = on("VANTREL_WINDOW_TRACE");
    s.delivery = on("VANTREL_DELIVERY_TRACE");
    s.cadence = on("VANTREL_CADENCE_TRACE");
    // Read whether or not performance logging is on, unlike the three traces. The variable being
    // set counts as a request, even with an empty value.
    if (const char* probe = std::getenv("VANTREL_CONTROL_PRESENT_PROBE")) {
        s.present_probe_requested = true;
        // A value that is not UTF-8 leaves present_probe empty while the request flag stays true,
        // so "asked for but unreadable" can be told from "not asked for". The text is copied
        // because the environment may change later.
        if (text::is_valid_utf8(probe)) s.present_probe = std::string(probe);
    }
    return s;
}

namespace {

using Writer = JsonWriter;

// Writes the key in either case, with null for no value, so the member does not vanish from the
// object.
void optional_u64(Writer& w, std::string_view key, std::optional<uint64_t> v) {
    w.key(key);
    if (v) {
        w.u64_value(*v);
    } else {
        w.null_value();
    }
}

// The names of each enumeration, in its order.
constexpr std::array<std::string_view, 3> SURFACE_MODES = {"fifo", "immediate", "other"};
constexpr std::array<std::string_view, 7> SURFACE_FORMATS = {
    "bgra8_unorm",   "bgra8_unorm_srgb", "rgba8_unorm", "rgba8_unorm_srgb",
    "rgb10a2_unorm", "rgba16_float",     "other"};
constexpr std::array<std::string_view, 5> SURFACE_ALPHAS = {"auto", "opaque", "pre_multiplied",
                                                            "post_multiplied", "inherit"};

// Relies on each table following its enumeration's order. A value past the end takes the last
// name: index 5 in the three surface modes gives "other". New names therefore belong before that
// entry, in step with the enumeration.
template <size_t N, class E>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
    const auto i = static_cast<size_t>(value);
    return i < N ? names[i] : names[N - 1];
}

void write_event(Writer& w, const window_trace::Event& event) {
    namespace wt = window_trace;
    w.key("event");
    w.begin_object();
    w.key("kind");
    w.string_value(wt::kind_name(event.index()));
    // The visitor must accept each alternative of Event, so a new kind without a handler here
    // fails to compile. Kinds matched by the empty Plain handler write nothing beyond their name.
    std::visit(Overloaded{
                   [&](const wt::Created& e) {
                       w.key("focused");
                       w.bool_value(e.focused);
                       w.key("visible");
                       // Visibility may be unknown at creation; null keeps that apart from false.
                       if (e.visible) {
                           w.bool_value(*e.visible);
                       } else {
                           w.null_value();
                       }
                   },
                   [&](const wt::Focused& e) {
                       w.key("focused");
                       w.bool_value(e.focused);
                   },
                   [&](const wt::Occluded& e) {
                       w.key("occluded");
                       w.bool_value(e.occluded);
                   },
                   [&](const wt::VisibilityRequested& e) {
                       w.key("visible");
                       w.bool_value(e.visible);
                   },
                   [&](const wt::SurfaceConfiguration& e) {
                       w.key("surface");
                       w.u64_value(e.surface);
                       w.key("revision");
                       w.u64_value(e.revision);
                       w.key("width");
                       w.u64_value(e.width);
                       w.key("height");
                       w.u64_value(e.height);
                       w.key("latency");
                       w.u64_value(e.latency);
                       w.key("mode");
                       w.string_value(name_of(SURFACE_MODES, e.mode));
                       w.key("format");
                       w.string_value(name_of(SURFACE_FORMATS, e.format));
                       w.key("alpha");
                       w.string_value(name_of(SURFACE_ALPHAS, e.alpha));
                       w.key("valid");
                       w.bool_value(e.valid);
                   },
                   [&](const wt::Roles& e) {
                       optional_u64(w, "control", e.control);
                       optional_u64(w, "output", e.output);
                   },
                   [&](const wt::PresentEnded& e) {
                       w.key("success");
                       w.bool_value(e.success);
                   },
                   [&]<int K>(const wt::SlotEvent<K>& e) {
                       // One handler serves the slot kinds that share this template; the kind
                       // written above is what tells them apart in the output.
                       w.key("slot");
                       w.u64_value(e.slot);
                       w.key("revision");
                       w.u64_value(e.revision);
                   },
                   [&](const wt::WakeChecked& e) {
                       w.key("changed");
                       w.bool_value(e.changed);
                   },
                   [&]<int K>(const wt::Plain<K>&) {},
               },
               event);
    w.end_object();
}

}  // namespace

// The row order is the order of keeping, so rows from before the start come first.
std::string window_trace_json(const window_trace::Trace& t) {
    auto w = Writer::compact();
    w.begin_object();
    w.key("schema");
    w.u64_value(t.schema);
    w.key("invalid");
    w.bool_value(t.invalid);
    w.key("complete");
    w.bool_value(t.complete);
    optional_u64(w, "started_ns", t.started_ns);
    w.key("duration_ns");
    w.u64_value(t.duration_ns);
    // Left out when unset, unlike started_ns, which is written as null for a trace that was not
    // started.
    if (t.control_present) {
        w.key("control_present");
        w.string_value(*t.control_present == window_trace::ControlPresentMode::Fifo ? "fifo"
                                                                                    : "immediate");
    }
    w.key("rows");
    w.begin_array();
    for (const auto& row : t.rows) {
        w.begin_object();
        w.key("started_ns");
        w.u64_value(row.started_ns);
        w.key("ended_ns");
        w.u64_value(row.ended_ns);
        w.key("window");
        w.u64_value(row.window);
        write_event(w, row.event);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

// Has an invalid flag but no completeness or start of its own. Rows come in two shapes, and a
// reader tells them apart by stage.
std::string delivery_trace_json(const delivery_trace::Trace& t) {
    namespace dt = delivery_trace;
    auto w = Writer::compact();
    w.begin_object();
    w.key("invalid");
    w.bool_value(t.invalid);
    w.key("rows");
    w.begin_array();
    for (const auto& row : t.rows) {
        // A Gap writes nothing, so the array can hold fewer entries than the trace has rows.
        std::visit(
            Overloaded{
                [&](const dt::QueueRow& r) {
                    w.begin_object();
                    w.key("stage");
                    // Any queue stage other than QueueIn is written as "sink_in"; a third stage
                    // would need its own name here.
                    w.string_value(r.stage == dt::QueueStage::QueueIn ? "queue_in" : "sink_in");
                    w.key("id");
                    w.u64_value(r.id);
                    w.key("running_ns");
                    w.u64_value(r.running_ns);
                    w.key("at_ns");
                    w.u64_value(r.at_ns);
                    w.key("level");
                    w.u64_value(r.level);
                    w.end_object();
                },
                [&](const dt::SampleRow& r) {
                    w.begin_object();
                    w.key("stage");
                    w.string_value("sample");
                    w.key("id");
                    w.u64_value(r.id);
                    w.key("running_ns");
                    w.u64_value(r.running_ns);
                    w.key("start_ns");
                    w.u64_value(r.start_ns);
                    w.key("map_start_ns");
                    w.u64_value(r.map_start_ns);
                    w.key("map_end_ns");
                    w.u64_value(r.map_end_ns);
                    w.key("pack_start_ns");
                    w.u64_value(r.pack_start_ns);
                    w.key("pack_end_ns");
                    w.u64_value(r.pack_end_ns);
                    w.key("end_ns");
                    w.u64_value(r.end_ns);
                    w.key("producer");
                    w.u64_value(r.producer);
                    w.key("ordinal");
                    w.u64_value(r.ordinal);
                    w.end_object();
                },
                [&](const dt::Gap&) {},
            },
            row);
    }
    w.end_array();
    w.end_object();
    return w.take();
}

// Rows here share a single shape, so stage is plain text from the row and no visitor is needed.
std::string cadence_trace_json(const cadence_trace::Trace& t) {
    auto w = Writer::compact();
    w.begin_object();
    w.key("invalid");
    w.bool_value(t.invalid);
    w.key("rows");
    w.begin_array();
    for (const auto& row : t.rows) {
        w.begin_object();
        w.key("stage");
        w.string_value(row.stage);
        w.key("started_ns");
        w.u64_value(row.started_ns);
        w.key("ended_ns");
        w.u64_value(row.ended_ns);
        w.key("source");
        w.u64_value(row.source);
        w.key("producer");
        w.u64_value(row.producer);
        w.key("ordinal");
        // A 64-bit value is enough: the recorder accepts a wider ordinal only to spoil the trace
        // with it.
        w.u64_value(row.ordinal);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

}  // namespace vantrel::base::perf::capture
