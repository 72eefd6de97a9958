/*
 * Builds the bodies of the three mapping tabs from a fresh test shell, with no window, and checks
 * the resulting element trees. The tests look up elements by id, button label or visible text,
 * then compare the action a control would dispatch with the expected one. Where state has to
 * change first, an action goes through one update cycle and the body is built from the shell
 * afterwards. Width-dependent layout is checked by building the responsive body at a chosen width,
 * on both sides of a breakpoint.
 */
#include "ui/views/layer_mapping_tabs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/update/cycle_seam.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
namespace act = core::app::action;
using base::LayerIndex;
using core::app::AppAction;
using testing::action_of;
using testing::within;

// Matches a whole text, not a substring, so rewording or repunctuating a label in the view makes
// the lookup fail.
bool has_text(const Element& root, std::string_view text) {
    const auto all = texts(root);
    return std::find(all.begin(), all.end(), text) != all.end();
}

// Corners are numbered 0 for tl, 1 for tr and 2 for bl, with axis 0 for x and 1 for y. The
// expected actions carry the absolute new coordinate rather than the step.
TEST(CornerPinTab, CardsCarryRangesNudgesAndSelection) {
    auto shell = testing::make_shell();
    const Element body = corner_pin_tab_body(*shell);
    for (const char* id : {"warp-corner-card-tl", "warp-corner-card-tr", "warp-corner-card-bl",
                           "warp-corner-card-br", "corner-br-coordinate-y"})
        EXPECT_TRUE(find_by_id(body, id)) << id;
    // An untouched corner's typed range, one canvas beyond each edge.
    EXPECT_TRUE(has_text(body,
                         "Approx. range: -960 to 2880 px. Enter pixels or a value ending in %. "
                         "Enter applies; Escape, Tab or clicking elsewhere cancels."));
    EXPECT_TRUE(has_text(body,
                         "Approx. range: -540 to 1620 px. Enter pixels or a value ending in %. "
                         "Enter applies; Escape, Tab or clicking elsewhere cancels."));
    const auto tr = within(body, "warp-corner-card-tr");
    const auto* area = tr.as<Container>()->child->as<MouseArea>();
    ASSERT_TRUE(area);
    EXPECT_EQ(action_of(area->on_press), AppAction(act::SelectLayerWarpCorner{LayerIndex(0), 1}));
    const auto right = find_button(tr, "\u2192");
    ASSERT_TRUE(right);
    // The top right corner starts at x = 1, and one nudge adds 0.02. The sum is left in float
    // arithmetic because the comparison is exact, so a rounded literal could differ in the last
    // bit.
    EXPECT_EQ(action_of(right->on_press),
              AppAction(act::SetLayerWarpCorner{LayerIndex(0), 1, 0, 1.0f + 0.02f}));
    const auto up = find_button(within(body, "warp-corner-card-bl"), "\u2191");
    ASSERT_TRUE(up);
    // Up adds to y here: the bottom left corner starts at -1, and -1 + 0.02 gives -0.98. Layer
    // mask points run the other way.
    EXPECT_EQ(action_of(up->on_press),
              AppAction(act::SetLayerWarpCorner{LayerIndex(0), 2, 1, -0.98f}));
    const auto field = find_by_id(body, "corner-tl-coordinate-x");
    ASSERT_TRUE(field && field->as<TextInput>());
    EXPECT_EQ(field->as<TextInput>()->value, "0 px");
    EXPECT_TRUE(find_button(body, "From transform") || has_text(body, "From transform"));
}

TEST(MeshTab, OffShowsTheGridRowAndTurnsTheMeshOnFromAPicker) {
    auto shell = testing::make_shell();
    const Element body = mesh_tab_body(*shell);
    EXPECT_TRUE(has_text(body, "Choose a grid to start mapping."));
    const auto columns = find_by_id(body, "mesh-grid-columns");
    ASSERT_TRUE(columns);
    const auto* pick = columns->as<Container>()->child->as<PickList>();
    ASSERT_TRUE(pick);
    // The selection is an index into the options, not a column count. The options start at 2
    // columns, so index 2 is 4 columns and picking index 4 below asks for 6, while the rows stay
    // at 4. That one action both turns the mesh on and sets its size.
    EXPECT_EQ(pick->selected, 2u) << "4 columns shown while off";
    EXPECT_EQ(action_of(pick->on_select(4)),
              AppAction(act::EnableLayerMeshWarp{LayerIndex(0), 6, 4}));
    EXPECT_TRUE(find_by_id(body, "mesh-map"));
}

TEST(MasksTab, AnOwnerWithoutMasksOffersTheSwitchAndAdd) {
    auto shell = testing::make_shell();
    const Element body = masks_tab_body(*shell);
    EXPECT_TRUE(has_text(body, "No masks on this layer. Add one to cut the layer to a shape."));
    const auto add = find_button(body, "Add mask");
    ASSERT_TRUE(add);
    // The owner travels inside the action. Layer index 0 is the one labelled "Layer 1", as labels
    // count from one.
    EXPECT_EQ(action_of(add->on_press),
              AppAction(act::AddMask{core::app::MaskOwnerLayer{LayerIndex(0)}}));
    EXPECT_TRUE(find_button(body, "Layer 1"));
    EXPECT_TRUE(find_button(body, "Output"));
}

// A responsive body has no fixed tree until it is given a size, so this builds it for the width
// under test at a constant height of 800. Any other body is returned unchanged.
Element at_width(const Element& body, float width) {
    const auto* r = body.as<Responsive>();
    return r ? r->build({width, 800}) : body;
}

// Runs the action through the update cycle, so the shell's state changes as it would for a
// dispatched message. Build the tab body again afterwards to see the result.
void send(shell::IcedShell& shell, AppAction action) {
    update::cycle_one_message(shell, values::message::Dispatch{std::move(action)});
}

TEST(CornerPinTab, FourCardsStackBelow1120PxAndTheBadgeFollowsTheCorners) {
    auto shell = testing::make_shell();
    const Element body = corner_pin_tab_body(*shell);
    // Finds the cards by position, as the second child of the page column. Inserting a child ahead
    // of them in the view breaks this lookup.
    const auto cards_of = [](const Element& page) { return page.as<Column>()->children[1]; };
    // The breakpoint is inclusive: 1119 still stacks the cards in a column, and 1120 already puts
    // them in a row.
    EXPECT_TRUE(cards_of(at_width(body, 1119)).as<Column>());
    EXPECT_TRUE(cards_of(at_width(body, 1120)).as<Row>());
    EXPECT_TRUE(has_text(at_width(body, 1200), "From transform"));
    send(*shell, act::SetLayerWarpCorner{LayerIndex(0), 0, 0, -0.5f});
    // Moving a single coordinate of one corner is enough to turn the badge from "From transform"
    // to "Manual".
    EXPECT_TRUE(has_text(at_width(corner_pin_tab_body(*shell), 1200), "Manual"));
}

TEST(MeshTab, TheWidthClassSizesTheMiniMapAndPlacesTheRows) {
    auto shell = testing::make_shell();
    // The mesh starts off, so it is enabled before a point is selected. In a 3 by 3 grid, point 1,
    // 1 is the centre.
    send(*shell, act::EnableLayerMeshWarp{LayerIndex(0), 3, 3});
    send(*shell, act::SelectLayerMeshWarpPoint{LayerIndex(0), 1, 1});
    const Element body = mesh_tab_body(*shell);
    struct Case {
        float width, map_w, map_h;
    };
    // Widths 759 and 760 straddle one breakpoint, and 1360 falls in the wide class. The map does
    // not simply grow with the page: it shrinks from 288 to 176 at 760, then reaches 416. The
    // sizes keep 16:9, for example 176 * 9 / 16 = 99.
    for (const Case c : {Case{759, 288, 162}, Case{760, 176, 99}, Case{1360, 416, 234}}) {
        const Element page = at_width(body, c.width);
        const auto map = find_by_id(page, "mesh-map");
        ASSERT_TRUE(map) << c.width;
        EXPECT_EQ(map->as<Container>()->width, fixed(c.map_w)) << c.width;
        EXPECT_EQ(map->as<Container>()->height, fixed(c.map_h)) << c.width;
        EXPECT_TRUE(find_by_id(page, "mesh-coordinate-x")) << c.width;
    }
    const Element medium = at_width(body, 760);
    const auto right = find_by_id(medium, "mesh-nudge-right");
    ASSERT_TRUE(right);
    // Unlike the corner pin buttons, a mesh nudge sends the offset 0.02 along axis 0, not the
    // resulting coordinate.
    EXPECT_EQ(action_of(right->as<Container>()->child->as<Button>()->on_press),
              AppAction(act::NudgeLayerMeshWarpPointAxis{LayerIndex(0), 1, 1, 0, 0.02f}));
    const auto picker = find_by_id(medium, "mesh-point-picker");
    ASSERT_TRUE(picker);
    const auto* pick = picker->as<Container>()->child->as<PickList>();
    ASSERT_TRUE(pick && pick->selected);
    // Point indices start at zero and the label counts from one, so 1, 1 reads as C2 R2.
    EXPECT_EQ(pick->options[*pick->selected], "Point C2 R2");
}

TEST(MasksTab, LimitsAndStepsFollowTheOwner) {
    auto shell = testing::make_shell();
    for (int i = 0; i < 4; ++i)
        send(*shell, act::AddMask{core::app::MaskOwnerLayer{LayerIndex(0)}});
    Element page = at_width(masks_tab_body(*shell), 800);
    const auto add = find_button(page, "Add mask");
    ASSERT_TRUE(add);
    // At the limit the button stays on the page but has no press action, which is how it is
    // disabled.
    EXPECT_FALSE(add->on_press) << "four masks is the most";
    EXPECT_TRUE(find_button(page, "Mask 4"));
    // This refers into the model's mask list, so send no action that adds or removes masks while
    // it is in use.
    const auto& mask = shell->model.layers[0].masks.back();
    const auto remove = find_button(page, "Remove point");
    ASSERT_TRUE(remove);
    // A mask keeps at least three points, so removal is offered from four points up.
    EXPECT_EQ(remove->on_press.has_value(), mask.points.size() > 3);
    // Up is up on the picture: layer points grow downward, output points upward.
    const auto selection = shell->ui.mapping_selections[0].mask;
    ASSERT_TRUE(selection);
    // The height is read from the last mask, while the expected action names the selected one. The
    // two agree because the mask added last is the selected one.
    const float y = mask.points[selection->point][1];
    const auto up = find_by_id(page, "mask-nudge-up");
    ASSERT_TRUE(up);
    // For a layer mask, up subtracts 0.01 from y, so a point at 0.5 would move to 0.49.
    EXPECT_EQ(action_of(up->as<Container>()->child->as<Button>()->on_press),
              AppAction(act::SetMaskPointAxis{core::app::MaskOwnerLayer{LayerIndex(0)},
                                              selection->mask, selection->point, 1, y - 0.01f}));
    // Scope 1 shows the output's masks. The four masks added above belong to the layer, so this
    // list is still empty.
    shell->chrome.mask_scope = 1;
    page = at_width(masks_tab_body(*shell), 800);
    EXPECT_TRUE(has_text(page, "No output masks. Add one to keep light off part of the wall."));
}

}  // namespace
}  // namespace vantrel::ui::views
