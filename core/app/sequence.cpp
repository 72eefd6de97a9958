/*
 * Builds and edits clip timelines, and moves a playhead over them. Sequence::create sanitises the
 * clips and the constructor derives sorted tables of clip starts and hold times, which the
 * playhead's lookups search. SequencePlayhead::advance changes the position, while take_due_cut
 * compares that position with the clip last cut to and reports the cut still owed; the caller
 * therefore advances first and then takes the cut. The flags held, wrapped and relocated carry
 * information between those two steps. upcoming_cut and next_transition_in look ahead without
 * changing the playhead, and PlayheadClock lets a reader work out positions from time alone.
 */
#include "core/app/sequence.h"

#include <algorithm>

#include "base/overloaded.h"
#include "base/path_compare.h"

namespace vantrel::core::app {

namespace fs = std::filesystem;
using base::Duration;
using base::Instant;

// ---- Clips ----------------------------------------------------------------------

SequenceClip SequenceClip::create(fs::path path) {
    SequenceClip clip{.path = path,
                      .media = absolute_media_reference(path),
                      .source_in = Duration::zero(),
                      .length = DEFAULT_CLIP_LENGTH,
                      .fade = Duration::zero(),
                      .holds = {}};
    return clip;
}

SequenceClip SequenceClip::with_media_length(fs::path path, std::optional<Duration> media_length) {
    SequenceClip clip = create(std::move(path));
    // The media length is stored as given; its limits are applied when the clip passes through
    // Sequence::create.
    clip.length = media_length.value_or(DEFAULT_CLIP_LENGTH);
    return clip;
}

bool SequenceClip::operator==(const SequenceClip& other) const {
    return base::paths_equal(path, other.path) && media == other.media &&
           source_in == other.source_in && length == other.length && fade == other.fade &&
           holds == other.holds;
}

SequenceClip sanitized(SequenceClip clip) {
    // Length comes first because fade and holds are bounded by it: a 50 ms clip with a 3 s fade
    // becomes 100 ms long with a 100 ms fade.
    clip.length = std::clamp(clip.length, MIN_CLIP_LENGTH, MAX_CLIP_LENGTH);
    clip.fade = std::min({clip.fade, MAX_CLIP_FADE, clip.length});
    auto& holds = clip.holds;
    // A hold exactly at the clip's end stays.
    std::erase_if(holds, [&](Duration h) { return h > clip.length; });
    // std::unique removes only neighbouring duplicates, so the sort must come before it. It also
    // means that the resize keeps the earliest holds.
    std::sort(holds.begin(), holds.end());
    holds.erase(std::unique(holds.begin(), holds.end()), holds.end());
    if (holds.size() > MAX_CLIP_HOLDS) holds.resize(MAX_CLIP_HOLDS);
    return clip;
}

// ---- Sequence -------------------------------------------------------------------

Sequence::Sequence(std::vector<SequenceClip> clips) : clips_(std::move(clips)) {
    // Clips of 10 s and 5 s give starts 0, 10 and 15. The hold times come out sorted only because
    // the clips are already sanitised: holds ascend and don't exceed their clip's length. A hold
    // at one clip's end and another at the next clip's start give the same time twice.
    starts_.reserve(clips_.size() + 1);
    Duration at = Duration::zero();
    starts_.push_back(at);
    for (const auto& clip : clips_) {
        for (Duration h : clip.holds) hold_times_.push_back(at + h);
        at = at + clip.length;
        starts_.push_back(at);
    }
}

std::optional<Sequence> Sequence::create(std::vector<SequenceClip> clips) {
    if (clips.empty()) return std::nullopt;
    if (clips.size() > MAX_SEQUENCE_CLIPS) clips.resize(MAX_SEQUENCE_CLIPS);
    for (auto& clip : clips) clip = sanitized(std::move(clip));
    return Sequence(std::move(clips));
}

Duration Sequence::clip_start(size_t i) const {
    return starts_[std::min(i, clips_.size())];
}

size_t Sequence::clip_at(Duration t) const {
    // Ends are starts_[1..count]; the first end strictly after t.
    auto it = std::upper_bound(starts_.begin() + 1, starts_.end(), t);
    // With starts 0, 10 and 15, time 10 already belongs to clip 1, and 15 or later stays on clip 1
    // as well.
    if (it == starts_.end()) return clips_.size() - 1;
    return static_cast<size_t>(it - (starts_.begin() + 1));
}

std::optional<Duration> Sequence::first_hold_in(std::optional<Duration> after, Duration until,
                                                bool inclusive) const {
    // A hold exactly at `after` is skipped, which lets a released playhead leave the hold it
    // stands on. To find a hold at time zero, the caller must pass no bound.
    auto it = after ? std::upper_bound(hold_times_.begin(), hold_times_.end(), *after)
                    : hold_times_.begin();
    if (it == hold_times_.end()) return std::nullopt;
    if (inclusive ? *it <= until : *it < until) return *it;
    return std::nullopt;
}

bool Sequence::contains_path(const fs::path& path) const {
    return std::any_of(clips_.begin(), clips_.end(),
                       [&](const SequenceClip& c) { return base::paths_equal(c.path, path); });
}

Sequence Sequence::relinked_paths(const std::vector<std::pair<fs::path, fs::path>>& pairs) const {
    std::vector<SequenceClip> clips = clips_;
    for (auto& clip : clips) {
        for (const auto& [from, to] : pairs) {
            if (base::paths_equal(clip.path, from)) {
                clip.path = to;
                clip.media = absolute_media_reference(to);
                // Stopping at the first match keeps pairs from chaining: with A to B and B to C, a
                // clip on A ends on B.
                break;
            }
        }
    }
    // Calls the constructor directly, since new paths leave the sanitised lengths, fades and holds
    // as they were.
    return Sequence(std::move(clips));
}

namespace {

// Trim from the left keeping the media end; holds stay on their pictures.
void trim_left(SequenceClip& clip, Duration requested) {
    // The media end stays fixed. With source_in 2 s and length 10 s, a request for 5 s leaves 7 s;
    // a hold at 4 s (media time 6 s) moves to 1 s, and one at 1 s is dropped. A request for 20 s
    // stops at 11.9 s, leaving the minimum length.
    Duration end = clip.source_in + clip.length;
    Duration latest = end < MIN_CLIP_LENGTH ? Duration::zero() : end - MIN_CLIP_LENGTH;
    Duration new_in = std::min(requested, latest);
    Duration old_in = clip.source_in;
    std::vector<Duration> holds;
    holds.reserve(clip.holds.size());
    for (Duration h : clip.holds) {
        // A hold at zero marks the clip's start, not a picture, so it remains at the new start.
        if (h.is_zero()) {
            holds.push_back(h);
            continue;
        }
        Duration media = h + old_in;
        if (media < new_in) continue;  // its picture was trimmed away
        holds.push_back(media - new_in);
    }
    clip.holds = std::move(holds);
    clip.source_in = new_in;
    clip.length = end - new_in;
}

}  // namespace

// Applies the edit to a copy and passes it through create, which enforces the limits, so the
// branches may store raw lengths and fades. An index outside the list leaves the clips unchanged.
std::optional<Sequence> Sequence::edited(const SequenceEdit& edit) const {
    std::vector<SequenceClip> clips = clips_;
    const size_t count = clips.size();
    const size_t last = count - 1;
    std::visit(
        base::Overloaded{
            [&](const SequenceEditInsertClip& e) {
                // Without this check, create would cut off the last clip to make room for the new
                // one.
                if (count >= MAX_SEQUENCE_CLIPS) return;
                clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(std::min(e.at, count)),
                             SequenceClip::with_media_length(e.path, e.length));
            },
            [&](const SequenceEditRemoveClip& e) {
                if (e.clip > last) return;
                clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(e.clip));
            },
            [&](const SequenceEditMoveClip& e) {
                if (e.from > last) return;
                SequenceClip moved = std::move(clips[e.from]);
                clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(e.from));
                // The target index counts in the list after removal: moving clip 0 of A, B, C to 2
                // gives B, C, A.
                clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(std::min(e.to, last)),
                             std::move(moved));
            },
            [&](const SequenceEditSetLength& e) {
                if (e.clip < count) clips[e.clip].length = e.length;
            },
            [&](const SequenceEditSetSourceIn& e) {
                if (e.clip < count) trim_left(clips[e.clip], e.source_in);
            },
            [&](const SequenceEditSetFade& e) {
                if (e.clip < count) clips[e.clip].fade = e.fade;
            },
            [&](const SequenceEditAddHold& e) {
                // A time on a boundary becomes a hold at zero in the later clip. A time past the
                // end gets an offset longer than the last clip, and sanitising drops it.
                size_t clip = clip_at(e.at);
                clips[clip].holds.push_back(e.at - clip_start(clip));
            },
            [&](const SequenceEditRemoveHold& e) {
                if (e.clip < count && e.hold < clips[e.clip].holds.size()) {
                    auto& holds = clips[e.clip].holds;
                    holds.erase(holds.begin() + static_cast<std::ptrdiff_t>(e.hold));
                }
            },
        },
        edit);
    return Sequence::create(std::move(clips));
}

SequenceCut cut_to(const Sequence& sequence, size_t clip, Duration offset) {
    const SequenceClip& c = sequence.clips()[std::min(clip, sequence.clip_count() - 1)];
    // The cue is in media time: with source_in 2 s and offset 3 s, it starts at 5 s.
    return SequenceCut{.clip = clip, .cue = SequenceCue{c.source_in + offset, c.fade}};
}

// ---- Playhead -------------------------------------------------------------------

SequencePlayhead SequencePlayhead::at_start(const Sequence& sequence) {
    SequencePlayhead p;
    auto holds = sequence.hold_times();
    // advance looks strictly after the position and would miss a hold at time zero, so it is
    // recognised here.
    p.held = !holds.empty() && holds.front().is_zero();
    return p;
}

SequencePlayhead SequencePlayhead::located(const Sequence& sequence, Duration at) {
    SequencePlayhead p;
    p.position = std::min(at, sequence.duration());
    p.clip = sequence.clip_at(p.position);
    // The clip index already matches the position, so without this flag take_due_cut would report
    // no cut.
    p.relocated = true;
    return p;
}

void SequencePlayhead::advance(const Sequence& sequence, Duration elapsed, bool looping) {
    if (held || ended) return;
    const Duration total = sequence.duration();
    // An edit may have shortened the timeline below the old position.
    const Duration from = std::min(position, total);
    const Duration target = from + elapsed;
    // The first hold stops the playhead and the remaining time is discarded: from 2 s, with 5 s
    // elapsed and a hold at 3 s, it stands at 3 s. A hold at the very end wins over ending or
    // wrapping.
    if (auto t = sequence.first_hold_in(from, target, true)) {
        position = *t;
        held = true;
        return;
    }
    if (target < total) {
        position = target;
        return;
    }
    if (!looping) {
        position = total;
        ended = true;
        return;
    }
    wrapped = true;
    const Duration overshoot = target - total;
    // One full pass is enough to find a hold. No lower bound is given, so one at time zero counts
    // too.
    if (auto t = sequence.first_hold_in(std::nullopt, std::min(overshoot, total), true)) {
        position = *t;
        held = true;
        return;
    }
    // An overshoot of 25 s on a 10 s timeline lands at 5 s. The total can't be zero, because clips
    // have a minimum length.
    auto rest = overshoot.as_nanos() % total.as_nanos();
    position = Duration(static_cast<uint64_t>(rest / Duration::NANOS_PER_SEC),
                        static_cast<uint32_t>(rest % Duration::NANOS_PER_SEC));
}

void SequencePlayhead::adopt(const Sequence& from, const Sequence& to) {
    if (ended || relocated || clip >= from.clip_count()) return;
    // A cut the old revision still owes (the playhead crossed into the next
    // clip) is taken as it was: into the start of the clip it reaches.
    if (from.clip_at(position) != clip) return;
    // Suppose a 20 s clip plays at 12 s and a 10 s clip is inserted before it. The shown clip now
    // starts at 10 s instead of 0, so the playhead is marked relocated and the next cut enters it
    // at 2 s.
    const size_t under = to.clip_at(position);
    // A hold at a clip's start belongs to the end of the clip before it.
    if (held && position == to.clip_start(under)) return;
    const SequenceClip& shown = from.clips()[clip];
    const SequenceClip& edited = to.clips()[under];
    const bool same_place = base::paths_equal(shown.path, edited.path) &&
                            shown.source_in == edited.source_in &&
                            from.clip_start(clip) == to.clip_start(under);
    if (!same_place) relocated = true;
}

std::optional<SequenceCut> SequencePlayhead::take_due_cut(const Sequence& sequence) {
    if (ended) return std::nullopt;
    size_t target = sequence.clip_at(position);
    if (relocated) {
        relocated = false;
        wrapped = false;
        clip = target;
        return cut_to(sequence, target, position - sequence.clip_start(target));
    }
    bool keep_wrapped = false;
    // While held on a boundary, the layer keeps the earlier clip's last picture. At time zero
    // after a wrap, that is the last clip; `wrapped` then stays set, so the cut into clip 0 is
    // still owed after go().
    if (held && position == sequence.clip_start(target)) {
        if (position.is_zero() && wrapped) {
            target = sequence.clip_count() - 1;
            keep_wrapped = true;
        } else if (target > 0) {
            target -= 1;
        }
    }
    // A wrap needs a cut even if the index is unchanged, or a looping single clip wouldn't
    // restart.
    if (target == clip && (!wrapped || keep_wrapped)) return std::nullopt;
    if (!keep_wrapped) wrapped = false;
    clip = target;
    return cut_to(sequence, target, Duration::zero());
}

std::optional<std::pair<size_t, Duration>> next_cut_target(size_t clip, bool ended,
                                                           const Sequence& sequence, bool looping) {
    if (ended) return std::nullopt;
    if (clip + 1 < sequence.clip_count()) {
        return std::pair{clip + 1, sequence.clip_start(clip + 1)};
    }
    // The cut back to clip 0 is timed at the total, not at zero, so it lies ahead of the position.
    if (looping) return std::pair{size_t{0}, sequence.duration()};
    return std::nullopt;
}

std::optional<SequenceCut> SequencePlayhead::upcoming_cut(const Sequence& sequence, bool looping,
                                                          Duration lead) const {
    auto target = next_cut_target(clip, ended, sequence, looping);
    if (!target) return std::nullopt;
    auto [next, cut_at] = *target;
    SequenceCut cut = cut_to(sequence, next, Duration::zero());
    // A held playhead offers a cut only if releasing it would bring that cut at once.
    if (held) {
        if (position.is_zero() && wrapped) {
            if (next == 0 || cut_at.is_zero()) return cut;
            return std::nullopt;
        }
        if (position == cut_at) return cut;
        return std::nullopt;
    }
    // A hold before the cut would stop the playhead first; one exactly at the cut doesn't rule it
    // out.
    if (sequence.first_hold_in(position, cut_at, false)) return std::nullopt;
    if (cut_at - position <= lead) return cut;
    return std::nullopt;
}

std::optional<Duration> SequencePlayhead::next_transition_in(const Sequence& sequence, bool looping,
                                                             std::optional<Duration> lead) const {
    if (held || ended) return std::nullopt;
    if (position >= sequence.duration()) return Duration::zero();
    const Duration clip_end = sequence.clip_start(sequence.clip_at(position) + 1);
    const Duration event = sequence.first_hold_in(position, clip_end, true).value_or(clip_end);
    const Duration until_event = event - position;
    if (!lead) return until_event;
    auto target = next_cut_target(clip, false, sequence, looping);
    if (!target) return until_event;
    const Duration window = target->second - *lead;  // saturates at zero
    if (window <= position) return until_event;
    const Duration preload_in = window - position;
    if (preload_in >= until_event) return until_event;
    // Tries the wake-up on a copy. With a cut at 10 s, lead 3 s and position 2 s, the answer is 5
    // s; a hold at 8 s blocks the preload, and the answer becomes the 6 s to that hold.
    SequencePlayhead probe = *this;
    probe.advance(sequence, preload_in, looping);
    if (probe.upcoming_cut(sequence, looping, *lead)) return preload_in;
    return until_event;
}

PlayheadClock SequencePlayhead::clock(const Sequence& sequence, Instant accounted_at,
                                      Duration pending, bool running) const {
    const Duration total = sequence.duration();
    const Duration pos = std::min(position, total);
    const Duration until =
        (held || ended) ? pos : sequence.first_hold_in(pos, total, true).value_or(total);
    // Moving the start back by the pending time lets the clock count it without advancing the
    // playhead. If that instant can't be represented, a fixed position is returned below.
    auto started = accounted_at.checked_sub(pending);
    if (running && started && pos < until) {
        return PlayheadClock{.running = RunningPlayhead{*started, until}, .position = pos};
    }
    return PlayheadClock{.running = std::nullopt, .position = std::min(pos + pending, until)};
}

Duration PlayheadClock::position_at(Instant now) const {
    if (!running) return position;
    // The clock stops at `until` and doesn't wrap, so a loop needs a new clock.
    return std::min(position + now.saturating_duration_since(running->started), running->until);
}

std::optional<Instant> PlayheadClock::instant_at(Duration target) const {
    // With position 4 s and until 5 s, a target of 6 s has no instant, since the clock stops
    // before it.
    if (!running || target <= position || target > running->until) return std::nullopt;
    return running->started.checked_add(target - position);
}

}  // namespace vantrel::core::app
