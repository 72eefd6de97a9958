/*
 * Tests the dock by building element trees, walking them for widgets and reading the actions that
 * their callbacks produce, with nothing drawn. The fixtures start from make_shell with layer index
 * 1 selected, which the interface calls Layer 2. A tree is a snapshot, so a test changes the shell
 * or a record and builds again to see the effect. Many checks stop at the message a control would
 * send; the history test applies actions to the shell, and the drag test passes pointer events
 * through the gesture hold and the update cycle. FxFixture and TransformFixture keep their own
 * copy of one record, to vary it without touching the shell.
 */
#include "ui/views/selected_layer_dock.h"

#include <cmath>

#include "ui/actions/action_routes.h"
#include "ui/effects/loop_state.h"
#include "ui/kit/mapping_gesture.h"
#include "ui/kit/slider_row.h"
#include "ui/kit/styles.h"
#include "ui/update/update.h"
#include "ui/views/deck_seams.h"
#include "ui/views/placement_map.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using base::LayerIndex;
using core::app::AppAction;
using core::app::LayerEffectParam;
using values::LayerDockTab;
namespace act = core::app::action;
using testing::action_of;
using testing::button_labels;
using testing::has_text;
using testing::make_shell;
using testing::sent;
using testing::within;
using EffectKind = LayerEffectParam::Kind;

// Rewrites the flag of every target, so the previous selection is cleared in the same pass.
void select_layer(shell::IcedShell& s, size_t layer) {
    for (auto& t : s.prototype.top_bar.targets) t.selected = t.layer_index.get() == layer;
}

// Applies an action straight to the shell, with no gesture hold or update loop around it. A test
// that then reads the history has to end the gesture itself.
void send(shell::IcedShell& s, const AppAction& a) {
    actions::apply_shell_message_action(s, a, base::Instant::now());
}

// Gives nullopt for a button that was not found as well as for one that sends nothing, so a test
// expecting nullopt should also check that the button is there.
std::optional<AppAction> sent_action(const std::optional<Button>& b) {
    return b ? action_of(b->on_press) : std::nullopt;
}

// The row of a labelled slider (its caption first) and the slider in it.
std::optional<Row> slider_row(const Element& tree, std::string_view label) {
    std::optional<Row> found;
    walk(tree, [&](const Element& e) {
        const auto* row = e.as<Row>();
        if (!row || row->children.empty()) return false;
        // Matches only a row whose first child is a container directly around a text, and compares
        // the whole caption: "Scale" does not find "Scale Y", which the scale lock test relies on.
        const auto* first = row->children.front().as<Container>();
        const auto* text = first ? (*first->child).as<Text>() : nullptr;
        if (!text || text->content != label) return false;
        found = *row;
        // Returning true ends the walk at the first match; a callback that returns false sees the
        // whole tree.
        return true;
    });
    return found;
}
std::optional<Slider> slider_of(const Element& tree) {
    std::optional<Slider> found;
    walk(tree, [&](const Element& e) {
        if (const auto* s = e.as<Slider>()) found = *s;
        return found.has_value();
    });
    return found;
}
std::optional<Slider> labelled_slider(const Element& tree, std::string_view label) {
    auto row = slider_row(tree, label);
    return row ? slider_of(*row) : std::nullopt;
}
// Calls the handler as a drag to this value would and reads the action out of the message. Nothing
// is applied, so the slider and the shell stay as they were.
std::optional<AppAction> moved(const std::optional<Slider>& s, float value) {
    if (!s || !s->on_change) return std::nullopt;
    return action_of(s->on_change(value));
}

// Whether the button wears the kit's selected (accent) look.
bool shown_selected(const std::optional<Button>& b) {
    // Compares the style the button resolves to, not a flag. A button without a style function
    // counts as not selected.
    return b && b->style &&
           b->style(ButtonStatus::Active) ==
               kit::button_style(kit::ButtonKind::Accent, ButtonStatus::Active);
}

// Gathers the texts of all tooltips in tree order, so with both history buttons present the one
// for Undo comes before the one for Redo.
std::vector<std::string> tooltip_texts(const Element& tree) {
    std::vector<std::string> out;
    walk(tree, [&](const Element& e) {
        if (const auto* t = e.as<Tooltip>()) {
            auto tip = texts(*t->tip);
            out.insert(out.end(), tip.begin(), tip.end());
        }
        return false;
    });
    return out;
}

// dock(), header() and context() read the shell anew on each call. A context points into the
// shell's records, so ask for it again after they are resized or rebuilt.
struct DockFixture : ::testing::Test {
    std::unique_ptr<shell::IcedShell> shell = make_shell();
    void SetUp() override { select_layer(*shell, 1); }
    Element dock() const { return selected_layer_dock_body(*shell); }
    Element header() const { return within(dock(), "selected-layer-header"); }
    void on_tab(LayerDockTab tab) { shell->chrome.layer_tab = tab; }
    SelectedLayerTabContext context() const { return selected_layer_tab_context(*shell, 1); }
};

TEST_F(DockFixture, WithoutTheLayersMixRecordTheDockSaysSoAndHasNoHeader) {
    // Leaves a record for layer 0 only, while layer 1 stays selected: index 1 is not below size 1,
    // so the dock stops before it builds a header.
    shell->prototype.deck_mix_fx.resize(1);
    const Element tree = dock();
    EXPECT_TRUE(has_text(tree, "No selected layer"));
    EXPECT_TRUE(within(tree, "selected-layer-header").is_empty());
    EXPECT_TRUE(button_labels(tree).empty());
}

TEST(SelectedLayerLayout, WidthClasses) {
    using L = SelectedLayerControlLayout;
    // Each limit is tried just below and exactly on it, which shows that the limit itself belongs
    // to the wider class. NaN has to end up Narrow.
    const std::pair<float, L> cases[] = {
        {0, L::Narrow},  {1119.9f, L::Narrow}, {1120, L::Medium},         {1679.9f, L::Medium},
        {1680, L::Wide}, {4000, L::Wide},      {std::nanf(""), L::Narrow}};
    for (auto [width, layout] : cases)
        EXPECT_EQ(selected_layer_control_layout(width), layout) << width;
}

TEST_F(DockFixture, HeaderNamesTheLayerWithItsSourceStateAndTheTabStripSelectsTabs) {
    using S = view_model::LayerSourceState;
    const std::tuple<S, const char*, kit::BadgeTone> badges[] = {
        {S::Empty, "Empty", kit::BadgeTone::Muted},
        {S::Loading, "Loading", kit::BadgeTone::Violet},
        {S::Armed, "Armed", kit::BadgeTone::Muted},
        {S::Live, "Live", kit::BadgeTone::Accent},
        {S::Error, "Error", kit::BadgeTone::Danger}};
    for (auto [state, label, tone] : badges) {
        // The source state is read from the preview record each time the header is built, so
        // changing it here is enough to change the badge.
        shell->prototype.deck_previews[1].source_state = state;
        const Element h = header();
        EXPECT_TRUE(has_text(h, "Layer 2")) << label;
        EXPECT_TRUE(has_text(h, label)) << label;
        EXPECT_EQ(texts(layer_source_badge(state)), std::vector<std::string>{label});
        // Kept in a variable because as<Container>() returns a pointer into the element; on a
        // temporary it would dangle by the next line.
        const Element badge = layer_source_badge(state);
        const auto* chip = badge.as<Container>();
        ASSERT_NE(chip, nullptr);
        // Empty and Armed share a tone, as the table says, so the colour is checked besides the
        // label.
        EXPECT_EQ(chip->style.text, kit::tone_text_color(tone)) << label;
    }
    // No preview record for the layer: its source shows as empty.
    shell->prototype.deck_previews.resize(1);
    EXPECT_TRUE(has_text(header(), "Empty"));

    on_tab(LayerDockTab::Mesh);
    const Element h = header();
    const char* labels[] = {"Layer FX", "Playback", "Transform", "Corner pin", "Mesh", "Masks"};
    for (uint8_t i = 0; i < 6; ++i) {
        const auto b = find_button(h, labels[i]);
        ASSERT_TRUE(b.has_value()) << labels[i];
        const auto* m = sent(b);
        ASSERT_NE(m, nullptr) << labels[i] << " is always enabled, the front tab too";
        const auto* select = std::get_if<values::message::SelectSelectedLayerTab>(m);
        ASSERT_NE(select, nullptr);
        // The position in the strip is the value sent, so this ties the order of the labels to the
        // order of the tabs.
        EXPECT_EQ(select->tab, i);
        // Index 4 is Mesh, the tab put in front above; the other five must not look selected.
        EXPECT_EQ(shown_selected(b), i == 4) << labels[i];
    }
}

// Clipboard and history only on the mapping tabs; no clipboard for output masks.
TEST_F(DockFixture, HeaderControlsByTab) {
    // What the header should hold for one tab and mask scope. Clipboard and history are separate
    // flags because the output masks have the second without the first.
    struct Case {
        LayerDockTab tab;
        uint8_t scope;
        bool clipboard, history;
        const char* reset;
    };
    const Case cases[] = {
        {LayerDockTab::LayerFx, 0, false, false, "Reset FX"},
        {LayerDockTab::Playback, 0, false, false, "Autopilot off"},
        {LayerDockTab::Transform, 0, true, true, "Reset transform"},
        {LayerDockTab::CornerPin, 0, true, true, "Clear warp"},
        {LayerDockTab::Mesh, 0, true, true, "Reset mesh"},
        {LayerDockTab::Masks, 0, true, true, "Clear masks"},
        {LayerDockTab::Masks, 1, false, true, "Clear masks"},
    };
    for (const auto& c : cases) {
        // Tab and scope in one number: Masks is tab 5, so 50 is the layer scope and 51 the output
        // scope.
        SCOPED_TRACE(static_cast<int>(c.tab) * 10 + c.scope);
        on_tab(c.tab);
        shell->chrome.mask_scope = c.scope;
        const Element h = header();
        EXPECT_EQ(!within(h, "mapping-copy").is_empty(), c.clipboard);
        EXPECT_EQ(!within(h, "mapping-paste").is_empty(), c.clipboard);
        EXPECT_EQ(!within(h, "mapping-undo").is_empty(), c.history);
        EXPECT_EQ(!within(h, "mapping-redo").is_empty(), c.history);
        EXPECT_TRUE(find_button(h, c.reset).has_value());
        // Tab strip, one reset, and the clipboard and history buttons when shown.
        EXPECT_EQ(button_labels(h).size(), 6u + 1 + (c.clipboard ? 2 : 0) + (c.history ? 2 : 0));
    }
}

TEST(SelectedLayerHistory, TooltipsNameTheTarget) {
    using core::app::MappingTargetLayer;
    using core::app::MappingTargetOutput;
    // Without a target the label is lowered inside the sentence; with one it opens the sentence
    // unchanged.
    EXPECT_EQ(mapping_history_tooltip("Redo", std::nullopt),
              "Nothing to redo. History covers transform, corner pin, mesh and masks.");
    EXPECT_EQ(mapping_history_tooltip("Undo", std::nullopt),
              "Nothing to undo. History covers transform, corner pin, mesh and masks.");
    EXPECT_EQ(mapping_history_tooltip("Undo", MappingTargetLayer{LayerIndex(1)}),
              "Undo the last mapping change on Layer 2. History covers transform, corner pin, "
              "mesh and masks.");
    EXPECT_EQ(mapping_history_tooltip("Redo", MappingTargetOutput{}),
              "Redo the last mapping change on Output. History covers transform, corner pin, "
              "mesh and masks.");

    // With no target on either side both buttons are still in the tree, but neither carries a
    // message.
    const Element none = mapping_history_controls(std::nullopt, std::nullopt);
    EXPECT_EQ(sent(find_button(none, "Undo")), nullptr);
    EXPECT_EQ(sent(find_button(none, "Redo")), nullptr);
    // The two sides get different targets, so a mix-up between undo and redo would show in the
    // tooltips.
    const Element both =
        mapping_history_controls(MappingTargetLayer{LayerIndex(0)}, MappingTargetOutput{});
    EXPECT_EQ(sent_action(find_button(both, "Undo")), AppAction(act::UndoMapping{}));
    EXPECT_EQ(sent_action(find_button(both, "Redo")), AppAction(act::RedoMapping{}));
    EXPECT_TRUE(has_text(within(both, "mapping-redo"), "Redo") || has_text(both, "Redo"));
    const auto tips = tooltip_texts(both);
    ASSERT_EQ(tips.size(), 2u);
    EXPECT_NE(tips[0].find("on Layer 1."), std::string::npos) << tips[0];
    EXPECT_NE(tips[1].find("on Output."), std::string::npos) << tips[1];
}

// Through the real history: what the buttons name follows the edits.
TEST_F(DockFixture, UndoAndRedoFollowTheHistoryAndPasteWaitsForACopy) {
    on_tab(LayerDockTab::Transform);
    auto tips = [&] { return tooltip_texts(header()); };
    // Finds the first tooltip that begins with the given words; rfind with position 0 can match
    // only at the start. An empty string means that there is none.
    auto tip_with = [&](std::string_view start) {
        for (const auto& t : tips())
            if (t.rfind(start, 0) == 0) return t;
        return std::string();
    };
    // In a fresh shell nothing has been edited or copied, so Undo and Paste are disabled, while
    // Copy already works.
    EXPECT_EQ(sent(find_button(header(), "Undo")), nullptr);
    EXPECT_EQ(sent(find_button(header(), "Paste")), nullptr);
    EXPECT_EQ(tip_with("Copy a"), "Copy a layer's mapping first.");
    EXPECT_EQ(sent_action(find_button(header(), "Copy")),
              AppAction(act::CopyLayerMapping{LayerIndex(1)}));

    // Edits layer 3 while layer 1 is selected: the history belongs to the whole mapping, so the
    // tooltip must name the edited layer and not the one in the dock.
    send(*shell, act::SetLayerTransformParam{LayerIndex(3),
                                             core::app::LayerTransformParam::PositionX, 0.4f});
    // No pointer release follows the edit, so its gesture is ended by hand before the history is
    // read.
    shell->ui.mapping_history.end_gesture(shell->model);
    EXPECT_NE(sent(find_button(header(), "Undo")), nullptr);
    EXPECT_EQ(tip_with("Undo"),
              "Undo the last mapping change on Layer 4. History covers transform, corner pin, "
              "mesh and masks.");
    EXPECT_EQ(sent(find_button(header(), "Redo")), nullptr);
    send(*shell, act::UndoMapping{});
    // The edit was the only step, so undoing it leaves nothing more to undo and moves its name to
    // Redo.
    EXPECT_EQ(sent(find_button(header(), "Undo")), nullptr);
    EXPECT_NE(tip_with("Redo the last mapping change on Layer 4.").size(), 0u);

    // Source and destination differ here: the action names the selected layer 1, the tooltip the
    // copied layer 2, shown as Layer 3.
    send(*shell, act::CopyLayerMapping{LayerIndex(2)});
    EXPECT_EQ(sent_action(find_button(header(), "Paste")),
              AppAction(act::PasteLayerMapping{LayerIndex(1)}));
    EXPECT_EQ(tip_with("Replace"),
              "Replace this layer's mapping with the one copied from Layer 3. Undo brings this "
              "one back.");
    select_layer(*shell, 2);  // the source layer itself may paste too
    EXPECT_EQ(sent_action(find_button(header(), "Paste")),
              AppAction(act::PasteLayerMapping{LayerIndex(2)}));
}

// The first slider of the dock whose move edits the mapping, by its place
// in the tree (the same one after every rebuild).
std::optional<Slider> mapping_slider(const Element& dock) {
    std::optional<Slider> found;
    walk(dock, [&](const Element& e) {
        const auto* s = e.as<Slider>();
        if (!s || !s->on_change) return false;
        // Asks the slider what it would send at its own minimum, a value within its range. The
        // action is only checked for a gesture key, which passes over sliders that do not edit the
        // mapping.
        const auto a = action_of(s->on_change(s->min));
        if (a && core::app::MappingGestureKey::for_action(*a)) found = *s;
        return found.has_value();
    });
    return found;
}
// Finds the surface the dock puts around the body of a mapping tab, or nullopt when the tab in
// front has none.
std::optional<MappingGestureSurface> gesture_surface(const Element& dock) {
    std::optional<MappingGestureSurface> found;
    walk(dock, [&](const Element& e) {
        if (const auto* g = e.as<MappingGestureSurface>()) found = *g;
        return found.has_value();
    });
    return found;
}

TEST_F(DockFixture, ASliderDragOnAMappingTabIsOneUndoStep) {
    namespace m = values::message;
    const struct {
        const char* name;
        LayerDockTab tab;
    } cases[] = {{"transform", LayerDockTab::Transform}, {"corner pin", LayerDockTab::CornerPin}};
    for (const auto& c : cases) {
        // A new shell for each case gives an empty history, so the undo counts below start from
        // zero. It replaces the one from SetUp, so the layer has to be selected again.
        shell = make_shell();
        select_layer(*shell, 1);
        effects::LoopState loop;
        // Sends a message through the real update cycle. A failed ASSERT leaves only this lambda,
        // not the test.
        auto update = [&](const Message& msg) {
            const auto* iced = msg.get<values::IcedMessage>();
            ASSERT_NE(iced, nullptr) << c.name;
            update::update(*shell, loop, *iced);
        };
        // The dock and its tab are opened by messages, not by setting the chrome directly, so the
        // update cycle handles these switches too.
        update(values::IcedMessage(
            m::SelectDockTab{static_cast<uint8_t>(values::WorkspaceDockTab::Layer)}));
        update(values::IcedMessage(m::SelectSelectedLayerTab{static_cast<uint8_t>(c.tab)}));
        const auto start = mapping_slider(dock());
        ASSERT_TRUE(start) << c.name;
        // The value before any drag, which the second undo has to bring back.
        const float from = start->value;
        // Turns a share of the track into a slider value, so the same drags serve both tabs
        // whatever range their slider has.
        const auto at = [&](float t) { return start->min + t * (start->max - start->min); };
        kit::MappingGestureHold hold;
        // A press on the slider, a move per value, the release: what the widget
        // feeds the hold, with what the slider sends for each.
        auto drag = [&](const std::vector<float>& values) {
            // Runs once more than there are values, the last round being the release. One value
            // gives a press and a release; six give a press, five moves and a release.
            for (size_t i = 0; i <= values.size(); ++i) {
                // The dock is built again for every event, so each message comes from the tree as
                // it stands after the previous update and the hold has to carry the gesture across
                // rebuilds.
                const Element body = dock();
                const auto slider = mapping_slider(body);
                ASSERT_TRUE(slider) << c.name;
                // Without a surface the slider's messages go out as they are.
                const MappingGestureSurface surface =
                    gesture_surface(body).value_or(MappingGestureSurface{});
                // Tells the hold which gesture the new tree carries before it handles the event.
                hold.reconcile(surface.gesture_id);
                InputEvent e{.kind = i == 0 ? EventKind::MousePressed : EventKind::MouseMoved};
                std::vector<Message> sent_now;
                if (i < values.size())
                    sent_now.push_back(slider->on_change(at(values[i])));
                else
                    e.kind = EventKind::MouseReleased;
                // What the hold returns may differ from what the slider sent, so only its output
                // goes to the update cycle.
                for (const Message& out : hold.handle(e, true, std::move(sent_now), surface))
                    update(out);
            }
        };
        auto value = [&] { return mapping_slider(dock())->value; };
        // One ten-thousandth of the slider's range, so the tolerance fits sliders of different
        // units.
        const float near = 1e-4f * (start->max - start->min);
        drag({0.2f});
        const float before = value();
        // The first drag must really move the value, or the checks after the undos would hold even
        // if nothing had been undone.
        EXPECT_NE(before, from) << c.name;
        drag({0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
        EXPECT_NEAR(value(), at(0.8f), near) << c.name;
        // The second drag sent six values. Were each its own step, this undo would land on 0.7 of
        // the track and not on the 0.2 left by the first drag.
        update(layer_dock::dispatch(act::UndoMapping{}));
        EXPECT_NEAR(value(), before, near) << c.name << ": one undo takes the whole drag back";
        update(layer_dock::dispatch(act::UndoMapping{}));
        EXPECT_NEAR(value(), from, near) << c.name << ": the earlier drag is a step of its own";
    }
}

TEST_F(DockFixture, ResetButtonPerTab) {
    using core::app::AutopilotAfter;
    using core::app::AutopilotOrder;
    // Reduces a reset button to its label, the action it sends and its tooltip. The label shows
    // that the button exists, which a missing action alone could not; an empty tooltip stands for
    // none.
    auto reset_of = [&](const SelectedLayerTabContext& c) {
        const Element e = selected_layer_tab_reset(c);
        const auto labels = button_labels(e);
        std::optional<Button> b = labels.empty() ? std::nullopt : find_button(e, labels[0]);
        const auto tips = tooltip_texts(e);
        return std::tuple{labels.empty() ? "" : labels[0], sent_action(b),
                          tips.empty() ? std::string() : tips[0]};
    };
    // setup changes a fresh context and a private copy of the warp record; the rest is what the
    // button must then show and send.
    struct Case {
        const char* name;
        std::function<void(SelectedLayerTabContext&, view_model::IcedDeckWarpState&)> setup;
        LayerDockTab tab;
        std::string label;
        std::optional<AppAction> action;
        std::string tooltip;
    };
    const std::string transform_tip =
        "Reset position, scale and rotation. A corner pin keeps its shape.";
    const std::string warp_tip =
        "Drop the corner pin. The layer fits its clip again at the same position, scale and "
        "rotation.";
    const std::string mesh_tip = "Reset the active mesh to its identity grid.";
    const LayerIndex L(1);
    const core::app::MaskOwner layer_owner = core::app::MaskOwnerLayer{L};
    // For cases that use the shell's starting records unchanged.
    auto nothing = [](auto&, auto&) {};
    const Case cases[] = {
        {"fx always", nothing, LayerDockTab::LayerFx, "Reset FX", act::ResetLayerEffects{L}, ""},
        {"autopilot already off", nothing, LayerDockTab::Playback, "Autopilot off", std::nullopt,
         ""},
        {"autopilot on keeps its after",
         [](auto& c, auto&) {
             // An interval other than the default ClipEnd, so the expected action shows that it is
             // carried over.
             c.autopilot_order = AutopilotOrder::Random;
             c.autopilot_after = AutopilotAfter::Bars8;
         },
         LayerDockTab::Playback, "Autopilot off",
         act::SetLayerAutopilot{L, {AutopilotOrder::Off, AutopilotAfter::Bars8}}, ""},
        {"transform", nothing, LayerDockTab::Transform, "Reset transform",
         act::ResetLayerTransform{L}, transform_tip},
        {"no transform record", [](auto& c, auto&) { c.transform = nullptr; },
         LayerDockTab::Transform, "Reset transform", std::nullopt, transform_tip},
        {"corners follow the transform", nothing, LayerDockTab::CornerPin, "Clear warp",
         std::nullopt, warp_tip},
        {"corners set by hand",
         [](auto&, auto& w) { w.mapping_mode = view_model::WarpMappingMode::Manual; },
         LayerDockTab::CornerPin, "Clear warp", act::ResetLayerWarp{L}, warp_tip},
        {"no warp record", [](auto& c, auto&) { c.warp = nullptr; }, LayerDockTab::CornerPin,
         "Clear warp", std::nullopt, warp_tip},
        {"mesh off", nothing, LayerDockTab::Mesh, "Reset mesh", std::nullopt, mesh_tip},
        {"mesh on at its grid",
         [](auto&, auto& w) {
             w.mesh.enabled = true;
             // Columns and rows differ, so swapping them in the action would fail the comparison.
             w.mesh.columns = 5;
             w.mesh.rows = 3;
         },
         LayerDockTab::Mesh, "Reset mesh", act::EnableLayerMeshWarp{L, 5, 3}, mesh_tip},
        {"no layer masks", nothing, LayerDockTab::Masks, "Clear masks", std::nullopt,
         "Delete every mask on this layer."},
        {"layer masks", [](auto&, auto& w) { w.layer_masks.masks.resize(2); }, LayerDockTab::Masks,
         "Clear masks", act::ClearMasks{layer_owner}, "Delete every mask on this layer."},
        {"output scope sees only output masks",
         [](auto& c, auto& w) {
             // The layer has two masks but the output none, so the button must stay disabled: the
             // list is picked by scope and the masks of the layer do not count.
             c.mask_scope = 1;
             w.layer_masks.masks.resize(2);
         },
         LayerDockTab::Masks, "Clear masks", std::nullopt, "Delete every output mask."},
        {"output masks",
         [](auto& c, auto& w) {
             c.mask_scope = 1;
             w.output_masks.masks.resize(1);
         },
         LayerDockTab::Masks, "Clear masks", act::ClearMasks{core::app::MaskOwnerOutput{}},
         "Delete every output mask."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectedLayerTabContext ctx = context();
        // The context points to a const record in the shell, so the case works on a copy and the
        // pointer is moved to it. The copy lives as long as the loop body, which covers every use
        // of ctx.
        view_model::IcedDeckWarpState warp = *ctx.warp;
        ctx.warp = &warp;
        ctx.tab = c.tab;
        c.setup(ctx, warp);
        const auto [label, action, tip] = reset_of(ctx);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(action, c.action);
        EXPECT_EQ(tip, c.tooltip);
    }
}

TEST_F(DockFixture, TabBodiesWithAndWithoutTheirViewData) {
    // One tab with its records present or dropped, and a text its body must show.
    struct Case {
        LayerDockTab tab;
        bool drop_records;
        const char* shows;  // null: anything but the unavailable texts
    };
    const Case cases[] = {
        {LayerDockTab::LayerFx, false, "MIX"},
        {LayerDockTab::LayerFx, true, "MIX"},
        {LayerDockTab::Playback, false, "AUTOPILOT"},
        {LayerDockTab::Playback, true, "AUTOPILOT"},
        {LayerDockTab::Transform, false, "PLACEMENT"},
        {LayerDockTab::Transform, true, "Transform unavailable"},
        {LayerDockTab::CornerPin, false, nullptr},
        {LayerDockTab::CornerPin, true, "Warp unavailable"},
        {LayerDockTab::Mesh, false, nullptr},
        {LayerDockTab::Mesh, true, "Warp unavailable"},
        {LayerDockTab::Masks, false, nullptr},
        {LayerDockTab::Masks, true, "Warp unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tab) * 10 + c.drop_records);
        on_tab(c.tab);
        if (c.drop_records) {
            // Leaves records for layer 0 only, so layer 1 has neither transform nor warp. The mix
            // records stay, which is why Layer FX and Playback show the same titles either way.
            shell->prototype.deck_transforms.resize(1);
            shell->prototype.deck_warps.resize(1);
        }
        // The context is taken after the resize, so its pointers are already null for dropped
        // records. A width of 1500 lies between 1120 and 1680 and gives the medium layout.
        const Element body = selected_layer_tab_body(context(), 1500);
        EXPECT_FALSE(body.is_empty());
        if (c.shows) {
            EXPECT_TRUE(has_text(body, c.shows));
        } else {
            EXPECT_FALSE(has_text(body, "Warp unavailable"));
            EXPECT_FALSE(has_text(body, "Transform unavailable"));
        }
        // The dock places the same body under its header.
        EXPECT_EQ(has_text(dock(), "Warp unavailable"),
                  c.shows && c.shows == std::string("Warp unavailable"));
        // Restores the dropped records for the next case. The selected flag lies in the same
        // rebuilt state, so the layer is selected again afterwards.
        shell->rebuild_prototype_state(1.0f / 60);
        select_layer(*shell, 1);
    }
    // A layer with a source plays the same tabs; only its badge differs.
    shell->prototype.deck_previews[1].source_state = view_model::LayerSourceState::Live;
    on_tab(LayerDockTab::LayerFx);
    EXPECT_TRUE(has_text(dock(), "Live"));
    EXPECT_TRUE(has_text(dock(), "COLOR"));
}

// Holds a copy of layer 1's mix record. A test changes mix and calls fx() again; the shell keeps
// its own values.
struct FxFixture : DockFixture {
    view_model::IcedDeckMixFxState mix;
    void SetUp() override {
        // The base has to run first, since it selects the layer on the shell whose record is
        // copied next.
        DockFixture::SetUp();
        mix = shell->prototype.deck_mix_fx[1];
    }
    Element fx(bool audio_off = true,
               SelectedLayerControlLayout layout = SelectedLayerControlLayout::Wide) const {
        return selected_layer_fx_groups(mix, audio_off, false, layout);
    }
};

TEST_F(FxFixture, GroupsInEveryLayoutAndTheNoteBelow) {
    using L = SelectedLayerControlLayout;
    for (L layout : {L::Narrow, L::Medium, L::Wide}) {
        const Element tree = fx(true, layout);
        for (const char* title : {"MIX", "COLOR", "LOOKS", "REACTIVE", "ORIENTATION"})
            EXPECT_TRUE(has_text(tree, title)) << title;
        // The layout shows in the root element: a row for Medium and Wide, something else for
        // Narrow.
        EXPECT_EQ(tree.as<Row>() != nullptr, layout != L::Narrow);
        if (const auto* row = tree.as<Row>()) {
            // The five groups share three columns in Wide and two in Medium.
            EXPECT_EQ(row->children.size(), layout == L::Wide ? 3u : 2u);
        }
    }
    // Wide: MIX and ORIENTATION share the first column.
    const Element wide_tree = fx();
    const auto* wide = wide_tree.as<Row>();
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(has_text(wide->children[0], "ORIENTATION"));
    EXPECT_FALSE(has_text(wide->children[0], "COLOR"));

    // A status text changes the root: the groups become the first child of a column and the note
    // the second. The row checks above therefore need a record without a status.
    mix.debug_status = "Restarting on the next bar";
    const Element noted_tree = fx();
    const auto* noted = noted_tree.as<Column>();
    ASSERT_NE(noted, nullptr);
    ASSERT_EQ(noted->children.size(), 2u);
    EXPECT_EQ(texts(noted->children[1]), std::vector<std::string>{"Restarting on the next bar"});
}

TEST_F(FxFixture, EffectRowsSendTheirParameterAndOnlyOpacityIsProminent) {
    struct Case {
        const char* label;
        EffectKind kind;
        float min, max;
    };
    const Case cases[] = {
        {"Opacity", EffectKind::Opacity, 0, 1},
        {"Brightness", EffectKind::Brightness, -1, 1},
        {"Contrast", EffectKind::Contrast, 0, 3},
        {"Saturation", EffectKind::Saturation, 0, 3},
        {"Invert", EffectKind::Invert, 0, 1},
        {"Edge", EffectKind::Edge, 0, 1},
        {"Kaleidoscope", EffectKind::Kaleidoscope, 0, 1},
    };
    const Element tree = fx();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto s = labelled_slider(tree, c.label);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->min, c.min);
        EXPECT_EQ(s->max, c.max);
        // Opacity alone gets the prominent slider metrics; the other rows use the plain ones.
        EXPECT_EQ(s->height, kit::slider_metrics(c.kind == EffectKind::Opacity).row_height);
        // 0.25 lies inside all the ranges listed, so one value serves every row and must arrive
        // unscaled.
        EXPECT_EQ(moved(s, 0.25f), AppAction(act::SetLayerEffectParam{
                                       LayerIndex(1), LayerEffectParam::plain(c.kind), 0.25f}));
    }
    // Two slots of one kind show their own values and drive the same effect.
    mix.looks[1] = {view_model::LayerLook::Edge, 0.7f, {}};
    const Element twice = fx();
    std::vector<float> values;
    std::vector<std::optional<AppAction>> actions;
    // Walks the whole tree because labelled_slider would stop at the first Edge row.
    walk(twice, [&](const Element& e) {
        const auto* row = e.as<Row>();
        const auto* first =
            row && !row->children.empty() ? row->children[0].as<Container>() : nullptr;
        const auto* text = first ? (*first->child).as<Text>() : nullptr;
        if (text && text->content == "Edge") {
            auto s = slider_of(e);
            values.push_back(s->value);
            actions.push_back(moved(s, 0.5f));
        }
        return false;
    });
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1], 0.7f);
    // Both sliders send the same action for the same value: the parameter names the effect, not
    // the slot.
    EXPECT_EQ(actions[0], actions[1]);
}

TEST_F(FxFixture, HueShowsNegativeAboveHalfAndStaysNegative) {
    // A stored hue above one half is shown as a turn the other way: 0.75 - 1 = -0.25, and -0.25 of
    // 360 degrees is -90.
    mix.hue_shift = 0.75f;
    const auto row = slider_row(fx(), "Hue");
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(has_text(*row, "-90\u00b0"));
    const auto s = slider_of(*row);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->value, -0.25f);
    EXPECT_EQ(s->min, -0.5f);
    const auto hue = [](float v) {
        return AppAction(act::SetLayerEffectParam{
            LayerIndex(1), LayerEffectParam::plain(EffectKind::HueShift), v});
    };
    // A plain wrap of -0.5 would store 0.5, which reads back as +0.5 and would throw the slider to
    // its other end. The next float above one half is stored instead; it shows as about
    // -0.49999994 and stays at the negative end.
    EXPECT_EQ(moved(s, -0.5f), hue(0.50000006f));
    EXPECT_EQ(moved(s, -0.25f), hue(0.75f));
    EXPECT_EQ(moved(s, 0.2f), hue(0.2f));
    EXPECT_LT(hue_shown(hue_stored(-0.5f)), -0.4999f) << "never +0.5";
    // Exactly one half still counts as positive, so only values above it wrap.
    EXPECT_EQ(hue_shown(0.5f), 0.5f);
}

TEST_F(FxFixture, BlendModesAndMirrors) {
    mix.blend_mode = core::app::BlendMode::Overlay;
    mix.mirror_v = true;
    const Element tree = fx();
    const char* modes[] = {"Normal",  "Additive",   "Screen", "Multiply",
                           "Overlay", "Difference", "Mask",   "Luma Key"};
    // The buttons stand in the order of the BlendMode values, so the index serves as the expected
    // mode. Index 4 is Overlay, the mode set above.
    for (uint8_t i = 0; i < 8; ++i) {
        const auto b = find_button(tree, modes[i]);
        EXPECT_EQ(sent_action(b), AppAction(act::SetLayerBlendMode{
                                      LayerIndex(1), static_cast<core::app::BlendMode>(i)}))
            << modes[i];
        EXPECT_EQ(shown_selected(b), i == 4) << modes[i];
    }
    // The action carries both mirrors, so each button flips its own and repeats the other: with
    // only V on, Mirror H sends true, true and Mirror V sends false, false. A mirror that is on
    // adds "on" to its label.
    EXPECT_EQ(sent_action(find_button(tree, "Mirror H")),
              AppAction(act::SetLayerMirror{LayerIndex(1), true, true}));
    EXPECT_EQ(sent_action(find_button(tree, "Mirror V on")),
              AppAction(act::SetLayerMirror{LayerIndex(1), false, false}));
}

TEST_F(FxFixture, ReactiveTableCellsAndTheAudioHint) {
    // The first table is built with audio input off, which adds the hint and the Preferences
    // button; the second has neither.
    const Element off = reactive_table(mix, true);
    const Element on = reactive_table(mix, false);
    EXPECT_TRUE(find_button(off, "Preferences").has_value());
    EXPECT_FALSE(find_button(on, "Preferences").has_value());
    EXPECT_TRUE(has_text(off, "On audio needs audio input."));
    const auto* rows = on.as<Column>();
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->children.size(), 13u);  // header, opacity, brightness, ten looks
    EXPECT_EQ(texts(rows->children.back()).front(), "Kaleidoscope");
    const auto pref_button = find_button(off, "Preferences");
    const auto* pref = sent(pref_button);
    ASSERT_NE(pref, nullptr);
    const auto* menu = std::get_if<values::message::Menu>(pref);
    ASSERT_NE(menu, nullptr);
    // The button must open the preferences on the Control section, not just open the dialog.
    EXPECT_EQ(menu->interaction,
              values::IcedMenuInteraction(values::menu_interaction::OpenDialog{
                  values::IcedMenuDialog::preferences_on(values::PreferencesSection::Control)}));

    // Row by row: the beat cell then the audio cell, with their parameters and ranges.
    mix.audio_pulse_opacity = 2.5f;
    // Index 2 among the looks is Hue. The looks start at table row 3, after the header, opacity
    // and brightness, so it is row 3 + 2 = 5.
    mix.look_pulses.beat[2] = 0.5f;
    // Kept in a variable because table points into it, and the cells lambda uses table until the
    // end of the test.
    const Element table_tree = reactive_table(mix, false);
    const auto* table = table_tree.as<Column>();
    // Returns the sliders of one row in tree order: index 0 is the beat, index 1 the audio.
    auto cells = [&](size_t row) {
        std::vector<Slider> out;
        walk(table->children[row], [&](const Element& e) {
            if (const auto* s = e.as<Slider>()) out.push_back(*s);
            return false;
        });
        return out;
    };
    const auto opacity = cells(1);
    ASSERT_EQ(opacity.size(), 2u);
    // The ranges differ: a beat pulse ends at 1 and an audio pulse at 4, so 2.5 is a valid audio
    // value and reads 250%.
    EXPECT_EQ(opacity[0].max, 1.0f);
    EXPECT_EQ(opacity[1].max, 4.0f);
    EXPECT_TRUE(has_text(table->children[1], "250%"));
    EXPECT_EQ(action_of(opacity[1].on_change(3.0f)),
              AppAction(act::SetLayerEffectParam{
                  LayerIndex(1), LayerEffectParam::plain(EffectKind::AudioPulseOpacity), 3.0f}));
    const auto hue = cells(5);  // Contrast, Saturation, then Hue
    EXPECT_TRUE(has_text(table->children[5], "Hue"));
    // The beat cell shows the value set above, while the move below goes to the audio cell and
    // must name the audio source.
    EXPECT_EQ(hue[0].value, 0.5f);
    EXPECT_EQ(action_of(hue[1].on_change(1.0f)),
              AppAction(act::SetLayerEffectParam{
                  LayerIndex(1),
                  LayerEffectParam::look_pulse(core::app::LookPulseSource::Audio,
                                               core::app::PulsedLook::HueShift),
                  1.0f}));
    // A cell at exactly 0 reads a dimmed 0%.
    std::optional<Text> zero;
    // Row 2 is brightness, whose pulses this test leaves alone.
    walk(table->children[2], [&](const Element& e) {
        if (const auto* t = e.as<Text>(); t && t->content == "0%") zero = *t;
        return zero.has_value();
    });
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->color, kit::palette::MUTED_TEXT);
}

TEST(SelectedLayerPlayback, OrderAndAfterButtonsAndTheHint) {
    using core::app::AutopilotAfter;
    using core::app::AutopilotOrder;
    const LayerIndex L(2);
    // Each button changes one half of the setting and repeats the other: Random keeps the 16 bars,
    // 4 bars keeps Next.
    const Element on = autopilot_page(L, AutopilotOrder::Next, AutopilotAfter::Bars16);
    EXPECT_EQ(
        sent_action(find_button(on, "Random")),
        AppAction(act::SetLayerAutopilot{L, {AutopilotOrder::Random, AutopilotAfter::Bars16}}));
    EXPECT_EQ(sent_action(find_button(on, "Off")),
              AppAction(act::SetLayerAutopilot{L, {AutopilotOrder::Off, AutopilotAfter::Bars16}}));
    EXPECT_EQ(sent_action(find_button(on, "4 bars")),
              AppAction(act::SetLayerAutopilot{L, {AutopilotOrder::Next, AutopilotAfter::Bars4}}));
    EXPECT_TRUE(shown_selected(find_button(on, "Next")));
    EXPECT_TRUE(shown_selected(find_button(on, "16 bars")));
    EXPECT_TRUE(has_text(on, autopilot_hint(AutopilotOrder::Next, AutopilotAfter::Bars16)));

    // With the order Off the interval buttons send nothing, yet the stored 8 bars still looks
    // selected, so the choice is visible before autopilot is turned on again. The order buttons
    // stay enabled, as they are the way back.
    const Element off = autopilot_page(L, AutopilotOrder::Off, AutopilotAfter::Bars8);
    for (const char* after : {"Clip end", "4 bars", "8 bars", "16 bars", "32 bars"})
        EXPECT_EQ(sent(find_button(off, after)), nullptr) << after;
    EXPECT_TRUE(shown_selected(find_button(off, "8 bars")));
    EXPECT_NE(sent(find_button(off, "Next")), nullptr);

    // Off gets the general sentence even with a bar count chosen; with an order set, the text
    // speaks of clip ends or of bars.
    EXPECT_EQ(autopilot_hint(AutopilotOrder::Off, AutopilotAfter::Bars32),
              "Launches another filled cell on this layer when a clip ends, or every few bars.");
    EXPECT_EQ(autopilot_hint(AutopilotOrder::Random, AutopilotAfter::ClipEnd),
              "Plays each cell once, then launches another. Stills and live sources never end, "
              "so use bars for those.");
    EXPECT_EQ(autopilot_hint(AutopilotOrder::Next, AutopilotAfter::Bars4),
              "Changes cell on the bar. Launches follow this layer's Beat and Bar setting.");
}

// Holds a copy of layer 1's transform record; every tab() or presets() call builds from its
// present values.
struct TransformFixture : DockFixture {
    view_model::IcedDeckTransformState t;
    void SetUp() override {
        DockFixture::SetUp();
        t = shell->prototype.deck_transforms[1];
    }
    Element tab() const {
        return selected_layer_transform_groups(t, SelectedLayerControlLayout::Wide);
    }
    // The preset buttons in order, with whether each shows as current.
    std::vector<std::pair<AppAction, bool>> presets() const {
        std::vector<std::pair<AppAction, bool>> out;
        walk(tab(), [&](const Element& e) {
            const auto* b = e.as<Button>();
            // A preset is told from the tab's other buttons by its content, a drawn canvas and not
            // a text.
            if (b && (*b->content).as<Canvas>() && b->on_press)
                out.emplace_back(*action_of(b->on_press), shown_selected(*b));
            return false;
        });
        return out;
    }
};

TEST_F(TransformFixture, PresetsShowTheCurrentOneAndSendTheirAnchor) {
    // Keeps the last preset that shows as current, so a later one wrongly lit beside the right one
    // would change the result.
    auto current = [&] {
        std::optional<size_t> at;
        const auto all = presets();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].second) at = i;
        return at;
    };
    const auto all = presets();
    ASSERT_EQ(all.size(), 24u);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].first, AppAction(act::SetLayerTransformAnchor{
                                    LayerIndex(1), static_cast<core::app::LayerAnchor>(i)}));
    EXPECT_EQ(current(), 23u) << "the default placement is full bleed";
    // At the default position, a third of the width and height fits the middle cell of the 3 by 3
    // grid, index 4.
    t.scale = {1.0f / 3, 1.0f / 3};
    EXPECT_EQ(current(), 4u) << "the centre cell, not the middle row";
    // A tiny rotation is enough for no preset to match.
    t.rotation_degrees = 0.001f;
    EXPECT_EQ(current(), std::nullopt);
    // The rotation is put back first, so the pin alone explains why no preset is current.
    t.rotation_degrees = 0;
    t.pinned = true;
    EXPECT_EQ(current(), std::nullopt);
    EXPECT_TRUE(has_text(tab(), "Center 3 \u00d7 3 cell"));
}

TEST_F(TransformFixture, FitIsDisabledWhilePinned) {
    EXPECT_EQ(sent_action(find_button(tab(), "Cover")),
              AppAction(act::SetLayerFitMode{LayerIndex(1), core::app::LayerFitMode::Cover}));
    EXPECT_TRUE(shown_selected(find_button(tab(), "Contain")));
    EXPECT_FALSE(
        has_text(tab(), "The corner pin sets this layer's shape. Clear warp to fit it again."));
    t.pinned = true;
    // A pin disables all three modes, the one in use included, and brings the note that explains
    // it.
    for (const char* mode : {"Stretch", "Contain", "Cover"})
        EXPECT_EQ(sent(find_button(tab(), mode)), nullptr) << mode;
    EXPECT_TRUE(
        has_text(tab(), "The corner pin sets this layer's shape. Clear warp to fit it again."));
}

TEST_F(TransformFixture, PlacementRowsNudgesAndTheScaleLock) {
    using P = core::app::LayerTransformParam;
    auto param = [](P p, float v) {
        return AppAction(act::SetLayerTransformParam{LayerIndex(1), p, v});
    };
    // A nudge moves by 0.02 and the result is held to at most 2. X goes from 1.99 to 2.01, clamped
    // to 2.0, or back to 1.97. Y at 2.5 gives 2.52 or 2.48, both clamped to 2.0.
    t.position = {1.99f, 2.5f};
    const Element tree = tab();
    EXPECT_EQ(moved(labelled_slider(tree, "Pos X"), -1.0f), param(P::PositionX, -1.0f));
    EXPECT_EQ(moved(labelled_slider(tree, "Rotate"), 45.0f), param(P::RotationDegrees, 45.0f));
    EXPECT_EQ(labelled_slider(tree, "Rotate")->min, -180.0f);
    EXPECT_EQ(sent_action(find_button(tree, "\u2192")), param(P::PositionX, 2.0f));
    EXPECT_EQ(sent_action(find_button(tree, "\u2190")), param(P::PositionX, 1.97f));
    // Reached by other means, 2.5 clamps both ways.
    EXPECT_EQ(sent_action(find_button(tree, "\u2191")), param(P::PositionY, 2.0f));
    EXPECT_EQ(sent_action(find_button(tree, "\u2193")), param(P::PositionY, 2.0f));

    // The two scales differ, so the value in the locked view shows which one it reads.
    t.scale = {0.5f, 0.8f};
    t.lock_uniform_scale = false;
    Element unlocked = tab();
    EXPECT_EQ(moved(labelled_slider(unlocked, "Scale Y"), 0.3f), param(P::ScaleY, 0.3f));
    EXPECT_FALSE(labelled_slider(unlocked, "Scale").has_value());
    EXPECT_EQ(sent_action(find_button(unlocked, "Lock")),
              AppAction(act::SetLayerUniformScaleLock{LayerIndex(1), true}));
    t.lock_uniform_scale = true;
    Element locked = tab();
    // Locked, one slider replaces the pair. It shows the X scale, 0.5, and sends ScaleX alone.
    const auto scale = labelled_slider(locked, "Scale");
    ASSERT_TRUE(scale.has_value());
    EXPECT_EQ(scale->value, 0.5f);
    EXPECT_EQ(moved(scale, 0.7f), param(P::ScaleX, 0.7f));
    EXPECT_FALSE(labelled_slider(locked, "Scale Y").has_value());
    EXPECT_EQ(sent_action(find_button(locked, "Lock on")),
              AppAction(act::SetLayerUniformScaleLock{LayerIndex(1), false}));
}

}  // namespace
}  // namespace vantrel::ui::views
