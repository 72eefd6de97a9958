// Arrow keys in the mapping tabs: one canvas pixel (ten with Shift) along the
// wall, and a held key is one undo step.

#include <gtest/gtest.h>

#include "core/app/layer_geometry.h"
#include "ui/shell/shell_test_fixture.h"
#include "ui/update/cycle.h"
#include "ui/update/resolve.h"

namespace vantrel::ui::update {
namespace {

namespace act = core::app::action;
namespace ci = core::control_inputs;
using base::LayerIndex;
using core::app::AppAction;

ci::Key arrow(ci::NamedKey k) {
    return ci::Key::named_key(k);
}
constexpr auto RIGHT = ci::NamedKey::ArrowRight;
constexpr auto LEFT = ci::NamedKey::ArrowLeft;
constexpr auto UP = ci::NamedKey::ArrowUp;
const ci::KeyModifiers NONE{};
const ci::KeyModifiers SHIFT{.shift = true};

struct NudgeTest : shell::testing::ShellTest {
    std::unique_ptr<shell::IcedShell> shell = build();
    // Sets the state that the arrow keys depend on directly: an expanded dock, the layer tab under
    // test and the mapping editor.
    void open(values::LayerDockTab tab) {
        shell->chrome.dock_expanded = true;
        shell->chrome.dock_tab = values::WorkspaceDockTab::Layer;
        shell->chrome.layer_tab = tab;
        shell->interaction.dock_editor = shell::DockEditor::Mapping;
    }
    // Returns the action the update produced, or nothing when the key made no edit. The update
    // also applies the edit, so corner() reads the moved value afterwards.
    std::optional<AppAction> press(ci::NamedKey k, ci::KeyModifiers m = NONE) {
        return update_shell_message(*shell, values::message::ShortcutKey{arrow(k), m});
    }
    std::optional<AppAction> repeat(ci::NamedKey k) {
        return update_shell_message(*shell, values::message::ShortcutKeyRepeated{arrow(k), NONE});
    }
    void release(ci::NamedKey k) {
        update_shell_message(*shell, values::message::ShortcutKeyReleased{arrow(k)});
    }
    // Reads the first layer's corner from the model and returns it by value, so a corner saved
    // before a press keeps its old position.
    core::app::Point2 corner(size_t c) const {
        return core::app::layer_corners(shell->model.layers[0])[c];
    }
    void undo() { update_shell_message(*shell, values::message::Dispatch{act::UndoMapping{}}); }
};

TEST_F(NudgeTest, OneCanvasPixelAlongTheWall) {
    struct Case {
        std::string name;
        ci::NamedKey key;
        ci::KeyModifiers mods;
        uint32_t width, height;
        bool mirror_h;
        size_t axis;
        // The canvas is two units wide and two high, so a pixel is 2 / size: on a 1920 px width
        // one step is about 0.00104 and ten are about 0.0104.
        float delta;  // in canvas units
    };
    // In the last case the divisor stops at 8192, which gives a step of about 0.000244 where 2 /
    // 10000 would give 0.0002.
    const std::vector<Case> cases = {
        {"right", RIGHT, NONE, 1920, 1080, false, 0, 2.0f / 1920},
        {"shift is ten pixels", RIGHT, SHIFT, 1920, 1080, false, 0, 20.0f / 1920},
        {"up grows y", UP, NONE, 1920, 1080, false, 1, 2.0f / 1080},
        {"left", LEFT, NONE, 1280, 720, false, 0, -2.0f / 1280},
        {"mirrored, right lowers x", RIGHT, NONE, 1920, 1080, true, 0, -2.0f / 1920},
        {"a 10000 px canvas counts as 8192", RIGHT, NONE, 10000, 1080, false, 0, 2.0f / 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new shell for each case, so that no moved corner, canvas size or mirror flag carries
        // over from the one before.
        shell = build();
        shell->model.composition_canvas = {c.width, c.height};
        shell->model.overall_mirror_h = c.mirror_h;
        open(values::LayerDockTab::CornerPin);
        shell->ui.mapping_selections[0].corner = 1;
        const auto before = corner(1);
        const auto got = press(c.key, c.mods);
        ASSERT_TRUE(got);
        // The action holds the absolute new coordinate, not the step, and the comparison is exact.
        EXPECT_EQ(*got, AppAction(act::SetLayerWarpCorner{LayerIndex(0), 1, c.axis,
                                                          before[c.axis] + c.delta}));
    }
}

TEST_F(NudgeTest, NoNudgeWithoutATargetOrWhileSomethingElseOwnsTheKeys) {
    open(values::LayerDockTab::CornerPin);
    shell->ui.layers[0].selected_warp_corner = 4;  // no such corner
    EXPECT_FALSE(press(RIGHT)) << "consumed, no edit";
    // With a valid corner back in place, each refusal below can only come from its own cause:
    // Ctrl, the text focus or the pointer claim. The accepted press at the end confirms that the
    // corner itself was fine.
    shell->ui.layers[0].selected_warp_corner = 0;
    EXPECT_FALSE(press(RIGHT, ci::KeyModifiers{.ctrl = true}));
    shell->interaction.text_focus.focus(
        values::ActiveTextInput::of(values::ActiveTextInput::Kind::Bpm));
    EXPECT_FALSE(press(RIGHT)) << "a focused text field";
    shell->interaction.text_focus.clear();
    shell->interaction.gesture_gate.pointer =
        shell::MappingGestureClaim{shell->mapping_interactions_cancelled, 1};
    EXPECT_FALSE(press(RIGHT)) << "a drag owns the history";
    shell->interaction.gesture_gate.pointer.reset();
    EXPECT_TRUE(press(RIGHT));
}

TEST_F(NudgeTest, ALayerWithNoCornerPickedMovesTheTopLeftOneItsCardShowsSelected) {
    open(values::LayerDockTab::CornerPin);
    // Both places that can hold a picked corner are cleared; one left set would hide the fallback
    // to corner 0.
    shell->ui.layers[0].selected_warp_corner.reset();
    shell->ui.mapping_selections[0].corner.reset();
    const auto before = corner(0);
    const auto got = press(RIGHT);
    ASSERT_TRUE(got) << "the arrows did nothing on a fresh layer";
    EXPECT_EQ(*got,
              AppAction(act::SetLayerWarpCorner{LayerIndex(0), 0, 0, before[0] + 2.0f / 1920}));
}

TEST_F(NudgeTest, AHeldKeyIsOneUndoStepAndTapsAreOneEach) {
    open(values::LayerDockTab::CornerPin);
    shell->ui.mapping_selections[0].corner = 0;
    const auto start = corner(0);
    press(UP);
    for (int i = 0; i < 30; ++i) repeat(UP);  // a second of auto-repeat
    release(UP);
    // One press and 30 repeats make 31 steps, about 0.0574 in all. The tolerance covers the
    // rounding that builds up over 31 float additions.
    EXPECT_NEAR(corner(0)[1], start[1] + 31 * 2.0f / 1080, 1e-5);
    undo();
    EXPECT_EQ(corner(0), start) << "one undo returns the held run";

    for (int i = 0; i < 3; ++i) {
        press(RIGHT);
        // The release ends the run; without it the taps would not be separate presses of the key.
        release(RIGHT);
    }
    undo();
    undo();
    // Two of the three steps are undone, so exactly one pixel of movement is left.
    EXPECT_NEAR(corner(0)[0], start[0] + 2.0f / 1920, 1e-6) << "three taps, three steps";
    undo();
    EXPECT_EQ(corner(0), start);
}

// Auto-repeat that is not the held key's own (another arrow pressed while one
// is held, a repeat after the release) moves nothing and joins no run.
TEST_F(NudgeTest, ARepeatOutsideItsOwnRunIsDropped) {
    open(values::LayerDockTab::CornerPin);
    shell->ui.mapping_selections[0].corner = 0;
    const auto start = corner(0);
    press(UP);
    // The foreign repeat is dropped without ending the run: the next repeat of the held arrow is
    // still accepted.
    EXPECT_FALSE(repeat(LEFT)) << "a repeat of another arrow";
    EXPECT_TRUE(repeat(UP));
    // Changes the target while the key is still held. The run belongs to corner 0, so a repeat
    // must not carry it over to corner 1.
    shell->ui.mapping_selections[0].corner = 1;
    EXPECT_FALSE(repeat(UP)) << "the same arrow onto another corner";
    release(UP);
    EXPECT_FALSE(repeat(UP)) << "a repeat after the release";
    // Only the press and the one accepted repeat count, so y has moved two pixels. The untouched x
    // shows that the left arrow's repeat left no trace.
    EXPECT_NEAR(corner(0)[1], start[1] + 2 * 2.0f / 1080, 1e-5);
    EXPECT_EQ(corner(0)[0], start[0]);
    undo();
    EXPECT_EQ(corner(0), start) << "the run is one step";
}

TEST_F(NudgeTest, TheMeshAndTransformTabsMoveTheirOwnTargets) {
    open(values::LayerDockTab::Transform);
    // Read before the press, since the expected action carries the old position plus one pixel.
    const float x = shell->model.layers[0].transform.position[0];
    EXPECT_EQ(press(RIGHT),
              AppAction(act::SetLayerTransformParam{
                  LayerIndex(0), core::app::LayerTransformParam::PositionX, x + 2.0f / 1920}));
    open(values::LayerDockTab::Mesh);
    EXPECT_FALSE(press(RIGHT)) << "the mesh warp is off";
    // The mesh has to be enabled before a point can be selected; both go through the update, as a
    // user's edits would.
    update_shell_message(*shell,
                         values::message::Dispatch{act::EnableLayerMeshWarp{LayerIndex(0), 3, 3}});
    update_shell_message(
        *shell, values::message::Dispatch{act::SelectLayerMeshWarpPoint{LayerIndex(0), 1, 1}});
    // This action carries the offset itself, {0, 2 / 1080}, whereas the corner and transform
    // actions carry the resulting position.
    EXPECT_EQ(press(UP),
              AppAction(act::NudgeLayerMeshWarpPoint{LayerIndex(0), 1, 1, {0.0f, 2.0f / 1080}}));
}

TEST_F(NudgeTest, TheMasksTabMovesTheSelectedPointOfTheScopesOwner) {
    open(values::LayerDockTab::Masks);
    // Scope 1 addresses the output's masks and scope 0 the layer's, as the two halves of this test
    // show.
    shell->chrome.mask_scope = 1;
    update_shell_message(*shell,
                         values::message::Dispatch{act::AddMask{core::app::MaskOwnerOutput{}}});
    // Adding the mask also selects one of its points, so the test needs no selection step of its
    // own.
    const auto selection = shell->ui.output_mask_selection;
    ASSERT_TRUE(selection);
    // A copy of the point from before the press. The action sets both coordinates, so x has to
    // come back unchanged beside the raised y.
    const auto at = shell->model.output_masks[selection->mask].points[selection->point];
    EXPECT_EQ(press(UP), AppAction(act::SetMaskPointPosition{core::app::MaskOwnerOutput{},
                                                             selection->mask,
                                                             selection->point,
                                                             {at[0], at[1] + 2.0f / 1080}}));
    // The output's selection still exists at this point, but it must not be used once the scope is
    // the layer.
    shell->chrome.mask_scope = 0;
    EXPECT_FALSE(press(UP)) << "the layer has no masks";
}

TEST_F(NudgeTest, ATypedCornerValueMustLieWithinOneCanvasBeyondEachEdge) {
    open(values::LayerDockTab::CornerPin);
    // Describes the edited value, the x of corner 3 on layer 0, together with the cancel count and
    // canvas size of this moment. The calls below send this same field, so only the value and the
    // open tab vary.
    values::MappingCoordinateField field;
    field.layer = LayerIndex(0);
    field.column = 3;
    field.axis = 0;
    field.generation = shell->mapping_interactions_cancelled;
    field.canvas_width = shell->model.composition_canvas.width;
    field.canvas_height = shell->model.composition_canvas.height;
    const auto set = [&](float v) {
        return update_shell_message(*shell, values::message::MappingCoordinateSet{field, v});
    };
    // The canvas edges lie at -1 and 1 and one canvas is two units, so the limits are -2 and 2:
    // 2.5 is refused, while 1.5 is off the canvas but allowed.
    EXPECT_FALSE(set(2.5f)) << "beyond the corner range -2..2";
    shell->chrome.layer_tab = values::LayerDockTab::Mesh;
    // The same 1.5 is accepted below once the tab is back, so the closed tab alone causes this
    // refusal.
    EXPECT_FALSE(set(1.5f)) << "the Corner pin tab is closed";
    shell->chrome.layer_tab = values::LayerDockTab::CornerPin;
    EXPECT_EQ(set(1.5f), AppAction(act::SetLayerWarpCorner{LayerIndex(0), 3, 0, 1.5f}));
}

}  // namespace
}  // namespace vantrel::ui::update
