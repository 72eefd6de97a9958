#pragma once
// Scrub rate limiting: position-bar drags reach a decoder at most once per
// layer per minimum interval, the newest target winning; a Tick flushes a
// deferred target and a release sends it at once. While the decoder travels
// the transport keeps showing the dragged position, and playback the scrub
// held resumes afterwards.

#include <optional>
#include <string_view>

#include "base/layer_index.h"
#include "base/runtime_options.h"
#include "base/time.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

struct ScrubMessageResolution {
    enum class Kind : uint8_t { Replace, Drop, PassThrough };
    Kind kind = Kind::PassThrough;
    // Replace: the layer and target of the Dispatch(ScrubLayer) resolved instead.
    base::LayerIndex layer{};
    base::Duration target;

    static ScrubMessageResolution pass_through() { return {}; }
    static ScrubMessageResolution drop() { return {Kind::Drop, {}, {}}; }
    static ScrubMessageResolution replace(base::LayerIndex l, base::Duration t) {
        return {Kind::Replace, l, t};
    }
    values::IcedMessage replacement() const;
    bool operator==(const ScrubMessageResolution&) const = default;
};

// The override text of VANTREL_SCRUB_INTERVAL_MS: trimmed unsigned
// milliseconds (a leading "+" allowed), clamped to 16..100.
std::optional<base::Duration> explicit_scrub_dispatch_interval(
    std::optional<std::string_view> text);
// Read from the environment once per process.
std::optional<base::Duration> configured_scrub_dispatch_override();
base::Duration scrub_dispatch_min_interval(std::optional<base::Duration> configured,
                                           base::NativeHapMode mode, bool renderer_bc_textures);

// A file layer with a UI state.
bool shell_has_scrub_layer(const shell::IcedShell& shell, base::LayerIndex layer);

ScrubMessageResolution scrub_message_resolution_plan(shell::IcedShell& shell,
                                                     const values::IcedMessage& message,
                                                     base::Instant now);
void apply_recent_scrub_display_overrides(shell::IcedShell& shell, base::Instant now);
// When the next scrub display decision falls due: a landed target's short hold
// ends, or a target still travelling (or held) times out just past its second.
std::optional<base::Instant> scrub_display_deadline(const shell::IcedShell& shell);
void resume_playback_after_scrub_hold(shell::IcedShell& shell, base::LayerIndex layer,
                                      base::Instant now);

}  // namespace vantrel::ui::update
