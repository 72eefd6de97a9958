#include "ui/update/quiet_tick.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "ui/shell/shell.h"
#include "ui/update/subscriptions.h"

namespace vantrel::ui::update {

namespace {

// Tick needs whose tick work writes nothing the views read: the MIDI upkeep
// (its status is compared), the OSC feedback (it sends), the autosave and the
// thumbnail cache (they plan writes whose answers come as messages of their own).
constexpr std::array<std::string_view, 4> NEEDS_THAT_SHOW_NOTHING = {"midi", "osc_feedback",
                                                                     "autosave", "thumbnail_cache"};

bool layers_hold_nothing(const shell::IcedShell& shell) {
    for (const auto& m : shell.model.layers)
        if (m.playing || m.video_path || m.live_source) return false;
    for (const auto& u : shell.ui.layers)
        if (u.has_loading_work() || u.clip_fade) return false;
    if (shell.standalone)
        for (const auto& l : shell.standalone->layers())
            if (l.installed || l.pending_open) return false;
    return true;
}

bool nothing_runs(const shell::IcedShell& shell, const effects::LoopState& loop,
                  base::Instant now) {
    if (loop.recovery.is_blocked() || loop.capture || loop.launch_show ||
        loop.clean_exit_requested || shell.chrome.capture_run_active)
        return false;
    if (shell.ui.output.enabled || loop.output.windows.active()) return false;
    if (!layers_hold_nothing(shell)) return false;
    if (standalone_has_moving_playback(shell)) return false;
    const TickNeeds needs = tick_needs(shell, loop, now);
    for (size_t i = 0; i < needs.size(); ++i) {
        if (!needs[i]) continue;
        if (std::find(NEEDS_THAT_SHOW_NOTHING.begin(), NEEDS_THAT_SHOW_NOTHING.end(),
                      TICK_NEED_LABELS[i]) == NEEDS_THAT_SHOW_NOTHING.end())
            return false;
    }
    return true;
}

}  // namespace

bool QuietTickWatch::Seen::operator==(const Seen& o) const {
    return prototype == o.prototype && model == o.model && midi_status == o.midi_status &&
           frame_health == o.frame_health && audio_input_status == o.audio_input_status &&
           audio_analysis == o.audio_analysis && beat_clock.paused_at == o.beat_clock.paused_at &&
           beat_clock.anchor == o.beat_clock.anchor && beat_clock.beat == o.beat_clock.beat &&
           matrix_rows == o.matrix_rows && browser_rows == o.browser_rows &&
           actions_resolved == o.actions_resolved && due_work_fired == o.due_work_fired;
}

QuietTickWatch::Seen QuietTickWatch::seen(const shell::IcedShell& shell) {
    Seen s{.prototype = shell.prototype,
           .model = shell.model,
           .midi_status = shell.ui.midi_status,
           .frame_health = shell.ui.frame_health,
           .audio_input_status = shell.ui.audio_input_status,
           .audio_analysis = shell.ui.audio_analysis,
           .beat_clock = shell.tempo.display_clock(shell.model.bpm),
           .matrix_rows = {},
           .browser_rows = shell.browser_rows ? shell.browser_rows->version() : 0,
           .actions_resolved = shell.actions_resolved,
           .due_work_fired = shell.due_work_fired};
    // Outside a capture run the beat display reads the tempo clock as it
    // draws: the beat index the tick computed and the model's pulse are not
    // shown (with no layer holding media, the pulse modulates nothing).
    s.prototype.top_bar.beat_of_bar = 0;
    s.model.beat_pulse = {};
    // The loop's mode and subscriptions (which a reconnect in flight changes)
    // show only in the lifecycle details and in the Performance Monitor, whose
    // refresh is a tick need: it is closed here.
    if (!shell.chrome.lifecycle_details_shown) {
        auto& top = s.prototype.top_bar;
        top.runtime_mode_label.reset();
        top.runtime_subscription_label.reset();
        top.runtime_lifecycle.reset();
    }
    s.matrix_rows.reserve(shell.matrix_rows.size());
    for (const auto& r : shell.matrix_rows) s.matrix_rows.push_back(r.version());
    return s;
}

std::optional<QuietTickWatch> QuietTickWatch::begin(const shell::IcedShell& shell,
                                                    const effects::LoopState& loop,
                                                    base::Instant now) {
    if (!nothing_runs(shell, loop, now)) return std::nullopt;
    return QuietTickWatch(seen(shell));
}

bool QuietTickWatch::unchanged(const shell::IcedShell& shell) const {
    return seen(shell) == before_;
}

}  // namespace vantrel::ui::update
