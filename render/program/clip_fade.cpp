/*
 * Holds the outgoing side of a cross-fade between pictures and runs its clock. A captured picture
 * must pass the size limits, then joins a weighted mix whose weights are scaled to sum to 1. The
 * fade state goes from requested, to ready, to started, to finished, driven by repeated calls to
 * advance. The start time comes through a shared atomic stamp, written when the fade is shown and
 * read by advance. Interrupting a fade folds the captured picture into the old mix, which can then
 * seed the next fade.
 */
#include "render/program/clip_fade.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/overloaded.h"

namespace vantrel::render::program {

bool clip_fade_bytes_fit(uint64_t bytes) {
    return bytes > 0 && bytes <= CLIP_FADE_BYTE_BUDGET;
}

// Sums four bytes per pixel over the full mip chain down to 1x1, so 4x2 costs 32 + 8 + 4 = 44
// bytes. The budget is tested at each level, which ends the loop early for huge sizes. The product
// w * h cannot overflow, as both start as 32-bit values.
bool clip_fade_canonical_target_fits(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return false;
    uint64_t w = width, h = height, total = 0;
    for (;;) {
        uint64_t level = 0;
        if (__builtin_mul_overflow(w * h, uint64_t{4}, &level) ||
            __builtin_add_overflow(total, level, &total) || total > CLIP_FADE_BYTE_BUDGET) {
            return false;
        }
        if (w == 1 && h == 1) return true;
        w = std::max<uint64_t>(w / 2, 1);
        h = std::max<uint64_t>(h / 2, 1);
    }
}

namespace {
// Sticks at the maximum instead of wrapping, so an overflowing sum cannot turn into a small count
// that passes the budget.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
}  // namespace

std::optional<ClipFadeSource> ClipFadeSource::capture(const LayerFrames& frames) {
    // Byte count (none for GPU frames) and size of the chosen picture.
    std::optional<ClipFadeSource> source;
    std::optional<uint64_t> bytes;
    uint32_t width = 0, height = 0;
    // The first kind present wins, in the order hap, yuv, gpu, rgba. If it fails the checks below,
    // the result is empty; the other kinds are not tried.
    if (frames.hap) {
        source = ClipFadeSource{*frames.hap};
        uint64_t sum = 0;
        // Without a frame the sum stays 0, which the byte check rejects.
        if (frames.hap->frame) {
            for (const auto& p : frames.hap->payload().planes)
                sum = saturating_add(sum, p.bytes.size());
            width = frames.hap->payload().width;
            height = frames.hap->payload().height;
        }
        bytes = sum;
    } else if (frames.yuv) {
        source = ClipFadeSource{*frames.yuv};
        bytes = saturating_add(frames.yuv->y_plane.size(), frames.yuv->uv_plane.size());
        width = frames.yuv->width;
        height = frames.yuv->height;
    } else if (frames.gpu) {
        source = ClipFadeSource{*frames.gpu};
        // A missing descriptor leaves the size at 0x0, which is rejected below, while a zero side
        // in a present one counts as 1.
        if (frames.gpu->descriptor) {
            width = std::max<uint32_t>(frames.gpu->descriptor->width(), 1);
            height = std::max<uint32_t>(frames.gpu->descriptor->height(), 1);
        }
    } else if (frames.rgba) {
        source = ClipFadeSource{*frames.rgba};
        bytes = frames.rgba->pixels.size();
        width = frames.rgba->width;
        height = frames.rgba->height;
    } else {
        return std::nullopt;
    }
    if (bytes && !clip_fade_bytes_fit(*bytes)) return std::nullopt;
    if (!clip_fade_canonical_target_fits(width, height)) return std::nullopt;
    return source;
}

std::optional<LayerPicture> ClipFadeSource::program_frame(uint64_t source_id) const {
    // std::visit needs one return type from all the lambdas, hence the optional spelled out on two
    // of them.
    return std::visit(
        base::Overloaded{
            [&](const UiHapFrameSource& s) { return hap_program_frame(s, source_id); },
            [&](const UiYuvFrameSource& s) -> std::optional<LayerPicture> {
                return yuv_program_frame(s, source_id);
            },
            [&](const UiGpuFrameSource& s) { return gpu_program_frame(s, source_id); },
            [&](const UiFrameSource& s) -> std::optional<LayerPicture> {
                return rgba_program_frame(s, source_id);
            },
        },
        value);
}

ClipFadeOutgoing ClipFadeOutgoing::from(ClipFadeSource source) {
    ClipFadeOutgoing o;
    o.entries.emplace_back(std::move(source), 1.0f);
    return o;
}

// Works on a copy. Mixing B at 0.25 into A alone gives A 0.75, B 0.25; mixing C at 0.5 into that
// gives A 0.375, B 0.125, C 0.5.
ClipFadeOutgoing ClipFadeOutgoing::mixed_with(ClipFadeSource source, float weight) const {
    const float w = std::min(weight, 1.0f);
    ClipFadeOutgoing out = *this;
    auto& e = out.entries;
    for (auto& entry : e) entry.second *= (1.0f - w);
    e.emplace_back(std::move(source), w);
    // Entries that no longer show are released at once; the newest stays.
    for (size_t i = e.size() - 1; i-- > 0;) {
        if (std::isnan(e[i].second) || e[i].second < CLIP_FADE_MIN_WEIGHT) e.erase(e.begin() + i);
    }
    while (e.size() > CLIP_FADE_MAX_OUTGOING) {
        size_t smallest = 0;
        // The bound leaves out the last entry, so the newest picture is never the one evicted.
        for (size_t i = 1; i + 1 < e.size(); ++i) {
            // IEEE total order; of equal weights the earliest goes.
            const float a = e[i].second, b = e[smallest].second;
            int32_t ai, bi;
            std::memcpy(&ai, &a, 4);
            std::memcpy(&bi, &b, 4);
            // Flips the lower 31 bits of negative floats, so that a signed integer compare orders
            // the values.
            ai ^= (ai >> 31) & 0x7fffffff;
            bi ^= (bi >> 31) & 0x7fffffff;
            if (ai < bi) smallest = i;
        }
        e.erase(e.begin() + smallest);
    }
    // Dropped entries took their weight with them; dividing by the sum shares it out in
    // proportion.
    float sum = 0.0f;
    for (const auto& entry : e) sum += entry.second;
    for (auto& entry : e) entry.second /= sum;
    return out;
}

void ClipFadeShown::stamp(base::Instant at) {
    uint64_t expected = UNSET;
    // Capped one below UNSET, so a real time cannot be read back as no stamp.
    const uint64_t nanos = std::min<uint64_t>(at.offset().as_nanos_u64(), UNSET - 1);
    // Succeeds only while the value is UNSET: the first stamp wins and later ones change nothing.
    nanos_.compare_exchange_strong(expected, nanos, std::memory_order_acq_rel);
}

std::optional<base::Instant> ClipFadeShown::at() const {
    const uint64_t nanos = nanos_.load(std::memory_order_acquire);
    if (nanos == UNSET) return std::nullopt;
    return base::Instant::from_offset(base::Duration::from_nanos(nanos));
}

// A fixed start takes precedence over the shared stamp.
std::optional<base::Instant> ClipFadeTiming::start() const {
    if (started_at) return started_at;
    return shown ? shown->at() : std::nullopt;
}

float ClipFadeTiming::progress_at(base::Instant now) const {
    const auto from = start();
    if (!from) return 0.0f;
    // A time before the start saturates to zero elapsed, so progress does not go negative.
    const float elapsed = now.saturating_duration_since(*from).as_secs_f32();
    const float progress = elapsed / duration.as_secs_f32();
    return std::min(progress, 1.0f);
}

bool ClipFadeTiming::moves_at(base::Instant now) const {
    return start().has_value() && progress_at(now) < 1.0f;
}

std::optional<ClipFadeState> ClipFadeState::create(ClipFadeOutgoing outgoing, base::Instant now,
                                                   base::Duration duration) {
    // A zero duration would make progress divide by zero; longer ones are cut to two seconds
    // below.
    if (duration.is_zero()) return std::nullopt;
    ClipFadeState s;
    s.outgoing_ = std::move(outgoing);
    s.requested_at_ = now;
    s.timing_ = {std::nullopt, std::min(duration, base::Duration::from_secs(2)), nullptr};
    return s;
}

// Follows the same stages as advance. Until an incoming picture has been seen, the deadline is the
// request time itself.
base::Instant ClipFadeState::deadline() const {
    if (timing_.started_at) return *timing_.started_at + timing_.duration;
    // The render thread wakes the loop when it stamps the show.
    if (ready_at_) return *ready_at_ + CLIP_FADE_SHOWN_WAIT;
    if (incoming_seen_) return requested_at_ + CLIP_FADE_INCOMING_WAIT;
    return requested_at_;
}

// Returns true once the fade is over or given up. At most one stage is passed per call: the call
// that sees Ready returns false, and the start is looked for from the next call on.
bool ClipFadeState::advance(base::Instant now, ClipFadeIncoming incoming) {
    if (timing_.started_at) return !(timing_.progress_at(now) < 1.0f);
    if (ready_at_) {
        // The clock runs from the first frame on screen that drew the fade,
        // however long its program took: started from the ready instant, a
        // program made in a second and a half would show a fade three
        // quarters done, or none. A stamp from another clock than `now`'s
        // is taken as now.
        if (const auto shown = timing_.shown->at()) {
            // A later stamp would otherwise hold progress at 0 until now caught up with it.
            timing_.started_at = *shown <= now ? *shown : now;
        } else if (now.saturating_duration_since(*ready_at_) >= CLIP_FADE_SHOWN_WAIT) {
            // Nothing draws it: the fade runs rather than hold the old picture.
            timing_.started_at = now;
        } else {
            return false;
        }
        return !(timing_.progress_at(now) < 1.0f);
    }
    // A decoder that never delivers: the old picture is not held for ever.
    if (now.saturating_duration_since(requested_at_) >= CLIP_FADE_INCOMING_WAIT) return true;
    switch (incoming) {
        // Leaves incoming_seen_ as it is, so an earlier Pending still counts for the deadline.
        case ClipFadeIncoming::Absent:
            break;
        case ClipFadeIncoming::Pending:
            incoming_seen_ = true;
            break;
        case ClipFadeIncoming::Ready:
            incoming_seen_ = true;
            // Set together with the stamp object below: the ready branch above dereferences
            // timing_.shown without a null check.
            ready_at_ = now;
            timing_.shown = std::make_shared<ClipFadeShown>();
            break;
    }
    return false;
}

ClipFadeOutgoing ClipFadeState::interrupted(base::Instant now,
                                            std::optional<ClipFadeSource> captured) const {
    const float p = progress_at(now);
    // Progress becomes the weight of the captured picture: at 0.25 the old mix keeps 0.75. At zero
    // progress, or with nothing captured, the old mix is returned unchanged.
    if (p > 0.0f && captured) return outgoing_.mixed_with(std::move(*captured), p);
    return outgoing_;
}

}  // namespace vantrel::render::program
