// The control window built over a restored show whose layers name a real PNG
// still and a real H.264 clip, opened by the real decoder façade.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/testing/test_time.h"
#include "media/video/testing/media_fixtures.h"
#include "ui/runtime/facade_decoder_opener.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::qt {
namespace {

namespace t = media::video::testing;

TEST(ShellConstruction, RestoredStillAndClipAreInstalled) {
    const auto still =
        t::lavfi_clip("shell-still.png", "testsrc2=size=160x90:rate=1:duration=1", {});
    const auto clip =
        t::lavfi_clip("shell-clip.mp4", t::testsrc(160, 90, 2, 25),
                      {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(still.empty());
    ASSERT_FALSE(clip.empty());
    core::app::AppModel model;
    model.layers[0].set_media_source(still);
    model.layers[1].set_media_source(clip);

    shell::ShellEnvironment env;
    env.opener = std::make_shared<runtime::FacadeDecoderOpener>();
    env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
    const auto started = base::Instant::now();
    auto built =
        shell::IcedShell::construct_shell_from_runtime_at(model, {}, {}, std::move(env), started);

    const size_t layers = built->model.layers.size();
    EXPECT_EQ(built->frame_slots.size(), layers);
    EXPECT_EQ(built->transport_slots.size(), layers);
    ASSERT_EQ(built->matrix_rows.size(), layers);
    for (const auto& row : built->matrix_rows) EXPECT_EQ(row.version(), 0u);
    // The still opens on the main thread; the clip's open runs on a worker and
    // either landed within the settle budget or is still on its way.
    EXPECT_TRUE(built->standalone->layers()[0].installed);
    const auto& clip_layer = built->standalone->layers()[1];
    ASSERT_TRUE(clip_layer.installed || clip_layer.pending_open)
        << built->ui.layers[1].video_status.fault.value_or("");
    EXPECT_FALSE(built->standalone->layers()[2].installed);
    // A late open lands through the per-cycle sync (bounded).
    const auto deadline = vantrel::testing::deadline(std::chrono::seconds(30));
    while (!clip_layer.installed && std::chrono::steady_clock::now() < deadline) {
        built->standalone->sync_all_at(built->model, built->ui, base::Instant::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(clip_layer.installed) << built->ui.layers[1].video_status.fault.value_or("");

    // Each layer has a slot of its own: the empty layers' claims each cycle
    // must not take the playing clip's slot away, so its pictures keep coming.
    for (size_t i = 0; i < layers; ++i)
        for (size_t j = i + 1; j < layers; ++j)
            EXPECT_FALSE(built->frame_slots[i].is(built->frame_slots[j]));
    const auto playing_until = vantrel::testing::deadline(std::chrono::seconds(20));
    while (built->frame_slots[1].revision() < 4 &&
           std::chrono::steady_clock::now() < playing_until) {
        built->standalone->sync_all_at(built->model, built->ui, base::Instant::now());
        built->refresh_lazy_view_snapshots();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(built->frame_slots[1].revision(), 4u);
}

}  // namespace
}  // namespace vantrel::ui::qt
