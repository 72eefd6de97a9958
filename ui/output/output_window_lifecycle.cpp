/*
 * Tracks one output window from request to close and builds the status lines shown for it. An
 * admitted request fills a single pending slot, may be pinned there to an exact monitor, and is
 * consumed when complete_open accepts a window carrying the same key. That window takes the active
 * slot, where render feedback is armed and then confirmed by generation number. Windows that lose
 * their place go on a closing list until closed reports them gone. The status functions at the end
 * hold no state and work purely from their arguments.
 */
#include "ui/output/output_window_lifecycle.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/log.h"

namespace vantrel::ui::output {

namespace {
constexpr std::string_view kTarget = "vantrel_ui::output_window";
}

std::string_view output_present_policy_label(OutputPresentPolicy policy) {
    switch (policy) {
        case OutputPresentPolicy::Default:
            return "Default";
        case OutputPresentPolicy::LowLatency:
            return "Low latency";
        case OutputPresentPolicy::Smooth:
            return "Smooth";
    }
    // Reached when the value is none of the enumerators, which a cast can produce; it then reads
    // as the default policy.
    return "Default";
}

std::optional<WindowId> OutputWindowLifecycle::active_id() const {
    return active_ ? std::optional(active_->window) : std::nullopt;
}

bool OutputWindowLifecycle::is_output(WindowId window) const {
    // An empty optional compares unequal to every id, so with no active window the closing list
    // alone decides, even for id 0.
    return active_id() == window || std::ranges::find(closing_, window) != closing_.end();
}

// A key that already has an id passes through without advancing the counter, so a caller can
// submit the returned key again. Keys without one are numbered from 1.
PendingOutputWindowOpen OutputWindowLifecycle::admit_request(PendingOutputWindowOpen key) {
    if (!key.request) {
        // Stopping at the maximum avoids wrapping to 0 and reusing old ids. Once there, new
        // requests share one id, and display and policy are what still tell them apart.
        if (open_requests_ < std::numeric_limits<uint64_t>::max()) ++open_requests_;
        key.request = open_requests_;
    }
    admit_open(*key.request, key.display, key.present_policy);
    return key;
}

void OutputWindowLifecycle::admit_open(uint64_t request, std::optional<std::string> display,
                                       OutputPresentPolicy policy) {
    // An identical request must return early, because the assignment below starts with an empty
    // exact target and would lose one already set. Any difference replaces the whole slot, so a
    // window still on its way for the older key becomes Stale.
    if (pending_ && pending_->request == request && pending_->display == display &&
        pending_->present_policy == policy) {
        return;
    }
    pending_ = PendingOutputOpen{std::nullopt, std::move(display), request, policy};
}

bool OutputWindowLifecycle::require_exact_open(uint64_t request, const std::string& display,
                                               const OutputMonitorSelector& selector) {
    // A pending open without a display fails here whatever string is passed, since an empty
    // optional differs even from "".
    if (!pending_ || pending_->request != request || pending_->display != display) return false;
    if (!selector.matches(display)) return false;
    // The first selector wins: repeating it succeeds and resets covered to false, while a
    // different one is refused even if it matches the same display.
    if (pending_->exact && pending_->exact->selector != selector) return false;
    pending_->exact = ExactOutputTarget{selector, display, false};
    return true;
}

// The checks run from the key outwards: does the request still stand, is the window already
// closing, is output on, is the active slot free. The pending open is consumed on OutputOff and
// Activated; the other outcomes leave it waiting.
OutputWindowOpenOutcome OutputWindowLifecycle::complete_open(WindowId window,
                                                             const PendingOutputWindowOpen& key,
                                                             bool output_enabled) {
    const bool matches = pending_ && key.request == pending_->request &&
                         key.display == pending_->display &&
                         key.present_policy == pending_->present_policy;
    // The pending open stays untouched, so the window that belongs to it can still complete it.
    // Example: with request 2 pending, a window carrying key 1 goes to the closing list and
    // request 2 stands.
    if (!matches) {
        track_closing(window);
        return OutputWindowOpenOutcome::Stale;
    }
    const bool on_closing = std::ranges::find(closing_, window) != closing_.end();
    // A listed window that is also the active one passes on to the checks below.
    if (on_closing && active_id() != window) return OutputWindowOpenOutcome::AlreadyClosing;
    if (!output_enabled) {
        track_closing(window);
        retire_active();
        pending_.reset();
        return OutputWindowOpenOutcome::OutputOff;
    }
    if (active_ && active_->window != window) {
        track_closing(window);
        return OutputWindowOpenOutcome::OtherActive;
    }
    // Moving from an optional leaves it engaged, so the reset is needed to make the slot read as
    // empty.
    PendingOutputOpen open = std::move(*pending_);
    pending_.reset();
    if (active_) {
        // The same window reported again: it keeps its state but takes the
        // open's exact target.
        active_->exact = std::move(open.exact);
        // arm_render_feedback refuses while a confirmation exists, so dropping it lets the window
        // be armed afresh for this open.
        active_->render_confirmation.reset();
        if (active_->exact) active_->placement.cancel();
        return OutputWindowOpenOutcome::Activated;
    }
    // Starting from a default object gives the new window generation 0 and no confirmation, with
    // nothing carried over from an earlier window.
    active_ = ActiveOutputWindow{};
    active_->exact = std::move(open.exact);
    active_->window = window;
    return OutputWindowOpenOutcome::Activated;
}

void OutputWindowLifecycle::track_closing(WindowId window) {
    if (std::ranges::find(closing_, window) == closing_.end()) closing_.push_back(window);
}

// The id is copied before the reset. The window is not put on the closing list here;
// begin_close_active does both, which keeps is_output true for it until the toolkit reports it
// closed.
std::optional<WindowId> OutputWindowLifecycle::retire_active() {
    const auto id = active_id();
    active_.reset();
    return id;
}

std::optional<WindowId> OutputWindowLifecycle::begin_close_active() {
    const auto id = retire_active();
    if (id) track_closing(*id);
    return id;
}

// The active window itself stays, as does its generation number; with the confirmation gone, a
// late event for that generation is rejected.
void OutputWindowLifecycle::cancel_pending_work() {
    pending_.reset();
    if (active_) {
        active_->placement.cancel();
        active_->render_confirmation.reset();
    }
}

void OutputWindowLifecycle::retire_render_feedback() {
    if (active_) active_->render_confirmation.reset();
}

bool OutputWindowLifecycle::closed(WindowId window) {
    // Erasing comes before the active check so that a window which was merely closing is forgotten
    // too, although the result is then false and the pending open survives. Closing the active
    // window drops the pending open as well.
    std::erase(closing_, window);
    if (active_id() != window) return false;
    active_.reset();
    pending_.reset();
    return true;
}

std::optional<uint64_t> OutputWindowLifecycle::arm_render_feedback(WindowId window,
                                                                   base::Instant now) {
    const uint64_t generation = render::program::next_output_render_feedback_generation();
    if (!active_ || active_->window != window || active_->render_confirmation ||
        active_->placement.display_state() == OutputWindowDisplayState::Hidden) {
        VLOG_ERROR(kTarget, "Active output window {} could not arm renderer feedback", window);
        return std::nullopt;
    }
    auto feedback = render::program::OutputRenderFeedback::armed(generation);
    // This must precede the move into the confirmation below, after which the local feedback is no
    // longer usable.
    render::program::observe_presents(feedback);
    active_->render_generation = generation;
    active_->render_confirmation = OutputRenderConfirmation{std::move(feedback), now};
    return generation;
}

bool OutputWindowLifecycle::confirm_presented(uint64_t generation) {
    if (!active_ || !active_->render_confirmation || active_->render_generation != generation)
        return false;
    // Returning before the exchange keeps the wait open: frames presented while the exact monitor
    // is not covered do not use up the one confirmation.
    if (active_->exact && !active_->exact->covered) return false;
    // Taking the start time out makes the second call for the same generation return false. The
    // confirmation object remains, so the window still counts as armed until it is retired.
    return std::exchange(active_->render_confirmation->awaiting_present_since, std::nullopt)
        .has_value();
}

std::string sync_standalone_output_status(bool enabled,
                                          std::span<const OutputMonitorOption> options,
                                          std::optional<std::string_view> saved_selection,
                                          std::optional<std::string_view> active_monitor,
                                          std::optional<OutputPresentPolicy> applied,
                                          OutputPresentPolicy selected) {
    const auto target = standalone_output_target_from_parts(options, saved_selection);
    // The active monitor is resolved to an option so that its id can be compared with the
    // target's; it stays null when no monitor is given.
    const OutputMonitorOption* active =
        active_monitor ? selected_output_monitor_option(options, *active_monitor) : nullptr;
    std::string line;
    if (enabled) {
        if (!target) {
            line =
                "Output preview enabled — no output display detected, showing on default position";
        } else if (active && active->id != target->monitor_id) {
            // Reached when the window sits on a different monitor than the target. The line names
            // where it is now, and the target's label appears just when the target is the real
            // selection.
            line = target->fallback
                       ? fmt::format(
                             "Output preview active on {} — selected display unavailable; reopen "
                             "to apply",
                             active->label)
                       : fmt::format("Output preview active on {} — selected {} applies on reopen",
                                     active->label, target->label);
        } else {
            line = target->fallback
                       ? fmt::format("Output preview enabled on {} — selected display unavailable",
                                     target->label)
                       : fmt::format("Output preview enabled on {}", target->label);
        }
        // The suffix wraps whichever enabled line was chosen. With LowLatency applied and Smooth
        // selected it adds "present Low latency now — Smooth applies on reopen".
        if (applied && *applied != selected) {
            line = fmt::format("{} — present {} now — {} applies on reopen", line,
                               output_present_policy_label(*applied),
                               output_present_policy_label(selected));
        }
        return line;
    }
    if (!target) return "Output preview unavailable — no output display detected";
    return target->fallback
               ? fmt::format(
                     "Output preview disabled — selected display unavailable; available on {}",
                     target->label)
               : fmt::format("Output preview disabled — available on {}", target->label);
}

std::string standalone_output_closed_status(const std::optional<StandaloneOutputTarget>& target) {
    if (!target) return "Output window closed — no output display detected";
    return target->fallback
               ? fmt::format("Output window closed — selected display unavailable; available on {}",
                             target->label)
               : fmt::format("Output window closed — available on {}", target->label);
}

std::string output_window_target_status_for_target(
    const std::optional<StandaloneOutputTarget>& target, std::string_view verb) {
    if (!target) return "Standalone output window unavailable — no output display detected";
    // Exactly "open" selects wording about what is being shown; another verb, such as "reopening",
    // is inserted into the line as given.
    if (verb == "open") {
        return target->fallback
                   ? fmt::format(
                         "Standalone output window open on {} — selected display unavailable; "
                         "showing "
                         "fallback composited output",
                         target->label)
                   : fmt::format("Standalone output window open on {} — showing composited output",
                                 target->label);
    }
    return target->fallback ? fmt::format(
                                  "Standalone output window {} — selected display unavailable; "
                                  "fallback display available "
                                  "on {}",
                                  verb, target->label)
                            : fmt::format("Standalone output window {} — requested display {}",
                                          verb, target->label);
}

}  // namespace vantrel::ui::output
