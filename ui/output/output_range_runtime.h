#pragma once
// The UI-side gate in front of the output-range worker: one request at a
// time, tied to its completion by a token, and what was last observed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel::ui::output {

enum class OutputRange : uint8_t { Full, Limited };

struct OutputRangeState {
    std::optional<OutputRange> current;  // none: the driver reports none
    bool operator==(const OutputRangeState&) const = default;
};
struct OutputRangeError {
    enum class Kind : uint8_t { NeedsNvidia, OtherGpu, Rejected, Driver };
    Kind kind = Kind::Driver;
    std::string message;  // Driver only
    static OutputRangeError driver(std::string message) {
        return {Kind::Driver, std::move(message)};
    }
    bool operator==(const OutputRangeError&) const = default;
};
using OutputRangeOutcome = std::variant<OutputRangeState, OutputRangeError>;

struct OutputRangeRequest {
    std::string display;
    uint64_t token = 0;
    std::optional<OutputRange> apply;  // none: read back
    bool operator==(const OutputRangeRequest&) const = default;
};
using OutputRangeWork = OutputRangeRequest;

struct ObservedOutputRange {
    std::string display;
    std::optional<OutputRangeOutcome> query;
    std::optional<OutputRangeOutcome> applied;
    bool latest_was_apply = false;
    bool operator==(const ObservedOutputRange&) const = default;
};

// The worker's answer when it stopped before answering.
inline constexpr std::string_view OUTPUT_RANGE_WORKER_LOST =
    "the output range worker stopped unexpectedly";

// The worker's whole job. Only NVIDIA's driver can read or switch a display's
// signal range, and this build carries no NVIDIA control: it changes nothing
// and says so.
OutputRangeOutcome run_output_range_work(const OutputRangeWork& work);

class OutputRangeRuntime {
  public:
    // None while a request runs or before any display was observed.
    std::optional<OutputRangeWork> request_apply(OutputRange range);
    // A read-back of `display` (how a display first becomes observed).
    std::optional<OutputRangeWork> request_query(std::string display);
    // Recorded only for the pending token; true when it was.
    bool complete(uint64_t token, OutputRangeOutcome outcome);

    const std::optional<OutputRangeRequest>& pending() const { return pending_; }
    const std::optional<ObservedOutputRange>& observed() const { return observed_; }
    // The display the status is about; a pending request keeps its own.
    void observe(std::optional<std::string> display);
    const std::optional<std::string>& target() const { return target_; }

  private:
    std::optional<OutputRangeWork> issue(std::string display, std::optional<OutputRange> apply);
    std::optional<OutputRangeRequest> pending_;
    uint64_t tokens_ = 0;
    std::optional<ObservedOutputRange> observed_;
    std::optional<std::string> target_;
};

}  // namespace vantrel::ui::output
