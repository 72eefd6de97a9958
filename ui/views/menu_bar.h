#pragma once
// The application menu bar: the five menu tabs, the runtime bar beside them
// (tempo, MIDI assignment, status badges) and the generic menu pieces the
// popups are built from. Pure functions of the shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_action.h"
#include "core/app/tempo_engine.h"
#include "core/control_inputs/keymap.h"
#include "ui/element/element.h"
#include "ui/kit/styles.h"
#include "ui/shell/shell.h"
#include "ui/values/menu_state.h"

namespace vantrel::ui::views {

// The tones by the names the runtime views use.
namespace tone {
inline constexpr kit::BadgeTone MUTED = kit::BadgeTone::Muted;
inline constexpr kit::BadgeTone NEUTRAL = kit::BadgeTone::Neutral;
inline constexpr kit::BadgeTone GOOD = kit::BadgeTone::Accent;
inline constexpr kit::BadgeTone ACCENT = kit::BadgeTone::Violet;
inline constexpr kit::BadgeTone BAD = kit::BadgeTone::Danger;
}  // namespace tone

inline constexpr values::IcedMenu ALL_MENUS[] = {values::IcedMenu::File, values::IcedMenu::View,
                                                 values::IcedMenu::Performance,
                                                 values::IcedMenu::Output, values::IcedMenu::Help};
std::string_view menu_label(values::IcedMenu menu);
float menu_tab_width(values::IcedMenu menu);

struct BadgeSpec {
    std::string label;
    kit::BadgeTone tone = tone::MUTED;
    bool operator==(const BadgeSpec&) const = default;
};

std::string_view output_badge_label(values::OutputBadge badge);
kit::BadgeTone output_badge_tone(values::OutputBadge badge);
// The typed BPM as a number, trimmed; none when it does not parse.
std::optional<core::app::AppAction> submit_bpm_action(std::string_view text);
std::string_view midi_assignment_button_label(bool learn_armed, bool assignment_mode);
std::string frame_update_label(std::optional<float> update_avg_ms);
// Shown once the worst update takes half the frame budget.
std::optional<BadgeSpec> frame_health_badge(const values::FrameHealth& health);
std::optional<BadgeSpec> osc_badge(values::OscClockStatus status);
uint32_t audio_envelope_percent(float level);
std::string audio_badge_label(values::AudioInputStatus status, bool envelope_known, float level);
kit::BadgeTone audio_badge_tone(values::AudioInputStatus status);
// "{} · shortcut {}" when the command has a chord with a label.
std::string key_tooltip(std::string_view text, const core::control_inputs::KeyboardState& keyboard,
                        const core::control_inputs::KeyCommand& command);
// The tempo clock for the beat display; none while a capture run is active.
std::optional<core::app::BeatDisplayClock> beat_display_clock(const shell::IcedShell& shell);

element::Element tempo_controls(element::Element bpm_field, element::Element tap);
element::Element beat_indicator(uint8_t fallback_beat,
                                std::optional<core::app::BeatDisplayClock> clock);
element::Element runtime_control_groups(const shell::IcedShell& shell);
// Never drawn: every runtime-bar control at its widest text.
element::Element runtime_bar_capacity(const shell::IcedShell& shell);
element::Element menu_bar_view(const shell::IcedShell& shell);

enum class MenuMark : uint8_t { None, Check, Radio };
// Enabled exactly when `message` is given; its hover opens `submenu` (or
// closes an open one).
element::Element menu_item(std::string label, std::string shortcut, MenuMark mark, bool checked,
                           std::optional<element::Message> message,
                           std::optional<values::IcedSubmenu> submenu);
element::Element menu_separator();
element::Element popup(std::vector<element::Element> items, float width);
// A full-window layer with `content` x pixels from the left, y from the top.
element::Element positioned_layer(element::Element content, float x, float y);

element::Message menu_message(values::IcedMenuInteraction interaction);
element::Message dispatch_message(core::app::AppAction action);

}  // namespace vantrel::ui::views
