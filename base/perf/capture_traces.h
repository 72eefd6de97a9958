#pragma once
// The row-level traces a capture run can add to its exit records: the life
// and frame timing of the windows, the delivery of decoded buffers, and the
// cadence of the frame pipeline's steps. Each is reserved to its cap up front
// so recording inside the measurement never grows a list; a row past a cap
// spoils the trace instead of being lost quietly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel::base::perf::capture {

inline constexpr std::string_view WINDOW_TRACE_TARGET = "vantrel_base::perf::capture::window_trace";
inline constexpr std::string_view DELIVERY_TRACE_TARGET =
    "vantrel_base::perf::capture::delivery_trace";
inline constexpr std::string_view CADENCE_TRACE_TARGET =
    "vantrel_base::perf::capture::cadence_trace";

namespace window_trace {

inline constexpr size_t ROW_CAP = 262'144;
inline constexpr size_t PRE_START_CAP = 256;

enum class ControlPresentMode : uint8_t { Fifo, Immediate };
enum class SurfaceMode : uint8_t { Fifo, Immediate, Other };
enum class SurfaceFormat : uint8_t {
    Bgra8Unorm,
    Bgra8UnormSrgb,
    Rgba8Unorm,
    Rgba8UnormSrgb,
    Rgb10a2Unorm,
    Rgba16Float,
    Other
};
enum class SurfaceAlpha : uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

// A kind that carries no fields; its number tells it apart.
template <int Kind>
struct Plain {
    bool operator==(const Plain&) const = default;
};

struct Created {
    bool focused = false;
    std::optional<bool> visible;
    bool operator==(const Created&) const = default;
};
struct Focused {
    bool focused = false;
    bool operator==(const Focused&) const = default;
};
struct Occluded {
    bool occluded = false;
    bool operator==(const Occluded&) const = default;
};
struct VisibilityRequested {
    bool visible = false;
    bool operator==(const VisibilityRequested&) const = default;
};
using CloseRequested = Plain<4>;
using Removed = Plain<5>;
using SurfaceRecreated = Plain<6>;
using SurfaceReconfiguring = Plain<7>;
using SurfaceSuboptimal = Plain<8>;
struct SurfaceConfiguration {
    uint64_t surface = 0;
    uint64_t revision = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t latency = 0;
    SurfaceMode mode = SurfaceMode::Other;
    SurfaceFormat format = SurfaceFormat::Other;
    SurfaceAlpha alpha = SurfaceAlpha::Auto;
    bool valid = false;
    bool operator==(const SurfaceConfiguration&) const = default;
};
struct Roles {
    std::optional<uint64_t> control;
    std::optional<uint64_t> output;
    bool operator==(const Roles&) const = default;
};
using WakeSent = Plain<11>;
using WakeQueued = Plain<12>;
using RawRedrawRequested = Plain<13>;
using RedrawReceived = Plain<14>;
using PresentStarted = Plain<15>;
struct PresentEnded {
    bool success = false;
    bool operator==(const PresentEnded&) const = default;
};
template <int Kind>
struct SlotEvent {
    uint64_t slot = 0;
    uint64_t revision = 0;
    bool operator==(const SlotEvent&) const = default;
};
using SlotArmed = SlotEvent<17>;
using SlotPublished = SlotEvent<18>;
using SlotWake = SlotEvent<19>;
struct WakeChecked {
    bool changed = false;
    bool operator==(const WakeChecked&) const = default;
};
using Draw = Plain<21>;
using Present = Plain<22>;
using Acquire = Plain<23>;
using SurfacePresent = Plain<24>;
using Update = Plain<25>;

// In the kinds' numeric order: the index is the kind's number.
using Event = std::variant<Created, Focused, Occluded, VisibilityRequested, CloseRequested, Removed,
                           SurfaceRecreated, SurfaceReconfiguring, SurfaceSuboptimal,
                           SurfaceConfiguration, Roles, WakeSent, WakeQueued, RawRedrawRequested,
                           RedrawReceived, PresentStarted, PresentEnded, SlotArmed, SlotPublished,
                           SlotWake, WakeChecked, Draw, Present, Acquire, SurfacePresent, Update>;
static_assert(std::variant_size_v<Event> == 26);

std::string_view kind_name(size_t kind);
inline bool is_lifecycle(size_t kind) {
    return kind <= 6;
}
inline bool is_instant(size_t kind) {
    return kind <= 20;
}
inline bool is_global(size_t kind) {
    return kind == 10 || kind == 18 || kind == 25;
}

struct Row {
    uint64_t started_ns = 0;
    uint64_t ended_ns = 0;
    uint64_t window = 0;
    Event event;
    bool operator==(const Row&) const = default;
};

enum class Verdict : uint8_t { Kept, Dropped, Refused };

struct Trace {
    uint8_t schema = 1;
    bool invalid = false;
    bool complete = false;
    std::optional<uint64_t> started_ns;
    uint64_t duration_ns = 0;
    std::optional<ControlPresentMode> control_present;
    std::vector<Row> rows;
    bool sealed = false;

    // Invalid from the start unless 1 ns <= duration <= 60 s.
    static Trace create(uint64_t duration_ns);
    // Row rules after the measurement-window gate and the conversion to
    // nanoseconds since the origin; a refused row is the caller's to report.
    Verdict keep(const Row& row);
    // False (and the trace invalid) when it cannot start.
    bool start(std::optional<uint64_t> started_ns);
    void seal(bool record_complete);
};

std::optional<ControlPresentMode> parse_present_mode(std::string_view value);

}  // namespace window_trace

namespace delivery_trace {

inline constexpr size_t ROW_CAP = 65'536;

enum class QueueStage : uint8_t { QueueIn, SinkIn };

struct QueueRow {
    uint64_t id = 0;
    QueueStage stage = QueueStage::QueueIn;
    uint64_t running_ns = 0;
    uint64_t at_ns = 0;
    uint32_t level = 0;
    bool operator==(const QueueRow&) const = default;
};
struct SampleRow {
    uint64_t id = 0;
    uint64_t running_ns = 0;
    uint64_t start_ns = 0;
    uint64_t map_start_ns = 0;
    uint64_t map_end_ns = 0;
    uint64_t pack_start_ns = 0;
    uint64_t pack_end_ns = 0;
    uint64_t end_ns = 0;
    uint64_t producer = 0;
    uint64_t ordinal = 0;
    bool operator==(const SampleRow&) const = default;
};
// A row whose times could not be expressed: never stored.
struct Gap {
    bool operator==(const Gap&) const = default;
};
using Row = std::variant<QueueRow, SampleRow, Gap>;

struct Trace {
    std::vector<Row> rows;
    uint64_t next_id = 1;
    bool invalid = false;

    static Trace create();
};

}  // namespace delivery_trace

namespace cadence_trace {

inline constexpr size_t ROW_CAP = 131'072;

struct Row {
    std::string_view stage;  // a static text
    uint64_t started_ns = 0;
    uint64_t ended_ns = 0;
    uint64_t source = 0;
    uint64_t producer = 0;
    uint64_t ordinal = 0;
    bool operator==(const Row&) const = default;
};

struct Trace {
    std::vector<Row> rows;
    bool invalid = false;

    static Trace create();
};

// The frame-phase keys that become cadence rows.
bool is_span_key(std::string_view key);

}  // namespace cadence_trace

// Which traces the run asked for, read from the environment once.
struct TraceSwitches {
    bool window = false;
    bool delivery = false;
    bool cadence = false;
    // The present probe's raw value, when the variable is present; none when
    // its value is not valid Unicode is told apart by `present_probe_valid`.
    bool present_probe_requested = false;
    std::optional<std::string> present_probe;

    // Each switch only when perf logging is on and its value is exactly "1".
    static TraceSwitches from_environment(bool perf_enabled);
};

// The compact JSON of each trace, keys in their fixed order.
std::string window_trace_json(const window_trace::Trace& trace);
std::string delivery_trace_json(const delivery_trace::Trace& trace);
std::string cadence_trace_json(const cadence_trace::Trace& trace);

}  // namespace vantrel::base::perf::capture
