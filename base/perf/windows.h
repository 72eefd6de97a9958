#pragma once
// Rolling one-second windows of three frame keys, measured from a fixed origin
// (boot, or a benchmark's recording window). A window that can no longer be
// trusted (a gap, a span out of order, a change of domain) says so once and then
// stays silent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.h"

namespace vantrel::base::perf {

inline constexpr std::string_view WINDOWS_LOG_TARGET = "vantrel_base::perf::windows";

struct WindowDomain {
    Instant origin;
    std::optional<Instant> end;
    bool windowed = false;  // a benchmark's bounded window rather than the whole process
    bool operator==(const WindowDomain&) const = default;

    bool admits(Instant started, Instant ended) const {
        return started >= origin && ended >= started && (!end || ended < *end);
    }
};

struct Bucket {
    uint64_t index = 0;  // whole seconds since the origin
    uint64_t count = 0;
    Duration max;
    Duration total;

    // False when the count or the total would overflow.
    bool add(Duration duration);
};

struct WindowInvalidRecord {
    std::string_view key;
    bool operator==(const WindowInvalidRecord&) const = default;
};
struct WindowSecondRecord {
    bool windowed = false;
    bool complete = true;
    uint64_t index = 0;
    uint64_t duration_ms = 0;
    uint64_t count = 0;
    double max_ms = 0.0;
    double total_ms = 0.0;
    std::string_view key;
    bool operator==(const WindowSecondRecord&) const = default;
};

class WindowRecord {
  public:
    using Value = std::variant<WindowInvalidRecord, WindowSecondRecord>;
    WindowRecord(Value v) : value_(v) {}  // NOLINT: records are built from either form
    const Value& value() const { return value_; }
    std::string line() const;
    void log() const;
    bool operator==(const WindowRecord&) const = default;

  private:
    Value value_;
};

// The shortest decimal that reads back to the same double, never in exponent
// form; a whole number has no fractional part.
std::string shortest_decimal(double value);

class KeyWindows {
  public:
    static constexpr std::array<std::string_view, 3> KEYS = {
        "iced_shader.texture_write.hap", "frame.present.control", "frame.prepare.shader"};
    // A gap larger than this many seconds between spans of one key invalidates it.
    static constexpr uint64_t MAX_GAP_SECS = 64;

    struct Window {
        std::optional<Instant> last_end;
        Bucket bucket;
        bool invalid = false;
    };

    void observe(std::string_view key, const WindowDomain& domain, Instant started, Instant ended,
                 std::vector<WindowRecord>& records);
    std::vector<WindowRecord> finish(Instant now);

    bool finished() const { return finished_; }
    const std::optional<WindowDomain>& domain() const { return domain_; }

  private:
    bool advance(Window& window, std::string_view key, bool windowed, uint64_t second,
                 std::vector<WindowRecord>& records);
    static void invalidate(Window& window, std::string_view key,
                           std::vector<WindowRecord>& records);
    void invalidate_all(std::vector<WindowRecord>& records);

    std::array<Window, 3> windows_{};
    std::optional<WindowDomain> domain_;
    bool finished_ = false;
};

}  // namespace vantrel::base::perf
