/*
 * Issues tokens for monitor enumerations and decides what their results mean for a live output.
 * begin refuses while a token is active, supersede replaces it, and complete accepts only the
 * token still active, so a superseded result is turned away. Monitor lists go through discovered,
 * where a first miss hides the window at most and a second in a row switches the output off; a hit
 * between them starts the count again.
 */
#include "ui/runtime/output_rediscovery.h"

namespace vantrel::ui::runtime {

uint64_t OutputMonitorRediscovery::next() {
    ++counter_;
    // Zero is skipped on wraparound: after the largest uint64_t value the next token is 1.
    if (counter_ == 0) counter_ = 1;
    return counter_;
}

std::optional<uint64_t> OutputMonitorRediscovery::begin() {
    if (active_) return std::nullopt;
    active_ = next();
    return active_;
}

uint64_t OutputMonitorRediscovery::supersede() {
    active_ = next();
    return *active_;
}

bool OutputMonitorRediscovery::complete(uint64_t token) {
    if (active_ != token) return false;
    active_.reset();
    return true;
}

bool output_enumeration_retains_live_output(std::span<const OutputMonitorOption> options,
                                            const std::optional<std::string>& active_target) {
    // An empty list is a loss even without an active target; with monitors listed, having no
    // target counts as retained.
    if (options.empty()) return false;
    return !active_target || selected_output_monitor_option(options, *active_target) != nullptr;
}

DisplayLossDecision OutputDisplayLoss::discovered(std::span<const OutputMonitorOption> options,
                                                  const std::optional<std::string>& active_target,
                                                  OutputWindowDisplayState* state) {
    if (output_enumeration_retains_live_output(options, active_target)) {
        strikes_ = 0;
        if (!state) return {};
        const bool was_hidden = *state == OutputWindowDisplayState::Hidden;
        *state = OutputWindowDisplayState::Shown;
        return {was_hidden ? DisplayLossAction::ReturnFromHidden : DisplayLossAction::None, {}};
    }
    const bool first = strikes_ == 0;
    strike();
    if (first) {
        // Only a moved window with a known target is hidden on the first miss; otherwise the
        // caller gets no action.
        if (!active_target || !state || *state != OutputWindowDisplayState::Moved) return {};
        *state = OutputWindowDisplayState::Hidden;
        return {DisplayLossAction::HideWindow, OUTPUT_HIDDEN_CHECKING};
    }
    strikes_ = 0;
    return {DisplayLossAction::SwitchOff, options.empty() ? OUTPUT_LOST_NO_DISPLAY : OUTPUT_LOST_DISCONNECTED};
}

bool OutputMonitorSelector::matches(std::string_view id) const {
    return kind == Kind::ExactId ? id == text : output_monitor_name_from_id(id) == text;
}

std::optional<std::string> resolve_exact_target(const OutputMonitorSelector& selector,
                                                std::span<const OutputMonitorInfo> monitors) {
    std::optional<std::string> found;
    for (const auto& m : monitors) {
        if (!selector.matches(m.id)) continue;
        // A second match makes the selector ambiguous, so two monitors sharing a name resolve to
        // nothing rather than to the first.
        if (found) return std::nullopt;
        found = m.id;
    }
    return found;
}

}  // namespace vantrel::ui::runtime
