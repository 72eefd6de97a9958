/*
 * Checks the rail by building it from a test shell and searching the element tree for labels, ids
 * and messages, with no window involved. The tests set shell fields first and then build, because
 * a built rail does not follow later changes. They cover the switch between one and two rows, the
 * actions sent, the shortcut texts and the MIDI assignment controls.
 */
#include "ui/views/overall_rail.h"

#include "ui/views/performance_matrix.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;

TEST(OverallRail, InlineOnlyWideWithoutBindingsOrAssignment) {
    struct Case {
        float width;
        bool assign;
        int bound;  // -1 none, 0 crossfader, 1..4 blackout, freeze, blur, bloom
        bool inline_layout;
    };
    // The first two cases pin the limit from both sides, 1679 against 1680. The rest are wide
    // enough, so only assignment mode or a single binding can force the stacked form.
    const Case cases[] = {{1679, false, -1, false}, {1680, false, -1, true},
                          {2400, true, -1, false},  {2400, false, 0, false},
                          {2400, false, 2, false},  {2400, false, 4, false}};
    for (const auto& c : cases) {
        auto shell = make_shell();
        shell->chrome.midi_assignment_mode = c.assign;
        auto& x = shell->prototype.crossfader;
        // Slot 0 is null because the crossfader's binding is a bare bool and not a
        // MidiButtonViewData. That case is handled by its own branch, and -1 never indexes the
        // array.
        view_model::MidiButtonViewData* bound[] = {nullptr, &x.blackout_midi, &x.freeze_midi,
                                                   &x.blur_midi, &x.bloom_midi};
        if (c.bound == 0)
            x.midi_has_binding = true;
        else if (c.bound > 0)
            bound[c.bound]->has_binding = true;
        EXPECT_EQ(overall_ops_inline(*shell, c.width), c.inline_layout)
            << c.width << " " << c.bound;
        // The predicate and the built tree are checked separately, so a layout that ignored
        // overall_ops_inline would fail here. The rail's root must stay a Container with the body
        // as its direct child.
        const Element rail = overall_ops_rail_layout(*shell, c.width);
        const Element& body = *rail.as<Container>()->child;
        EXPECT_EQ(body.as<Row>() != nullptr, c.inline_layout);
        EXPECT_EQ(body.as<Column>() != nullptr, !c.inline_layout);
    }
}

TEST(OverallRail, ControlsSendTheirActions) {
    auto shell = make_shell();
    auto& x = shell->prototype.crossfader;
    x.output_blackout = true;
    x.value = 0.5f;
    // The short labels expected below differ from these full ones, which shows that the button
    // text comes from the mode and not from the label field.
    shell->prototype.media_browser.scene_launch_modes = {
        {core::app::ClipLaunchMode::Immediate, "Immediate", false},
        {core::app::ClipLaunchMode::NextBeat, "Next Beat", true},
        {core::app::ClipLaunchMode::NextBar, "Next Bar", false}};
    const Element rail = overall_ops_rail_layout(*shell, 1920);
    // Blackout was set on and freeze left off, so one toggle shows its active text and the other
    // its idle text. The sliders add no entry to this list.
    EXPECT_EQ(button_labels(rail),
              (std::vector<std::string>{"Blackout on", "Freeze", "Now", "Beat", "Bar"}));
    // The crossfader's 0.5 as printed by the two-decimal readout.
    EXPECT_TRUE(has_text(rail, "0.50"));
    EXPECT_TRUE(has_text(rail, "OVERALL"));
    EXPECT_TRUE(has_text(rail, "SCENE LAUNCH"));
    auto action = [&](const char* label) {
        return sent_as<values::message::Dispatch>(find_button(rail, label));
    };
    EXPECT_TRUE(std::holds_alternative<core::app::action::ToggleOutputBlackout>(
        action("Blackout on")->action));
    EXPECT_TRUE(
        std::holds_alternative<core::app::action::ToggleOutputFreeze>(action("Freeze")->action));
    EXPECT_EQ(std::get<core::app::action::SetSceneLaunchMode>(action("Beat")->action).mode,
              core::app::ClipLaunchMode::NextBeat)
        << "the selected segment still sends";
    for (const char* id : {"overall-ops-rail", "kx-overall-ops-crossfader", "kx-overall-ops-blur",
                           "kx-overall-ops-bloom", "kx-overall-ops-clip-fade"})
        EXPECT_TRUE(find_by_id(rail, id).has_value()) << id;
    // The blur slider dispatches the output effect with its parameter.
    auto blur = find_by_id(rail, "kx-overall-ops-blur");
    std::optional<Slider> slider;
    // The slider is copied out of the tree, so its callback can be called directly below.
    // Returning false keeps the walk going until one is found.
    walk(*blur, [&](const Element& e) {
        if (auto* s = e.as<Slider>()) slider = *s;
        return slider.has_value();
    });
    ASSERT_TRUE(slider);
    // Calls the callback with a value, as a drag would. 0.25 has an exact float form, so the
    // equality check below needs no tolerance.
    const Message sent_message = slider->on_change(0.25f);
    const auto* m = sent_message.get<values::IcedMessage>();
    const auto& effect = std::get<core::app::action::SetOutputEffect>(
        std::get<values::message::Dispatch>(*m).action);
    EXPECT_EQ(effect.param, core::app::OutputEffectParam::Blur);
    EXPECT_EQ(effect.value, 0.25f);
}

// A command missing from the saved keymap keeps its default chord, while an entry without a value
// removes the chord and its brackets. The third case rebinds freeze alone and expects blackout to
// stay on F9.
TEST(OverallRail, ShortcutTooltipsFollowTheKeymap) {
    struct Case {
        std::map<std::string, std::optional<std::string>> keymap;
        const char* blackout;
        const char* freeze;
    };
    const Case cases[] = {
        {{}, "Black out the output (F9)", "Hold the output on its current frame (F10)"},
        {{{"blackout", "ctrl+b"}, {"freeze", std::nullopt}},
         "Black out the output (Ctrl+B)",
         "Hold the output on its current frame"},
        {{{"freeze", "shift+space"}},
         "Black out the output (F9)",
         "Hold the output on its current frame (Shift+Space)"},
    };
    for (const auto& c : cases) {
        auto shell = make_shell();
        shell->keyboard = core::control_inputs::KeyboardState::from_saved(c.keymap);
        std::vector<std::string> tips;
        // Returning false each time visits the whole tree, so the tips of the fade slider and the
        // launch segments are collected too. The checks below therefore look for membership and
        // not for a position.
        walk(overall_ops_rail_layout(*shell, 1920), [&](const Element& e) {
            if (auto* t = e.as<Tooltip>()) tips.push_back(texts(*t->tip).front());
            return false;
        });
        EXPECT_NE(std::find(tips.begin(), tips.end(), c.blackout), tips.end()) << c.blackout;
        EXPECT_NE(std::find(tips.begin(), tips.end(), c.freeze), tips.end()) << c.freeze;
    }
}

TEST(OverallRail, EmptyLaunchModesKeepTheCaption) {
    const Element controls = scene_launch_controls({});
    EXPECT_TRUE(has_text(controls, "SCENE LAUNCH"));
    EXPECT_TRUE(button_labels(controls).empty());
}

}  // namespace
}  // namespace vantrel::ui::views

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;

TEST(OverallRail, MidiDrivableControlsCarryTheirAssignControls) {
    using core::app::ControlTarget;
    auto shell = make_shell();
    auto& x = shell->prototype.crossfader;
    // This binding also forces the stacked form despite the 1920 width, so the badge is looked up
    // in the two-row layout.
    x.blackout_midi = {.button_label = "N36", .is_learning = false, .has_binding = true};
    // Outside assignment mode only a bound control shows its binding.
    Element rail = overall_ops_rail_layout(*shell, 1920);
    EXPECT_TRUE(has_text(rail, "MIDI N36"));
    EXPECT_FALSE(find_by_id(rail, midi_assign_id(ControlTarget::crossfader())));
    // In assignment mode every drivable control has its Assign button.
    shell->chrome.midi_assignment_mode = true;
    // The rail must be built again, since the earlier tree was made from the old mode.
    rail = overall_ops_rail_layout(*shell, 1920);
    // The five targets are the rail's MIDI-drivable controls; the fade slider and the launch
    // segments have no target. Each target must come back unchanged in the message of its own
    // Assign button, which catches two controls wired to the same one.
    for (auto target :
         {ControlTarget::crossfader(), ControlTarget::plain(ControlTarget::Kind::OutputBlackout),
          ControlTarget::plain(ControlTarget::Kind::OutputFreeze),
          ControlTarget::plain(ControlTarget::Kind::OutputBlur),
          ControlTarget::plain(ControlTarget::Kind::OutputBloom)}) {
        const auto assign = find_by_id(rail, midi_assign_id(target));
        ASSERT_TRUE(assign) << target.debug();
        std::optional<Button> button;
        // The search starts inside the element found by the assign id, so the control's own
        // button, Blackout for instance, cannot be picked up by mistake.
        walk(*assign, [&](const Element& e) {
            if (auto* b = e.as<Button>()) button = *b;
            return button.has_value();
        });
        ASSERT_TRUE(button);
        const auto picked = sent_as<values::message::MidiAssignmentTargetSelected>(button);
        ASSERT_TRUE(picked);
        EXPECT_EQ(picked->target, target);
    }
}

}  // namespace
}  // namespace vantrel::ui::views
