#pragma once
// The top-bar block (runtime lifecycle details, MIDI-assign bar, MIDI-learn
// row) and the update notice.

#include <optional>
#include <string>

#include "ui/element/element.h"
#include "ui/kit/styles.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

// Why the runtime keeps waking, from the lifecycle facts (0 none .. 9).
uint8_t wake_reason(const view_model::RuntimeLifecycleDisplayFacts& facts);

struct LifecycleRow {
    std::string label, value, detail;
    kit::BadgeTone tone;
    bool operator==(const LifecycleRow&) const = default;
};
struct LifecyclePanelText {
    std::array<LifecycleRow, 3> rows;  // Render, Subscriptions, Wake Reason
    std::string sentence;
    std::string hint;
    kit::BadgeTone hint_tone;
    bool operator==(const LifecyclePanelText&) const = default;
};
LifecyclePanelText lifecycle_panel_text(const view_model::RuntimeLifecycleDisplayFacts& facts,
                                        std::string_view mode_label,
                                        std::string_view subscription_label);
// "mixed" -> "Mixed"; "mixed/polling" -> "Mixed/Polling".
std::string compact_runtime_mode_label(std::string_view mode_label);

// Empty when there is nothing to show.
element::Element runtime_notices_view(const shell::IcedShell& shell);

struct UpdateNotice {
    std::string title;
    kit::BadgeTone tone;
    std::string message;
    bool release_notes = false;
    bool download = false;
};
// The outcome to announce: the latest unless it equals the dismissed one.
std::optional<core::update::UpdateCheckOutcome> undismissed_outcome(
    const values::UpdateCheckState& state);
// None for outcomes that announce nothing.
std::optional<UpdateNotice> update_notice_for(const core::update::UpdateCheckOutcome& outcome);
// Empty when there is no notice.
element::Element update_notice_banner(const shell::IcedShell& shell);

// The template controls' status line over the deck, where a save, an open or
// their failure is seen: the status, what lies under a failure, and Dismiss.
// Empty when there is no status or the operator dismissed it.
element::Element template_status_banner(const view_model::IcedPresetState& preset);

}  // namespace vantrel::ui::views
