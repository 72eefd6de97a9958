/*
 * Tests the state a matrix row is drawn from: the live preview picked for a cell, the row snapshot
 * that collect builds, how cell states compare, and which versioned snapshots a refresh moves.
 * RowStateFixture builds one shell and feeds it by writing straight into its model, ui and
 * prototype members, so a test controls the inputs itself. After each change to a layer's image,
 * the receiving helper syncs the preview images, and only then is a preview resolved or a refresh
 * run. The last test ties the parts together by comparing refreshed snapshots with freshly
 * collected ones.
 */
#include "ui/shell/performance_matrix_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/shell/shell_test_fixture.h"

namespace vantrel::ui::shell {
namespace {

// The show model's types and its actions under one short name.
namespace act {
using namespace ::vantrel::core::app;
using namespace ::vantrel::core::app::action;
}  // namespace act

using base::LayerIndex;

view_model::IcedClipSlotState cell(size_t layer, size_t slot, std::string label) {
    view_model::IcedClipSlotState s;
    s.layer_index = LayerIndex(layer);
    s.slot_index = act::SlotIndex(slot);
    s.label = std::move(label);
    s.has_clip = true;
    s.midi_button_label = "M";
    return s;
}

// A 2 by 2 image at four bytes per pixel, so 16 bytes that all hold the shade. Frames of different
// shades share a size and differ only in content.
act::UiImage frame(uint8_t shade) {
    return {std::make_shared<const std::vector<uint8_t>>(16, shade), 2, 2};
}

struct RowStateFixture : testing::ShellTest {
    std::unique_ptr<IcedShell> shell = build();
    // One source for both helpers: receiving gives it to a layer and live_cell stores it in a
    // slot, so the two can be matched.
    const act::LiveInputSource cam = act::LiveInputSource::ndi("CAM");

    // Layer `layer` receives the camera with the given status and cached frame.
    void receiving(size_t layer, values::LiveInputStatus::Kind status,
                   std::optional<act::UiImage> image) {
        shell->model.layers[layer].set_live_source(cam);
        shell->ui.layers[layer].live_status = values::LiveInputStatus{status, {}};
        // Without an image the pointer is null, as for a layer that is live before its first frame
        // is cached. Each call with an image makes a new shared object, even for a shade used
        // before.
        shell->ui.layers[layer].ui_image =
            image ? std::make_shared<const act::UiImage>(std::move(*image)) : nullptr;
        shell->sync_runtime_preview_images();
    }
    // Stores the camera in the active scene's slot and returns the view-model cell for the same
    // place. The returned state is given no source, only its indices, label and live flag, so the
    // source has to be found through the stored slot.
    view_model::IcedClipSlotState live_cell(size_t layer, size_t slot) {
        auto* s = shell->ui.clip_scenes.slot_mut(
            {act::SceneIndex(shell->ui.active_scene.get()), act::SlotIndex(slot)});
        s->ensure_layer_capacity(LayerIndex(layer));
        s->set_layer_live_source(LayerIndex(layer), cam);
        auto c = cell(layer, slot, "CAM");
        c.is_live = true;
        return c;
    }
};

// The cell sits on layer 3, yet it shows layer 2's frame: the lowest layer that is Live and has a
// frame wins. Layer 0 has a frame but is still connecting, and layer 1 is live without a frame.
TEST_F(RowStateFixture, LivePreviewComesFromTheFirstLayerReceivingTheSourceWithAFrame) {
    const auto c = live_cell(3, 1);
    using K = values::LiveInputStatus::Kind;
    EXPECT_FALSE(resolve_live_cell_preview(*shell, c));  // nobody receives it
    receiving(0, K::Connecting, frame(1));
    receiving(1, K::Live, std::nullopt);  // live, but no cached frame yet: falls through
    receiving(2, K::Live, frame(2));
    receiving(3, K::Live, frame(3));
    const auto preview = resolve_live_cell_preview(*shell, c);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->rgba, *shell->ui.layers[2].ui_image->pixels);
    EXPECT_EQ(preview, resolve_live_cell_preview(*shell, c));  // the same handle, no new upload
    // Layers 0 and 1 still do not qualify, so taking 2 and 3 out of Live leaves no candidate. Both
    // keep a frame here, which shows that a cached frame alone gives no preview.
    for (auto k : {K::WaitingForSender, K::Unavailable, K::Error}) {
        receiving(2, k, frame(2));
        receiving(3, k, frame(3));
        EXPECT_FALSE(resolve_live_cell_preview(*shell, c));
    }
    auto not_live = c;
    not_live.is_live = false;
    EXPECT_FALSE(resolve_live_cell_preview(*shell, not_live));
    // Layer 2 is made Live again right after this, so the empty result comes from the scene: the
    // camera was stored in the slot of the scene that was active before.
    shell->ui.active_scene = core::app::SceneIndex(4);
    receiving(2, K::Live, frame(2));
    EXPECT_FALSE(resolve_live_cell_preview(*shell, c));
}

TEST_F(RowStateFixture, RowKeepsTheFirstEightCellsAndUncachedThumbnailsStayListed) {
    std::vector<view_model::IcedClipSlotState> slots;
    // Ten cells for layer 1 on eight slots: k % 8 puts clips 8 and 9 on slots 0 and 1 again. The
    // row keeps the first eight in their given order, so its last cell is clip 7.
    for (size_t k = 0; k < 10; ++k) {
        auto c = cell(1, k % 8, "clip " + std::to_string(k));
        c.thumbnail_cache_key = "clip_slot_thumb:/show/" + std::to_string(k) + ".mp4";
        slots.push_back(c);
    }
    const act::UiImage nine = frame(9);
    // Only clip 3 gets an uploaded thumbnail. Cell 2 has a key but no image behind it, and must
    // stay in the row with an empty handle.
    shell->images.thumbnails.sync(*shell->images.factory, "clip_slot_thumb:/show/3.mp4", &nine);
    const auto cached = shell->browser_thumbnail_handle("clip_slot_thumb:/show/3.mp4");
    ASSERT_TRUE(cached);
    shell->prototype.clip_slots = slots;
    shell->library_drag = shell::ShellLibraryDrag{std::pair{LayerIndex(1), act::SlotIndex(4)}};
    shell->ui.output.enabled = true;
    const auto row = PerformanceMatrixRowState::collect(*shell, LayerIndex(1));
    ASSERT_EQ(row.cells.size(), 8u);
    EXPECT_EQ(row.cells[7].slot.label, "clip 7");
    EXPECT_EQ(row.cells[3].thumbnail, cached);
    EXPECT_FALSE(row.cells[2].thumbnail);
    EXPECT_EQ(row.slot_count, 8u);
    EXPECT_TRUE(row.output_live);
    EXPECT_TRUE(row.library_drag_active);
    EXPECT_EQ(row.drop_hover, (std::pair{LayerIndex(1), act::SlotIndex(4)}));
    // The slots above all belong to layer 1, so layer 0 gets a row without cells, not one filled
    // with placeholders.
    EXPECT_TRUE(PerformanceMatrixRowState::collect(*shell, LayerIndex(0)).cells.empty());
}

// Both image fields compare by handle. A replaced handle therefore counts as a change even when
// the picture is the same, and no pixels have to be read to find that out.
TEST_F(RowStateFixture, ImagesCompareByIdentity) {
    PerformanceMatrixCellState a, b;
    a.slot = b.slot = cell(0, 0, "x");
    EXPECT_EQ(a, b);
    const auto pixels = [](uint8_t shade) {
        return std::make_shared<const element::ImageData>(
            element::ImageData{2, 2, std::vector<uint8_t>(16, shade)});
    };
    a.thumbnail = pixels(1);
    b.thumbnail = pixels(1);
    EXPECT_NE(a, b);  // equal pixels, another handle
    b.thumbnail = a.thumbnail;
    EXPECT_EQ(a, b);
    a.live_preview = pixels(2);
    b.live_preview = pixels(2);
    EXPECT_NE(a, b);
    b.live_preview = a.live_preview;
    EXPECT_EQ(a, b);
}

// Each change a row or the browser reads, made after a refresh: the next
// refresh leaves every snapshot equal to a fresh collect, and moves only the
// versions of the snapshots that read it.
TEST_F(RowStateFixture, RefreshFollowsEveryInputTheSnapshotsRead) {
    using K = values::LiveInputStatus::Kind;
    const std::string key = "clip_slot_thumb:/show/a.mp4";
    const act::UiImage one = frame(1), two = frame(2);
    // Hands out a reference so that a case can edit the slot in place, and throws when the layer
    // has no slot, as there would be nothing to refer to.
    auto slot_of = [&](size_t layer) -> view_model::IcedClipSlotState& {
        for (auto& c : shell->prototype.clip_slots)
            if (c.layer_index == LayerIndex(layer)) return c;
        throw std::runtime_error("no slot");
    };
    // The cases run in order on one shell and build on each other: the thumbnail lands, changes
    // and is dropped, and the camera goes live, changes its frame and is lost. Each is measured
    // against versions read just before it, so rows_moved lists what that single step changes.
    const struct {
        std::string_view what;
        std::function<void()> change;
        std::vector<size_t> rows_moved;
        bool browser_moved;
    } cases[] = {
        {"nothing", [] {}, {}, false},
        {"a slot's label", [&] { slot_of(1).label = "renamed"; }, {1}, false},
        {"a thumbnail lands",
         [&] { shell->images.thumbnails.sync(*shell->images.factory, key, &one); },
         {2},
         true},
        {"the thumbnail's pixels change",
         [&] { shell->images.thumbnails.sync(*shell->images.factory, key, &two); },
         {2},
         true},
        {"the thumbnail is dropped",
         [&] { shell->images.thumbnails.retain([](const std::string&) { return false; }); },
         {2},
         true},
        {"the output turns on", [&] { shell->ui.output.enabled = true; }, {0, 1, 2, 3}, false},
        {"a library drag hovers a cell",
         [&] {
             // The hover names a cell of layer 1, but all four rows move, because whether a drag
             // is active is part of each row's snapshot.
             shell->library_drag =
                 shell::ShellLibraryDrag{std::pair{LayerIndex(1), act::SlotIndex(2)}};
         },
         {0, 1, 2, 3},
         false},
        {"the live cell's source goes live", [&] { receiving(0, K::Live, frame(5)); }, {3}, false},
        {"the live source's frame changes", [&] { receiving(0, K::Live, frame(6)); }, {3}, false},
        {"the live source is lost", [&] { receiving(0, K::Error, frame(6)); }, {3}, false},
    };
    // Layer 2's slot and the browser entry below share this key, which is why the thumbnail cases
    // move row 2 and the browser together.
    slot_of(2).thumbnail_cache_key = key;
    {
        view_model::IcedMediaBrowserEntryState entry;
        entry.path = "/show/a.mp4";
        entry.thumbnail_cache_key = key;
        shell->prototype.media_browser.entries.push_back(entry);
    }
    // Row 3 becomes the one that reads the camera, although the cases receive it on layer 0.
    const auto live = live_cell(3, 1);
    for (auto& c : shell->prototype.clip_slots)
        if (c.layer_index == live.layer_index && c.slot_index == live.slot_index) c = live;
    // The baseline: it takes in the setup above, so that the first case, which changes nothing,
    // finds nothing left to move.
    shell->refresh_lazy_view_snapshots();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> before;
        for (const auto& r : shell->matrix_rows) before.push_back(r.version());
        const uint64_t browser_before = shell->browser_rows->version();
        c.change();
        shell->refresh_lazy_view_snapshots();
        ASSERT_EQ(shell->matrix_rows.size(), 4u);
        // The value check catches a change the refresh missed, and the version check catches a row
        // that moved without need.
        for (size_t i = 0; i < shell->matrix_rows.size(); ++i) {
            EXPECT_EQ(shell->matrix_rows[i].value(),
                      PerformanceMatrixRowState::collect(*shell, LayerIndex(i)))
                << "row " << i;
            const bool moved = std::ranges::find(c.rows_moved, i) != c.rows_moved.end();
            EXPECT_EQ(shell->matrix_rows[i].version() != before[i], moved) << "row " << i;
        }
        const auto& rows = shell->browser_rows->value().rows;
        // The entry stays listed in each case, also after its thumbnail was dropped.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].thumbnail, shell->browser_thumbnail_handle(key));
        EXPECT_EQ(shell->browser_rows->version() != browser_before, c.browser_moved);
    }
}

}  // namespace
}  // namespace vantrel::ui::shell
