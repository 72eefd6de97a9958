/*
 * Checks the per-layer record and the window state without a renderer or a window. A filled layer
 * serves as the starting point for the clear and restore tests, which look both at what must go
 * and at what must stay. The window-state tests drive the toggles and read the result back through
 * the frame rows and the preview scene. Table-driven cases cover path matching, override priority,
 * canvas sizes and live-connect failures.
 */
#include "ui/values/layer_ui_state.h"

#include <gtest/gtest.h>

#include <memory>

namespace vantrel::ui::values {
namespace {

// One pixel by one, with its four bytes all set to `v`, which is enough to tell images apart by
// pointer or content.
std::shared_ptr<const core::app::UiImage> image_of(uint8_t v) {
    return std::make_shared<const core::app::UiImage>(
        core::app::UiImage{std::make_shared<const std::vector<uint8_t>>(4, v), 1, 1});
}

// Fills fields from both sides of the split: runtime video values that a clear drops, and the
// fault, loading work, pause and hold count that it leaves alone.
LayerUiState playing_layer() {
    LayerUiState l;
    l.video_status = {"Restart failed: gone", true};
    l.loading = true;
    l.loading_path = "/media/a.mov";
    l.position = base::Duration::from_millis(1500);
    l.duration = base::Duration::from_secs(10);
    l.transport_note = "q-restart: next bar";
    l.ui_image = image_of(7);
    l.shown_frame_time = base::Duration::from_millis(1480);
    l.still_recheck_at = base::Instant::now();
    // Starts false so that the clear, which raises the flag, has a visible effect.
    l.frame_changed = false;
    l.paused = true;
    l.frame_hold.count = 3;
    return l;
}

TEST(LayerUiState, IsLoadingPathMatchesBytesThenComponents) {
    LayerUiState l;
    // An empty path must not match the absence of a pending one.
    EXPECT_FALSE(l.is_loading_path(""));
    EXPECT_FALSE(l.is_loading_path("/media/a.mov"));
    l.start_loading_path("/media/a.mov");
    const struct {
        const char* path;
        bool loading;
    } cases[] = {
        {"/media/a.mov", true},  {"/media//a.mov", true}, {"/media/./a.mov", true},
        {"/media/b.mov", false}, {"media/a.mov", false},  {"", false},
    };
    // A doubled slash or a "." step differs in bytes but still matches, while dropping the leading
    // slash makes the path relative and a different one.
    for (const auto& c : cases) EXPECT_EQ(l.is_loading_path(c.path), c.loading) << c.path;
}

TEST(LayerUiState, LoadingWorkIsTheFlagOrAPath) {
    LayerUiState l;
    EXPECT_FALSE(l.has_loading_work());
    // The path is set without the flag here, to show that either one alone counts as work.
    l.loading_path = "/media/a.mov";
    EXPECT_TRUE(l.has_loading_work());
    // Both parts are now set, so the clear passes only if it drops the two of them.
    l.loading = true;
    l.clear_loading_work();
    EXPECT_FALSE(l.has_loading_work());
    EXPECT_FALSE(l.loading_path);
}

TEST(VideoSync, ClearKeepsMessageAndLoadingWork) {
    LayerUiState l = playing_layer();
    video_sync::clear_runtime_video_ui_state(l);
    // The fault and the HAP warning sit in the same struct, yet only the warning may go.
    EXPECT_EQ(l.video_status.fault, "Restart failed: gone");
    EXPECT_FALSE(l.video_status.native_hap_renderer_warning);
    EXPECT_TRUE(l.frame_changed);
    EXPECT_TRUE(l.loading);
    EXPECT_EQ(l.loading_path, std::filesystem::path("/media/a.mov"));
    EXPECT_TRUE(l.paused);
    EXPECT_EQ(l.frame_hold.count, 3);
    // Joined with "or", so a single leftover field fails the check.
    EXPECT_FALSE(l.position || l.duration || l.transport_note || l.ui_image || l.shown_frame_time ||
                 l.still_recheck_at);
}

TEST(VideoSync, RestoreBringsBackTheRuntimePartButNotTheStatus) {
    const LayerUiState before = playing_layer();
    LayerUiState l = before;
    video_sync::clear_runtime_video_ui_state(l);
    // Changed after the clear, so a restore that wrongly copied the status would bring the old
    // text back and be caught.
    l.video_status.fault = "other";
    video_sync::restore_runtime_video_ui_state_from(l, before);
    EXPECT_EQ(l.position, before.position);
    EXPECT_EQ(l.duration, before.duration);
    EXPECT_EQ(l.transport_note, before.transport_note);
    EXPECT_EQ(l.ui_image->pixels, before.ui_image->pixels);  // shared, not copied
    EXPECT_EQ(l.frame_changed, before.frame_changed);
    EXPECT_EQ(l.video_status.fault, "other");
    // The warning was true in `before`; the clear dropped it and the restore must not revive it.
    EXPECT_FALSE(l.video_status.native_hap_renderer_warning);

    // From an empty record the runtime part empties too.
    video_sync::restore_runtime_video_ui_state_from(l, LayerUiState{});
    EXPECT_FALSE(l.position || l.ui_image);
}

TEST(UiState, FramesAtCoversOnlyTheLayers) {
    UiState ui;
    // Only layer 1 gets an image, so layer 0 shows the other case: a row that exists but has a
    // null image.
    ui.layers[1].ui_image = image_of(1);
    ASSERT_TRUE(ui.frames_at(1));
    EXPECT_EQ(ui.frames_at(1)->image, ui.layers[1].ui_image.get());
    EXPECT_EQ(ui.frames_at(0)->image, nullptr);
    // The size is the first index past the end, the tightest check of the bound.
    EXPECT_FALSE(ui.frames_at(ui.layers.size()));
}

TEST(UiState, OverrideGenerationMovesOnFreezeAndPatternChanges) {
    UiState ui;
    ui.toggle_output_freeze();
    ui.toggle_output_freeze();
    ui.set_output_black_level_pattern(true);
    ui.set_output_black_level_pattern(true);
    // Two toggles and one real pattern change make 3; the repeated `true` adds nothing. The freeze
    // count is 1 because the second toggle is a release.
    EXPECT_EQ(ui.override_generation, 3u);
    EXPECT_EQ(ui.freeze_count, 1u);
}

// The output's views read Freeze from the scene: each freeze holds a frame of
// its own, and a released one holds none.
TEST(UiState, PreviewSceneCarriesEachFreezeAsItsOwnEpoch) {
    UiState ui;
    EXPECT_FALSE(ui.preview_scene().output_freeze_epoch);
    ui.toggle_output_freeze();
    // Copied out of the scene, since the next toggles change what later scenes carry.
    const auto first = ui.preview_scene().output_freeze_epoch;
    ASSERT_TRUE(first);
    EXPECT_EQ(ui.preview_scene().output_override_revision, ui.override_generation);
    ui.toggle_output_freeze();
    EXPECT_FALSE(ui.preview_scene().output_freeze_epoch);
    ui.toggle_output_freeze();
    const auto second = ui.preview_scene().output_freeze_epoch;
    ASSERT_TRUE(second);
    // The first freeze has epoch 1; the release leaves the count alone and the next freeze raises
    // it to 2.
    EXPECT_NE(*second, *first);
    // The scene refers to this very state rather than to a copy of its rows.
    EXPECT_EQ(ui.preview_scene().frame_rows, &ui);
}

TEST(UiState, PreviewSceneTakesTheOverridesAndTheTestCard) {
    using render::program::OutputReplacement;
    const struct {
        bool blackout, pattern;
        OutputReplacement shown;
    } cases[] = {
        {false, false, OutputReplacement::None},
        {true, false, OutputReplacement::Blackout},
        {false, true, OutputReplacement::BlackLevelPattern},
        {true, true, OutputReplacement::Blackout},
    };
    for (const auto& c : cases) {
        // A fresh state per row keeps one case's flags out of the next.
        UiState ui;
        ui.output_blackout = c.blackout;
        ui.output_black_level_pattern = c.pattern;
        EXPECT_EQ(ui.preview_scene().output_override, c.shown) << c.blackout << c.pattern;
    }
    UiState ui;
    ui.warp_test_card_layer = base::LayerIndex(2);
    ui.show_calibration_overlay = true;
    EXPECT_EQ(ui.preview_scene().test_card_layer, base::LayerIndex(2));
    EXPECT_TRUE(ui.preview_scene().calibration_overlay);
}

// A zero size falls back to 1920 by 1080, and each side is capped at 8192 on its own, so 10000 by
// 9000 becomes square instead of keeping its ratio.
TEST(CanvasApply, SanitisesRefitsAndAlwaysRewritesTheTexts) {
    const struct {
        uint32_t w, h, want_w, want_h;
    } cases[] = {
        {0, 0, 1920, 1080},
        {10000, 9000, 8192, 8192},
        {1280, 720, 1280, 720},
    };
    for (const auto& c : cases) {
        core::app::AppModel model;
        UiState ui;
        const auto [w, h] =
            canvas_runtime::apply_composition_canvas_to_model_and_ui(model, ui, c.w, c.h);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
        EXPECT_EQ(model.composition_canvas.width, c.want_w);
        EXPECT_EQ(ui.canvas_width_input, std::to_string(c.want_w));
        EXPECT_EQ(ui.canvas_height_input, std::to_string(c.want_h));
    }

    core::app::AppModel model;
    UiState ui;
    // The leading zero stands for text the operator typed that means the size already applied.
    ui.canvas_width_input = "01920";
    const auto untouched = model;
    canvas_runtime::apply_composition_canvas_to_model_and_ui(model, ui, 1920, 1080);
    // The default model already has this canvas, so applying it changes nothing there, yet the
    // text below is still normalised.
    EXPECT_EQ(model, untouched);
    EXPECT_EQ(ui.canvas_width_input, "1920");
}

// The same error fills or clears the slot depending on where the connect started, whereas a
// missing sender keeps it even when a cell started it.
TEST(LiveConnectError, FailureEffects) {
    using K = LiveConnectError::Kind;
    using S = LiveInputStatus::Kind;
    using Slot = LiveConnectFailureEffect::Slot;
    const struct {
        LiveConnectError error;
        bool from_cell;
        S status;
        Slot slot;
    } cases[] = {
        {{K::NotConfigured, {}}, true, S::Unavailable, Slot::Fill},
        {{K::NotConfigured, {}}, false, S::Unavailable, Slot::Clear},
        {{K::NoSender, {}}, true, S::WaitingForSender, Slot::Keep},
        {{K::Failed, "x"}, false, S::Error, Slot::Clear},
    };
    for (const auto& c : cases) {
        const auto e = live_connect_failure_effect(c.error, c.from_cell);
        EXPECT_EQ(e.status.kind, c.status);
        EXPECT_EQ(e.open_failure, c.slot);
    }
    // The message reaches the status for the failed kind, the one whose status carries a text.
    EXPECT_EQ(live_connect_failure_effect({K::Failed, "x"}, true).status.error, "x");
}

}  // namespace
}  // namespace vantrel::ui::values
