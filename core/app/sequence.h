#pragma once
// Sequences: an immutable timeline of 1 to 256 media clips shared between the
// clip bank and the playback runtime, and the playhead that runs over it. An edit
// builds a new sequence; holders notice edits by comparing handles.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/time.h"
#include "core/app/media_reference.h"
#include "core/app/sequence_edit.h"

namespace vantrel::core::app {

inline constexpr size_t MAX_SEQUENCE_CLIPS = 256;
inline constexpr size_t MAX_CLIP_HOLDS = 64;
inline constexpr base::Duration MIN_CLIP_LENGTH = base::Duration::from_millis(100);
inline constexpr base::Duration MAX_CLIP_LENGTH = base::Duration::from_secs(86'400);
inline constexpr base::Duration MAX_CLIP_FADE = base::Duration::from_secs(2);
inline constexpr base::Duration DEFAULT_CLIP_LENGTH = base::Duration::from_secs(10);

struct SequenceClip {
    std::filesystem::path path;
    MediaReference media;
    base::Duration source_in;
    base::Duration length;
    base::Duration fade;
    // Offsets from the clip's own start on the timeline, ascending, each <= length.
    std::vector<base::Duration> holds;

    // A clip of `path` bound absolutely, from its start, no fade, no holds.
    static SequenceClip create(std::filesystem::path path);
    // As `create`, `length` = the media length when known, else DEFAULT_CLIP_LENGTH.
    static SequenceClip with_media_length(std::filesystem::path path,
                                          std::optional<base::Duration> media_length);

    // Paths compare component by component.
    bool operator==(const SequenceClip& other) const;
};

// Length clamped, fade capped, holds sorted, deduplicated, bounded.
SequenceClip sanitized(SequenceClip clip);

class Sequence {
  public:
    // Nothing for an empty list; otherwise the first MAX_SEQUENCE_CLIPS clips, each
    // sanitised. The only way a sequence comes to exist.
    static std::optional<Sequence> create(std::vector<SequenceClip> clips);

    const std::vector<SequenceClip>& clips() const { return clips_; }
    size_t clip_count() const { return clips_.size(); }
    const std::filesystem::path& first_path() const { return clips_.front().path; }

    // Start of clip i, or the total for i >= count.
    base::Duration clip_start(size_t i) const;
    base::Duration duration() const { return starts_.back(); }
    // The first clip whose end is strictly after t; the last clip at or past the end.
    size_t clip_at(base::Duration t) const;
    // Every hold as a timeline time, in timeline order (never decreasing).
    std::span<const base::Duration> hold_times() const { return hold_times_; }
    // The first hold strictly after `after` (no bound when absent) and not later than
    // `until` (strictly before it unless `inclusive`).
    std::optional<base::Duration> first_hold_in(std::optional<base::Duration> after,
                                                base::Duration until, bool inclusive) const;

    bool contains_path(const std::filesystem::path& path) const;
    // Every clip whose path equals the old path of the first matching pair takes the
    // new path, bound absolutely.
    Sequence relinked_paths(
        const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& pairs) const;
    // The sequence with one edit applied; nothing when the edit removed the last clip.
    std::optional<Sequence> edited(const SequenceEdit& edit) const;

    bool operator==(const Sequence& other) const { return clips_ == other.clips_; }

  private:
    explicit Sequence(std::vector<SequenceClip> clips);
    std::vector<SequenceClip> clips_;
    // Precomputed so that the playhead's queries neither allocate nor walk the clips:
    // starts_[i] = start of clip i, starts_[count] = total.
    std::vector<base::Duration> starts_;
    std::vector<base::Duration> hold_times_;
};

// Cells and playbacks hold sequences through shared, immutable handles.
using SharedSequence = std::shared_ptr<const Sequence>;
inline SharedSequence share(Sequence sequence) {
    return std::make_shared<const Sequence>(std::move(sequence));
}

// Where a cut starts the media.
struct SequenceCue {
    base::Duration start;
    base::Duration fade;
    bool operator==(const SequenceCue&) const = default;
};

// A cut the layer must perform.
struct SequenceCut {
    size_t clip = 0;
    SequenceCue cue;
    bool operator==(const SequenceCut&) const = default;
};

// The cut into clip `clip` at `offset` past its start. `clip` must be a clip index.
SequenceCut cut_to(const Sequence& sequence, size_t clip, base::Duration offset);

struct RunningPlayhead {
    base::Instant started;  // when the timeline stood at the clock's position
    base::Duration until;   // where the running clock stops (next hold or the end)
    bool operator==(const RunningPlayhead&) const = default;
};

// The playhead as the editor's readout and timeline see it.
struct PlayheadClock {
    std::optional<RunningPlayhead> running;
    base::Duration position;

    base::Duration position_at(base::Instant now) const;
    std::optional<base::Instant> instant_at(base::Duration target) const;
    bool operator==(const PlayheadClock&) const = default;
};

struct SequencePlayhead {
    base::Duration position;
    size_t clip = 0;  // the clip the layer was last cut to
    bool held = false;
    bool ended = false;
    bool wrapped = false;
    bool relocated = false;

    static SequencePlayhead at_start(const Sequence& sequence);
    static SequencePlayhead located(const Sequence& sequence, base::Duration at);

    void go() { held = false; }
    // Takes an edited revision of `from` at the same position. When the clip
    // under the playhead is no longer the one the layer shows, at the same
    // place (an edit moved it, or put another clip there), the next cut goes
    // to the position within that clip, not to its start.
    void adopt(const Sequence& from, const Sequence& to);
    void advance(const Sequence& sequence, base::Duration elapsed, bool looping);
    std::optional<SequenceCut> take_due_cut(const Sequence& sequence);
    std::optional<SequenceCut> upcoming_cut(const Sequence& sequence, bool looping,
                                            base::Duration lead) const;
    std::optional<base::Duration> next_transition_in(const Sequence& sequence, bool looping,
                                                     std::optional<base::Duration> lead) const;
    PlayheadClock clock(const Sequence& sequence, base::Instant accounted_at,
                        base::Duration pending, bool running) const;

    bool operator==(const SequencePlayhead&) const = default;
};

// (next clip index, timeline time of the cut into it).
std::optional<std::pair<size_t, base::Duration>> next_cut_target(size_t clip, bool ended,
                                                                 const Sequence& sequence,
                                                                 bool looping);

}  // namespace vantrel::core::app
