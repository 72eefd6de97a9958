/*
 * Runs discovery of live inputs off the main thread and folds each answer into the shell's source
 * list. Starting a pass takes a token, which travels with the work and returns in the completion
 * message, where it must equal the pending one before the list or the status is touched. The merge
 * itself is a pure function of the old list and the answer. Both entry functions tell through
 * loop.shown_unchanged whether the views need building again.
 */
#include "ui/effects/live_sources.h"

#include <algorithm>

#include <fmt/format.h>

#include "ui/actions/selection_preview.h"
#include "ui/effects/loop_state.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects {
namespace {

using core::app::LiveInputBackendKind;
using core::app::LiveInputSource;

// An unknown label gives none: its sources are still listed, but when it fails there is no kind by
// which to keep the old ones.
std::optional<LiveInputBackendKind> kind_of_label(std::string_view backend) {
    for (const auto& k : core::app::live_input_kinds()) {
        if (k.label == backend) return k.kind;
    }
    return std::nullopt;
}

void append_once(std::vector<LiveInputSource>& list, const LiveInputSource& s) {
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

// The only camera of the list onto an empty first layer; true when it went there.
bool autostart_camera(shell::IcedShell& shell) {
    std::optional<LiveInputSource> camera;
    size_t cameras = 0;
    for (const auto& s : shell.ui.live_sources) {
        if (s.backend_kind() != LiveInputBackendKind::Camera) continue;
        if (!camera) camera = s;
        ++cameras;
    }
    // A count of one also guarantees that camera holds a value for the dereference below.
    if (cameras != 1 || shell.model.layers.empty()) return false;
    const auto& first = shell.model.layers.front();
    if (first.video_path || first.live_source) return false;
    const core::app::AppAction action =
        core::app::action::LoadLiveInput{base::LayerIndex(0), *camera};
    auto plan = actions::build_preview_selection_runtime_plan(action);
    return plan && actions::apply_selection_preview_runtime_plan(*plan, shell.model, shell.ui);
}

}  // namespace

// Answered backends come first, in the answer's order, then the sources of kinds that sent
// nothing. With SOCK and NDI_A listed and NDI answering NDI_B alone, the result is NDI_B, SOCK.
MergedLiveSources merged_live_sources_after_discovery(
    const std::vector<LiveInputSource>& current,
    const values::LiveSourceDiscoveryOutcome& outcome) {
    MergedLiveSources out;
    if (outcome.degraded_notice) out.notices.push_back(*outcome.degraded_notice);
    std::vector<LiveInputBackendKind> seen;
    auto keep_current = [&](LiveInputBackendKind kind) {
        for (const auto& s : current) {
            if (s.backend_kind() == kind) append_once(out.sources, s);
        }
    };
    for (const auto& b : outcome.backends) {
        const auto kind = kind_of_label(b.backend);
        if (const auto* failure = std::get_if<std::string>(&b.sources)) {
            out.notices.push_back(fmt::format("{}: {}", b.backend, *failure));
            if (kind) keep_current(*kind);
        } else {
            // An empty list is an answer too: nothing is kept, so the backend's former sources
            // drop out.
            for (const auto& s : std::get<0>(b.sources)) append_once(out.sources, s);
        }
        if (kind) seen.push_back(*kind);
    }
    for (const auto& s : current) {
        if (std::find(seen.begin(), seen.end(), s.backend_kind()) == seen.end())
            append_once(out.sources, s);
    }
    return out;
}

StandaloneTaskPlan begin_live_source_discovery(shell::IcedShell& shell, LoopState& loop) {
    // Only the first pass shows that it runs.
    const auto status = shell.ui.live_discovery.status;
    loop.shown_unchanged = true;
    if (!loop.live_source_discovery) return plan::None{};
    auto token = shell.ui.live_discovery.begin_refresh();
    loop.shown_unchanged = status == shell.ui.live_discovery.status;
    if (!token) return plan::None{};
    // The closure gets its own copy of the pass and no reference into loop.
    auto pass = loop.live_source_discovery;
    const uint64_t t = *token;
    return plan::OffExecutor{
        "live-source-discovery",
        [pass, t]() -> values::IcedMessage {
            return values::message::LiveSourceDiscoveryCompleted{pass(), t};
        },
        [t]() -> values::IcedMessage {
            // With no backends in it, the merge keeps the whole list and adds this notice; the
            // token lets it through the pending check.
            values::LiveSourceDiscoveryOutcome lost;
            lost.degraded_notice = "live-source discovery worker dropped its result channel";
            return values::message::LiveSourceDiscoveryCompleted{std::move(lost), t};
        },
        // A pass only reads; the exit need not wait for all of it.
        ExitWait::Bounded};
}

StandaloneTaskPlan apply_live_source_discovery_completed(
    shell::IcedShell& shell, LoopState& loop,
    const values::message::LiveSourceDiscoveryCompleted& done, base::Instant now) {
    auto& discovery = shell.ui.live_discovery;
    loop.shown_unchanged = true;
    if (discovery.request.pending != done.token) return plan::None{};
    loop.live_source_passes_answered = true;
    loop.live_sources_found_only_by_passes = done.outcome.found_only_by_passes;
    auto merged = merged_live_sources_after_discovery(shell.ui.live_sources, done.outcome);
    const auto status = discovery.status;
    discovery.apply_completion(done.token, merged.notices);
    // Vector comparison heeds order, so the same sources in another order count as a change. It
    // has to come before the move below.
    const bool replaced = merged.sources != shell.ui.live_sources;
    // The same list with the same notices, as every pass finds it while
    // nothing is plugged in or out, leaves the window as it is.
    loop.shown_unchanged = !replaced && status == discovery.status;
    if (replaced) shell.ui.live_sources = std::move(merged.sources);
    // Reads the shell's list, so the new one must be in place first. It is tried after each
    // accepted answer, even an unchanged one; its rebuild covers a replaced list too.
    if (loop.camera_autostart && autostart_camera(shell)) {
        loop.shown_unchanged = false;
        loop.autosave.mark_dirty();
        shell.rebuild_from_runtime_at(shell.display_dt, now);
        return plan::None{};
    }
    if (replaced) shell.rebuild_from_runtime_at(shell.display_dt, now);
    return plan::None{};
}

}  // namespace vantrel::ui::effects
