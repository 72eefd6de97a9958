/*
 * Keeps a beat grid as one anchor instant plus a beat length worked out from the tempo, which the
 * caller holds and passes in. Beat numbers, phase and launch times are derived from the time
 * elapsed since the anchor, so tempo changes, taps and resuming work by moving that anchor.
 * Arithmetic is done in whole nanoseconds with 128-bit integers to avoid drift and overflow. A
 * pause stores its instant, and resume() later shifts the anchor by the time spent paused.
 */
#include "core/app/tempo_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::core::app {

using base::Duration;
using base::Instant;

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr u128 NS = 1'000'000'000;
constexpr u128 U64_MAX = std::numeric_limits<uint64_t>::max();
const u128 MAX_DURATION_NS = Duration::max().as_nanos();

// Returns nullopt when the whole seconds do not fit in 64 bits, which lets callers choose their
// own fallback.
std::optional<Duration> duration_from_ns(u128 ns) {
    if (ns / NS > U64_MAX) return std::nullopt;
    return Duration(static_cast<uint64_t>(ns / NS), static_cast<uint32_t>(ns % NS));
}

Duration duration_from_ns_saturating(u128 ns) {
    return duration_from_ns(ns).value_or(Duration::max());
}

std::optional<Instant> instant_from_ns(u128 ns) {
    auto d = duration_from_ns(ns);
    if (!d) return std::nullopt;
    return Instant::from_offset(*d);
}

u128 ns_of(Instant t) {
    return t.offset().as_nanos();
}

// Plain division rounds towards zero, which is wrong for instants before the anchor: -1 / 4 gives
// 0, while the floor is -1.
i128 floor_div(i128 a, i128 b) {
    i128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

constexpr uint64_t saturating_add_u64(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

}  // namespace

float normalized_bpm(float bpm) {
    // Must come before the clamp, because NaN would pass through it. Infinities also become the
    // default rather than a limit.
    if (!std::isfinite(bpm)) return DEFAULT_BPM;
    return std::clamp(bpm, MIN_BPM, MAX_BPM);
}

// Rounds to a whole nanosecond, so calculations that share a tempo share exactly the same beat
// length; 120 bpm gives 500,000,000 ns.
Duration beat_duration(float bpm) {
    const double secs = 60.0 / static_cast<double>(normalized_bpm(bpm));
    return Duration::from_nanos(static_cast<uint64_t>(std::llround(secs * 1e9)));
}

// The target is strictly later than beat i, even when i starts a bar. Clearing the low two bits
// finds the bar's start: beat 5 gives 4 + 4 = 8, and beat 4 also gives 8.
uint64_t quantized_target_after_beat_index(uint64_t i, bool bar) {
    if (!bar) return saturating_add_u64(i, 1);
    return saturating_add_u64(i & ~uint64_t{3}, BEATS_PER_BAR);
}

void TempoEngine::pause(Instant now) {
    // A repeated pause keeps the first instant, so the time measured by resume() covers the whole
    // pause.
    if (!paused_at_) paused_at_ = now;
}

std::optional<Duration> TempoEngine::resume(Instant now) {
    if (!paused_at_) return std::nullopt;
    const Duration span = now.saturating_duration_since(*paused_at_);
    paused_at_.reset();
    // Moving the anchor by the length of the pause leaves the elapsed beat time as it was when the
    // pause began. If the sum cannot be represented, the grid restarts at now.
    anchor_ = anchor_.checked_add(span).value_or(now);
    return span;
}

BeatPulse TempoEngine::update(Instant now, float& bpm) const {
    bpm = normalized_bpm(bpm);
    const u128 beat = beat_duration(bpm).as_nanos();
    const u128 elapsed = effective_now(now).saturating_duration_since(anchor_).as_nanos();
    // The remainder is taken in integers before converting, so the phase stays precise however
    // long the engine has run.
    const double phase_d = static_cast<double>(elapsed % beat) / static_cast<double>(beat);
    const float phase = static_cast<float>(phase_d);
    const float env = std::min(1.0f, std::max(0.0f, 1.0f - phase));
    // Cubing makes the pulse fall quickly after the beat: 1 at phase 0, but 0.125 at phase 0.5.
    return BeatPulse{phase, env * env * env};
}

uint64_t TempoEngine::beat_index(Instant now, float bpm) const {
    const u128 beat = beat_duration(bpm).as_nanos();
    const u128 elapsed = effective_now(now).saturating_duration_since(anchor_).as_nanos();
    const u128 i = elapsed / beat;
    return i > U64_MAX ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(i);
}

Instant TempoEngine::schedule_time(Instant now, bool bar, float bpm) const {
    const Instant t = effective_now(now);
    const u128 beat = beat_duration(bpm).as_nanos();
    // With the anchor at 10 s and 120 bpm, 11.2 s lies in beat 2. The next beat is 3, at 11.5 s,
    // and the next bar starts at beat 4, at 12 s.
    const uint64_t target = quantized_target_after_beat_index(beat_index(now, bpm), bar);
    const u128 offset = static_cast<u128>(target) * beat;  // < 2^64 * 2^31: fits
    if (auto r = instant_from_ns(ns_of(anchor_) + offset)) return *r;
    constexpr Duration CENTURY = Duration::from_secs(3'153'600'000ULL);
    // A target too far away to represent becomes a distant instant instead of one that would fire
    // at once.
    return t.checked_add(CENTURY).value_or(t);
}

NearestBeat TempoEngine::nearest_beat_at(Instant at, float bpm) const {
    const i128 beat = static_cast<i128>(beat_duration(bpm).as_nanos());
    const i128 anchor = static_cast<i128>(ns_of(anchor_));
    const i128 e = static_cast<i128>(ns_of(effective_now(at))) - anchor;
    const i128 a = static_cast<i128>(ns_of(at)) - anchor;
    // Adding half a beat before the floor picks the nearest beat. With 0.5 s beats, 1.2 s gives
    // beat 2 and an offset of +0.2 s, while 1.3 s gives beat 3 and -0.2 s.
    const i128 r = floor_div(e + beat / 2, beat);
    const i128 offset = a - r * beat;
    const u128 magnitude = offset < 0 ? static_cast<u128>(-offset) : static_cast<u128>(offset);
    NearestBeat nb;
    nb.negative = offset < 0;
    nb.magnitude =
        magnitude > MAX_DURATION_NS ? Duration::max() : duration_from_ns_saturating(magnitude);
    // The conversion to unsigned wraps modulo a power of two, so beats before the anchor keep
    // their place in the bar: beat -1 becomes 3.
    nb.beat_in_bar = static_cast<uint8_t>(static_cast<u128>(r) & 3);
    return nb;
}

void TempoEngine::set_bpm_preserving_phase(Instant now, float& bpm, float new_bpm) {
    const u128 old_beat = beat_duration(bpm).as_nanos();
    const u128 new_beat = beat_duration(new_bpm).as_nanos();
    const Instant t = effective_now(now);
    const u128 elapsed = t.saturating_duration_since(anchor_).as_nanos();
    // Scaling the elapsed time keeps the number of beats passed: 1.25 s at 120 bpm is 2.5 beats,
    // which becomes 2.5 s at 60 bpm. The old beat length has to be read before bpm is overwritten.
    const u128 scaled = elapsed * new_beat / old_beat;  // elapsed < 2^95, beat < 2^31
    bpm = normalized_bpm(new_bpm);
    u128 back = scaled;
    const u128 t_ns = ns_of(t);
    if (back > t_ns) {
        // The exact anchor would fall before the clock's origin. Dropping whole
        // bars keeps the beat of the bar and the phase, so no boundary moves.
        const u128 bar = new_beat * BEATS_PER_BAR;
        back -= (back - t_ns + bar - 1) / bar * bar;
    }
    anchor_ = t.checked_sub(duration_from_ns_saturating(back)).value_or(t);
}

Instant TempoEngine::reschedule_deadline_for_bpm_change(std::optional<Instant> paused_at,
                                                        Instant now, Instant deadline,
                                                        float old_bpm, float new_bpm) {
    const Instant base = paused_at.value_or(now);
    const u128 remaining = deadline.saturating_duration_since(base).as_nanos();
    const u128 old_beat = beat_duration(old_bpm).as_nanos();
    const u128 new_beat = beat_duration(new_bpm).as_nanos();
    // Rounds up so the deadline does not land just before its beat. With 0.75 s left, going from
    // 120 to 60 bpm gives 1.5 s. A deadline already past becomes the base instant.
    const u128 scaled = (remaining * new_beat + old_beat - 1) / old_beat;
    auto d = duration_from_ns(scaled);
    if (!d) return deadline;
    return base.checked_add(*d).value_or(deadline);
}

void TempoEngine::anchor_on_beat_of_bar(Instant now, uint8_t beat_in_bar, float bpm) {
    // Puts beat 0 that many beats earlier, so now falls exactly on the requested beat; beat 2 at
    // 120 bpm sets the anchor 1 s back.
    const u128 back = static_cast<u128>(beat_in_bar) * beat_duration(bpm).as_nanos();
    anchor_ = now.checked_sub(duration_from_ns_saturating(back)).value_or(now);
}

NearestBeat TempoEngine::tap(Instant now, float& bpm) {
    if (tap_count_ > 0) {
        const Instant last = tap_at(tap_count_ - 1);
        if (now >= last) {
            const Duration gap = now - last;
            const float secs =
                static_cast<float>(gap.as_secs()) + static_cast<float>(gap.subsec_nanos()) / 1e9f;
            // A long gap starts a new series, so the idle time does not drag down the average.
            if (secs > TAP_RESET_SECONDS) {
                tap_start_ = 0;
                tap_count_ = 0;
            }
        }
    }
    if (tap_count_ == MAX_TAPS) {
        taps_[tap_start_] = now;  // the oldest slot takes the newest tap
        tap_start_ = (tap_start_ + 1) % MAX_TAPS;
    } else {
        taps_[(tap_start_ + tap_count_) % MAX_TAPS] = now;
        ++tap_count_;
    }

    float new_bpm = normalized_bpm(bpm);
    if (tap_count_ >= 2) {
        float sum = 0.0f;
        for (size_t i = 1; i < tap_count_; ++i) {
            const Instant prev = tap_at(i - 1);
            const Instant cur = tap_at(i);
            if (cur > prev) {
                const Duration d = cur - prev;
                sum +=
                    static_cast<float>(d.as_secs()) + static_cast<float>(d.subsec_nanos()) / 1e9f;
            }
        }
        // There is one interval fewer than there are taps: taps at 0, 0.5 and 1 s average 0.5 s,
        // or 120 bpm.
        const float average = sum / static_cast<float>(tap_count_ - 1);
        // Taps at the same instant give no tempo, so the tempo, anchor and pause state are left
        // unchanged.
        if (!(average > 0.0f)) return NearestBeat{};
        new_bpm = std::clamp(60.0f / average, MIN_BPM, MAX_BPM);
    }
    // Must be measured on the old grid, before the tempo and anchor change, so the tap keeps its
    // place in the bar.
    const NearestBeat nb = nearest_beat_at(now, bpm);
    bpm = new_bpm;
    anchor_on_beat_of_bar(now, nb.beat_in_bar, new_bpm);
    paused_at_.reset();
    return nb;
}

NearestBeat TempoEngine::anchor_beat(Instant now, float bpm) {
    const NearestBeat nb = nearest_beat_at(now, bpm);
    anchor_on_beat_of_bar(now, nb.beat_in_bar, bpm);
    // Moves a running pause to the new beat, so the frozen time agrees with the moved anchor and
    // resume() counts from here.
    if (paused_at_) paused_at_ = now;
    return nb;
}

BeatDisplayClock TempoEngine::display_clock(float bpm) const {
    return BeatDisplayClock{paused_at_, anchor_, beat_duration(bpm)};
}

std::pair<uint8_t, std::optional<Instant>> BeatDisplayClock::beat_at(Instant now) const {
    const Instant t = paused_at.value_or(now);
    const u128 elapsed = std::max(t, anchor).saturating_duration_since(anchor).as_nanos();
    // A zero beat length is treated as 1 ns to avoid dividing by zero.
    const u128 b = beat.is_zero() ? 1 : beat.as_nanos();
    const auto beat_in_bar = static_cast<uint8_t>((elapsed / b) % BEATS_PER_BAR);
    if (paused_at) return {beat_in_bar, std::nullopt};
    // The step is at least 1 ns and a full beat when exactly on a boundary, so the next instant is
    // later than t. With 0.5 s beats and 1.2 s elapsed, it is 0.3 s away.
    auto step = duration_from_ns(b - elapsed % b);
    std::optional<Instant> next = step ? t.checked_add(*step) : std::nullopt;
    return {beat_in_bar, next};
}

}  // namespace vantrel::core::app
