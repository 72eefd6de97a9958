/*
 * Turns each new display list into a decision about the live output and formats the matching
 * diagnostic lines. A token gate lets through only the newest discovery's completion. The list is
 * then judged along one of two paths, one for ordinary outputs and one for exact named ones, and
 * both count consecutive misses in OutputDisplayLoss. The decisions are only returned, so the
 * caller has to carry them out.
 */
#include "ui/output/output_rediscovery.h"

#include <fmt/format.h>

namespace vantrel::ui::output {

uint64_t OutputMonitorRediscovery::next() {
    ++counter_;
    // Zero appears only when the counter wraps, and is replaced by 1 so that no token is ever 0.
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
    // An empty optional equals no token, so this also refuses a completion when nothing is
    // pending.
    if (active_ != token) return false;
    active_.reset();
    return true;
}

bool output_enumeration_retains_live_output(std::span<const OutputMonitorOption> options,
                                            const std::optional<std::string>& active_target) {
    if (options.empty()) return false;
    return !active_target || selected_output_monitor_option(options, *active_target) != nullptr;
}

DisplayLossDecision OutputDisplayLoss::discovered(std::span<const OutputMonitorOption> options,
                                                  const std::optional<std::string>& active_target,
                                                  OutputWindowDisplayState* state) {
    if (output_enumeration_retains_live_output(options, active_target)) {
        strikes_ = 0;
        // Without an active window the find still clears the strikes, but there is nothing to
        // bring back.
        if (!state) return {};
        // Read before the state is overwritten below. A Moved window also becomes Shown, but needs
        // no action.
        const bool was_hidden = *state == OutputWindowDisplayState::Hidden;
        *state = OutputWindowDisplayState::Shown;
        return {was_hidden ? DisplayLossAction::ReturnFromHidden : DisplayLossAction::None, {}};
    }
    // Taken before the strike is counted, since afterwards the counter is never 0.
    const bool first = strikes_ == 0;
    strike();
    if (first) {
        // Only a moved window with a known target is hidden on the first miss. In the other cases
        // the strike still counts, so the next miss switches off.
        if (!active_target || !state || *state != OutputWindowDisplayState::Moved) return {};
        *state = OutputWindowDisplayState::Hidden;
        return {DisplayLossAction::HideWindow, OUTPUT_HIDDEN_CHECKING};
    }
    // Starts over after a switch-off, so a later miss counts as a first one again.
    strikes_ = 0;
    return {DisplayLossAction::SwitchOff,
            options.empty() ? OUTPUT_LOST_NO_DISPLAY : OUTPUT_LOST_DISCONNECTED};
}

bool OutputMonitorSelector::matches(std::string_view id) const {
    return kind == Kind::ExactId ? id == text : output_monitor_name_from_id(id) == text;
}

std::optional<std::string> resolve_exact_target(const OutputMonitorSelector& selector,
                                                std::span<const OutputMonitorInfo> monitors) {
    std::optional<std::string> found;
    for (const auto& m : monitors) {
        if (!selector.matches(m.id)) continue;
        // A second match makes the selector ambiguous, and no monitor is preferred by list order.
        if (found) return std::nullopt;
        found = m.id;
    }
    return found;
}

}  // namespace vantrel::ui::output

namespace vantrel::ui::output {

ExactDiscoveryDecision exact_output_discovery(const OutputMonitorSelector& selector,
                                              std::string_view monitor_id,
                                              std::span<const OutputMonitorInfo> monitors,
                                              OutputDisplayLoss& strikes,
                                              OutputWindowDisplayState state) {
    const auto resolved = resolve_exact_target(selector, monitors);
    if (!resolved) {
        const bool missed_before = strikes.strikes() != 0;
        strikes.strike();
        // The strikes are not reset here, unlike in OutputDisplayLoss::discovered, so every
        // further miss keeps waiting until a find clears them. The old id is returned so the
        // caller can tell which display is awaited.
        if (missed_before || state != OutputWindowDisplayState::Shown) {
            return {ExactDiscoveryAction::WaitForDisplay, std::string(monitor_id)};
        }
        return {};
    }
    strikes.clear();
    // Checked before the state, so a changed id retargets even a Hidden or Moved window. With a
    // Name selector, HDMI-1 going from 1920x1080 to 3840x2160 ends up here.
    if (*resolved != monitor_id) return {ExactDiscoveryAction::RetargetAndCover, *resolved};
    if (state != OutputWindowDisplayState::Shown) return {ExactDiscoveryAction::Cover, *resolved};
    return {};
}

std::string discovered_monitors_line(std::span<const OutputMonitorOption> options) {
    std::string entries;
    for (const auto& o : options) {
        if (!entries.empty()) entries += ", ";
        entries += fmt::format("{} [{}]", o.label, o.id);
    }
    return fmt::format("Discovered {} output monitor candidate(s): {}", options.size(), entries);
}

namespace {
std::string_view phase_name(OutputWindowMonitorMeasurePhase phase) {
    switch (phase) {
        case OutputWindowMonitorMeasurePhase::Opened:
            return "Opened";
        case OutputWindowMonitorMeasurePhase::PlacementSubmitted:
            return "PlacementSubmitted";
        case OutputWindowMonitorMeasurePhase::FullscreenRequested:
            return "FullscreenRequested";
    }
    // Reached only for a value outside the listed phases.
    return "Opened";
}
}  // namespace

std::string output_window_monitor_size_line(WindowId window, OutputWindowMonitorMeasurePhase phase,
                                            std::optional<LogicalSize> containing,
                                            const std::optional<std::string>& target) {
    const auto name = phase_name(phase);
    if (!containing) {
        return fmt::format(
            "Retained output window {} monitor-size diagnostic ({}) unavailable; "
            "selected_target={}",
            window, name, target ? *target : std::string("none"));
    }
    const std::string head = fmt::format(
        "Retained output window {} monitor-size diagnostic ({}): "
        "containing_monitor_logical=({:.1f}x{:.1f})",
        window, name, containing->width, containing->height);
    if (!target) return head + ", selected_target=none";
    // The geometry comes from the id text, not from the measured size, so the line shows both side
    // by side for comparison.
    if (const auto g = output_monitor_geometry_from_id(*target)) {
        return fmt::format("{}, selected_target={}, selected_geometry={}x{}@{},{}", head, *target,
                           g->width, g->height, g->x, g->y);
    }
    return fmt::format("{}, selected_target={}, selected_geometry=unavailable", head, *target);
}

}  // namespace vantrel::ui::output
