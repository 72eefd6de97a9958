/*
 * Plays pointer input to the warp corner, mesh point and mask point overlays, compares what they
 * publish or draw, and checks when the projector's mask outline appears. A drag test builds an
 * overlay, takes a state from create_state and gives both to run, which turns each step's messages
 * into short text lines. The state lives apart from the overlay, so a test can swap in a rebuilt
 * overlay mid-drag and see whether the drag goes on. Input positions are pixels, while expected
 * positions are canvas coordinates in which -1 to 1 spans the canvas and y points up.
 */
#include "ui/views/mapping_overlays.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "ui/views/deck_block.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
namespace act = core::app::action;
using testing::iced_of;

// One published message as a line: the gesture's end, or the action (marked
// "plain" when it is not part of a gesture).
std::string line_of(const Message& m) {
    // No step expects a "?", so a message that can't be read here fails the comparison instead of
    // dropping out of it.
    const auto* iced = iced_of(m);
    if (!iced) return "?";
    if (const auto* e = std::get_if<values::message::EndMappingGesture>(iced))
        return fmt::format("end {}", e->generation);
    // Both dispatch forms carry an action, but only the extended one has a generation. The prefix
    // keeps them apart: the same selection reads "g7 select corner 0" inside gesture 7 and "plain
    // select corner 0" outside one.
    const core::app::AppAction* action = nullptr;
    std::string prefix;
    if (const auto* d = std::get_if<values::message::DispatchExtended>(iced)) {
        action = &d->action;
        prefix = fmt::format("g{} ", d->generation);
    } else if (const auto* d = std::get_if<values::message::Dispatch>(iced)) {
        action = &d->action;
        prefix = "plain ";
    }
    if (!action) return "?";
    if (const auto* a = std::get_if<act::SelectLayerWarpCorner>(action))
        return prefix + fmt::format("select corner {}", a->corner);
    // Three decimals keep float noise out of the expected text: an x of -0.765625 is printed as
    // -0.766.
    if (const auto* a = std::get_if<act::SetLayerWarpCornerPosition>(action))
        return prefix +
               fmt::format("corner {} to {:.3f},{:.3f}", a->corner, a->position[0], a->position[1]);
    if (const auto* a = std::get_if<act::SelectLayerMeshWarpPoint>(action))
        return prefix + fmt::format("select point {},{}", a->column, a->row);
    if (const auto* a = std::get_if<act::SetLayerMeshWarpPointPosition>(action))
        return prefix + fmt::format("point {},{} to {:.3f},{:.3f}", a->column, a->row,
                                    a->position[0], a->position[1]);
    if (const auto* a = std::get_if<act::SelectMaskPoint>(action))
        return prefix + fmt::format("select mask {} point {}", a->mask, a->point);
    if (const auto* a = std::get_if<act::SetMaskPointPosition>(action))
        return prefix + fmt::format("mask {} point {} to {:.3f},{:.3f}", a->mask, a->point,
                                    a->canvas[0], a->canvas[1]);
    // An action of another kind still yields a line, so one that wasn't expected shows up as a
    // mismatch.
    return prefix + "other";
}

InputEvent press(float x, float y) {
    return {.kind = EventKind::MousePressed, .position = {x, y}};
}
InputEvent move(float x, float y) {
    return {.kind = EventKind::MouseMoved, .position = {x, y}};
}
InputEvent release(float x, float y) {
    return {.kind = EventKind::MouseReleased, .position = {x, y}};
}
InputEvent left() {
    return {.kind = EventKind::CursorLeft};
}

// One event with what it must cause: whether update claims it, and the exact lines it publishes,
// in order. An empty list asserts that nothing is published.
struct Step {
    InputEvent event;
    bool captured;
    std::vector<std::string> published;
};

// Plays the steps against one state, so each step sees the drag that earlier ones left behind. The
// caller owns the state and can pass it to a further run with another overlay to carry on the same
// drag.
void run(const CanvasProgram& program, std::any& state, Size size, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        // A new list for each step ties the messages to the event that caused them.
        std::vector<Message> out;
        const bool captured = program.update(state, steps[i].event, size, out);
        std::vector<std::string> lines;
        for (const auto& m : out) lines.push_back(line_of(m));
        // EXPECT lets the later steps run after a mismatch, and the index is needed because all
        // steps fail on the same source line.
        EXPECT_EQ(captured, steps[i].captured) << "step " << i;
        EXPECT_EQ(lines, steps[i].published) << "step " << i;
    }
}

// The Output Monitor at 384 x 216 shows a 1920 x 1080 canvas at a fifth.
constexpr Size MONITOR{384, 216};

// The default corners run top left, top right, bottom left, bottom right. On the monitor, index 0
// is therefore at (0,0), 1 at (384,0), 2 at (0,216) and 3 at (384,216).
WarpCornerOverlay corners_overlay(std::array<Point2, 4> corners = {Point2{-1, 1}, Point2{1, 1},
                                                                   Point2{-1, -1}, Point2{1, -1}}) {
    WarpCornerOverlay o;
    o.layer = base::LayerIndex(2);
    o.width = 1920;
    o.height = 1080;
    o.corners = corners;
    // The generation is the 7 in the expected "g7" and "end 7" lines.
    o.gesture = OverlayGesture{7, values::MappingGestureSource::OutputPreview};
    return o;
}

// A dragged corner goes to the pointer itself, without the offset at which it was grabbed. Pressed
// at (5,5) and moved to (45,25), corner 0 gets x = 45/384*2 - 1 = -0.766 and y = 1 - 25/216*2 =
// 0.769.
TEST(WarpCornerOverlay, PointerEventTables) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // Positions aren't clamped: (500,-54) gives x = 500/384*2 - 1 = 1.604 and y = 1 + 54/216*2 =
    // 1.5. Being 12 px off on both axes is about 17 px in a straight line and still hits, so the
    // hit area is a square. When a second press arrives mid-drag, the first "end 7" closes the
    // drag on corner 2 and the next one precedes the select of corner 3.
    const std::vector<Case> cases = {
        {"a drag is the gesture's end, a select, moves and an end",
         {{press(5, 5), true, {"end 7", "g7 select corner 0"}},
          {move(45, 25), true, {"g7 corner 0 to -0.766,0.769"}},
          {release(45, 25), true, {"end 7"}},
          {move(60, 60), false, {}}}},
        {"a press 13 px off every corner misses and leaves the event",
         {{press(13, 13), false, {}}, {move(20, 20), false, {}}, {release(20, 20), false, {}}}},
        {"12 px on both axes still hits", {{press(12, 12), true, {"end 7", "g7 select corner 0"}}}},
        {"a drag past the monitor's edge goes on beyond the canvas, and leaving the window ends it",
         {{press(380, 5), true, {"end 7", "g7 select corner 1"}},
          {move(500, -54), true, {"g7 corner 1 to 1.604,1.500"}},
          {left(), false, {"end 7"}},
          {move(520, -60), false, {}}}},
        {"a press while a drag is held ends the lost one first",
         {{press(2, 214), true, {"end 7", "g7 select corner 2"}},
          {press(382, 214), true, {"end 7", "end 7", "g7 select corner 3"}}}},
        {"a press and release without a move publishes only the select",
         {{press(2, 2), true, {"end 7", "g7 select corner 0"}}, {release(2, 2), true, {"end 7"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = corners_overlay();
        // Some cases finish with the drag still held, so each one needs its own state.
        std::any state = o.create_state();
        run(o, state, MONITOR, c.steps);
    }
}

TEST(WarpCornerOverlay, APressOnAHandleUnderAnotherPicksTheNearerThenTheLowerIndex) {
    // Corners 0 and 1 drawn 4 px apart diagonally, at (100,100) and (104,104).
    const auto at = [](float px, float py) {
        // Inverse of the monitor's pixel mapping: pixel (100,100) becomes about (-0.479, 0.074).
        return Point2{px / MONITOR.width * 2 - 1, 1 - py / MONITOR.height * 2};
    };
    const auto o = corners_overlay({at(100, 100), at(104, 104), Point2{-1, -1}, Point2{1, -1}});
    EXPECT_EQ(o.hit(MONITOR, {102, 102}), 0u);  // 2 px from each: the lower index
    // This point is 3.5 and 3 px from corner 0 but only 0.5 and 1 px from corner 1, so distance
    // decides before the index does.
    EXPECT_EQ(o.hit(MONITOR, {103.5f, 103}), 1u);
    EXPECT_EQ(o.hit(MONITOR, {117, 117}), std::nullopt);
}

// The drag is remembered in the state together with its corner, so neither the rebuilt corner
// positions nor the new selection redirect it. The move to (192,108) is the middle of the monitor
// and therefore gives 0,0 for corner 0.
TEST(WarpCornerOverlay, ARebuildKeepsTheDragUnlessTheLayerOrMirrorChanges) {
    auto o = corners_overlay();
    std::any state = o.create_state();
    run(o, state, MONITOR, {{press(5, 5), true, {"end 7", "g7 select corner 0"}}});
    // The view rebuilt with the dragged corner elsewhere and another selected:
    // the drag keeps its corner (a move arriving before the rebuild is alike).
    auto rebuilt =
        corners_overlay({Point2{-0.5f, 0.5f}, Point2{1, 1}, Point2{-1, -1}, Point2{1, -1}});
    rebuilt.selected_corner = 3;
    run(rebuilt, state, MONITOR, {{move(192, 108), true, {"g7 corner 0 to 0.000,0.000"}}});
    // Another layer: the drag is over.
    auto other = rebuilt;
    // The move that meets a different layer publishes just the end and isn't captured, so no
    // corner of the new layer is moved by the old drag.
    other.layer = base::LayerIndex(1);
    run(other, state, MONITOR, {{move(100, 100), false, {"end 7"}}});
    // The mirror turned on mid-drag ends it too.
    run(other, state, MONITOR, {{press(382, 2), true, {"end 7", "g7 select corner 1"}}});
    // A new press came first because the previous drag was over. The layer stays the same here,
    // which leaves the mirror as the only cause of the end.
    auto mirrored = other;
    mirrored.mirror.horizontal = true;
    run(mirrored, state, MONITOR, {{move(100, 100), false, {"end 7"}}});
}

// Pixel x 288 would be 0.5 unmirrored, so the stored value is -0.5. The vertical axis isn't
// flipped: y = 1 - 2/216*2 = 0.981.
TEST(WarpCornerOverlay, MirroredDragsFollowTheWall) {
    auto o = corners_overlay();
    o.mirror.horizontal = true;
    std::any state = o.create_state();
    // Corner 0 (left) is drawn on the right; dragging it left grows its x.
    run(o, state, MONITOR,
        {{press(382, 2), true, {"end 7", "g7 select corner 0"}},
         {move(288, 2), true, {"g7 corner 0 to -0.500,0.981"}}});
}

TEST(WarpCornerOverlay, DrawsTheOutlineThenOneSquarePerCorner) {
    auto o = corners_overlay();
    o.selected_corner = 1;
    DisplayList list;
    o.draw(o.create_state(), MONITOR, list);
    ASSERT_EQ(list.ops.size(), 9u);  // outline, then fill and outline per corner
    // Corner i has its fill at 1 + 2i, so index 3 belongs to corner 1, the selected one.
    const auto* tr = std::get_if<FillRect>(&list.ops[3]);
    ASSERT_TRUE(tr);
    // The 12 px square is centred on the corner at (384,0), which puts its origin at (378,-6),
    // partly outside the monitor.
    EXPECT_EQ(tr->rect, (Rect{378, -6, 12, 12}));
    EXPECT_EQ(tr->color, Color::rgb8(108, 204, 174));
    EXPECT_EQ(std::get<FillRect>(list.ops[1]).color, Color::rgb8(168, 168, 168));
}

// The same spot, (100,100), gives None at rest and Grabbing during a drag: a held drag decides the
// cursor wherever the pointer is.
TEST(WarpCornerOverlay, CursorIsAnOpenHandOverAHandleAndGrabbingWhileDragging) {
    const auto o = corners_overlay();
    std::any state = o.create_state();
    EXPECT_EQ(o.cursor(state, {100, 100}, MONITOR), OverlayCursor::None);
    EXPECT_EQ(o.cursor(state, {3, 3}, MONITOR), OverlayCursor::OpenHand);
    run(o, state, MONITOR, {{press(3, 3), true, {"end 7", "g7 select corner 0"}}});
    EXPECT_EQ(o.cursor(state, {100, 100}, MONITOR), OverlayCursor::Grabbing);
}

TEST(CanvasFit, DefaultsCapsAndLetterboxing) {
    struct Case {
        Size bounds;
        float margin;
        uint32_t w, h;
        Rect fitted;
    };
    // In the portrait case height is the limit: the width is 108*1080/1920 = 60.75, leaving (192 -
    // 60.75)/2 = 65.625 on each side. The mini-map loses its margin on both sides, so 300 x 174
    // leaves 288 x 162.
    const std::vector<Case> cases = {
        {{192, 108}, 0, 1920, 1080, {0, 0, 192, 108}},
        {{192, 108}, 0, 0, 0, {0, 0, 192, 108}},                 // 0 x 0 is 1920 x 1080
        {{192, 108}, 0, 1080, 1920, {65.625f, 0, 60.75f, 108}},  // portrait, centred
        {{192, 108}, 0, 10000, 10000, {42, 0, 108, 108}},        // capped at 8192 square
        {{300, 174}, 6, 1920, 1080, {6, 6, 288, 162}},           // the mini-map margin
    };
    for (const auto& c : cases) {
        const auto fit = fit_canvas(c.bounds, c.margin, c.w, c.h);
        EXPECT_NEAR(fit.fitted.x, c.fitted.x, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(fit.fitted.y, c.fitted.y, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(fit.fitted.width, c.fitted.width, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(fit.fitted.height, c.fitted.height, 1e-3) << c.w << "x" << c.h;
        // Pixel to canvas undoes canvas to pixel, mirrored or not.
        for (const OverlayMirror m : {OverlayMirror{}, OverlayMirror{true, true}}) {
            // The two coordinates differ in size and sign, so swapped axes or a flip applied in
            // only one direction would show.
            const Point2 p{0.25f, -0.75f};
            const Point2 back = pixel_to_canvas(fit, canvas_to_pixel(fit, p, m), m);
            EXPECT_NEAR(back[0], p[0], 1e-5);
            EXPECT_NEAR(back[1], p[1], 1e-5);
        }
    }
}

// Builds a 3 x 3 grid row by row with row 0 at the top, y = 1, and only the centre point selected.
MeshWarpHandleOverlay mesh_overlay(bool editing) {
    MeshWarpHandleOverlay o;
    o.layer = base::LayerIndex(0);
    o.width = 1920;
    o.height = 1080;
    o.editing = editing;
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 3; ++c)
            o.handles.push_back({.column = c,
                                 .row = r,
                                 .position = {c - 1.0f, 1.0f - r},
                                 .selected = c == 1 && r == 1});
    // Only the monitor form gets a gesture; the editing form has none, and its actions are
    // therefore expected as "plain".
    if (!editing) o.gesture = OverlayGesture{3, values::MappingGestureSource::OutputPreview};
    return o;
}

// The move to (240,54) gives x = 240/384*2 - 1 = 0.25 and y = 1 - 54/216*2 = 0.5. On the mini-map
// the centre point is at (6 + 144, 6 + 81) = (150,87), from which its presses are measured.
TEST(MeshWarpHandleOverlay, DragsTheCentrePointAndHitsByRadius) {
    const auto monitor = mesh_overlay(false);
    std::any state = monitor.create_state();
    run(monitor, state, MONITOR,
        {{press(192 + 10, 108), true, {"end 3", "g3 select point 1,1"}},  // 10 px away: a hit
         {move(240, 54), true, {"g3 point 1,1 to 0.250,0.500"}},
         {release(240, 54), true, {"end 3"}}});
    // On the mini-map (radius 8) the same 10 px is a miss; it sends plain actions.
    const auto map = mesh_overlay(true);
    const Size map_size{300, 174};  // 288 x 162 inside a 6 px margin
    std::any map_state = map.create_state();
    run(map, map_state, map_size,
        {{press(150 + 10, 87), false, {}}, {press(150 + 7, 87), true, {"plain select point 1,1"}}});
}

// Three rows of two stretches and three columns of two make 6 + 6 = 12.
TEST(MeshWarpHandleOverlay, TheMiniMapDrawsTwelveGridLinesForThreeByThree) {
    const auto map = mesh_overlay(true);
    DisplayList list;
    map.draw(map.create_state(), {300, 174}, list);
    size_t lines = 0;
    for (const auto& op : list.ops)
        if (const auto* s = std::get_if<StrokePath>(&op); s && s->path.segments().size() == 2)
            ++lines;
    EXPECT_EQ(lines, 12u);
}

// Layer 1 gets two masks, with point 0 of mask 0 selected. The handles repeat the first outline's
// points with their indices, so the two lists must be changed together.
view_model::IcedDeckWarpState warp_with_triangle() {
    view_model::IcedDeckWarpState warp;
    warp.layer_index = base::LayerIndex(1);
    warp.canvas = {1920, 1080};
    auto& owner = warp.layer_masks;
    owner.selection = core::app::MaskSelection{0, 0};
    // Two points 3 px apart on the monitor, and a third far off.
    const auto at = [](float px, float py) {
        return Point2{px / MONITOR.width * 2 - 1, 1 - py / MONITOR.height * 2};
    };
    owner.outlines = {{at(100, 100), at(103, 100), at(200, 150)},
                      {at(10, 10), at(20, 10), at(10, 20)}};
    owner.handles = {{0, at(100, 100)}, {1, at(103, 100)}, {2, at(200, 150)}};
    return warp;
}

// The reach is tested straight down from point 2 at (200,150). The drag leaves the monitor on the
// left and isn't clamped: x = -20/384*2 - 1 = -1.104.
TEST(MaskHandleOverlay, HitsSelectsAndDragsTheSelectedMasksPoints) {
    const auto warp = warp_with_triangle();
    auto o = MaskHandleOverlay::make(warp, 0, false, {});
    o.gesture = OverlayGesture{5, values::MappingGestureSource::OutputPreview};
    EXPECT_EQ(o.hit(MONITOR, {101.5f, 100}), 0u);         // halfway between two: the earlier
    EXPECT_EQ(o.hit(MONITOR, {200, 163}), std::nullopt);  // 13 px off
    EXPECT_EQ(o.hit(MONITOR, {200, 161}), 2u);            // 11 px off
    std::any state = o.create_state();
    run(o, state, MONITOR,
        {{press(200, 161), true, {"end 5", "g5 select mask 0 point 2"}},
         {move(-20, 108), true, {"g5 mask 0 point 2 to -1.104,0.000"}}});
    // Another mask selected mid-drag ends the drag.
    auto other = o;
    // The handles stay as they were; the changed mask index alone must end the drag.
    other.selected_mask = 1;
    run(other, state, MONITOR, {{move(0, 0), false, {"end 5"}}});
}

TEST(MaskHandleOverlay, WithoutAMaskItTakesNoInput) {
    view_model::IcedDeckWarpState warp;
    warp.canvas = {1920, 1080};
    const auto o = MaskHandleOverlay::make(warp, 1, false, {});
    std::any state = o.create_state();
    run(o, state, MONITOR, {{press(0, 0), false, {}}, {move(5, 5), false, {}}});
}

TEST(MaskHandleOverlay, TheOutputScopeAndTheMirror) {
    auto warp = warp_with_triangle();
    warp.output_masks = warp.layer_masks;
    warp.layer_masks = {};
    auto o = MaskHandleOverlay::make(warp, 1, false, {true, false});
    std::any state = o.create_state();
    // Point 2 (drawn at x 200) is mirrored to 184; dragging it right lowers x.
    run(o, state, MONITOR,
        {{press(184, 150), true, {"plain select mask 0 point 2"}},
         {move(288, 150), true, {"plain mask 0 point 2 to -0.500,-0.389"}}});
}

// Each case starts from a shell that shows the outline and changes one thing. The first case
// changes nothing and proves that starting point; without it the hidden cases could pass for
// another reason.
TEST(ProjectorMaskOutline, ShownOnlyWhileMasksAreEditedOverAShownProgram) {
    using shell::IcedShell;
    struct Case {
        const char* name;
        std::function<void(IcedShell&)> change;
        bool shown;
    };
    // The triangle data has two masks, 0 and 1, so a selection of mask 2 is the first one past the
    // end.
    const std::vector<Case> cases = {
        {"the Masks tab open", [](IcedShell&) {}, true},
        {"another layer tab", [](IcedShell& s) { s.chrome.layer_tab = values::LayerDockTab::Mesh; },
         false},
        {"the Sources tab",
         [](IcedShell& s) { s.chrome.dock_tab = values::WorkspaceDockTab::Sources; }, false},
        {"the dock closed", [](IcedShell& s) { s.chrome.dock_expanded = false; }, false},
        {"Blackout", [](IcedShell& s) { s.ui.output_blackout = true; }, false},
        {"the black-level pattern", [](IcedShell& s) { s.ui.output_black_level_pattern = true; },
         false},
        {"Freeze", [](IcedShell& s) { s.ui.output_frozen = true; }, false},
        {"no mask selected",
         [](IcedShell& s) { s.prototype.deck_warps[0].layer_masks.selection.reset(); }, false},
        {"a selection past the masks",
         [](IcedShell& s) { s.prototype.deck_warps[0].layer_masks.selection->mask = 2; }, false},
        {"the output scope without masks", [](IcedShell& s) { s.chrome.mask_scope = 1; }, false},
        {"no warp data for the selected layer",
         [](IcedShell& s) { s.prototype.deck_warps[0].layer_index = base::LayerIndex(3); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shell = testing::make_shell();
        shell->chrome.dock_expanded = true;
        shell->chrome.dock_tab = values::WorkspaceDockTab::Layer;
        shell->chrome.layer_tab = values::LayerDockTab::Masks;
        auto warp = warp_with_triangle();
        // The warp must carry the selected layer's index, or the outline stays hidden as in the
        // last case.
        warp.layer_index = base::LayerIndex(selected_layer_index(*shell));
        shell->prototype.deck_warps = {warp};
        // The change runs after the setup, since several cases reach into deck_warps[0] and its
        // selection.
        c.change(*shell);
        const auto outline = projector_mask_outline(*shell);
        ASSERT_EQ(outline.has_value(), c.shown);
        if (!outline) continue;
        EXPECT_EQ(outline->id(), "mask-projector-outline");
    }
}

// The outline is filled by hand, so only drawing is tested. Point k is drawn at index k + 1, which
// puts selected point 1 at index 2. Under the mirror, point 0 goes from x 100 to 384 - 100 = 284,
// so its operation must differ.
TEST(ProjectorMaskOutline, DrawsTheSelectedMaskMirroredLikeTheWall) {
    ProjectorMaskOutline o;
    const auto warp = warp_with_triangle();
    o.outline = warp.layer_masks.outlines[0];
    o.handles = warp.layer_masks.handles;
    o.width = 1920;
    o.height = 1080;
    o.selected_point = 1;
    DisplayList plain, mirrored;
    o.draw({}, MONITOR, plain);
    // The outline, three points and the selected point's ring.
    ASSERT_EQ(plain.ops.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<StrokePath>(plain.ops[0]));
    const auto* selected = std::get_if<FillPath>(&plain.ops[2]);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->color, Color::rgb8(108, 204, 174));
    EXPECT_EQ(std::get<FillPath>(plain.ops[1]).color, Color::rgb8(168, 168, 168));
    o.mirror = {true, false};
    o.draw({}, MONITOR, mirrored);
    ASSERT_EQ(mirrored.ops.size(), 5u);
    EXPECT_NE(mirrored.ops[1], plain.ops[1]) << "the mirror moved no point";
}

}  // namespace
}  // namespace vantrel::ui::views
