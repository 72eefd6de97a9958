/*
 * Runs the work that follows a message: an optional runtime sync, a rebuild chosen by scope, a
 * geometry check, the telemetry refresh, then timing and a rate-limited warning. The scope is
 * turned into a set of panel flags, and each flagged panel is refreshed from one shared set of
 * view inputs. Full and VideoTick take their own paths, because they also poll media work and time
 * each step. All paths write into the shell's prototype state, so media updates and the runtime
 * sync have to come before the panels are built.
 */
#include "ui/update/post_cycle.h"

#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/perf/perf.h"
#include "ui/shell/shell.h"
#include "ui/update/due_work.h"

namespace vantrel::ui::update {

namespace perf = base::perf;
using Scope = ShellRebuildScope;
using Kind = ShellMessagePostCycleKind;

namespace {

constexpr std::string_view SLOW_LOG_TARGET =
    "vantrel_ui::ui::iced_shell_message_update_runtime_actions::cycle_bridge_runtime_actions";

struct FamilyKeys {
    std::string_view family, total, runtime_sync, rebuild;
};
// The compiler joins adjacent string literals, so "top" yields "shell.post.top.total" and its
// siblings with no run-time formatting. The argument must therefore be a literal, and the
// resulting views stay valid for the whole program.
#define VANTREL_POST_KEYS(f) \
    { f, "shell.post." f ".total", "shell.post." f ".runtime_sync", "shell.post." f ".rebuild" }
constexpr std::array<FamilyKeys, 16> FAMILY_KEYS{{
    VANTREL_POST_KEYS("video"),
    VANTREL_POST_KEYS("launch"),
    VANTREL_POST_KEYS("full"),
    VANTREL_POST_KEYS("noop"),
    VANTREL_POST_KEYS("top"),
    VANTREL_POST_KEYS("target"),
    VANTREL_POST_KEYS("browser_input"),
    VANTREL_POST_KEYS("runtime"),
    VANTREL_POST_KEYS("transport"),
    VANTREL_POST_KEYS("crossfader"),
    VANTREL_POST_KEYS("mixfx"),
    VANTREL_POST_KEYS("routing"),
    VANTREL_POST_KEYS("output_override"),
    VANTREL_POST_KEYS("clips"),
    VANTREL_POST_KEYS("geometry"),
    VANTREL_POST_KEYS("rebuild"),
}};
#undef VANTREL_POST_KEYS

// A linear search over the sixteen entries. A family with no entry is counted under the last one,
// so "rebuild" has to stay at the end of the table.
const FamilyKeys& keys_for(std::string_view family) {
    for (const auto& k : FAMILY_KEYS)
        if (k.family == family) return k;
    return FAMILY_KEYS.back();
}

ShellPanelSet transport_panels() {
    ShellPanelSet p;
    p.deck_transports = p.deck_mix_fx = p.deck_previews = p.clip_slots = true;
    return p;
}
ShellPanelSet clip_bank_panels() {
    ShellPanelSet p;
    p.media_browser = p.clip_launch_modes = p.clip_slots = true;
    return p;
}
ShellPanelSet all_panels() {
    ShellPanelSet p;
    p.top_bar = p.crossfader = p.media_browser = p.sidebar = p.preset_controls = p.deck_transports =
        p.deck_mix_fx = p.deck_transforms = p.deck_warps = p.deck_previews = p.clip_launch_modes =
            p.clip_slots = true;
    return p;
}

// Each panel of the set from its own builder; every other panel keeps its
// record, so views keyed on unchanged panels see no change.
void rebuild_panels(shell::IcedShell& shell, const ShellPanelSet& set) {
    // An empty set, as for Scope::None, returns before the view inputs are built, so it costs
    // nothing.
    if (!set.any()) return;
    // Built once and shared, so the refreshed panels agree with each other. The preset controls
    // are the exception and read the shell's ui directly.
    const auto in = shell.view_model_inputs(shell.display_dt);
    auto& state = shell.prototype;
    if (set.top_bar) state.refresh_top_bar(in);
    if (set.crossfader) state.refresh_crossfader(in);
    if (set.media_browser) state.refresh_media_browser(in);
    if (set.sidebar) state.refresh_sidebar(in);
    if (set.preset_controls) state.refresh_preset_controls(shell.ui);
    if (set.deck_transports) state.refresh_deck_transports(in);
    if (set.deck_mix_fx) state.refresh_deck_mix_fx(in);
    if (set.deck_transforms) state.refresh_deck_transforms(in);
    if (set.deck_warps) state.refresh_deck_warps(in);
    if (set.deck_previews) state.refresh_deck_previews(in);
    if (set.clip_launch_modes) state.refresh_clip_launch_modes(in);
    if (set.clip_slots) state.refresh_clip_slots(in);
}

void sync_runtime_with_model(shell::IcedShell& shell, base::Instant now) {
    // A shell without a standalone runtime has nothing to synchronise, and callers need not check
    // for it.
    if (!shell.standalone) return;
    shell.standalone->sync_all_at(shell.model, shell.ui, now);
}

// The preparation jobs' progress and outcomes, before the views are rebuilt.
bool apply_media_prep_updates_at(shell::IcedShell& shell, base::Instant now) {
    return shell.media_prep.poll_updates(shell.ui, now);
}

// Runs the step once and records the time since just before it under the key. If the step throws,
// nothing is recorded.
template <class F>
void timed_step(std::string_view key, F&& step) {
    const auto t = perf::metric_now();
    std::forward<F>(step)();
    perf::record_metric_since(key, t);
}

// Only the panels that move with playback, each from its own builder; the media
// browser only when thumbnails or preparation changed.
void rebuild_video_tick_scope(shell::IcedShell& shell, base::Instant now) {
    // The two polls are separate statements so that both run on every tick. Joining them with ||
    // would skip the thumbnails whenever preparation had news.
    const bool prep = apply_media_prep_updates_at(shell, now);
    const bool thumbnails = shell::apply_shell_media_updates_at(shell, now);
    timed_step("shell.video_tick.refresh_tempo",
               [&] { shell.beat_of_bar = shell::refresh_tempo(shell.model, shell.tempo, now); });
    // Optional only because the inputs are constructed inside the timed lambda. That step must
    // stay ahead of the refreshes below, which dereference it without a check.
    std::optional<view_model::ViewModelInputs> in;
    timed_step("shell.video_tick.view_context",
               [&] { in.emplace(shell.view_model_inputs(shell.display_dt)); });
    auto& state = shell.prototype;
    timed_step("shell.video_tick.top_bar", [&] { state.refresh_top_bar(*in); });
    timed_step("shell.video_tick.deck_transports", [&] { state.refresh_deck_transports(*in); });
    timed_step("shell.video_tick.deck_previews", [&] { state.refresh_deck_previews(*in); });
    if (thumbnails || prep)
        timed_step("shell.video_tick.media_browser", [&] { state.refresh_media_browser(*in); });
    timed_step("shell.video_tick.clip_slots", [&] { state.refresh_clip_slots(*in); });
    timed_step("shell.video_tick.crossfader_state", [&] { state.refresh_crossfader(*in); });
    // Changed thumbnails call for the wider image sync. Without them the tick gets by with the
    // preview images, which keeps the common frame cheaper.
    timed_step("shell.video_tick.sync_runtime_images", [&] {
        if (thumbnails)
            shell.sync_runtime_images();
        else
            shell.sync_runtime_preview_images();
    });
}

// Tells whether the transform panels still show the source dimensions held by the model. Only the
// indices both lists have are compared: with 2 panels and 4 layers, layers 2 and 3 are ignored,
// and an empty list counts as fitted.
bool deck_geometry_fitted_to_sources(const shell::IcedShell& shell) {
    const auto& panels = shell.prototype.deck_transforms;
    const size_t n = std::min(panels.size(), shell.model.layers.size());
    for (size_t i = 0; i < n; ++i)
        if (panels[i].source_dimensions != shell.model.layers[i].source_dimensions) return false;
    return true;
}

void rebuild_scope(shell::IcedShell& shell, base::Instant now, Kind kind, Scope scope) {
    switch (scope) {
        case Scope::Full:
            // For FullSyncAndRebuild the caller has already synchronised before coming here.
            // Dropping this condition would run the sync twice in one cycle.
            if (kind != Kind::FullSyncAndRebuild) sync_runtime_with_model(shell, now);
            rebuild_shell_with_media_updates_at(shell, now);
            shell.sync_runtime_images();
            return;
        case Scope::VideoTick:
            rebuild_video_tick_scope(shell, now);
            return;
        // Scope::None also arrives here. Its set is empty, so neither a panel nor an image is
        // touched.
        default: {
            const ShellPanelSet panels = shell_rebuild_scope_panels(scope);
            rebuild_panels(shell, panels);
            // The wider sync takes precedence. Transport, for example, flags both clip_slots and
            // deck_previews and runs only the first branch.
            if (panels.media_browser || panels.clip_slots)
                shell.sync_runtime_images();
            else if (panels.deck_previews)
                shell.sync_runtime_preview_images();
            return;
        }
    }
}

}  // namespace

// The stored time moves only when a call is admitted, so refused calls don't postpone the next
// line. With one second spacing, calls at 0, 600 and 1200 ms give true, false, true, because 1200
// is measured from 0 and not from 600.
bool LogRateGate::admit(base::Instant now) {
    // Held across the check and the update, so two threads cannot both be admitted for the same
    // interval.
    std::lock_guard lock(mutex_);
    if (last_ && (now < *last_ || now.saturating_duration_since(*last_) < spacing_)) return false;
    last_ = now;
    return true;
}

// The function-local static is created on first use and shared by every caller. It is separate
// from the broad rebuild gate, so a line admitted by one does not silence the other.
LogRateGate& slow_post_cycle_log_gate() {
    static LogRateGate gate;
    return gate;
}

LogRateGate& broad_rebuild_log_gate() {
    static LogRateGate gate;
    return gate;
}

std::optional<base::Duration> slow_post_cycle_threshold(Scope scope) {
    switch (scope) {
        case Scope::Full:
            return base::Duration::from_millis(50);
        case Scope::VideoTick:
            return base::Duration::from_millis(16);
        case Scope::None:
            return std::nullopt;
        default:
            return base::Duration::from_millis(33);
    }
}

bool ShellPanelSet::any() const {
    return top_bar || crossfader || media_browser || sidebar || preset_controls ||
           deck_transports || deck_mix_fx || deck_transforms || deck_warps || deck_previews ||
           clip_launch_modes || clip_slots;
}

// Full and VideoTick are listed here too, but rebuild_scope handles them in their own branches
// without consulting these sets. A panel added to the video tick therefore has to be added in both
// places.
ShellPanelSet shell_rebuild_scope_panels(Scope scope) {
    ShellPanelSet p;
    switch (scope) {
        case Scope::Full:
            return all_panels();
        case Scope::TopBar:
            p.top_bar = true;
            break;
        case Scope::SelectedTarget:
            p.top_bar = p.crossfader = p.media_browser = p.deck_transports = p.deck_mix_fx =
                p.deck_transforms = p.deck_warps = p.deck_previews = true;
            break;
        case Scope::MediaBrowserControls:
            p.media_browser = true;
            break;
        case Scope::RuntimeSidebar:
            p.top_bar = p.sidebar = p.preset_controls = true;
            break;
        case Scope::Transport:
            return transport_panels();
        case Scope::Crossfader:
            p.crossfader = true;
            break;
        case Scope::MixFxAndCrossfader:
            p.deck_mix_fx = p.crossfader = true;
            break;
        case Scope::TransportAndCrossfader:
            p = transport_panels();
            p.crossfader = true;
            break;
        case Scope::TopBarAndCrossfader:
            p.top_bar = p.crossfader = true;
            break;
        case Scope::ClipBank:
            return clip_bank_panels();
        // The union of the transport and clip bank sets plus three more panels. The flags are
        // copied one at a time because assigning the bank set whole would clear the transport
        // flags; clip_slots is already set by the transport set. A new flag in clip_bank_panels
        // needs a matching line here.
        case Scope::ClipLaunch: {
            p = transport_panels();
            const auto bank = clip_bank_panels();
            p.media_browser = bank.media_browser;
            p.clip_launch_modes = bank.clip_launch_modes;
            p.crossfader = p.deck_warps = p.sidebar = true;
            break;
        }
        case Scope::DeckGeometry:
            p.deck_transforms = p.deck_warps = true;
            break;
        case Scope::TopBarAndDeckGeometry:
            p.top_bar = p.deck_transforms = p.deck_warps = true;
            break;
        // The media browser is left out because the tick refreshes it only when thumbnails or
        // preparation changed.
        case Scope::VideoTick:
            p.top_bar = p.deck_transports = p.deck_previews = p.clip_slots = p.crossfader = true;
            break;
        case Scope::None:
            break;
    }
    return p;
}

base::Duration shell_present_cadence(const shell::IcedShell& shell) {
    const float dt = shell.display_dt;
    // NaN and infinity are caught by isfinite, zero and negative values by the comparison, and all
    // of them give a zero duration. A usable value is taken as seconds, so 0.02 becomes about 20
    // ms.
    if (!std::isfinite(dt) || dt <= 0.0f) return base::Duration::zero();
    return base::Duration::from_secs_f64_saturating(static_cast<double>(dt));
}

// Unlike the video tick, this ignores the results of both polls, since every panel is rebuilt
// whatever they report.
void rebuild_shell_with_media_updates_at(shell::IcedShell& shell, base::Instant now) {
    (void)apply_media_prep_updates_at(shell, now);
    (void)shell::apply_shell_media_updates_at(shell, now);
    // The same steps as `rebuild_prototype_state`, each timed on its own.
    auto t = perf::metric_now();
    shell.beat_of_bar = shell::refresh_tempo(shell.model, shell.tempo, now);
    perf::record_metric_since("shell.rebuild.full.refresh_tempo", t);
    t = perf::metric_now();
    const auto in = shell.view_model_inputs(shell.display_dt);
    perf::record_metric_since("shell.rebuild.full.view_context", t);
    t = perf::metric_now();
    // Needs the selected layer from the inputs, so it comes after them. The finished state is then
    // moved into the full refresh, and building it separately lets it be timed on its own.
    auto crossfader = view_model::IcedCrossfaderState::from_runtime_with_context(
        shell.model, shell.ui, shell.midi_mappings, in.context.selected_layer);
    perf::record_metric_since("shell.rebuild.full.crossfader", t);
    t = perf::metric_now();
    shell.prototype.refresh_all_with_crossfader(in, std::move(crossfader));
    perf::record_metric_since("shell.rebuild.full.build_state", t);
}

void rebuild_shell_runtime_sidebar_scope(shell::IcedShell& shell) {
    rebuild_panels(shell, shell_rebuild_scope_panels(Scope::RuntimeSidebar));
}

// The steps work with the caller's `now`, while durations come from fresh clock readings, because
// `now` does not advance during the call. For FullSyncAndRebuild the pre-message cycle and the
// sync run first, so the panels are built from the state they leave behind.
PostCycleTimings run_shell_post_message_cycle_with_kind_at(shell::IcedShell& shell,
                                                           base::Instant now, Kind kind,
                                                           Scope scope) {
    const base::Instant started = shell::shell_now(shell);
    // Stays zero for the other kinds. When one of them has scope Full, the sync happens inside
    // rebuild_scope and its time is counted as rebuild time.
    base::Duration runtime_sync = base::Duration::zero();
    if (kind == Kind::FullSyncAndRebuild) {
        run_shell_pre_message_cycle_at(shell, now);
        sync_runtime_with_model(shell, now);
        runtime_sync = shell::shell_now(shell).saturating_duration_since(started);
    }
    const base::Instant rebuild_started = shell::shell_now(shell);
    rebuild_scope(shell, now, kind, scope);
    // Checked after the scoped rebuild, which may already have brought the transforms up to date.
    // If a layer's source dimensions changed during, say, a Crossfader cycle, this rebuilds the
    // transform and warp panels as well.
    if (!deck_geometry_fitted_to_sources(shell))
        rebuild_panels(shell, shell_rebuild_scope_panels(Scope::DeckGeometry));
    shell.refresh_operator_telemetry_if_due_at(now);

    const base::Instant ended = shell::shell_now(shell);
    // The end is read after the telemetry refresh, so that time is part of both total and rebuild.
    // A sync of 10 ms followed by 30 ms of other work gives roughly 40, 10 and 30.
    const PostCycleTimings timings{ended.saturating_duration_since(started), runtime_sync,
                                   ended.saturating_duration_since(rebuild_started)};
    if (perf::enabled()) {
        const auto& keys = keys_for(shell_post_cycle_family(kind, scope));
        perf::record_duration(keys.total, timings.total);
        perf::record_duration(keys.runtime_sync, timings.runtime_sync);
        perf::record_duration(keys.rebuild, timings.rebuild);
    }
    const auto threshold = slow_post_cycle_threshold(scope);
    // The gate comes last so that only a slow cycle uses up its one line a second. A Crossfader
    // cycle of exactly 33 ms passes without a warning.
    if (threshold && timings.total > *threshold && slow_post_cycle_log_gate().admit(ended)) {
        VLOG_WARN(SLOW_LOG_TARGET,
                  "Slow shell post-cycle: label={}, kind={}, scope={}, total={}, runtime_sync={}, "
                  "rebuild={}",
                  shell_post_cycle_label(kind, scope), debug_name(kind), debug_name(scope),
                  base::debug_duration(timings.total), base::debug_duration(timings.runtime_sync),
                  base::debug_duration(timings.rebuild));
    }
    return timings;
}

}  // namespace vantrel::ui::update
