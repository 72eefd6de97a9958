// The control window built over a restored show whose layers name a real PNG
// still and a real H.264 clip, opened by the real decoder façade.

#include <gtest/gtest.h>

#include "media/video/testing/media_fixtures.h"
#include "ui/qt/facade_decoder_opener.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::qt {
namespace {

namespace t = media::video::testing;

TEST(ShellConstruction, RestoredStillAndClipAreInstalledWithinTheSettleBudget) {
    const auto still = t::lavfi_clip("shell-still.png", "testsrc2=size=160x90:rate=1:duration=1", {});
    const auto clip = t::lavfi_clip("shell-clip.mp4", t::testsrc(160, 90, 2, 25),
                                    {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(still.empty());
    ASSERT_FALSE(clip.empty());
    core::app::AppModel model;
    model.layers[0].set_media_source(still);
    model.layers[1].set_media_source(clip);

    shell::ShellEnvironment env;
    env.opener = std::make_shared<FacadeDecoderOpener>();
    env.control_inputs = {[](auto) { return std::unique_ptr<shell::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<shell::AudioCaptureRuntime>(); }};
    const auto started = base::Instant::now();
    auto built = shell::IcedShell::construct_shell_from_runtime_at(model, {}, {}, std::move(env), started);

    const size_t layers = built->model.layers.size();
    EXPECT_EQ(built->frame_slots.size(), layers);
    EXPECT_EQ(built->transport_slots.size(), layers);
    ASSERT_EQ(built->matrix_rows.size(), layers);
    for (const auto& row : built->matrix_rows) EXPECT_EQ(row.version(), 0u);
    EXPECT_TRUE(built->standalone->layers()[0].installed);
    EXPECT_TRUE(built->standalone->layers()[1].installed) << built->ui.layers[1].video_status.fault.value_or("");
    EXPECT_FALSE(built->standalone->layers()[2].installed);
}

}  // namespace
}  // namespace vantrel::ui::qt
