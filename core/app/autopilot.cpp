/*
 * Decides when a layer moves on by itself to another clip and which slot it takes. layer_tick
 * condenses a layer's situation into facts, advance_due weighs them against the timers kept for
 * that layer, and next_deadline_need tells when to ask again. launchable_cells lists what can be
 * opened, and choose_next_slot drops the cells noted as failed and picks from the rest. A cell id
 * built from position and content lets the timers start over when either changes.
 */
#include "core/app/autopilot.h"

#include <chrono>

#include "base/log.h"
#include "base/path_compare.h"

namespace vantrel::core::app {

using base::Duration;
using base::Instant;
using base::LayerIndex;

namespace {

constexpr const char* LOG_TARGET = "vantrel_core::app::autopilot";

// Paths go through paths_equal, not plain ==. The index check comes first so that b has a path
// whenever a has one.
bool same_source(const ResolvedCellSource& a, const ResolvedCellSource& b) {
    if (a.index() != b.index()) return false;
    if (const auto* pa = media_path_of(a)) return base::paths_equal(*pa, *media_path_of(b));
    return std::get<ResolvedCellSourceLive>(a).source == std::get<ResolvedCellSourceLive>(b).source;
}

// Empty when the product overflows; callers put Duration::max() in its place or give up.
std::optional<Duration> beats(Duration beat, uint32_t n) {
    return beat.checked_mul(n);
}

}  // namespace

bool AutopilotLayerState::advance_due(const AutopilotFacts& f) {
    if (!f.current || !f.enabled) {
        reset();
        return false;
    }
    // Time counted for one clip or setting must not carry over to the next, so a new cell id or a
    // new after value drops both timers.
    if (is_reset() || watched_cell != f.current || watched_after != f.after) {
        watched_cell = f.current;
        watched_after = f.after;
        next_deadline.reset();
        hold_since.reset();
    }
    const Instant now = f.clock.now;
    if (f.after == AutopilotAfter::ClipEnd) {
        // Being busy holds the answer back but leaves hold_since alone. An ended clip records
        // nothing, so further calls keep returning true until the facts change.
        if (f.busy) return false;
        if (f.clip_ended) return true;
        if (!f.holds) {
            hold_since.reset();
            return false;
        }
        if (!hold_since) hold_since = now;
        if (now.saturating_duration_since(*hold_since) >= AUTOPILOT_HOLD) {
            hold_since.reset();
            return true;
        }
        return false;
    }

    // c must be at least 4, because c - 4 is unsigned. With 16 beats of 0.5 s and the next bar at
    // 10 s, first is 10 + 12 * 0.5 = 16 s.
    const uint32_t c = autopilot_period_beats(f.after);
    // Stopping drops the deadline, so resumed playback counts a new period; a paused clock or a
    // busy layer keeps it.
    if (!f.playing) {
        next_deadline.reset();
        return false;
    }
    // The period counts from the bar in which the clip started.
    const Instant first = f.clock.next_bar + beats(f.clock.beat, c - 4).value_or(Duration::max());
    if (!next_deadline) next_deadline = first;
    if (f.clock.paused || f.busy) return false;
    const Instant decide_at = now + beats(f.clock.beat, f.lead_beats).value_or(Duration::max());
    if (decide_at < *next_deadline) return false;
    // Adding the period to the old deadline, not to now, keeps late calls from causing drift. With
    // the numbers above, 16 s becomes 24 s, unless a long wait has moved first beyond that.
    next_deadline =
        std::max(*next_deadline + beats(f.clock.beat, c).value_or(Duration::max()), first);
    return true;
}

// The time given mirrors the test in advance_due: a deadline of 16 s, beats of 0.5 s and a lead of
// 4 beats give 14 s.
std::optional<TickNeed> AutopilotLayerState::next_deadline_need(const AutopilotFacts& f) const {
    const bool matches = f.current && f.enabled && !is_reset() && watched_cell == f.current &&
                         watched_after == f.after;
    if (matches && !f.busy) {
        if (f.after != AutopilotAfter::ClipEnd) {
            if (f.playing && !f.clock.paused && next_deadline) {
                const auto lead = beats(f.clock.beat, f.lead_beats);
                auto at = lead ? next_deadline->checked_sub(*lead) : std::nullopt;
                if (!at) return std::nullopt;
                return TickNeed::at(*at);
            }
        } else if (f.holds && !f.clip_ended && hold_since) {
            return TickNeed::at(*hold_since + AUTOPILOT_HOLD);
        }
    }
    // advance_due changes its state, so it runs on a copy. A true result or a changed copy means
    // there is work at once.
    AutopilotLayerState probe = *this;
    if (probe.advance_due(f) || probe != *this) return TickNeed::now();
    return std::nullopt;
}

// Cell and source must both match, so a cell given another source no longer counts as failed.
bool LayerFailures::contains(const ClipCellRef& cell, const ResolvedCellSource& source) const {
    for (const auto& f : cells) {
        if (f.cell == cell && same_source(f.source, source)) return true;
    }
    return false;
}

void LayerFailures::note(const ClipCellRef& cell, const ResolvedCellSource& source) {
    if (!contains(cell, source)) cells.push_back(FailedCell{cell, source});
    noted = true;
}

AutopilotFacts layer_tick(const LayerAutopilot& setting, ClipLaunchMode launch_mode,
                          std::optional<AutopilotCellId> current, bool playing,
                          bool trigger_pending, bool loading, bool stopped_at_end, bool holds,
                          const AutopilotClock& clock) {
    AutopilotFacts f;
    f.current = current;
    f.enabled = setting.is_on();
    f.after = setting.after;
    f.clock = clock;
    f.playing = playing;
    f.busy = trigger_pending || loading;
    f.clip_ended = stopped_at_end && !playing;
    f.holds = setting.after == AutopilotAfter::ClipEnd && holds;
    f.lead_beats = launch_lead_beats(launch_mode);
    return f;
}

// Next takes the first slot above current, so candidates must be in ascending order. From {1, 4,
// 6}, current 4 gives 6, while current 6 wraps round to 1.
std::optional<SlotIndex> autopilot_next_slot(AutopilotOrder order,
                                             std::span<const SlotIndex> candidates,
                                             std::optional<SlotIndex> current, uint64_t random) {
    if (candidates.empty()) return std::nullopt;
    switch (order) {
        case AutopilotOrder::Off:
            return std::nullopt;
        case AutopilotOrder::Next:
            for (SlotIndex s : candidates) {
                if (!current || s > *current) return s;
            }
            return candidates.front();
        // The current slot is left out unless it is the sole choice. From {1, 4, 6} with current 4
        // and random 7, others is 2 and k is 1, so 1 is passed over and 6 returned.
        case AutopilotOrder::Random: {
            size_t others = 0;
            for (SlotIndex s : candidates) others += (current && s == *current) ? 0 : 1;
            if (others == 0) return candidates[random % candidates.size()];
            size_t k = random % others;
            for (SlotIndex s : candidates) {
                if (current && s == *current) continue;
                if (k-- == 0) return s;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Zero maps to itself, so the state must start nonzero; the seed function below sets the low bit
// for that.
uint64_t next_random(uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

uint64_t autopilot_seed_from_wall_clock() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    if (ns < 0) return 1;
    return static_cast<uint64_t>(ns) | 1;
}

AutopilotRuntime::AutopilotRuntime(size_t layer_count, uint64_t seed)
    : states_(std::vector<AutopilotLayerState>(layer_count)),
      failures_(std::vector<LayerFailures>(layer_count)),
      random_(seed) {
    scratch_.reserve(SLOTS_PER_SCENE);
}

uint64_t AutopilotRuntime::take_random() {
    random_ = next_random(random_);
    return random_;
}

void AutopilotRuntime::shift_deadlines(const NearestBeat& shift) {
    for (auto& s : states_) {
        if (!s.next_deadline) continue;
        // A shift that yields no value leaves the deadline where it was.
        if (auto moved = shift.apply(*s.next_deadline)) s.next_deadline = *moved;
    }
}

void AutopilotRuntime::reschedule_for_bpm_change(std::optional<Instant> paused_at, Instant now,
                                                 float old_bpm, float new_bpm) {
    for (auto& s : states_) {
        if (!s.next_deadline) continue;
        s.next_deadline = TempoEngine::reschedule_deadline_for_bpm_change(
            paused_at, now, *s.next_deadline, old_bpm, new_bpm);
    }
}

std::optional<TickNeed> AutopilotRuntime::next_autopilot_deadline(
    std::span<const AutopilotFacts> facts) const {
    std::optional<TickNeed> need;
    // Facts belong to layers by position, and entries beyond the known layers are ignored.
    for (size_t i = 0; i < facts.size() && i < states_.len(); ++i) {
        const AutopilotFacts& f = facts[i];
        if (!f.enabled) continue;
        const LayerIndex layer(i);
        need = earliest(need, states_[layer].next_deadline_need(f));
        if (const auto* fail = failures_.get(layer); fail && fail->retry_at) {
            need = earliest(need, TickNeed::at(*fail->retry_at));
        }
    }
    return need;
}

std::optional<SlotIndex> AutopilotRuntime::choose_next_slot(
    LayerIndex layer, AutopilotOrder order, std::span<const LaunchCandidate> launchable,
    std::optional<SlotIndex> current_slot, SceneIndex scene, Instant now) {
    LayerFailures* fail = failures_.get_mut(layer);
    if (!fail) return std::nullopt;
    scratch_.clear();
    for (const auto& c : launchable) {
        if (!fail->contains(ClipCellRef{scene, c.slot}, c.source)) scratch_.push_back(c.slot);
    }
    // The first call with nothing left warns and sets retry_at, and later ones wait silently. The
    // first call at or past that time clears the failures but still returns nothing, so the
    // earliest new pick is one call later.
    if (scratch_.empty()) {
        if (!fail->retry_at) {
            VLOG_WARN(LOG_TARGET,
                      "Autopilot found no cell that opens on layer {}; trying again in {} s",
                      layer.display_number(), AUTOPILOT_RETRY.as_secs());
            fail->noted = true;
            fail->retry_at = now + AUTOPILOT_RETRY;
        } else if (*fail->retry_at <= now) {
            fail->cells.clear();
            fail->retry_at.reset();
        }
        return std::nullopt;
    }
    const uint64_t r = take_random();
    return autopilot_next_slot(order, scratch_, current_slot, r);
}

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// The leading 1 and 2 separate absolute from library paths even where the path text is equal.
uint64_t digest_reference(const MediaReference& r) {
    if (const auto* a = std::get_if<MediaReferenceAbsolute>(&r))
        return mix(1, base::path_hash(a->path.native()));
    const auto& l = std::get<MediaReferenceLibraryRelative>(r);
    return mix(mix(2, std::hash<std::string_view>{}(l.library_id)),
               base::path_hash(l.relative_path.native()));
}

}  // namespace

// The sequence enters the hash as its address, so ids can be compared within one run only.
std::optional<AutopilotCellId> autopilot_cell_id(ClipCellRef cell, const ClipSlot& slot,
                                                 LayerIndex layer) {
    const ClipCellContent* c = slot.content_for_layer(layer);
    if (!c) return std::nullopt;
    uint64_t h = 0;
    if (const auto* live = c->live_source()) {
        h = mix(mix(3, static_cast<uint64_t>(live->backend_kind())),
                std::hash<std::string_view>{}(live->text()));
    } else {
        const ClipCellMedia* m = c->media();
        h = mix(4, m->path ? base::path_hash(m->path->native()) : 0);
        h = mix(h, m->reference ? digest_reference(*m->reference) : 0);
        // A new sequence on the same media is new content too.
        h = mix(h, reinterpret_cast<uintptr_t>(m->sequence.get()));
    }
    return AutopilotCellId{cell, h};
}

std::vector<LaunchCandidate> launchable_cells(const ClipBank& scene, LayerIndex layer,
                                              const MediaResolver& resolve) {
    std::vector<LaunchCandidate> out;
    for (size_t i = 0; i < SLOTS_PER_SCENE; ++i) {
        const ClipSlot& slot = *scene.slot(SlotIndex(i));
        const ClipCellContent* c = slot.content_for_layer(layer);
        if (!c || !c->has_truth()) continue;
        const ClipLayerState* own = slot.layer_state(layer);
        // The missing flag must come from the same place as the content: the layer's own state if
        // it holds content, otherwise the shared flag.
        const bool from_own = own && own->content;
        const bool missing = from_own ? own->path_missing : slot.shared_path_missing;
        if (missing) continue;
        if (auto source = slot.resolved_source_for_layer(layer, resolve)) {
            out.push_back(LaunchCandidate{SlotIndex(i), std::move(*source)});
        }
    }
    return out;
}

}  // namespace vantrel::core::app
