/*
 * Feeds scripted decoder snapshots to the runtime and checks what a sync cycle writes into the
 * model and the per-layer UI state. A test usually installs a fake decoder through play(), gives
 * it a snapshot, then runs step() for one layer or sync() for a full cycle. Where an outcome
 * depends on a change, a first cycle sets the baseline and a second one is judged against it. The
 * fade tests go one stage further back: loading the next clip decides whether a fade exists, and a
 * later step decides whether its picture is ready.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/perf/log_capture_for_test.h"
#include "ui/runtime/runtime_test_fixture.h"

namespace vantrel::ui::runtime {
namespace {

using base::Duration;
using base::LayerIndex;
using testing::RuntimeTest;
namespace video = media::video;

// Four bytes a pixel, so 64x36 takes 9216 bytes. Widening the width to size_t first keeps the
// whole product out of 32-bit arithmetic.
video::VideoFrame rgba_frame(uint32_t w, uint32_t h, Duration pts) {
    video::VideoFrame f;
    f.pixels = video::SharedBytes::from_vector(std::vector<uint8_t>(size_t(w) * h * 4, 200));
    f.width = w;
    f.height = h;
    f.pts = pts;
    return f;
}

// NV12 holds one luma byte per pixel and a half-height plane of interleaved U and V: 64x36 gives
// 2304 and 1152 bytes. The chroma rows are as wide in bytes as the luma rows, hence the equal
// strides. Use even sizes, since an odd product is rounded down by the division.
video::YuvFrame nv12_frame(uint32_t w, uint32_t h, Duration pts) {
    video::YuvFrame f;
    f.y_plane = video::SharedBytes::from_vector(std::vector<uint8_t>(size_t(w) * h, 100));
    f.uv_plane = video::SharedBytes::from_vector(std::vector<uint8_t>(size_t(w) * h / 2, 128));
    f.width = w;
    f.height = h;
    f.y_stride = w;
    f.uv_stride = w;
    f.pts = pts;
    return f;
}

// Debug info exists only when a position is given, so a duration passed without a position is
// dropped. Tests use this to stand for a decoder that does not know where it is.
video::VideoDecoderSnapshot snapshot(std::optional<video::VideoSnapshotPayload> payload,
                                     bool playing, std::optional<Duration> position = {},
                                     std::optional<Duration> duration = {}) {
    video::VideoDecoderSnapshot s;
    s.payload = std::move(payload);
    s.playing = playing;
    if (position) {
        s.debug = video::VideoDebugInfo{};
        s.debug->position = *position;
        s.debug->duration = duration;
    }
    return s;
}

class SyncTest : public RuntimeTest {
  protected:
    // Returns the opener's own decoder for the path, so a test can swap its snapshot after the
    // install. The load is checked with EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    testing::FakeDecoder& play(size_t layer, const std::string& path) {
        EXPECT_TRUE(load_installed(layer, path));
        return *opener->decoder(path);
    }
    // Uses the fixture's `now` as it stands: two steps in a row happen at the same instant unless
    // the test moves the time between them.
    LayerSyncOutcome step(size_t layer) {
        return runtime->sync_layer_at(LayerIndex(layer), model, ui, now);
    }
    // Has no effect until a test points ui.scenes at it, as the two fade tests do.
    core::app::ClipScenes scenes;
};

TEST_F(SyncTest, EachFrameKindIsRetainedOnceAndRecognisedWhenRepeated) {
    auto& d = play(0, "/m/a.mp4");
    const auto rgba = rgba_frame(64, 36, Duration::from_millis(40));
    const auto yuv = nv12_frame(64, 36, Duration::from_millis(80));
    struct Case {
        video::VideoSnapshotPayload payload;
        size_t kind;  // index in the retained frame's variant
    };
    // The third case shows the first picture again after the YUV one. It has to count as new, so a
    // frame is recognised by comparison with the one retained now, not with those seen earlier.
    const Case cases[] = {{video::VideoSnapshotPayload::Rgba(rgba), 1},
                          {video::VideoSnapshotPayload::Yuv(yuv), 2},
                          {video::VideoSnapshotPayload::Rgba(rgba), 1}};
    for (const Case& c : cases) {
        d.set_snapshot(snapshot(c.payload, true, Duration::from_secs(1)));
        auto first = step(0);
        EXPECT_TRUE(first.active && first.has_frame && first.new_frame);
        EXPECT_EQ(ui.layers[0].retained.frame.index(), c.kind);
        // Nothing was set in between, so the layer still has its frame but must not announce it,
        // or its playing state, as a change.
        auto again = step(0);
        EXPECT_TRUE(again.has_frame);
        EXPECT_FALSE(again.new_frame);
        EXPECT_FALSE(again.transport_changed);
    }
    EXPECT_EQ(model.layers[0].source_dimensions, std::make_pair(64u, 36u));
}

TEST_F(SyncTest, QuarterTurnsSwapTheSourceDimensions) {
    // The turn is scripted on the clip, while the frame below stays 64x36. Only the reported size
    // is swapped, to 36x64.
    opener->script("/m/rot.mp4", {.orientation = video::VideoOrientation::Clockwise90});
    auto& d = play(0, "/m/rot.mp4");
    d.set_snapshot(
        snapshot(video::VideoSnapshotPayload::Rgba(rgba_frame(64, 36, Duration::zero())), true));
    step(0);
    EXPECT_EQ(model.layers[0].source_dimensions, std::make_pair(36u, 64u));
}

TEST_F(SyncTest, TransportReadoutAndItsChangeFlag) {
    auto& d = play(0, "/m/a.mp4");
    // No payload is given here: position, duration and playing state have to come through without
    // any picture.
    d.set_snapshot(snapshot(std::nullopt, true, Duration::from_secs(1), Duration::from_secs(10)));
    // The outcome is ignored because this step only sets the baseline; the next one repeats the
    // snapshot and must report no change.
    step(0);
    auto same = step(0);
    EXPECT_TRUE(same.has_position);
    EXPECT_FALSE(same.transport_changed);
    d.set_snapshot(snapshot(std::nullopt, true, Duration::from_secs(2), Duration::from_secs(10)));
    EXPECT_TRUE(step(0).transport_changed);
    EXPECT_EQ(ui.layers[0].position, Duration::from_secs(2));
    // The position stays at two seconds, so the playing state alone has to raise the flag here, as
    // the position alone did above.
    d.set_snapshot(snapshot(std::nullopt, false, Duration::from_secs(2), Duration::from_secs(10)));
    EXPECT_TRUE(step(0).transport_changed);
    EXPECT_FALSE(model.layers[0].playing);
}

TEST_F(SyncTest, OnlyTheDecoderStoppingNearItsEndIsAClipEnd) {
    struct Case {
        const char* name;
        std::optional<Duration> position;
        bool loops;
        bool paused;
        bool ended;
    };
    // The clip is ten seconds long. Stopping at 9.5 s leaves half a second and counts as the end;
    // stopping at 8 s leaves two and does not. The exact limit between them is not pinned here.
    // With no position at all, a stop is taken as the end.
    const Case cases[] = {
        {"half a second before the end", Duration::from_millis(9500), false, false, true},
        {"two seconds before the end", Duration::from_secs(8), false, false, false},
        {"looping layer", Duration::from_millis(9500), true, false, false},
        {"operator pause near the end", Duration::from_millis(9500), false, true, false},
        {"unknown position", std::nullopt, false, false, true},
    };
    for (const Case& c : cases) {
        // Starts from a fresh layer, so that an end or a pause left by the previous case cannot
        // decide this one.
        ui.layers[0] = {};
        model.layers[0].loop_enabled = c.loops;
        // The case name goes into the path, which gives each case a decoder of its own.
        auto& d = play(0, std::string("/m/") + c.name + ".mp4");
        auto running =
            snapshot(std::nullopt, true, Duration::from_secs(1), Duration::from_secs(10));
        if (!c.position) running.debug.reset();  // a decoder that never reports its position
        d.set_snapshot(running);
        // Lets the layer see the clip running, so that the next step meets a change from playing
        // to stopped.
        step(0);
        // Set between the two steps, so the stop arrives with the operator's pause already in
        // place and is put down to it.
        ui.layers[0].paused = c.paused;
        auto stopped = snapshot(std::nullopt, false, c.position, Duration::from_secs(10));
        if (!c.position) stopped.debug.reset();
        d.set_snapshot(stopped);
        step(0);
        EXPECT_EQ(ui.layers[0].end_of_clip, c.ended) << c.name;
    }
}

TEST_F(SyncTest, TerminalEventFaultsTheLayerAndKeepsTheDecoder) {
    auto& d = play(2, "/m/a.mp4");
    // The failure recorded below must name this cell, so it is set before the event arrives.
    ui.layers[2].loaded_cell =
        core::app::ClipCellRef{core::app::SceneIndex(1), core::app::SlotIndex(3)};
    auto s = snapshot(std::nullopt, false);
    s.terminal_event = video::VideoDecoderTerminalEvent("stream error");
    d.set_snapshot(s);
    base::perf::testing::LogCapture log(base::log::Level::Warn);
    base::perf::testing::ScopedLogCapture scoped(log);
    step(2);
    EXPECT_EQ(ui.layers[2].video_status.fault, "Playback failed: stream error");
    // The log counts layers from one: index 2 is written as layer 3.
    EXPECT_THAT(log.messages("runtime"),
                ::testing::ElementsAre("Layer 3 playback failed: stream error"));
    // The event comes once; the fault stays without a second line.
    d.set_snapshot(snapshot(std::nullopt, false));
    step(2);
    EXPECT_EQ(log.messages("runtime").size(), 1u);
    ASSERT_TRUE(ui.layers[2].playback_failure);
    EXPECT_EQ(ui.layers[2].playback_failure->cell, ui.layers[2].loaded_cell);
    // The decoder reports that it is not playing, yet a failure must not pass for a clip that ran
    // to its end.
    EXPECT_FALSE(ui.layers[2].end_of_clip);
    EXPECT_TRUE(installed(2));
}

TEST_F(SyncTest, PixelPublicationFollowsOpacityUnlessPreviewed) {
    play(0, "/m/a.mp4");
    // At zero opacity the picture cannot be seen, so the decoder is told to stop publishing
    // pixels. The preview below turns them on again while the opacity is still zero.
    model.set_layer_effect_param(
        LayerIndex(0),
        core::app::LayerEffectParam::plain(core::app::LayerEffectParam::Kind::Opacity), 0.0f);
    step(0);
    EXPECT_EQ(opener->log("/m/a.mp4")->publish_pixels, false);
    ui.retained_runtime_preview_layer = LayerIndex(0);
    step(0);
    EXPECT_EQ(opener->log("/m/a.mp4")->publish_pixels, true);
}

TEST_F(SyncTest, PreviewStillOnlyForThePreviewLayerThrottledWhilePlaying) {
    auto& d = play(0, "/m/a.mp4");
    auto& other = play(1, "/m/b.mp4");
    ui.retained_runtime_preview_layer = LayerIndex(0);
    d.set_snapshot(
        snapshot(video::VideoSnapshotPayload::Rgba(rgba_frame(64, 36, Duration::zero())), true));
    other.set_snapshot(
        snapshot(video::VideoSnapshotPayload::Rgba(rgba_frame(64, 36, Duration::zero())), true));
    // Both layers have a picture at this point; only the one chosen for preview may get a still.
    sync();
    ASSERT_TRUE(ui.layers[0].ui_image);
    EXPECT_FALSE(ui.layers[1].ui_image);
    // The address serves as the still's identity: an unchanged pointer means that it was not
    // rebuilt.
    const auto* first = ui.layers[0].ui_image.get();
    // A playing layer keeps its still; a paused one refreshes after 33 ms.
    d.set_snapshot(snapshot(
        video::VideoSnapshotPayload::Rgba(rgba_frame(64, 36, Duration::from_millis(40))), true));
    // Forty milliseconds is past the 33 ms interval on purpose, so it is the playing state, not
    // the interval, that holds the still back.
    now += Duration::from_millis(40);
    sync();
    EXPECT_EQ(ui.layers[0].ui_image.get(), first);
    d.set_snapshot(snapshot(
        video::VideoSnapshotPayload::Rgba(rgba_frame(64, 36, Duration::from_millis(80))), false));
    now += Duration::from_millis(40);
    sync();
    sync();  // the model took the paused flag on the previous cycle
    EXPECT_NE(ui.layers[0].ui_image.get(), first);
}

TEST_F(SyncTest, ALayerWithoutDecoderIsClearedButKeepsAQueuedRestartText) {
    struct Case {
        const char* status;
        bool queued_restart;
        std::optional<std::string> kept;
    };
    // The flag decides, not the wording: the third text starts like a queued restart but is
    // dropped because its flag is false.
    const Case cases[] = {{"q-restart: next beat", true, "q-restart: next beat"},
                          {"Restart failed: x", false, {}},
                          {"q-restart: told by its text only", false, {}}};
    for (const Case& c : cases) {
        // Plants leftovers of a clip that is gone. The sync has to clear the position and the
        // playing state in each case, whatever happens to the note.
        ui.layers[3].transport_note = values::TransportNote(c.status, c.queued_restart);
        ui.layers[3].position = Duration::from_secs(4);
        model.layers[3].playing = true;
        sync();
        EXPECT_EQ(ui.layers[3].transport_note, c.kept);
        EXPECT_FALSE(ui.layers[3].position);
        EXPECT_FALSE(model.layers[3].playing);
    }
}

TEST_F(SyncTest, LoadingThatNoOpenOwnsIsClearedInTheSameCycle) {
    // The gate keeps this open pending, so layer 0 has a real owner for its loading state. Layer 1
    // only gets the state, with no open behind it.
    opener->script("/m/slow.mp4", {.gated = true});
    ASSERT_TRUE(load(0, "/m/slow.mp4"));
    ui.layers[1].start_loading_path("/m/orphan.mp4");
    sync();
    EXPECT_TRUE(ui.layers[0].loading);
    EXPECT_FALSE(ui.layers[1].loading);
    EXPECT_FALSE(ui.layers[1].loading_path);
    opener->release("/m/slow.mp4");
}

// One launch over a running clip. A fade is expected only with a length above zero, a different
// file, an origin cell and a start that plays; the last four cases each take one of these away.
struct FadeCase {
    const char* name;
    float fade_seconds;
    const char* next;  // the file the cell launches
    bool with_origin;
    bool starts_playing;
    std::optional<Duration> expected;  // the new fade's length; none for a cut
};

TEST_F(SyncTest, ClipFadeIsDecidedAtInstall) {
    const FadeCase cases[] = {
        {"long fades are capped", 3.5f, "/m/next.mp4", true, true, Duration::from_secs(2)},
        {"plain fade", 0.5f, "/m/next.mp4", true, true, Duration::from_millis(500)},
        {"zero length cuts", 0.0f, "/m/next.mp4", true, true, std::nullopt},
        {"same file again", 1.0f, "/m/now.mp4", true, true, std::nullopt},
        {"no origin cell", 1.0f, "/m/next.mp4", false, true, std::nullopt},
        {"stopped cue", 1.0f, "/m/next.mp4", true, false, std::nullopt},
    };
    ui.scenes = &scenes;
    const core::app::ClipCellRef cell{core::app::SceneIndex(0), core::app::SlotIndex(2)};
    for (const FadeCase& c : cases) {
        // Each case begins with the same clip on the layer and its picture taken in by a step, so
        // there is something to fade from.
        auto& d = play(0, "/m/now.mp4");
        d.set_snapshot(snapshot(
            video::VideoSnapshotPayload::Rgba(rgba_frame(32, 18, Duration::zero())), true));
        step(0);
        ui.layers[0].loaded_cell = cell;
        // Clears a fade left by the previous case or by reloading the first clip; what is checked
        // below then comes from this launch alone.
        ui.layers[0].clip_fade.reset();
        model.clip_fade_seconds = c.fade_seconds;
        auto& slot = *scenes.slot_mut(cell);
        slot.ensure_layer_capacity(LayerIndex(0));
        slot.set_layer_media_path_and_optional_reference(LayerIndex(0), c.next, std::nullopt);
        auto r = runtime->load_media_for_layer(
            LayerIndex(0), c.next, c.with_origin ? std::optional(cell) : std::nullopt,
            c.starts_playing ? MediaOpenKind::plain()
                             : MediaOpenKind::cued({Duration::zero(), Duration::zero()}, false),
            model, ui);
        ASSERT_TRUE(r) << c.name;
        // The load may be complete at once or still pending. Only a pending one has to be settled
        // before the checks.
        if (*r == DecoderLoadOutcome::Pending) {
            ASSERT_EQ(settle(0).kind, SettleOutcome::Kind::Installed) << c.name;
        }
        ASSERT_TRUE(runtime->decoder_source_path_matches(LayerIndex(0), c.next)) << c.name;
        EXPECT_EQ(ui.layers[0].clip_fade.has_value(), c.expected.has_value()) << c.name;
        if (ui.layers[0].clip_fade && c.expected) {
            EXPECT_EQ(ui.layers[0].clip_fade->timing().duration, *c.expected) << c.name;
        }
        // A cut marks the slot as loaded just as a fade does, so the zero-length and same-file
        // cases are checked here too.
        if (c.with_origin && c.starts_playing) {
            EXPECT_EQ(slot.loaded_on_opt(LayerIndex(0)), true) << c.name;
        }
    }
}

// The fade's clock then waits for its first frame on screen (the render side's stamp).
TEST_F(SyncTest, AFadeIsReadyWhenItsIncomingPictureShows) {
    struct Case {
        const char* name;
        const char* now;   // the outgoing clip
        const char* next;  // the incoming media
        bool slot_held;    // the outgoing decoder held the layer's slot
        bool pushes;       // the incoming decoder takes the slot over
        bool frame;        // the incoming decoder has a picture this cycle
        bool ready;
    };
    // What counts is where the incoming picture will be drawn from. A clip that does not push into
    // the slot is ready once it has a frame, even if the outgoing one held the slot. One that
    // takes the slot over is not ready on its snapshot frame alone.
    const Case cases[] = {
        {"a still after a clip that held the slot", "/m/a.mp4", "/m/still.png", true, false, true,
         true},
        {"a clip drawn from its picture", "/m/b.mp4", "/m/cpu.mp4", false, false, true, true},
        {"a clip taking the slot over waits for its picture there", "/m/c.mp4", "/m/direct.mp4",
         true, true, true, false},
        {"no picture yet", "/m/d.mp4", "/m/late.mp4", false, false, false, false},
    };
    ui.scenes = &scenes;
    const core::app::ClipCellRef cell{core::app::SceneIndex(0), core::app::SlotIndex(2)};
    model.clip_fade_seconds = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opener->script(c.now, {.accepts_sink = c.slot_held});
        opener->script(c.next, {.accepts_sink = c.pushes});
        auto& d = play(0, c.now);
        d.set_snapshot(snapshot(
            video::VideoSnapshotPayload::Rgba(rgba_frame(32, 18, Duration::zero())), true));
        render::program::LayerFrameSlot slot;
        // Claimed before the first step, so the outgoing decoder already holds the slot when the
        // next clip is loaded.
        if (c.slot_held) runtime->claim_frame_slot(LayerIndex(0), slot);
        step(0);
        ui.layers[0].loaded_cell = cell;
        ui.layers[0].clip_fade.reset();
        auto& cell_slot = *scenes.slot_mut(cell);
        cell_slot.ensure_layer_capacity(LayerIndex(0));
        cell_slot.set_layer_media_path_and_optional_reference(LayerIndex(0), c.next, std::nullopt);
        auto r = runtime->load_media_for_layer(LayerIndex(0), c.next, cell, MediaOpenKind::plain(),
                                               model, ui);
        ASSERT_TRUE(r);
        if (*r == DecoderLoadOutcome::Pending) {
            ASSERT_EQ(settle(0).kind, SettleOutcome::Kind::Installed);
        }
        ASSERT_TRUE(ui.layers[0].clip_fade);
        if (c.frame) {
            opener->decoder(c.next)->set_snapshot(snapshot(
                video::VideoSnapshotPayload::Rgba(rgba_frame(32, 18, Duration::zero())), true));
        }
        step(0);
        ASSERT_TRUE(ui.layers[0].clip_fade);
        EXPECT_EQ(ui.layers[0].clip_fade->ready_at().has_value(), c.ready);
        EXPECT_EQ(ui.layers[0].clip_fade->timing().mixes(), c.ready);
        // Being ready is not being started: the fade may mix from now on, but its clock has no
        // start time yet.
        EXPECT_FALSE(ui.layers[0].clip_fade->timing().started_at) << "started before it showed";
        // A fade whose picture is not there is looked at again, not only at its end.
        if (!c.ready) {
            EXPECT_LE(ui.layers[0].clip_fade->deadline(),
                      now + render::program::CLIP_FADE_INCOMING_WAIT);
        }
    }
}

TEST_F(SyncTest, LayersOutsideTheRuntimeSyncAsInactive) {
    // An index beyond the runtime's layers yields the default outcome, so callers need no range
    // check of their own.
    EXPECT_EQ(runtime->sync_layer_at(LayerIndex(9), model, ui, now), LayerSyncOutcome{});
}

}  // namespace
}  // namespace vantrel::ui::runtime
