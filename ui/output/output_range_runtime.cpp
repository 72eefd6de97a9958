/*
 * Holds at most one range request at a time and records its outcome for the display it was made
 * for. A query makes a display observed, and only then can a switch be requested for it.
 */
#include "ui/output/output_range_runtime.h"

#include <limits>

namespace vantrel::ui::output {

std::optional<OutputRangeWork> OutputRangeRuntime::issue(std::string display,
                                                         std::optional<OutputRange> apply) {
    if (pending_) return std::nullopt;
    // The first token is 1, and counting stops at the maximum rather than wrapping to 0.
    if (tokens_ < std::numeric_limits<uint64_t>::max()) ++tokens_;
    pending_ = OutputRangeRequest{std::move(display), tokens_, apply};
    return pending_;
}

std::optional<OutputRangeWork> OutputRangeRuntime::request_apply(OutputRange range) {
    if (!observed_) return std::nullopt;
    return issue(observed_->display, range);
}

std::optional<OutputRangeWork> OutputRangeRuntime::request_query(std::string display) {
    return issue(std::move(display), std::nullopt);
}

bool OutputRangeRuntime::complete(uint64_t token, OutputRangeOutcome outcome) {
    if (!pending_ || pending_->token != token) return false;
    OutputRangeRequest request = std::move(*pending_);
    pending_.reset();
    ObservedOutputRange next{request.display, {}, {}, request.apply.has_value()};
    // Earlier results are carried over only for the same display; the new outcome then replaces
    // just its own kind, query or applied.
    if (observed_ && observed_->display == request.display) {
        next.query = observed_->query;
        next.applied = observed_->applied;
    }
    (request.apply ? next.applied : next.query) = std::move(outcome);
    observed_ = std::move(next);
    return true;
}

void OutputRangeRuntime::observe(std::optional<std::string> display) {
    // The target stays unchanged while a request is pending.
    if (pending_) return;
    target_ = std::move(display);
}

OutputRangeOutcome run_output_range_work(const OutputRangeWork&) {
    return OutputRangeError{OutputRangeError::Kind::NeedsNvidia, {}};
}

}  // namespace vantrel::ui::output
