// Cells repointed to their prepared files: loaded-cell marks and queued
// launches follow, a sequence keeps its cell, paths match by components.

#include <gtest/gtest.h>

#include "core/app/sequence.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/effects/prepared_replacements.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects {
namespace {

namespace app = core::app;
using base::LayerIndex;

// Fixes the scene at 0, so the tests tell cells apart by slot alone.
app::ClipCellRef cell(size_t slot) {
    return {app::SceneIndex(0), app::SlotIndex(slot)};
}

// Puts one cell on three layers to cover three outcomes at once: a queued launch is dropped, a
// sequence cut is redirected to the prepared file, and a layer with its own sequence keeps its
// mark.
TEST(PreparedReplacements, QueuedLaunchesAndLoadedCellsFollowTheRepointedCells) {
    testing::LoopShell fx;
    app::AppModel model;
    model.layers.resize(3);
    auto shell = fx.build(model);
    const std::filesystem::path source = "/media/clip.mov", prepared = "/media/prepared/clip.mov";
    auto& layers = shell->ui.layers;
    for (size_t i = 0; i < 3; ++i) layers[i].loaded_cell = cell(1);
    // Layer 2's cell carries a sequence: it stays the loaded cell.
    shell->ui.clip_scenes.slot_mut(cell(1))->set_sequence_for_layer(
        LayerIndex(2),
        app::share(*app::Sequence::create({app::SequenceClip::create("/media/a.mp4")})));
    // Sets the trigger and the slot's scheduled mark together, since the code under test handles
    // both when a launch is removed.
    const auto queue = [&](size_t layer, app::PendingTriggerKind kind, std::filesystem::path path) {
        shell->launch_schedule.queue_trigger(
            LayerIndex(layer),
            app::PendingLayerTrigger{
                kind, {}, app::ResolvedCellSourceMedia{std::move(path)}, fx.t0, cell(1)});
        shell->ui.clip_scenes.slot_mut(cell(1))->set_scheduled_on(LayerIndex(layer), true);
    };
    // Differs from source only by the doubled separator, so a plain string comparison would miss
    // the match and leave the launch queued.
    queue(0, app::PendingTriggerKind::Launch, "/media//clip.mov");
    queue(1, app::PendingTriggerKind::SequenceCut, source);

    // The nullopt means the replacement is bound to no single layer, so layers 0, 1 and 2 are all
    // candidates.
    reconcile_prepared_cell_replacements(*shell, {{cell(1), std::nullopt, source, prepared}});

    EXPECT_FALSE(layers[0].loaded_cell);
    // Layer 1 has a sequence cut queued but no sequence set on the cell, and only the latter keeps
    // the mark.
    EXPECT_FALSE(layers[1].loaded_cell);
    EXPECT_EQ(layers[2].loaded_cell, cell(1)) << "its sequence keeps the cell";
    const auto* launch = shell->launch_schedule.trigger(LayerIndex(0));
    EXPECT_FALSE(launch && *launch) << "the queued clip launch (doubled separator) is removed";
    const auto* cut = shell->launch_schedule.trigger(LayerIndex(1));
    ASSERT_TRUE(cut && *cut);
    EXPECT_EQ((*cut)->due, fx.t0) << "the cut keeps its timing";
    EXPECT_EQ((*cut)->source, app::ResolvedCellSource(app::ResolvedCellSourceMedia{prepared}));
}

// Both layers load the same cell, so only the layer index in the replacement can explain why layer
// 1 loses its mark and layer 0 does not.
TEST(PreparedReplacements, ALayerBoundReplacementLeavesOtherLayersAlone) {
    testing::LoopShell fx;
    auto shell = fx.build();
    shell->ui.layers[0].loaded_cell = cell(2);
    shell->ui.layers[1].loaded_cell = cell(2);
    reconcile_prepared_cell_replacements(*shell, {{cell(2), LayerIndex(1), "/a.mp4", "/p/a.mov"}});
    EXPECT_EQ(shell->ui.layers[0].loaded_cell, cell(2));
    EXPECT_FALSE(shell->ui.layers[1].loaded_cell);
}

}  // namespace
}  // namespace vantrel::ui::effects
