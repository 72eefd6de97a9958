#pragma once
// The scene strip: one card per scene with its name field, "View", "Go scene"
// and the "More" menu, laid out four, two or one to a row by the width.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/time.h"
#include "ui/element/element.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::views {

enum class SceneCardCommand : uint8_t { More, SaveLook, CopyHere, Clear };
std::string_view scene_card_command_label(SceneCardCommand command);
// The menu's options in order; "Copy here" only for another scene than the viewed one.
std::vector<SceneCardCommand> scene_card_commands(const view_model::IcedSceneButtonState& scene);

// Cards per row at an available width: 4 from 960 px, 2 from 640 px, else 1.
size_t scene_cards_per_row(float available_width);
// Whether a card's actions fit beside its header: the name field keeps at
// least 180 px beside them.
bool scene_card_actions_beside_header(float card_width, bool has_saved_mix);

element::Element scene_card_actions(const view_model::IcedSceneButtonState& scene);
element::Element scene_management_card(const view_model::IcedSceneButtonState& scene,
                                       bool midi_assignment_mode);
element::Element scene_management_strip(const shell::IcedShell& shell);

}  // namespace vantrel::ui::views
