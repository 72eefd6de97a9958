#pragma once
// The show's beat clock: a tempo anchor (the instant of beat 0), an optional
// pause and the tap-tempo history. The BPM itself lives in the deck model and is
// passed in. All duration arithmetic is integer nanoseconds, saturating.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/time.h"

namespace vantrel::core::app {

inline constexpr float MIN_BPM = 30.0f;
inline constexpr float MAX_BPM = 300.0f;
inline constexpr float DEFAULT_BPM = 120.0f;
inline constexpr uint64_t BEATS_PER_BAR = 4;
inline constexpr size_t MAX_TAPS = 8;
inline constexpr float TAP_RESET_SECONDS = 2.0f;

// Not finite -> 120, else clamped to 30..300.
float normalized_bpm(float bpm);
// 60 / bpm seconds, rounded to the nanosecond.
base::Duration beat_duration(float bpm);

struct BeatPulse {
    float phase = 0.0f;
    float flash = 0.0f;
    bool operator==(const BeatPulse&) const = default;
};

enum class QuantizedRestart { Beat, Bar };

// A signed shift of pending deadlines, and the beat of the bar it re-phased to.
struct NearestBeat {
    bool negative = false;
    base::Duration magnitude;
    uint8_t beat_in_bar = 0;

    static NearestBeat later_by(base::Duration d) { return NearestBeat{false, d, 0}; }
    // Nothing when the moved instant cannot be represented.
    std::optional<base::Instant> apply(base::Instant at) const {
        return negative ? at.checked_sub(magnitude) : at.checked_add(magnitude);
    }
    bool operator==(const NearestBeat&) const = default;
};

struct BeatDisplayClock {
    std::optional<base::Instant> paused_at;
    base::Instant anchor;
    base::Duration beat;

    // The beat of the bar (0..3) and, while running, when it next changes.
    std::pair<uint8_t, std::optional<base::Instant>> beat_at(base::Instant now) const;
};

class TempoEngine {
  public:
    explicit TempoEngine(base::Instant now) : anchor_(now) {}

    base::Instant anchor() const { return anchor_; }
    std::optional<base::Instant> paused_at() const { return paused_at_; }
    bool is_paused() const { return paused_at_.has_value(); }
    size_t tap_count() const { return tap_count_; }

    base::Instant effective_now(base::Instant now) const { return paused_at_.value_or(now); }
    void pause(base::Instant now);
    // The paused span when the clock was paused; callers shift deadlines by it.
    std::optional<base::Duration> resume(base::Instant now);

    BeatPulse update(base::Instant now, float& bpm) const;
    uint64_t beat_index(base::Instant now, float bpm) const;
    base::Instant schedule_time(base::Instant now, bool bar, float bpm) const;
    NearestBeat nearest_beat_at(base::Instant at, float bpm) const;
    void set_bpm_preserving_phase(base::Instant now, float& bpm, float new_bpm);
    static base::Instant reschedule_deadline_for_bpm_change(std::optional<base::Instant> paused_at,
                                                            base::Instant now,
                                                            base::Instant deadline, float old_bpm,
                                                            float new_bpm);
    NearestBeat tap(base::Instant now, float& bpm);
    NearestBeat anchor_beat(base::Instant now, float bpm);
    BeatDisplayClock display_clock(float bpm) const;

  private:
    base::Instant tap_at(size_t i) const { return taps_[(tap_start_ + i) % MAX_TAPS]; }
    void anchor_on_beat_of_bar(base::Instant now, uint8_t beat_in_bar, float bpm);

    // Circular, oldest first; fixed storage so a tap never allocates.
    std::array<base::Instant, MAX_TAPS> taps_{};
    size_t tap_start_ = 0;
    size_t tap_count_ = 0;
    base::Instant anchor_;
    std::optional<base::Instant> paused_at_;
};

// The grid index a quantized launch targets after beat index i.
uint64_t quantized_target_after_beat_index(uint64_t i, bool bar);

}  // namespace vantrel::core::app
