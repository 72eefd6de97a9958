#pragma once
// The kit's element builders: every view builds its buttons, chips, cards and
// dialog frames here, so the window shares one look. Pure functions; a button
// comes without a press message and the caller attaches one with `sends`.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/media_prep_format.h"
#include "ui/element/element.h"
#include "ui/kit/styles.h"

namespace vantrel::core::settings {
class SettingsSaveStatus;
}

namespace vantrel::ui::kit {

using element::Button;
using element::Element;
using element::FontKind;
using element::Message;

Element control_label(std::string label);
Element fact(std::string label, BadgeTone tone);
Element chip(std::string label, BadgeTone tone, FontKind font, bool filled);
Element chip_frame(Element content, BadgeTone tone, bool filled);
Element badge(std::string label, BadgeTone tone);
Element metric_badge_frame(Element content);
Element metric_badge(std::string label, BadgeTone tone);

struct MediaPrepBadgeSpec {
    std::string_view label;
    BadgeTone tone;
    bool operator==(const MediaPrepBadgeSpec&) const = default;
};
MediaPrepBadgeSpec media_prep_badge_spec_for_kind(base::MediaPrepKind kind);
// Empty when there is no kind.
Element media_prep_badge(std::optional<base::MediaPrepKind> kind);
// Status tones 0 and 1 are accent, 2 violet, 3 danger.
BadgeTone status_badge_tone(uint8_t status_tone);

Element tooltip_card(std::string label);
Element operator_tooltip(Element content, std::string label);
Element icon_tooltip(Element content, std::string label);

Button action_button(std::string label);
Button action_button_content(Element content);
Button primary_action_button(std::string label);
Button primary_action_button_content(Element content);
Button matrix_secondary_button();
Button matrix_action_button_content(Element content);
Button danger_toggle_button(std::string label, bool on);
Button outlined_toggle_button(std::string label, bool on);
Button outlined_toggle_button_content(Element content, bool on);
Button selectable_button(std::string label, bool selected);
Button selectable_button_content(Element content, bool selected);
Button segmented_button(std::string label, bool selected);
Button material_tertiary_button(std::string label, bool accent);
Button material_tertiary_button_content(Element content, bool accent);

Element segmented_control(Element row_of_segments);
Element inset_card(Element content);
Element selectable_inset_card(Element content, bool selected);
Element preview_frame(std::string label, Element content);
Element workspace_panel_with_header(Element header, Element body);
Element workspace_panel(std::string title, Element body);
Element dialog_section(Element content);
Button dialog_tab(std::string label, bool selected);
Element dialog_tab_strip(std::vector<Element> tabs);

// How a dialog frame is left: a close button sending a message, or footer actions.
struct DialogClose {
    Message message;
};
struct DialogActions {
    std::vector<Element> actions;
};
using DialogExit = std::variant<DialogClose, DialogActions>;

struct DialogSize {
    element::Length width = element::shrink();
    element::Length height = element::shrink();
};

inline constexpr std::string_view DIALOG_CLOSE_CONTENT_ID = "dialog-close-content";

Button dialog_close_button(Message message);
Element dialog_frame(std::string title, Element body, DialogSize size, DialogExit exit,
                     std::optional<float> max_height);
Element settings_save_notice(const core::settings::SettingsSaveStatus& status, Message retry);

// An image element over shared pixels: each call is a new identity.
element::Image ui_image_handle(std::shared_ptr<const element::ImageData> pixels);
// An image kept in an image cache: its identity is the handle's, so the window
// uploads it again only when the cache made a new handle for changed pixels.
element::Image cached_image(std::shared_ptr<const element::ImageData> handle);

}  // namespace vantrel::ui::kit
