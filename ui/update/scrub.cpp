/*
 * Turns position-bar drags into a limited flow of decoder seeks and keeps the shown position
 * steady meanwhile. A scrub move either resolves to a dispatch now or leaves its target waiting in
 * shell.launch_schedule, where a later Tick or the layer's release picks it up. The same schedule
 * holds a display session per layer, which apply_recent_scrub_display_overrides advances against
 * the position the layer reports and then copies into the deck transports. A session that began
 * while the layer was playing is held, and its release or time-out starts the decoder again. The
 * time is passed in as now throughout, so callers should use one clock.
 */
#include "ui/update/scrub.h"

#include <cstdlib>

#include "base/log.h"
#include "base/perf/perf.h"
#include "core/app/launch_schedule.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::update {

namespace app = core::app;
namespace perf = base::perf;
using base::LayerIndex;

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_ui::ui::iced_shell_message_update_runtime_actions";

// The steps add up rather than exclude each other: a delta of 300 ms records the 50, 100 and 250
// ms events, and one of exactly 50 ms already counts for the first.
void record_delta_thresholds(base::Duration delta) {
    if (delta >= base::Duration::from_millis(50))
        perf::record_event("shell.scrub_display.target_delta.over_50ms");
    if (delta >= base::Duration::from_millis(100))
        perf::record_event("shell.scrub_display.target_delta.over_100ms");
    if (delta >= base::Duration::from_millis(250))
        perf::record_event("shell.scrub_display.target_delta.over_250ms");
    if (delta >= base::Duration::from_millis(500))
        perf::record_event("shell.scrub_display.target_delta.over_500ms");
}

// The same difference is recorded twice, as a duration under the outcome's own name and through
// the threshold events shared by the three outcomes.
void record_display_decision(const app::ScrubDisplayDecision& decision) {
    if (!perf::enabled()) return;
    using Kind = app::ScrubDisplayDecision::Kind;
    switch (decision.kind) {
        case Kind::OverrideApplied:
            perf::record_event("shell.scrub_display.override_applied");
            perf::record_duration("shell.scrub_display.applied.target_delta", decision.difference);
            break;
        case Kind::ClearedLanded:
            perf::record_event("shell.scrub_display.cleared_landed");
            perf::record_duration("shell.scrub_display.landed.target_delta", decision.difference);
            break;
        case Kind::ClearedTimeout:
            perf::record_event("shell.scrub_display.cleared_timeout");
            perf::record_duration("shell.scrub_display.timeout.target_delta", decision.difference);
            break;
    }
    record_delta_thresholds(decision.difference);
}

// Worked out again on each call, because renderer_bc_textures belongs to the shell and the result
// in Auto mode depends on it.
base::Duration shell_scrub_interval(const shell::IcedShell& shell) {
    return scrub_dispatch_min_interval(configured_scrub_dispatch_override(),
                                       base::native_hap_mode(),
                                       shell.interaction.renderer_bc_textures);
}

// Gives nullopt both for a layer without a UI state and for one whose position is not known, so
// callers handle the two alike.
std::optional<base::Duration> reported_position(const shell::IcedShell& shell, LayerIndex layer) {
    return layer.get() < shell.ui.layers.size() ? shell.ui.layers[layer.get()].position
                                                : std::nullopt;
}

ScrubMessageResolution scrub_move(shell::IcedShell& shell, const app::action::ScrubLayer& scrub,
                                  base::Instant now) {
    const LayerIndex layer = scrub.layer;
    // Must come before the playing flag is read, since that line indexes the model's layers
    // without a bounds check.
    if (!shell_has_scrub_layer(shell, layer)) return ScrubMessageResolution::drop();
    // Decided by the layer's state flag, never by the transport's display texts.
    const bool playing = shell.model.layers[layer.get()].playing;
    // The intent is recorded before the rate limit is consulted, so a move that ends up deferred
    // still updates the display session. The playing flag passed here is what later makes the
    // session a held one.
    const auto intent = shell.launch_schedule.record_scrub_intent(
        layer, scrub.position, reported_position(shell, layer), playing, now);
    // A target already reached affects just the perf records; the move still goes on to the
    // dispatch decision below.
    if (intent.already_landed) {
        perf::record_event("shell.scrub_display.no_op_at_current_pts");
    } else {
        if (intent.since_previous)
            perf::record_duration("shell.scrub_display.intent_interval", *intent.since_previous);
        if (intent.jump) perf::record_duration("shell.scrub_display.intent_step", *intent.jump);
    }
    // Set ahead of the dispatch call so that the decision uses the current interval, not the one
    // left by an earlier message.
    shell.launch_schedule.set_scrub_interval(shell_scrub_interval(shell));
    if (shell.launch_schedule.dispatch_scrub_or_defer(layer, scrub.position, now))
        return ScrubMessageResolution::replace(layer, scrub.position);
    perf::record_event("transport.scrub.deferred");
    return ScrubMessageResolution::drop();
}

// Hands out at most one target per call, because a message can be replaced by just one other.
// Lower layers go first: with layers 0 and 1 both due, this Tick carries layer 0 and layer 1 waits
// for the next one.
ScrubMessageResolution flush_pending_scrub(shell::IcedShell& shell, base::Instant now) {
    auto& schedule = shell.launch_schedule;
    const size_t len = schedule.scrub_tracking_len();
    schedule.set_scrub_interval(shell_scrub_interval(shell));
    for (size_t i = 0; i < len; ++i) {
        const LayerIndex layer(i);
        if (!shell_has_scrub_layer(shell, layer)) {
            // A layer that has gone or turned live must not keep a waiting target, or it could
            // reach whatever occupies that index later.
            schedule.discard_stale_scrub(layer);
            continue;
        }
        if (auto target = schedule.take_due_scrub(layer, now)) {
            perf::record_event("transport.scrub.flush_pending");
            return ScrubMessageResolution::replace(layer, *target);
        }
    }
    // With nothing due the Tick goes on as itself.
    return ScrubMessageResolution::pass_through();
}

void finalize_scrub_layer_release(shell::IcedShell& shell, LayerIndex layer, base::Instant now) {
    if (!shell_has_scrub_layer(shell, layer)) return;
    auto& schedule = shell.launch_schedule;
    const auto* session = schedule.scrub_display(layer);
    // Copied to a bool before release_scrub, which clears a held session; reading it through the
    // pointer afterwards would lose the reason to resume.
    const bool held = session && session->hold;
    // Covers the layer, notes the release as its last dispatch when a target
    // was pending, and clears a held display session.
    const auto target = schedule.release_scrub(layer, now);
    if (target) {
        perf::record_event("transport.scrub.release_flush_pending");
        if (auto* state = shell.standalone ? shell.standalone->layer_state(layer) : nullptr;
            state && state->installed) {
            // This seek goes straight to the decoder, past the rate limit and the message cycle. A
            // failure is logged and does not stop the resume below.
            if (auto r = state->installed->decoder.seek_async(*target, false); !r)
                VLOG_WARN(LOG_TARGET,
                          "Failed to flush pending scrub target on release for layer {}: {}",
                          layer.display_number(), r.error().message());
        }
    }
    // Resuming comes after the seek, so the decoder is asked for the final target before it is
    // told to play.
    if (held) {
        perf::record_event("shell.scrub_hold.release_resume");
        resume_playback_after_scrub_hold(shell, layer, now);
    }
}

}  // namespace

// Meaningful for Kind::Replace; for the other kinds layer and target hold their defaults.
values::IcedMessage ScrubMessageResolution::replacement() const {
    return values::message::Dispatch{app::action::ScrubLayer{layer, target}};
}

std::optional<base::Duration> explicit_scrub_dispatch_interval(
    std::optional<std::string_view> text) {
    return app::parse_scrub_interval_override(text);
}

std::optional<base::Duration> configured_scrub_dispatch_override() {
    static const std::optional<base::Duration> configured = [] {
        // An unset variable gives a null pointer, which must become nullopt because a string_view
        // cannot be built from null.
        const char* value = std::getenv("VANTREL_SCRUB_INTERVAL_MS");
        return explicit_scrub_dispatch_interval(value ? std::optional<std::string_view>(value)
                                                      : std::nullopt);
    }();
    return configured;
}

// Forced counts as native whatever the renderer offers, Auto needs its BC textures, and Disabled
// never counts. With nothing configured native gives 33 ms and the rest 50 ms, while a configured
// 20 ms wins in either case.
base::Duration scrub_dispatch_min_interval(std::optional<base::Duration> configured,
                                           base::NativeHapMode mode, bool renderer_bc_textures) {
    const bool native_hap = mode == base::NativeHapMode::Forced ||
                            (mode == base::NativeHapMode::Auto && renderer_bc_textures);
    return app::scrub_dispatch_interval(configured, native_hap);
}

// Checks the model and the UI list separately, as callers go on to index both with the same
// number.
bool shell_has_scrub_layer(const shell::IcedShell& shell, LayerIndex layer) {
    const auto* model_layer = shell.model.layer(layer);
    return model_layer && !model_layer->is_live() && layer.get() < shell.ui.layers.size();
}

// Not a pure query: it records intents, takes waiting targets and, on a release, drives the
// decoder. Call it once per message.
ScrubMessageResolution scrub_message_resolution_plan(shell::IcedShell& shell,
                                                     const values::IcedMessage& message,
                                                     base::Instant now) {
    if (const auto* dispatch = std::get_if<values::message::Dispatch>(&message)) {
        if (const auto* scrub = std::get_if<app::action::ScrubLayer>(&dispatch->action))
            return scrub_move(shell, *scrub, now);
        return ScrubMessageResolution::pass_through();
    }
    if (std::holds_alternative<values::message::Tick>(message))
        return flush_pending_scrub(shell, now);
    if (const auto* release = std::get_if<values::message::ScrubLayerReleased>(&message)) {
        // The release is carried out in full here, which is why the message is then dropped.
        finalize_scrub_layer_release(shell, release->layer, now);
        return ScrubMessageResolution::drop();
    }
    return ScrubMessageResolution::pass_through();
}

void apply_recent_scrub_display_overrides(shell::IcedShell& shell, base::Instant now) {
    auto& schedule = shell.launch_schedule;
    const size_t n =
        std::min(shell.prototype.deck_transports.size(), schedule.scrub_tracking_len());
    for (size_t i = 0; i < n; ++i) {
        const LayerIndex layer(i);
        if (!shell_has_scrub_layer(shell, layer)) {
            schedule.discard_stale_scrub(layer);
            continue;
        }
        auto* session = schedule.scrub_display(layer);
        if (!session) continue;
        // Read before advance_scrub_display, which may clear the session it is given.
        const bool held = session->hold;
        const auto decision =
            app::advance_scrub_display(*session, reported_position(shell, layer), now);
        if (!decision) continue;
        record_display_decision(*decision);
        using Kind = app::ScrubDisplayDecision::Kind;
        // The transport may be paused for the drag, so the model is set back to playing while a
        // held override is applied, and the user's intent stays visible.
        if (decision->kind == Kind::OverrideApplied && held) shell.model.layers[i].playing = true;
        // The release normally resumes playback; when the target is not reached in time, this does
        // it instead.
        if (decision->kind == Kind::ClearedTimeout && held)
            resume_playback_after_scrub_hold(shell, layer, now);
    }
    // Each transport shows its override target while one is applied.
    for (size_t i = 0; i < shell.prototype.deck_transports.size(); ++i) {
        // Looked up again after the first loop, so a target cleared there no longer replaces the
        // transport's position.
        const auto* session = schedule.scrub_display(LayerIndex(i));
        if (session && session->target)
            shell.prototype.deck_transports[i].scrub_position_seconds =
                session->target->as_secs_f64();
    }
}

// Gives the earliest deadline over the scrubbed layers, or nullopt when no session has one. A
// session that times out at 1000 ms yields 1000 ms plus 1 ns: waking at exactly 1000 ms would find
// the override still applied and change nothing.
std::optional<base::Instant> scrub_display_deadline(const shell::IcedShell& shell) {
    std::optional<base::Instant> best;
    for (size_t i = 0; i < shell.launch_schedule.scrub_tracking_len(); ++i) {
        const LayerIndex layer(i);
        if (!shell_has_scrub_layer(shell, layer)) continue;
        const auto* held = shell.launch_schedule.scrub_display(layer);
        if (!held) continue;
        app::ScrubDisplaySession session = *held;  // landing is observed on a copy
        auto due = app::display_deadline(session, reported_position(shell, layer));
        if (!due) continue;
        // The time-out clears only once more than its second has passed.
        if (session.hold_duration() == app::SCRUB_TIMEOUT) *due += base::Duration::from_nanos(1);
        if (!best || *due < *best) best = due;
    }
    return best;
}

void resume_playback_after_scrub_hold(shell::IcedShell& shell, LayerIndex layer,
                                      base::Instant now) {
    auto* state = shell.standalone ? shell.standalone->layer_state(layer) : nullptr;
    // Without an installed decoder there is nothing to resume, and the model is left as it is.
    if (!state || !state->installed) return;
    if (auto r = state->installed->decoder.play(); !r) {
        VLOG_WARN(LOG_TARGET, "Failed to resume playback after scrub hold for layer {}: {}",
                  layer.display_number(), r.error().message());
        return;
    }
    perf::record_event("shell.scrub_hold.resumed_playback");
    // Runs after play() has succeeded; on failure the early return skips it.
    shell.standalone->sync_layer_at(layer, shell.model, shell.ui, now);
}

}  // namespace vantrel::ui::update
