/*
 * Checks that clearing badges affects only the chosen layer and flag, and that short layer lists
 * keep their length. The restart tests then follow success, failure and a missing layer into the
 * UI states. They use a plain struct with just the two fields the templates touch.
 */
#include "core/app/clip_status.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel::core::app {
namespace {

using base::LayerIndex;

struct UiState {
    std::optional<std::string> transport_error;
    bool stopped_at_end = false;
};

// The lookup result is dereferenced unchecked, so tests must name cells inside the grid.
ClipSlot& slot(ClipScenes& s, size_t scene, size_t slot) {
    return *s.slot_mut(ClipCellRef{SceneIndex(scene), SlotIndex(slot)});
}

TEST(ClipStatus, ClearingTouchesOnlyTheLayerAndFlag) {
    ClipScenes scenes;
    slot(scenes, 0, 1).set_loaded_on(LayerIndex(2), true);
    slot(scenes, 3, 7).set_loaded_on(LayerIndex(2), true);
    // This cell carries both flags for layer 2, which shows that clearing loaded leaves scheduled
    // set.
    slot(scenes, 3, 7).set_scheduled_on(LayerIndex(2), true);
    // Another layer's badge, which must outlast the clear for layer 2.
    slot(scenes, 1, 4).set_loaded_on(LayerIndex(1), true);
    clear_layer_loaded_clip_statuses(scenes, LayerIndex(2));
    EXPECT_EQ(slot(scenes, 0, 1).loaded_on_opt(LayerIndex(2)), false);
    EXPECT_EQ(slot(scenes, 3, 7).loaded_on_opt(LayerIndex(2)), false);
    EXPECT_EQ(slot(scenes, 3, 7).scheduled_on_opt(LayerIndex(2)), true);
    EXPECT_EQ(slot(scenes, 1, 4).loaded_on_opt(LayerIndex(1)), true);
    clear_layer_clip_statuses(scenes, LayerIndex(2));
    EXPECT_EQ(slot(scenes, 3, 7).scheduled_on_opt(LayerIndex(2)), false);
}

TEST(ClipStatus, ShortLayerListsAreNotGrown) {
    ClipScenes scenes;
    // Two entries remain, so layer 1 is the last one present and layer 3 has none to clear.
    slot(scenes, 2, 2).layers.truncate(2);
    slot(scenes, 2, 2).set_loaded_on(LayerIndex(1), true);
    clear_layer_clip_statuses(scenes, LayerIndex(3));
    EXPECT_EQ(slot(scenes, 2, 2).layers.len(), 2u);
    EXPECT_EQ(slot(scenes, 2, 2).loaded_on_opt(LayerIndex(1)), true);
}

TEST(ClipStatus, DueRestartOutcomes) {
    std::vector<UiState> layers(4);
    layers[1].transport_error = "Load failed: no such file";
    layers[1].stopped_at_end = true;
    apply_due_restart_success(layers, 1);
    EXPECT_FALSE(layers[1].transport_error);
    EXPECT_FALSE(layers[1].stopped_at_end);

    layers[2].stopped_at_end = true;
    // The context added last is the outermost message, so "seek refused" doesn't appear in the
    // text.
    apply_due_restart_error(layers, 2, base::Error("seek refused").context("decoder stalled"));
    EXPECT_EQ(layers[2].transport_error, "Restart failed: decoder stalled");
    // A failed restart writes only the error; the end flag keeps its earlier value.
    EXPECT_TRUE(layers[2].stopped_at_end);

    // Plain text goes straight to the string_view overload, while the base::Error above is first
    // turned into text.
    apply_due_restart_error(layers, 0, std::string_view("no clip loaded"));
    EXPECT_EQ(layers[0].transport_error, "Restart failed: no clip loaded");
    apply_due_restart_error(layers, 0, std::string("owned"));
    EXPECT_EQ(layers[0].transport_error, "Restart failed: owned");

    apply_due_restart_outcome(layers, 3, std::string("Restart failed: x"));
    EXPECT_EQ(layers[3].transport_error, "Restart failed: x");
    // No message means success, which clears the error set just before.
    apply_due_restart_outcome(layers, 3, std::nullopt);
    EXPECT_FALSE(layers[3].transport_error);

    // Outside the states: nothing happens. (Computed: with a literal, GCC 12 at -O3
    // warns about the subscript the bounds check never reaches.)
    const size_t outside = layers.size() + 5;
    apply_due_restart_error(layers, outside, std::string_view("x"));
    apply_due_restart_success(layers, outside);
    EXPECT_EQ(layers.size(), 4u);
}

}  // namespace
}  // namespace vantrel::core::app
