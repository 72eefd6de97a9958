#include "ui/views/layer_mapping_tabs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
namespace act = core::app::action;
using base::LayerIndex;
using core::app::AppAction;
using testing::action_of;
using testing::within;

bool has_text(const Element& root, std::string_view text) {
    const auto all = texts(root);
    return std::find(all.begin(), all.end(), text) != all.end();
}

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
    EXPECT_EQ(action_of(right->on_press),
              AppAction(act::SetLayerWarpCorner{LayerIndex(0), 1, 0, 1.0f + 0.02f}));
    const auto up = find_button(within(body, "warp-corner-card-bl"), "\u2191");
    ASSERT_TRUE(up);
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
    EXPECT_EQ(action_of(add->on_press),
              AppAction(act::AddMask{core::app::MaskOwnerLayer{LayerIndex(0)}}));
    EXPECT_TRUE(find_button(body, "Layer 1"));
    EXPECT_TRUE(find_button(body, "Output"));
}

}  // namespace
}  // namespace vantrel::ui::views
