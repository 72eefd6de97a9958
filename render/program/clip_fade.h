#pragma once
// The clip-fade model: the captured outgoing pictures of a layer, their
// weighted stack when fades interrupt each other, and the fade's timing from
// request through waiting for the incoming picture to the end of the crossfade.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/time.h"
#include "render/program/shader_image.h"

namespace vantrel::render::program {

inline constexpr uint64_t CLIP_FADE_BYTE_BUDGET = 64ull * 1024 * 1024;
inline constexpr float CLIP_FADE_MIN_WEIGHT = 1.0f / 512.0f;
inline constexpr size_t CLIP_FADE_MAX_OUTGOING = 3;
inline constexpr base::Duration CLIP_FADE_INCOMING_WAIT = base::Duration::from_secs(1);
// How long a fade whose incoming picture is there waits for a view to show
// it before its clock runs anyway: only a program that is never drawn (the
// output hidden, nothing presenting) waits this long.
inline constexpr base::Duration CLIP_FADE_SHOWN_WAIT = base::Duration::from_secs(5);
inline constexpr double CLIP_FADE_MAX_SECONDS = 2.0;

// Above 0 and at most 64 MiB.
bool clip_fade_bytes_fit(uint64_t bytes);
// The whole RGBA mip chain of a canonical target stays within 64 MiB.
bool clip_fade_canonical_target_fits(uint32_t width, uint32_t height);

// Variants in order: Hap, Yuv, Gpu, Rgba.
struct ClipFadeSource {
    std::variant<UiHapFrameSource, UiYuvFrameSource, UiGpuFrameSource, UiFrameSource> value;

    // The picture the layer shows now (HAP, YUV, GPU, then RGBA; never a
    // still image) when it fits the budgets.
    static std::optional<ClipFadeSource> capture(const LayerFrames& frames);
    // The compositor's picture of it, with the given source identity.
    std::optional<LayerPicture> program_frame(uint64_t source_id) const;
};

struct ClipFadeOutgoing {
    // Oldest first; 1 to 3 entries, positive weights summing to 1.
    std::vector<std::pair<ClipFadeSource, float>> entries;

    static ClipFadeOutgoing from(ClipFadeSource source);
    ClipFadeOutgoing mixed_with(ClipFadeSource source, float weight) const;
};

// When a fade was first on screen. The render thread stamps it once, after
// the present of the first frame that drew the fade with its own program (a
// software device may draw the layers' previous look for a second or more
// while that program is made); the UI thread and every later frame read it.
class ClipFadeShown {
  public:
    // The first stamp wins.
    void stamp(base::Instant at);
    std::optional<base::Instant> at() const;

  private:
    static constexpr uint64_t UNSET = UINT64_MAX;
    std::atomic<uint64_t> nanos_{UNSET};
};

struct ClipFadeTiming {
    std::optional<base::Instant> started_at;
    base::Duration duration;
    // Set once the incoming picture is there: from then on the views draw the
    // fade (all outgoing until its clock runs), and its clock runs from the
    // instant this is stamped.
    std::shared_ptr<ClipFadeShown> shown;

    // started_at, else the stamp.
    std::optional<base::Instant> start() const;
    // Whether the views draw the fade over the incoming picture.
    bool mixes() const { return started_at.has_value() || shown != nullptr; }
    float progress_at(base::Instant now) const;
    bool moves_at(base::Instant now) const;
    bool operator==(const ClipFadeTiming&) const = default;
};

enum class ClipFadeIncoming : uint8_t { Absent, Pending, Ready };

class ClipFadeState {
  public:
    // None for a zero duration (the layer cuts); durations above 2 s are 2 s.
    static std::optional<ClipFadeState> create(ClipFadeOutgoing outgoing, base::Instant now,
                                               base::Duration duration);

    const ClipFadeOutgoing& outgoing() const { return outgoing_; }
    const ClipFadeTiming& timing() const { return timing_; }
    float progress_at(base::Instant now) const { return timing_.progress_at(now); }
    base::Instant requested_at() const { return requested_at_; }
    bool incoming_seen() const { return incoming_seen_; }
    // When the incoming picture was first ready (the fade then waits for a
    // view to show it).
    std::optional<base::Instant> ready_at() const { return ready_at_; }
    base::Instant deadline() const;
    // True when the fade is over and the caller removes it.
    bool advance(base::Instant now, ClipFadeIncoming incoming);
    // The outgoing list of the fade that replaces this one: the mix on screen now.
    ClipFadeOutgoing interrupted(base::Instant now, std::optional<ClipFadeSource> captured) const;

  private:
    ClipFadeOutgoing outgoing_;
    base::Instant requested_at_;
    ClipFadeTiming timing_;
    std::optional<base::Instant> ready_at_;
    bool incoming_seen_ = false;
};

}  // namespace vantrel::render::program
