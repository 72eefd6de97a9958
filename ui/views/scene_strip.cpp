/*
 * Builds the strip of scene cards as element trees whose controls carry the messages they will
 * send; nothing here changes application state. The strip picks a number of cards per row from its
 * width, and each card then decides from its own width whether the actions fit beside the header.
 * Both decisions run inside Responsive callbacks, which hold copies of the scene data because they
 * are called after the function that made them has returned. The width constants have to agree
 * with the spacing and sizes used by the builders, or a card may choose an arrangement that does
 * not fit.
 */
#include "ui/views/scene_strip.h"
#include "ui/views/view_names.h"

#include <fmt/format.h>

#include <cmath>

#include "ui/kit/styles.h"
#include "ui/kit/widgets.h"
#include "ui/shell/shell.h"
#include "ui/values/message.h"
#include "ui/views/performance_matrix.h"

namespace vantrel::ui::views {

using namespace element;
using core::app::SceneIndex;

namespace msg = values::message;

namespace {

// Wraps an application action in the message type that the controls send. The buttons and the
// "More" menu go through here; the name field builds its own messages because they also carry the
// identity of the input.
Message dispatch(core::app::AppAction action) {
    return values::IcedMessage(msg::Dispatch{std::move(action)});
}

// Widths the card layout measures against; the realisation's fonts give
// about 7 px per character at 12 px.
constexpr float SCENE_VIEW_BUTTON_WIDTH = 48;
constexpr float SCENE_GO_BUTTON_WIDTH = 76;
constexpr float SCENE_MORE_WIDTH = 90;
// Comes to 48 + 76 + 90 + 8 = 222 px. The 8 is the two 4 px gaps between three controls, so it
// depends on the spacing of the row built in scene_card_actions.
constexpr float SCENE_ACTIONS_WIDTH =
    SCENE_VIEW_BUTTON_WIDTH + SCENE_GO_BUTTON_WIDTH + SCENE_MORE_WIDTH + 2 * 4;
constexpr float SCENE_NUMBER_WIDTH = 28;
constexpr float SCENE_LOOK_CHIP_WIDTH = 76;
constexpr float SCENE_CARD_PADDING_X = 8;
constexpr float SCENE_NAME_MIN_WIDTH = 180;

// Identifies a name field by its zero-based scene index. Edit and submit messages both use it, so
// they can be matched to the same field, whereas element ids count from 1.
values::ActiveTextInput name_field(size_t scene) {
    return {values::ActiveTextInput::Kind::SceneName, static_cast<uint32_t>(scene)};
}

Element scene_card_header(const view_model::IcedSceneButtonState& scene) {
    const size_t index = scene.scene_index.get();
    const size_t number = index + 1;
    Row header{.spacing = 4, .width = fill(), .align_y = Align::Center};
    header.children.push_back(
        kit::metric_badge(fmt::format("{:02}", number), kit::BadgeTone::Muted));
    // Copied out so that the input callback owns its index and does not depend on the scene
    // reference.
    const SceneIndex si = scene.scene_index;
    // Each edit carries a rename action with the full new text, so the name is already up to date
    // when the user submits. The submit message therefore has no action and only tells which field
    // was finished.
    header.children.push_back(TextInput{
        .id = fmt::format("scene-name-{}", number),
        .placeholder = "Scene name",
        .value = scene.scene_name,
        .on_input =
            [si](std::string text) {
                return Message(values::IcedMessage(msg::TextInputEdited{
                    act::SetClipSceneName{si, std::move(text)}, name_field(si.get())}));
            },
        .on_submit = values::IcedMessage(msg::TextInputSubmitted{std::nullopt, name_field(index)}),
        .padding = Padding(5),
        .width = fill(),
        .style = kit::input_style});
    // Both branches add exactly one child, so the header has three children and two gaps either
    // way. The 1 px spacer is the 1.0f that the width calculation uses for a scene without a saved
    // look.
    if (scene.has_saved_mix)
        header.children.push_back(kit::operator_tooltip(
            kit::badge("Look saved", kit::BadgeTone::Neutral),
            fmt::format("Scene {} has a saved look. Go scene recalls it.", number)));
    else
        header.children.push_back(Space{.width = fixed(1)});
    return header;
}

}  // namespace

std::string_view scene_card_command_label(SceneCardCommand command) {
    switch (command) {
        case SceneCardCommand::More:
            return "More";
        case SceneCardCommand::SaveLook:
            return "Save look";
        case SceneCardCommand::CopyHere:
            return "Copy here";
        case SceneCardCommand::Clear:
            return "Clear";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "More";
}

// The order is a contract: the menu reports a position, and scene_card_actions looks that position
// up in this same list. More is the face of the menu and is not put in as an option.
std::vector<SceneCardCommand> scene_card_commands(const view_model::IcedSceneButtonState& scene) {
    std::vector<SceneCardCommand> out{SceneCardCommand::SaveLook};
    if (scene.duplicate_from_scene != scene.scene_index) out.push_back(SceneCardCommand::CopyHere);
    out.push_back(SceneCardCommand::Clear);
    return out;
}

// The limits are inclusive, so 960 gives 4 and 959 gives 2. The result is at least 1, which the
// strip needs because it advances its row loop by this number and would not end with 0.
size_t scene_cards_per_row(float available_width) {
    if (available_width >= 960) return 4;
    if (available_width >= 640) return 2;
    return 1;
}

// Example for a 480 px card: 464 px inside the padding, less 222 for the actions and a 4 px gap,
// leaves 238 for the header. Without a saved look the fixed parts take 28 + 1 + 8 = 37, so the
// name gets 201 px and the actions fit. With one they take 112, the name gets only 126, and the
// actions go below.
bool scene_card_actions_beside_header(float card_width, bool has_saved_mix) {
    const float inner = card_width - 2 * SCENE_CARD_PADDING_X;
    // Held at 0 for cards narrower than the actions themselves; such a card then fails the test
    // below.
    const float header_max = std::max(inner - SCENE_ACTIONS_WIDTH - 4, 0.0f);
    const float fixed_parts =
        SCENE_NUMBER_WIDTH + (has_saved_mix ? SCENE_LOOK_CHIP_WIDTH : 1.0f) + 2 * 4;
    return header_max - fixed_parts >= SCENE_NAME_MIN_WIDTH;
}

Element scene_card_actions(const view_model::IcedSceneButtonState& scene) {
    const size_t number = scene.scene_index.get() + 1;
    const SceneIndex si = scene.scene_index;
    const SceneIndex from = scene.duplicate_from_scene;
    // One list gives both the visible options and, copied into the callback, the meaning of each
    // position. Building them separately could let an option trigger the wrong command.
    auto commands = scene_card_commands(scene);
    std::vector<std::string> options;
    for (auto c : commands) options.emplace_back(scene_card_command_label(c));
    PickList more{.options = std::move(options),
                  .placeholder = "More",
                  .face = std::string("More"),
                  .on_select = [commands, si, from](size_t i) -> Message {
                      // A position beyond the list gives an empty message instead of reading past
                      // the end.
                      if (i >= commands.size()) return {};
                      switch (commands[i]) {
                          case SceneCardCommand::SaveLook:
                              return dispatch(act::SaveClipSceneMix{si});
                          // The source comes first and the card's own scene second, so the viewed
                          // scene is copied into this one. Swapping them would overwrite the
                          // viewed scene.
                          case SceneCardCommand::CopyHere:
                              return dispatch(act::DuplicateClipScene{from, si});
                          case SceneCardCommand::Clear:
                              return dispatch(act::ClearClipScene{si});
                          case SceneCardCommand::More:
                              break;
                      }
                      return {};
                  },
                  .text_size = 12,
                  .padding = Padding(6),
                  .width = fixed(SCENE_MORE_WIDTH),
                  .style = kit::quiet_picker_style,
                  .menu = kit::quiet_picker_menu_style()};
    // The containers exist to carry ids numbered from 1, by which each control of a given scene
    // can be found.
    return Row{
        .children = {Container{.child = kit::material_tertiary_button("View", scene.is_active)
                                            .sends(dispatch(act::SelectClipScene{si})),
                               .id = fmt::format("scene-view-{}", number)},
                     Container{.child = kit::primary_action_button("Go scene")
                                            .sends(dispatch(act::TriggerClipScene{si})),
                               .id = fmt::format("scene-go-{}", number)},
                     Container{.child = std::move(more),
                               .id = fmt::format("scene-more-{}", number)}},
        .spacing = 4,
        .align_y = Align::Center};
}

Element scene_management_card(const view_model::IcedSceneButtonState& scene,
                              bool midi_assignment_mode) {
    // Laid out by the card's own width: actions beside the header when the
    // name field keeps 180 px, else under it.
    auto layout = [scene](Size size) -> Element {
        // Header and actions are built the same way for both arrangements; only their parent
        // differs.
        Element header = scene_card_header(scene);
        Element actions = scene_card_actions(scene);
        // The size given here is already inside the card's padding, while the check expects the
        // full card width and subtracts the padding itself. Adding 16 px back avoids counting it
        // twice: 464 offered here is tested as 480.
        if (scene_card_actions_beside_header(size.width + 2 * SCENE_CARD_PADDING_X,
                                             scene.has_saved_mix))
            return Row{.children = {std::move(header), std::move(actions)},
                       .spacing = 4,
                       .width = fill(),
                       .align_y = Align::Center};
        return Column{
            .children = {std::move(header), std::move(actions)}, .spacing = 4, .width = fill()};
    };
    Column body{.spacing = 4, .width = fill()};
    body.children.push_back(Responsive{.build = layout});
    // The assignment row is added only when the helper returns one, and it goes under the
    // responsive part, so it takes no width from the name field.
    if (auto midi = midi_assignment_target_row(
            core::app::ControlTarget::clip_scene_trigger(scene.scene_index.get()),
            {scene.midi_button_label, scene.midi_is_learning, scene.midi_has_binding},
            midi_assignment_mode))
        body.children.push_back(std::move(*midi));
    return Container{.child = std::move(body),
                     .padding = Padding(4, SCENE_CARD_PADDING_X),
                     .width = fill_portion(1),
                     .style = kit::scene_card_style(scene.is_active)};
}

Element scene_management_strip(const shell::IcedShell& shell) {
    // Taken by value and captured by value, so a later layout pass does not reach back into the
    // shell. The strip shows these scenes until it is built again.
    const auto scenes = shell.prototype.media_browser.scene_buttons;
    const bool midi_mode = shell.midi_assignment_mode;
    auto arrange = [scenes, midi_mode](Size size) -> Element {
        // Uses the width of the whole strip, title included, so the cards share somewhat less than
        // the width that was compared with the limits.
        const size_t per_row = scene_cards_per_row(size.width);
        Column rows{.spacing = 6, .width = fill()};
        // Cuts the scenes into runs of per_row. Six scenes at four per row give rows of 4 and 2;
        // the inner limit stops at the last scene, and the cards of the short row divide the full
        // width between them. With no scenes the title stands beside an empty column.
        for (size_t i = 0; i < scenes.size(); i += per_row) {
            Row row{.spacing = 6, .width = fill()};
            for (size_t k = i; k < std::min(scenes.size(), i + per_row); ++k)
                row.children.push_back(scene_management_card(scenes[k], midi_mode));
            rows.children.push_back(std::move(row));
        }
        Element title = Container{.child = Text{.content = "SCENES", .size = 11},
                                  .padding = Padding(8, 12),
                                  .style = kit::scene_card_style(false)};
        return Row{.children = {std::move(title), std::move(rows)}, .spacing = 4, .width = fill()};
    };
    return Responsive{.build = arrange};
}

}  // namespace vantrel::ui::views
